#pragma once

#include <juce_events/juce_events.h>

namespace qm
{

/** A header control that shows settings it does not own (a restored state, a second window may change them)
    and looks at them again ten times a second while it follows; the window stops it while nobody can see it.
    Message thread only. */
class Following : private juce::Timer
{
public:
    /** Shows what is there now. */
    virtual void refresh() = 0;

    /** Starts (after one refresh) or stops the looking. */
    void setFollowing (bool on)
    {
        if (on == isTimerRunning())
            return;
        if (on)
        {
            refresh();
            startTimer (periodMs);
        }
        else
            stopTimer();
    }

    bool isFollowing() const noexcept { return isTimerRunning(); }

    static constexpr int periodMs = 100;

protected:
    ~Following() override = default;

private:
    void timerCallback() override { refresh(); }
};

} // namespace qm
