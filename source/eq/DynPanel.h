#pragma once

#include "MiniBar.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace qm
{

class DynEq;

/** The floating panel of the selected EQ band: its name, frequency and Q, its shape, the dynamics switch
    and, with dynamics on, four bars (range, threshold, attack, release), the AUTO button and two strips
    that follow the engine: the detector level with the draggable threshold, and the share of the range
    the band applies now. The drawer chooses the band and places the panel. Message thread only; the
    engine is read only through the values it publishes per band. */
class DynPanel : public juce::Component, public juce::Timer
{
public:
    static constexpr int narrowWidth = 226;
    static constexpr int wideWidth = 830;
    static constexpr int panelHeight = 62;

    DynPanel (juce::AudioProcessorValueTreeState& state, const DynEq& engine);
    ~DynPanel() override;

    /** Called at the end of every layout(); the drawer places the panel again. */
    std::function<void()> onLayoutChanged;

    /** The band shown, 0 to 7, or -1 for none. Set by the drawer. */
    int band = -1;
    /** False while the band's type is High Pass or Low Pass, which have no dynamics. */
    bool dynamicsAllowed = true;

    /** The current real value of the shown band's parameter with this suffix. Only while band >= 0. */
    float par (const char* suffix) const;
    /** Sets the shown band's parameter with this suffix as one complete gesture; nothing if it does not
     * exist. */
    void setPar (const char* suffix, float value);
    /** Applies the dynamics-allowed flag and the switch to the panel's size and parts. */
    void layout();
    /** From automatic to manual: the automatic attack and release (and with takeThreshold the threshold in
        use) become the manual values, so the user starts from what was heard. */
    void goManual (bool takeThreshold);

    /** Whether the bars and strips are shown: dynamics allowed and switched on. */
    bool dynamicsOn() const;
    /** The detail line: frequency, then Q for a bell or slope for a shelf. Only while band >= 0. */
    juce::String detailLine() const;
    /** Where the detail line is drawn: from x 62 to the right end of the left column, above the switch. */
    juce::Rectangle<int> getDetailArea() const noexcept { return detailArea; }
    /** The threshold a press at panel x sets, -70 to 0 dB. */
    float thresholdAt (int x) const;
    /** Whether panel point p grabs the threshold strip. */
    bool overThresholdStrip (juce::Point<int> p) const;

    /** The automatic attack and release of a band at freqHz, the engine's own rule. */
    static float autoAttackMs (float freqHz);
    static float autoReleaseMs (float freqHz);
    /** Fraction of a strip for a level or threshold in dB (-70 at the left, 0 at the right). */
    static float levelFraction (float db);
    /** Fraction of the gain strip filled for a current gain change and the band's range; 0 for no range. */
    static float gainFraction (float gainDb, float rangeDb);

    juce::TextButton& getDynSwitch() noexcept { return dynSwitch; }
    juce::TextButton& getAutoButton() noexcept { return autoButton; }
    juce::ComboBox& getShapeChooser() noexcept { return shape; }
    MiniBar& getRangeBar() noexcept { return rangeBar; }
    MiniBar& getThresholdBar() noexcept { return thresholdBar; }
    MiniBar& getAttackBar() noexcept { return attackBar; }
    MiniBar& getReleaseBar() noexcept { return releaseBar; }
    juce::Rectangle<int> getThresholdStrip() const noexcept { return thresholdStrip; }
    juce::Rectangle<int> getGainStrip() const;

    /** Set and dropped by the drawer when the band changes. */
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> shapeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> switchAttachment;

    /** One pass of the 50 ms refresh (the timer runs it; tests call it to avoid waiting). */
    void refresh();

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override { refresh(); }

private:
    void autoClicked();
    bool allAuto() const;
    juce::String bandId (const char* suffix) const;

    juce::AudioProcessorValueTreeState& state;
    const DynEq& engine;
    juce::TextButton dynSwitch { "DYN" };
    juce::TextButton autoButton { "AUTO" };
    bool dragging = false;
    MiniBar rangeBar { "Range", "dB" };
    MiniBar thresholdBar { "Threshold", "dB" };
    MiniBar attackBar { "Attack", "ms" };
    MiniBar releaseBar { "Release", "ms" };
    juce::ComboBox shape;
    juce::Rectangle<int> thresholdStrip;
    juce::Rectangle<int> detailArea { 62, 10, 154, 16 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynPanel)
};

} // namespace qm
