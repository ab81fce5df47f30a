#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qm
{

/** One cell of the knob panel's grid as widgets: a control entry or a reset button. Attachments are
    declared after the widgets they bind, so they are destroyed first. */
struct PanelControl
{
    int x = 0, y = 0; // relative to the grid origin
    int height = 122; // 206 for a vertical fader
    juce::String id;  // empty for a reset button
    bool dimmed = false;
    bool inGroup = false;
    juce::RangedAudioParameter* bypassParameter = nullptr;
    juce::Label label;
    std::unique_ptr<juce::Slider> slider;
    std::unique_ptr<juce::ComboBox> comboBox;
    std::unique_ptr<juce::TextButton> button;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    bool hasPowerButton = false;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboAttachment;
};

/** A small toggle hung on the label of a host control. */
struct PanelMiniToggle
{
    std::unique_ptr<juce::TextButton> button;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    PanelControl* host = nullptr;
};

} // namespace qm
