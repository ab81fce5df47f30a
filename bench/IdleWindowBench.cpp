// The message thread's CPU with product windows open and nobody touching them: each window shows the EQ
// drawer, the audio runs (a thread processes every instance in real time), and the message thread does
// whatever the windows' timers and repaints ask of it. Prints the message thread's CPU time per second of
// wall time (a share of one core) over the measured stretch.
//
//     amberbow_idle_window_bench [windows (1)] [seconds (10)] [open|minimised|covered] [silence|phrase]
//
// "minimised" asks the window manager to iconify every window; where none runs (a bare virtual X server)
// the windows are unmapped as a window manager would do it. "covered" puts an opaque window over the whole
// screen. "phrase" plays the built-in phrase instead of silence. Run it under an X server (xvfb-run). It
// runs in a fresh temporary folder (TMPDIR and HOME), so the instances share a spectra file of their own.
#include <window/AmberWindow.h>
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
        while (! stop)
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
        if (! peer->isMinimised())
            qm::test::setWindowMapped (window, false);
    }
}

/** An opaque window over the whole screen. */
struct Cover : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
};

} // namespace

int main (int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi (argv[1]) : 1;
    const int seconds = argc > 2 ? std::atoi (argv[2]) : 10;
    const juce::String mode = argc > 3 ? argv[3] : "open";
    const juce::String input = argc > 4 ? argv[4] : "silence";
    if (count < 1 || count > 64 || seconds < 1 || seconds > 600
        || ! (mode == "open" || mode == "minimised" || mode == "covered")
        || ! (input == "silence" || input == "phrase"))
    {
        std::fprintf (stderr, "amberbow_idle_window_bench: windows 1 to 64, seconds 1 to 600, "
                              "open|minimised|covered, silence|phrase\n");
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

        Cover cover;
        if (mode == "minimised")
            for (auto& editor : editors)
                minimise (*editor);
        else if (mode == "covered")
        {
            cover.setOpaque (true);
            cover.addToDesktop (0);
            cover.setBounds (juce::Desktop::getInstance().getDisplays().getTotalBounds (true));
            cover.setVisible (true);
            cover.toFront (false);
        }

        // measured past the start: the spectra settle, the windows' presence watch sees what became of them
        const qm::bench::MeasuredStretch stretch (threadCpuSeconds, 3000, 1000 * seconds);
        const double cpu = stretch.cpu, wall = stretch.wall;
        std::printf ("%d %s window%s, %s: message thread %.2f %% of a core (%.3f s CPU over %.2f s)\n", count,
                     mode.toRawUTF8(), count == 1 ? "" : "s", input.toRawUTF8(), 100.0 * cpu / wall, cpu, wall);

        editors.clear();
    }
    folder.deleteRecursively();
    return 0;
}
