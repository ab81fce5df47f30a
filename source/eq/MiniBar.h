#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace qm
{

/** A slim labelled value bar of the dynamics panel: the name above, a horizontal bar below that shows and
    drags the value of one parameter. In automatic mode the bar hides its slider and shows a text instead,
    the value the engine is using. Message thread only. */
class MiniBar : public juce::Component
{
public:
    /** name is shown above the bar, unit after the value (" dB", " ms"). */
    MiniBar (const char* name, const char* unit);
    ~MiniBar() override;

    /** Replaces the slider's attachment with one to parameter id of the store. */
    void bind (juce::AudioProcessorValueTreeState& state, const juce::String& id);

    /** Shows the automatic text instead of the slider (the caller hides or shows the slider itself). */
    bool autoMode = false;
    /** The text shown in automatic mode; "auto" when empty. */
    std::function<juce::String()> autoText;

    /** The text drawn in automatic mode. */
    juce::String shownAutoText() const { return autoText ? autoText() : juce::String ("auto"); }

    juce::Label& getLabel() noexcept { return label; }
    juce::Slider& getSlider() noexcept { return slider; }
    juce::Rectangle<int> getBarArea() const noexcept { return barArea; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::Label label;
    juce::Slider slider;
    juce::Rectangle<int> barArea;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MiniBar)
};

} // namespace qm
