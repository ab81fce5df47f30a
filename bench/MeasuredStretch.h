#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// the framework's own step of its message loop on Linux (waits for the next message or event and handles it)
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace qm::bench
{

/** Runs the message loop the way a host application's runs (waiting for the next message; JUCE's
    runDispatchLoopUntil would poll every millisecond and measure itself) for warmUpMs, then measures the
    CPU time cpuSeconds() reads (and, when given, what partSeconds() reads: a part of it) over measureMs of
    wall time and ends the loop. The loop is the one runDispatchLoop runs, without its quit message: once that
    arrived, no loop of the process would run again, and a program measures several stretches one after the
    other. */
struct MeasuredStretch : juce::Timer
{
    MeasuredStretch (double (*cpuSecondsToUse)(), int warmUpMs, int measureMsToUse,
                     double (*partSecondsToUse)() = nullptr)
        : cpuSeconds (cpuSecondsToUse), partSeconds (partSecondsToUse), measureMs (measureMsToUse)
    {
        startTimer (warmUpMs);
        while (!finished)
            if (!juce::dispatchNextMessageOnSystemQueue (false))
                juce::Thread::sleep (1);
    }

    void timerCallback() override
    {
        if (!started)
        {
            started = true;
            cpu = cpuSeconds();
            part = partSeconds != nullptr ? partSeconds() : 0.0;
            wall = juce::Time::getMillisecondCounterHiRes();
            startTimer (measureMs);
            return;
        }
        stopTimer();
        cpu = cpuSeconds() - cpu;
        part = partSeconds != nullptr ? partSeconds() - part : 0.0;
        wall = (juce::Time::getMillisecondCounterHiRes() - wall) / 1000.0;
        finished = true;
    }

    double (*const cpuSeconds)();
    double (*const partSeconds)();
    const int measureMs;
    bool started = false, finished = false;
    double cpu = 0.0, part = 0.0, wall = 0.0; // seconds, once the loop has ended
};

} // namespace qm::bench
