// The message thread's CPU with product windows open and nobody touching them: each window shows the EQ
// drawer, the audio runs (a thread processes every instance in real time), and the message thread does
// whatever the windows' timers and repaints ask of it. Prints the message thread's CPU time per second of
// wall time (a share of one core) over the measured stretch.
//
//     amberbow_idle_window_bench [windows (1)] [seconds (10)] [states (open)] [silence|phrase]
//
// The states are open, minimised or covered, or several of them joined by commas ("open,covered"), measured
// one after the other on the same windows and printed with their ratio to the first. "minimised" asks the
// window manager to iconify every window; where none runs (a bare virtual X server) the windows are unmapped
// as a window manager would do it. "covered" puts another X client's opaque window over the whole screen.
// "phrase" plays the built-in phrase instead of silence. After each stretch the presence check the windows
// run four times a second is timed on its own in that state, and at the end with 40 windows of another
// client stacked above the first window, none covering it (the check looks at each of them), asked about
// all at once and one at a time. Run it under an X server (xvfb-run). It runs in a fresh temporary folder
// (TMPDIR and HOME), so the instances share a spectra file of their own.
#include <window/AmberWindow.h>
#include <editor/ScreenPresence.h>
#include <engine/AmberBowProcessor.h>

#include <DefaultPhrase.h>
#include <support/WindowMapping.h>

#include "MeasuredStretch.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace
{
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Feeds every processor blocks of 512 samples at the pace of a 48 kHz device. */
class AudioThread
{
public:
    AudioThread (std::vector<std::unique_ptr<AmberBowProcessor>>& processorsToRun, bool playPhrase)
        : processors (processorsToRun)
    {
        if (playPhrase)
            phrase = qm::makeDefaultPhrase (rate, 2);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        int position = 0;
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::microseconds ((long long) (1.0e6 * block / rate));
        while (!stop)
        {
            for (auto& p : processors)
            {
                buffer.clear();
                if (phrase.getNumSamples() >= block)
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.copyFrom (ch, 0, phrase, ch, position, block);
                p->processBlock (buffer, midi);
            }
            if (phrase.getNumSamples() >= block)
                position = position + 2 * block > phrase.getNumSamples() ? 0 : position + block;
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    std::vector<std::unique_ptr<AmberBowProcessor>>& processors;
    juce::AudioBuffer<float> phrase;
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** Iconifies a window through the window manager, or unmaps it as one would where none runs. */
void minimise (juce::Component& window)
{
    if (auto* peer = window.getPeer())
    {
        peer->setMinimised (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        if (!peer->isMinimised())
            qm::test::setWindowMapped (window, false);
    }
}

/** Shows a minimised window again, through the window manager or by mapping it. */
void restore (juce::Component& window)
{
    if (auto* peer = window.getPeer())
    {
        if (peer->isMinimised())
            peer->setMinimised (false);
        qm::test::setWindowMapped (window, true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    }
}

/** The presence check's own cost: this thread's CPU time and the wall time per check, in microseconds. */
struct CheckCost
{
    double cpuMicros = 0.0, wallMicros = 0.0;
    bool seen = false;
};

CheckCost timePresenceCheck (juce::Component& window)
{
    constexpr int checks = 400;
    const qm::ScreenPresence presence (window);
    CheckCost cost;
    cost.seen = presence.isSeen();
    const double cpu = threadCpuSeconds(), wall = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < checks; ++i)
        cost.seen = presence.isSeen();
    cost.cpuMicros = 1.0e6 * (threadCpuSeconds() - cpu) / checks;
    cost.wallMicros = 1.0e3 * (juce::Time::getMillisecondCounterHiRes() - wall) / checks;
    return cost;
}

void printCheckCost (const char* what, const CheckCost& cost)
{
    // the window's watch checks four times a second
    std::printf ("  presence check, %s: %s, %.1f us CPU (%.1f us wall) per check, %.4f %% of a core at four "
                 "a second\n",
                 what, cost.seen ? "seen" : "unseen", cost.cpuMicros, cost.wallMicros,
                 100.0 * 4.0 * cost.cpuMicros * 1.0e-6);
}

} // namespace

int main (int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi (argv[1]) : 1;
    const int seconds = argc > 2 ? std::atoi (argv[2]) : 10;
    const auto states = juce::StringArray::fromTokens (argc > 3 ? argv[3] : "open", ",", "");
    const juce::String input = argc > 4 ? argv[4] : "silence";
    bool statesValid = !states.isEmpty();
    for (const auto& state : states)
        statesValid = statesValid && (state == "open" || state == "minimised" || state == "covered");
    if (count < 1 || count > 64 || seconds < 1 || seconds > 600 || !statesValid
        || !(input == "silence" || input == "phrase"))
    {
        std::fprintf (stderr, "amberbow_idle_window_bench: windows 1 to 64, seconds 1 to 600, "
                              "open|minimised|covered (or several joined by commas), silence|phrase\n");
        return 2;
    }

    const auto folder = juce::File::createTempFile ("amberbow-idle-window");
    folder.createDirectory();
    setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);

    {
        juce::ScopedJuceInitialiser_GUI juce;
        qm::test::ignoreXErrors();
        std::vector<std::unique_ptr<AmberBowProcessor>> processors;
        std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
        for (int i = 0; i < count; ++i)
        {
            auto p = std::make_unique<AmberBowProcessor>();
            p->setRateAndBufferSizeDetails (AudioThread::rate, AudioThread::block);
            p->prepareToPlay (AudioThread::rate, AudioThread::block);
            p->drawerOpen = true;
            processors.push_back (std::move (p));
        }
        AudioThread audio (processors, input == "phrase");

        for (int i = 0; i < count; ++i)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (processors[(size_t) i]->createEditor());
            // a cascade, each window a little below and right of the one before
            editor->setTopLeftPosition (20 * (i % 16), 20 * (i % 16) + 40 * (i / 16));
            editor->addToDesktop (0);
            editor->setVisible (true);
            editors.push_back (std::move (editor));
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);

        qm::test::OtherClientWindow cover;
        const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);
        juce::String previous = "open";
        double firstShare = 0.0;
        for (const auto& state : states)
        {
            if (previous == "minimised" && state != "minimised")
                for (auto& editor : editors)
                    restore (*editor);
            if (previous == "covered" && state != "covered")
                cover.hide();
            if (state == "minimised" && previous != "minimised")
                for (auto& editor : editors)
                    minimise (*editor);
            if (state == "covered")
                cover.place (screen);
            previous = state;

            // measured past the start: the spectra settle, the windows' presence watch sees what became of
            // them
            const qm::bench::MeasuredStretch stretch (threadCpuSeconds, 3000, 1000 * seconds);
            const double cpu = stretch.cpu, wall = stretch.wall;
            const double share = 100.0 * cpu / wall;
            if (firstShare == 0.0)
                firstShare = share;
            std::printf ("%d %s window%s, %s: message thread %.2f %% of a core (%.3f s CPU over %.2f s), "
                         "%.3f times the first\n",
                         count, state.toRawUTF8(), count == 1 ? "" : "s", input.toRawUTF8(), share, cpu, wall,
                         share / firstShare);
            printCheckCost (state.toRawUTF8(), timePresenceCheck (*editors.front()));
        }

        // a crowded screen: windows of another client stacked above the first window, none over it
        cover.hide();
        if (previous == "minimised")
            for (auto& editor : editors)
                restore (*editor);
        {
            const auto window = editors.front()->getScreenBounds();
            std::vector<std::unique_ptr<qm::test::OtherClientWindow>> crowd;
            for (int i = 0; i < 40; ++i)
            {
                crowd.push_back (std::make_unique<qm::test::OtherClientWindow>());
                crowd.back()->place ({ window.getRight() + 2 * i, window.getY() + 5 * i, 30, 30 });
            }
            printCheckCost ("40 windows above, none over it", timePresenceCheck (*editors.front()));
            qm::ScreenPresence::setBatchedRequests (false);
            printCheckCost ("40 windows above, none over it, one round trip each",
                            timePresenceCheck (*editors.front()));
            qm::ScreenPresence::setBatchedRequests (true);
        }

        editors.clear();
    }
    folder.deleteRecursively();
    return 0;
}
