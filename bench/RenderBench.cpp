// The renderer against the chain it runs, and a batch of files on one core against all of them.
//
// Render: 30 s of the built-in phrase (48 kHz stereo, float WAV) with every stage engaged, as in the
// whole-chain benchmark ("hthr" -30, "cthr" -20, "body" 6, "enh" 40, all eight EQ bands on and dynamic).
// Each iteration runs the chain alone over the same 30 s (a processor in blocks of 512, as a host runs it)
// and then the whole render of the file (reading, the chain, loudness and true peak of input and output,
// writing); both are taken as the process's CPU time, every thread of it, per second of audio.
// "ratio" is the render over the chain. Argument 1 adds --report and --plot.
//
// Batch: eight 6-second files rendered with -j 1 and then -j 2, wall clock; "speedup" is the first over
// the second, "j2_cores" the process's CPU time over the wall clock with -j 2 (the cores it got).
#include <Batch.h>
#include <DefaultPhrase.h>
#include <RenderFile.h>
#include <Renderer.h>

#include <engine/AmberBowProcessor.h>
#include <engine/DynEq.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <sstream>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

double processSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** The engaged configuration as --set arguments. */
std::vector<std::pair<juce::String, juce::String>> engagedSettings()
{
    std::vector<std::pair<juce::String, juce::String>> settings {
        { "hthr", "-30" }, { "cthr", "-20" }, { "body", "6" }, { "enh", "40" }
    };
    const float freqs[] = { 120.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 3500.0f, 6000.0f, 10000.0f };
    const float gains[] = { 2.0f, -3.0f, 1.5f, -2.0f, -4.0f, -3.0f, 2.0f, 3.0f };
    const float qs[] = { 0.7f, 1.0f, 1.5f, 2.0f, 4.0f, 3.0f, 1.0f, 0.7f };
    for (int b = 0; b < qm::DynEq::numBands; ++b)
    {
        const juce::String prefix = "fq" + juce::String (b + 1);
        settings.emplace_back (prefix + "on", "On");
        settings.emplace_back (prefix + "dyn", "On");
        settings.emplace_back (prefix + "f", juce::String (freqs[b]));
        settings.emplace_back (prefix + "g", juce::String (gains[b]));
        settings.emplace_back (prefix + "q", juce::String (qs[b]));
    }
    return settings;
}

/** A folder of its own for the benchmark's files, removed at exit. */
const juce::File& folder()
{
    static const juce::TemporaryFile dir;
    static const bool made = dir.getFile().createDirectory().wasOk();
    juce::ignoreUnused (made);
    return dir.getFile();
}

/** The phrase looped to seconds, in memory. */
juce::AudioBuffer<float> phraseOf (double seconds)
{
    const auto phrase = qm::makeDefaultPhrase (rate, 2, 6.0);
    juce::AudioBuffer<float> audio (2, (int) (seconds * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, phrase.getSample (ch, i % phrase.getNumSamples()));
    return audio;
}

juce::File writeFile (const juce::String& name, const juce::AudioBuffer<float>& audio)
{
    auto file = folder().getChildFile (name);
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

void BM_RenderAgainstChain (benchmark::State& state)
{
    constexpr double seconds = 30.0;
    const auto audio = phraseOf (seconds);
    const auto input = writeFile ("phrase30.wav", audio);
    const bool extras = state.range (0) != 0;

    qm::RenderOptions options;
    options.inputs = { input };
    options.output = folder().getChildFile ("phrase30-out.wav");
    options.settings = engagedSettings();
    options.quiet = true;
    if (extras)
    {
        options.report = folder().getChildFile ("phrase30.txt");
        options.plot = folder().getChildFile ("phrase30.png");
    }

    double chainSeconds = 0.0, renderSeconds = 0.0;
    juce::AudioBuffer<float> work (2, audio.getNumSamples());
    for (auto _ : state)
    {
        {
            AmberBowProcessor processor;
            juce::String error;
            for (const auto& [id, value] : options.settings)
                qm::applySetting (processor, id, value, error);
            processor.prepareToPlay (rate, block);
            work.makeCopyOf (audio, true);
            juce::MidiBuffer midi;
            const double t0 = processSeconds();
            for (int start = 0; start < work.getNumSamples(); start += block)
            {
                juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), 2, start,
                                               std::min (block, work.getNumSamples() - start));
                processor.processBlock (view, midi);
            }
            chainSeconds += processSeconds() - t0;
            benchmark::DoNotOptimize (work.getReadPointer (0));
        }

        juce::String error, summary;
        const double t0 = processSeconds();
        const int result = qm::renderOne (options, input, {}, error, summary);
        const double t1 = processSeconds();
        renderSeconds += t1 - t0;
        state.SetIterationTime (t1 - t0);
        if (result != 0)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
    }
    const double perSecond = 1000.0 / (seconds * (double) state.iterations());
    state.counters["chain_ms"] = benchmark::Counter (chainSeconds * perSecond);
    state.counters["render_ms"] = benchmark::Counter (renderSeconds * perSecond);
    state.counters["ratio"] = benchmark::Counter (chainSeconds > 0.0 ? renderSeconds / chainSeconds : 0.0);
    state.SetLabel ("CPU ms per second of 48 kHz stereo");
}

void BM_BatchOfEight (benchmark::State& state)
{
    qm::RenderOptions options;
    const auto audio = phraseOf (6.0);
    for (int i = 0; i < 8; ++i)
        options.inputs.push_back (writeFile ("take" + juce::String (i + 1) + ".wav", audio));
    options.outputDir = folder();
    options.settings = engagedSettings();
    options.quiet = true;

    double oneSeconds = 0.0, twoSeconds = 0.0, twoCpuSeconds = 0.0;
    for (auto _ : state)
    {
        for (const int jobs : { 1, 2 })
        {
            options.jobs = jobs;
            std::ostringstream out, err;
            const double t0 = wallSeconds(), c0 = processSeconds();
            const int status = qm::runBatch (options, out, err);
            const double t = wallSeconds() - t0;
            (jobs == 1 ? oneSeconds : twoSeconds) += t;
            if (jobs == 2)
                twoCpuSeconds += processSeconds() - c0;
            if (jobs == 2)
                state.SetIterationTime (t);
            if (status != 0)
            {
                state.SkipWithError (err.str().c_str());
                return;
            }
        }
    }
    state.counters["j1_s"] = benchmark::Counter (oneSeconds / (double) state.iterations());
    state.counters["j2_s"] = benchmark::Counter (twoSeconds / (double) state.iterations());
    state.counters["speedup"] = benchmark::Counter (twoSeconds > 0.0 ? oneSeconds / twoSeconds : 0.0);
    // the cores -j 2 kept busy on average: under 2 where other work on the machine took its share
    state.counters["j2_cores"] = benchmark::Counter (twoSeconds > 0.0 ? twoCpuSeconds / twoSeconds : 0.0);
    state.SetLabel ("8 files of 6 s, wall clock, -j 2 timed");
}
} // namespace

BENCHMARK (BM_RenderAgainstChain)->UseManualTime()->Unit (benchmark::kMillisecond)->Arg (0)->Arg (1)->MinTime (5.0);
BENCHMARK (BM_BatchOfEight)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_MAIN();
