#pragma once

#include "Following.h"

#include <params/AbSlots.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qm
{

/** The header's A | B switch and its "A→B" copy button over the processor's settings slots. A click on the
    slot that is not lit stores the current settings in the lit one and loads the other (one step for the
    host); "A→B" copies slot A to B. Follows changes made elsewhere (a restored state, a second window).
    Message thread only; the store and the slots must outlive it. */
class AbSwitch : public juce::Component, public Following
{
public:
    AbSwitch (juce::AudioProcessorValueTreeState& store, AbSlots& slots);
    ~AbSwitch() override;

    /** Called after a switch or a copy changed parameters (the window drops its EQ history then). */
    std::function<void()> onSettingsLoaded;

    /** Shows the slots as they are now. */
    void refresh() override;
    /** Follows changes made elsewhere ten times a second while on; off while the window cannot be seen. */

    juce::TextButton& getSlotButton (int slot) noexcept { return slot == AbSlots::slotB ? b : a; }
    juce::TextButton& getCopyButton() noexcept { return copy; }

    /** Width and height at 100 %: A and B 28 pixels each side by side, a gap of 6, "A→B" 50. */
    static constexpr int preferredWidth = 112;
    static constexpr int preferredHeight = 24;

    void resized() override;

private:
    void settingsChanged (int changedCount);

    juce::AudioProcessorValueTreeState& store;
    AbSlots& slots;
    juce::TextButton a { "A" }, b { "B" }, copy;
    int shownVersion = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AbSwitch)
};

} // namespace qm
