// The framework's timer thread, as the plug-in builds it (cmake/patches/juce-timer-thread-sleeps-until-due.patch):
// it sleeps until its first timer is due instead of waking every 100 ms, and still wakes in time for a
// timer that is started or brought forward while it sleeps.
#include <support/MessagePump.h>

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

namespace
{
struct CountingTimer : juce::Timer
{
    ~CountingTimer() override { stopTimer(); }
    void timerCallback() override { ++calls; }
    std::atomic<int> calls { 0 };
};

/** The waits the framework's timer thread has ended so far (its voluntary context switches), or -1 when no
    such thread runs. */
long timerThreadWakeUps()
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        if (task.getChildFile ("comm").loadFileAsString().trim() != "JUCE Timer")
            continue;
        std::ifstream status (task.getChildFile ("status").getFullPathName().toStdString());
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                return std::stol (line.substr (line.find (':') + 1));
    }
    return -1;
}
} // namespace

TEST (TimerThread, SleepsUntilItsFirstTimerIsDue)
{
    CountingTimer heartbeat;
    heartbeat.startTimer (1000);
    qm::test::pumpUntil ([] { return false; }, 300);
    const long before = timerThreadWakeUps();
    ASSERT_GE (before, 0);
    qm::test::pumpUntil ([] { return false; }, 3000);
    const long wakeUps = timerThreadWakeUps() - before;
    EXPECT_GE (heartbeat.calls.load(), 2);
    // three callbacks take two or three waits each; waking every 100 ms took thirty more
    EXPECT_LE (wakeUps, 15);
}

TEST (TimerThread, WakesInTimeForATimerStartedOrBroughtForwardWhileItSleeps)
{
    // the thread sleeps towards a timer due in 4 s; a 20 ms timer must not wait for it
    enum class How
    {
        started,
        broughtForward
    };
    for (const How how : { How::started, How::broughtForward })
    {
        SCOPED_TRACE (how == How::started ? "a new timer" : "a running timer restarted with a shorter period");
        CountingTimer slow, fast;
        slow.startTimer (4000);
        if (how == How::broughtForward)
            fast.startTimer (4000);
        qm::test::pumpUntil ([] { return false; }, 300);
        const double start = juce::Time::getMillisecondCounterHiRes();
        fast.startTimer (20);
        ASSERT_TRUE (qm::test::pumpUntil ([&] { return fast.calls.load() > 0; }, 10000));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
        EXPECT_EQ (slow.calls.load(), 0);
    }
}
