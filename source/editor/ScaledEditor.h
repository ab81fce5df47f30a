#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qm
{

/** The per-user file that remembers the editor size: "100", "85" or "75". Creates nothing. */
juce::File uiScaleFile();

/** Reads a scale file's text like C's atoi after trimming (a number too long for an int does not wrap):
    85 gives 0.85, 75 gives 0.75, anything else 1. */
float scaleFromText (const juce::String& text);

/** The scale file's text: at most its first 64 bytes, and only from a regular file no longer than that;
    empty for anything else (missing, a folder, a device, a pipe, a huge file). Never blocks. */
juce::String readUiScaleText();

/** Replaces the scale file's content with the percentage, creating its folder if needed. The text goes to a
    temporary file beside it that is renamed over the old one only when completely written, so a crash or
    a full disk never leaves a truncated file. False when anything failed (callers ignore it). */
bool writeUiScale (int percent);

/** What the host shows: the product window drawn at 100, 85 or 75 %, under a 26-pixel strip with the
    button that cycles the size. The size chosen is remembered for the user in uiScaleFile(). Follows the
    window when it resizes itself (the EQ drawer opening and closing). Message thread only. */
class ScaledEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int stripHeight = 26;

    /** Takes ownership of content. */
    ScaledEditor (juce::AudioProcessor& processor, juce::AudioProcessorEditor* content);
    ~ScaledEditor() override;

    /** Applies the current scale to the content and to this wrapper's size. */
    void apply();

    /** Shows the content at 1.0, 0.85 or 0.75 without touching the scale file (for pictures of the window).
     */
    void setScale (float newScale);
    float getScale() const noexcept { return scale; }
    juce::AudioProcessorEditor* getContent() const noexcept { return content.get(); }
    juce::TextButton& getScaleButton() noexcept { return scaleButton; }
    juce::TooltipWindow& getTooltipWindow() noexcept { return tooltips; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;
    /** Keys that reach the wrapper itself (it has the focus the host gives the editor) go to the content. */
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void cycle();

    std::unique_ptr<juce::AudioProcessorEditor> content;
    juce::TextButton scaleButton;
    // the framework shows the tooltips its components carry only through a tooltip window; as a child of
    // the wrapper it lives and dies with the editor, in every host
    juce::TooltipWindow tooltips { this, 700 };
    float scale = 1.0f;
    bool applying = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaledEditor)
};

} // namespace qm
