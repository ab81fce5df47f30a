#pragma once

#include "Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qm
{

/** The editor's look: a dark colour scheme from the palette and its own button, combo-box and knob
    drawing; everything else falls back to the framework's defaults with these colours. Buttons opt into
    three variants through their property set, tested by presence only: "qmFlat" (flat background),
    "qmPower" (a power glyph before the text) and "qmMini" (a small caption that fills the button's height).
   Holds no state between paints; message thread only. */
class Look : public juce::LookAndFeel_V4
{
public:
    Look();
    ~Look() override;

    /** Raised background by default, flat with "qmFlat"; a disabled button draws at half its alpha. */
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                               bool highlighted, bool down) override;

    /** The framework's text, with "qmPower" a power glyph and the text beside it, with "qmMini" a bold
       caption of up to 10.5 pixels filling the button's height. */
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;

    /** The caption font of a "qmMini" button (its height at most the button's less 4 pixels). */
    static juce::Font miniCaptionFont();

    /** A rounded body with a thin outline and a chevron; only width, height and box are used. */
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;

    /** The knob: shadow, track and value arc, body, cap with bevel, pointer. sliderPos is 0..1; angles
        in radians clockwise from twelve o'clock. Bounds under 12 pixels draw nothing visible. */
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
                           float endAngle, juce::Slider& slider) override;
};

} // namespace qm
