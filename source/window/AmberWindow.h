#pragma once

#include "AbSwitch.h"
#include "PresetControl.h"

#include <eq/EqDrawer.h>

#include <array>
#include <memory>

class AmberBowProcessor;

/** The product window: the EQ drawer under the product's knob panel, plus the three ratio buttons of the
    harshness section beside the threshold knob. Message thread only. */
class AmberWindow : public qm::EqDrawer
{
public:
    using qm::EqDrawer::EqDrawer;
    ~AmberWindow() override;

    /** Creates, binds and places the "4:1", "8:1" and "12:1" buttons on the knob panel. */
    void addRatio (juce::AudioProcessorValueTreeState& store);

    juce::TextButton& getRatioButton (int index) noexcept { return ratioButtons[(size_t) index]; }

    /** Creates and places the header's preset control (over the user's preset folder) and A | B switch over
        the processor's slots. Loading settings drops the EQ graph's undo history: its snapshots belong to
        the settings left, and restoring one would bring back half of them. */
    void addSettingsControls (AmberBowProcessor& owner,
                              juce::File presetFolder = qm::PresetLibrary::defaultUserFolder());

    /** Null before addSettingsControls. */
    qm::AbSwitch* getAbSwitch() noexcept { return abSwitch.get(); }
    qm::PresetControl* getPresetControl() noexcept { return presetControl.get(); }

    /** Where the header's controls sit on the knob panel at 100 %: between the latency readout and the
        "BYPASS" button. */
    static constexpr int presetControlX = 446;
    static constexpr int abSwitchX = 788;
    static constexpr int headerControlY = 11;

private:
    void dropEqHistory();
    /** The header's preset name and A/B slots stop following while nobody can see the window. */
    void presenceChanged (bool seen) override;

    std::array<juce::TextButton, 3> ratioButtons;
    std::unique_ptr<juce::ParameterAttachment> ratioAttachment;
    std::unique_ptr<qm::PresetControl> presetControl;
    std::unique_ptr<qm::AbSwitch> abSwitch;
};

namespace qm
{

/** The value sources the product window reads from the processor, one function each. */
struct WindowSources
{
    /** The harshness reduction as the EQ graph draws it: n points from 30 Hz to 20 kHz, each the largest
        per-bin reduction within 1 % of its frequency; false (nothing drawn) while everything is bypassed. */
    static std::function<bool (float*, int)> harshnessCurve (AmberBowProcessor& processor);
    static std::function<bool()> bodyActive (AmberBowProcessor& processor);
    static std::function<juce::String()> bodyLabel (AmberBowProcessor& processor);
    static std::function<bool()> lushActive (AmberBowProcessor& processor);

    /** Gives the graph the body and Lush overlays and the harshness curve, as the product window shows them.
        Message thread; the processor must outlive the graph. */
    static void installOverlays (FreeEqGraph& graph, AmberBowProcessor& processor);
};

/** The product window over the processor, without the scaling wrapper: knob panel, drawer, ratio buttons,
    overlays and harshness curve, with settled spectra. The processor must outlive it. */
std::unique_ptr<AmberWindow> makeAmberWindow (AmberBowProcessor& processor);

} // namespace qm
