/*
 * Turns a burst of changes into one save. The constructor records the drawer state and A/B slot
 * version as a baseline, and parameter callbacks from any thread set an atomic flag. A timer on
 * the message thread checks all three every tickMs; each change restarts the wait, and after
 * quietMs with no change the save runs once.
 */
#include "SettingsAutosave.h"

#include <engine/AmberBowProcessor.h>

namespace qm
{

// Starting from the current values means constructing the object is not itself counted as a
// change.
SettingsAutosave::SettingsAutosave (AmberBowProcessor& p, std::function<void()> saveFunction)
    : processor (p), save (std::move (saveFunction)), savedDrawerOpen (p.drawerOpen.load()),
      savedSlotsVersion (p.getAbSlots().getVersion())
{
    processor.addListener (this);
    startTimer (tickMs);
}

SettingsAutosave::~SettingsAutosave()
{
    stopTimer();
    processor.removeListener (this);
}

std::function<void()>& SettingsAutosave::standaloneSaver()
{
    static std::function<void()> saver;
    return saver;
}

void SettingsAutosave::audioProcessorParameterChanged (juce::AudioProcessor*, int, float)
{
    changed.store (true, std::memory_order_relaxed);
}

void SettingsAutosave::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    const bool drawerOpen = processor.drawerOpen.load();
    const int slotsVersion = processor.getAbSlots().getVersion();
    if (changed.exchange (false, std::memory_order_relaxed) || drawerOpen != savedDrawerOpen
        || slotsVersion != savedSlotsVersion)
    {
        // a drag sends a change every few milliseconds: wait until it has been quiet for a moment
        savedDrawerOpen = drawerOpen;
        savedSlotsVersion = slotsVersion;
        lastChangeMs = now;
        pending = true;
        return;
    }
    // Unsigned subtraction gives the right elapsed time even when the millisecond counter wraps.
    if (pending && now - lastChangeMs >= (juce::uint32) quietMs)
    {
        pending = false;
        ++saveCount;
        // The count rises even when no save function is installed.
        if (save)
            save();
    }
}

} // namespace qm
