/*
 * Helpers for testing components with no window: a synthetic left-button event, an offscreen paint
 * and a colour comparison.
 */
#include "EditorSupport.h"

#include <cstdlib>

namespace qm::test
{

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> p)
{
    const auto now = juce::Time::getCurrentTime();
    const auto pos = p.toFloat();
    // The event is its own mouse-down: c is both event and original component, the down position
    // and time equal the current ones, one click, not dragged.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, pos, now, 1, false);
}

juce::Image render (juce::Component& c)
{
    // Each side is at least 1, so a zero-sized component still yields a valid image.
    juce::Image image (juce::Image::ARGB, std::max (1, c.getWidth()), std::max (1, c.getHeight()), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    // Alpha is ignored and the bound is inclusive: with tolerance 6, red 100 against 106 passes
    // and against 107 fails.
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
           && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

} // namespace qm::test
