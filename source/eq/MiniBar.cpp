/*
 * Builds a labelled value bar: a label on top, a linear-bar slider below that a slider attachment
 * ties to one store parameter. resized works out barArea, which both the slider and paint use. In
 * automatic mode paint fills that area with a framed panel and the automatic text. The component's
 * own painting lies under its children, so the text shows only while the caller keeps the slider
 * hidden.
 */
#include "MiniBar.h"

#include <editor/Palette.h>

namespace qm
{

MiniBar::MiniBar (const char* name, const char* unit)
{
    label.setText (name, juce::dontSendNotification);
    label.setFont (juce::Font (10.5f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, kCream.withAlpha ((juce::uint8) 0xcc));

    slider.setSliderStyle (juce::Slider::LinearBar);
    slider.setTextValueSuffix (juce::String (" ") + unit);
    // a press on the bar must not jump the value: dragging moves it relative to where the drag started
    slider.setSliderSnapsToMousePosition (false);
    // The whole range takes 400 pixels of drag, so the slim bar moves in fine steps.
    slider.setMouseDragSensitivity (400);
    slider.setColour (juce::Slider::trackColourId, kCyan.withAlpha ((juce::uint8) 0x8c));
    slider.setColour (juce::Slider::backgroundColourId, kBg);
    slider.setColour (juce::Slider::textBoxTextColourId, kCream);
    slider.setColour (juce::Slider::textBoxOutlineColourId, kCream.withAlpha ((juce::uint8) 0x40));

    addAndMakeVisible (label);
    addAndMakeVisible (slider);
}

MiniBar::~MiniBar()
{
    attachment.reset();
}

void MiniBar::bind (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    // Drops the old binding before the new attachment takes over the slider.
    attachment.reset();
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, id, slider);
}

void MiniBar::resized()
{
    const int w = getWidth(), h = getHeight();
    // Heights are clamped so a short component never gives a negative size: with h = 30 the label
    // takes 16, the gap 2 and the bar 12; with h = 50 the bar stops at 20; with h = 10 the label
    // takes all of it and the bar is 0 high.
    const int labelHeight = std::min (h, 16);
    label.setBounds (0, 0, w, labelHeight);
    const int gap = std::min (h - labelHeight, 2);
    barArea = { 0, labelHeight + gap, w, std::min (h - labelHeight - gap, 20) };
    slider.setBounds (barArea);
}

void MiniBar::paint (juce::Graphics& g)
{
    // Outside automatic mode only the label and slider children draw.
    if (!autoMode)
        return;

    g.setColour (kBg);
    g.fillRect (barArea);
    g.setColour (kCyan.withAlpha ((juce::uint8) 0x59));
    g.drawRect (barArea, 1);
    g.setColour (kCyan);
    g.setFont (juce::Font (13.0f));
    g.drawText (shownAutoText(), barArea, juce::Justification::centred, true);
}

} // namespace qm
