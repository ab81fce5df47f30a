/*
 * Draws a rounded pill with centred bold text: filled in the given colour with background-coloured
 * text when on, outlined in cream over the background when off.
 */
#include "SoloPill.h"

#include <editor/Palette.h>

namespace qm
{

void SoloPill::paint (juce::Graphics& g, juce::Rectangle<float> area, bool on, juce::Colour colour, const char* text)
{
    g.setColour (on ? colour : kBg);
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (on ? colour : kCream.withAlpha ((juce::uint8) 0xcc));
    g.drawRoundedRectangle (area, 4.0f, 1.2f);
    g.setColour (on ? kBg : kCream);
    g.setFont (juce::Font (9.5f, juce::Font::bold));
    // A null text draws an empty string.
    g.drawText (text != nullptr ? juce::String (text) : juce::String(), area, juce::Justification::centred, true);
}

} // namespace qm
