#pragma once

#include "Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qm
{

/** The editor's look: a dark colour scheme from the palette and its own button, combo-box and knob
    drawing; everything else falls back to the framework's defaults with these colours. Buttons opt into
    two variants through their property set, tested by presence only: "qmFlat" (flat background) and
    "qmPower" (a power glyph before the text). Holds no state between paints; message thread only. */
class Look : public juce::LookAndFeel_V4
{
public:
    Look();
    ~Look() override;

    /** Raised background by default, flat with "qmFlat"; a disabled button draws at half its alpha. */
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                               bool highlighted, bool down) override;

    /** The framework's text, or with "qmPower" a power glyph and the text beside it. */
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;

    /** A rounded body with a thin outline and a chevron; only width, height and box are used. */
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;

    /** The knob: shadow, track and value arc, body, cap with bevel, pointer. sliderPos is 0..1; angles
        in radians clockwise from twelve o'clock. Bounds under 12 pixels draw nothing visible. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float startAngle, float endAngle, juce::Slider& slider) override;
};

} // namespace qm
