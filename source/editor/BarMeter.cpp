/*
 * Draws one vertical bar meter in its parent's coordinates. Its level and text come from the
 * readNow callback, and its orientation, ticks and caption from the scale callback. The owner
 * calls update, which stores a reading and repaints only when it differs from the one shown. paint
 * draws that stored reading, which the owner can also get from fillSteps and shownFraction as
 * whole steps of fillResolution.
 */
#include "BarMeter.h"

#include "Palette.h"

namespace qm
{

BarMeter::BarMeter (std::function<Reading()> readNowSource, std::function<Scale()> scaleSource)
    : readNow (std::move (readNowSource)), scale (std::move (scaleSource))
{
    // The bounds reach past the bar over its ticks and labels, so clicks pass through to what lies
    // beneath.
    setInterceptsMouseClicks (false, false);
}

void BarMeter::setBar (juce::Rectangle<int> barInParent)
{
    bar = barInParent;
    // bar stays in the parent's coordinates, and the component grows by reachX and reachY around
    // it so that text and ticks drawn outside the bar fall within its bounds.
    setBounds (bar.expanded (reachX, reachY));
}

bool BarMeter::update()
{
    auto now = readNow();
    // Only a changed reading repaints, and the return tells the caller whether this call did.
    if (!(now != shown))
        return false;
    shown = std::move (now);
    repaint();
    return true;
}

int BarMeter::fillSteps (float fraction)
{
    // Fractions above 1 give the full fillResolution, while zero, negative or NaN fractions give
    // 0.
    return fraction > 0.0f ? juce::roundToInt (juce::jmin (fraction, 1.0f) * (float) fillResolution) : 0;
}

float BarMeter::shownFraction (const Reading& reading)
{
    return (float) reading.fill / (float) fillResolution;
}

void BarMeter::paint (juce::Graphics& g)
{
    // Drawn in the parent's coordinates, by the same arithmetic as the parent would use: a scaled picture
    // then comes out the same to the bit whether the panel paints its meters or they paint themselves.
    g.addTransform (juce::AffineTransform::translation ((float) -getX(), (float) -getY()));
    const auto s = scale();
    // what the last look decided to show (before the first, what there is now)
    const auto reading = shown.fill >= 0 ? shown : readNow();
    const auto r = bar;
    const auto barArea = r.toFloat();
    g.setColour (kPanel);
    g.fillRoundedRectangle (barArea, 4.0f);
    const float filled = shownFraction (reading) * barArea.getHeight();
    g.setColour (kCyan);
    if (s.fromTop)
        g.fillRoundedRectangle (barArea.withHeight (filled), 4.0f);
    else
        g.fillRoundedRectangle (barArea.withTop (barArea.getBottom() - filled), 4.0f);
    paintTicks (g, barArea, s);

    auto value = reading.text;
    auto caption = s.caption;
    // Here the text is a value, then optionally a newline and a caption: the first line goes above
    // the bar, and the rest replaces the scale's caption only when a newline is present.
    if (s.textCarriesCaption)
    {
        value = reading.text.upToFirstOccurrenceOf ("\n", false, false);
        if (reading.text.containsChar ('\n'))
            caption = reading.text.fromFirstOccurrenceOf ("\n", false, false);
    }
    g.setColour (kCream);
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    const int o = s.textOverhang;
    g.drawText (caption, r.getX() - o, r.getBottom() + 2, r.getWidth() + 2 * o, 16, juce::Justification::centred, true);
    g.drawText (value, r.getX() - o, r.getY() - 18, r.getWidth() + 2 * o, 16, juce::Justification::centred, true);
}

void BarMeter::paintTicks (juce::Graphics& g, juce::Rectangle<float> barArea, const Scale& s) const
{
    if (s.tickStep <= 0.0f)
        return;
    const auto saved = g.getCurrentFont();
    g.setFont (juce::Font (9.5f, juce::Font::plain));
    // Ticks fall strictly inside the range: range 60 with step 20 puts them at 20 and 40, and the
    // 0.01 margin keeps the summed floats from adding one at the end.
    for (float m = s.tickStep; m < s.range - 0.01f; m += s.tickStep)
    {
        const float f = juce::jlimit (0.0f, 1.0f, m / s.range);
        const float ty =
            s.fromTop ? barArea.getY() + f * barArea.getHeight() : barArea.getBottom() - f * barArea.getHeight();
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillRect (barArea.getX(), ty - 0.5f, barArea.getWidth(), 1.0f);
        g.setColour (kCream.withAlpha (0.55f));
        g.fillRect (barArea.getX() - 4.0f, ty - 0.5f, 3.0f, 1.0f);
        g.drawText (juce::String (juce::roundToInt (s.lo + m)),
                    juce::Rectangle<float> (barArea.getX() - 25.0f, ty - 6.0f, 19.0f, 12.0f),
                    juce::Justification::centredRight, true);
    }
    g.setFont (saved);
}

} // namespace qm
