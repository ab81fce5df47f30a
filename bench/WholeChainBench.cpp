// The whole chain with every stage engaged against the lower bound of the same work, measured side by
// side in one run so that the ratio holds on a noisy shared machine where absolute times do not.
//
// Chain: the processor on the built-in phrase (repeated) with "hthr" -30, "cthr" -20, "body" 6, "enh" 40
// and all eight EQ bands on and dynamic; argument 1 sets "hfocus" to "Resonance".
// Kernels: per hop and channel one 2048-point forward and inverse real transform with the window and the
// overlap-add, and every biquad section the chain runs (EQ bands and their detectors, high-pass, enhancer
// splitters, harsh-band meter, pitch anti-alias, body band-pass) run plainly over the same samples.
//
// Each iteration processes one second of 48 kHz stereo through the measured part and then through the
// kernels; the reported time is the measured part's CPU time, "ratio" its cost over the kernels'.
#include <engine/AmberBowProcessor.h>
#include <dsp/Biquad.h>
#include <engine/DynEq.h>
#include <dsp/Enhancer.h>
#include <dsp/RealFft.h>
#include <dsp/Suppressor.h>
#include <dsp/ToneStage.h>

#include <DefaultPhrase.h>
#include <Renderer.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int samplesPerSecond = 48000;

/** The phrase, stereo, looped by the benches. */
const juce::AudioBuffer<float>& phrase()
{
    static const auto audio = qm::makeDefaultPhrase (rate, 2, 6.0);
    return audio;
}

/** The stages the engaged configuration sets, one at a time or all. */
enum Stages
{
    eqStage = 1,
    compressorStage = 2,
    lushStage = 4,
    suppressorStage = 8,
    bodyStage = 16,
    allStages = 31
};

/** Applies the engaged configuration of the given stages to a processor (the rest stay at the defaults). */
void engage (AmberBowProcessor& processor, int stages = allStages)
{
    static const std::pair<const char*, const char*> main[] = {
        { "hthr", "-30" },
        { "cthr", "-20" },
        { "body", "6" },
        { "enh", "40" },
    };
    static const int stageOf[] = { suppressorStage, compressorStage, bodyStage, lushStage };
    static const float freqs[] = { 120.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 3500.0f, 6000.0f, 10000.0f };
    static const float gains[] = { 2.0f, -3.0f, 1.5f, -2.0f, -4.0f, -3.0f, 2.0f, 3.0f };
    static const float qs[] = { 0.7f, 1.0f, 1.5f, 2.0f, 4.0f, 3.0f, 1.0f, 0.7f };
    juce::String error;
    for (int i = 0; i < 4; ++i)
        if ((stages & stageOf[i]) != 0)
            qm::applySetting (processor, main[i].first, main[i].second, error);
    for (int b = 0; b < qm::DynEq::numBands && (stages & eqStage) != 0; ++b)
    {
        const juce::String prefix = "fq" + juce::String (b + 1);
        qm::applySetting (processor, prefix + "on", "On", error);
        qm::applySetting (processor, prefix + "dyn", "On", error);
        qm::applySetting (processor, prefix + "f", juce::String (freqs[b]), error);
        qm::applySetting (processor, prefix + "g", juce::String (gains[b]), error);
        qm::applySetting (processor, prefix + "q", juce::String (qs[b]), error);
    }
}

/** Copies the next second of the looped phrase into buffer (2 x samplesPerSecond). */
void nextSecond (juce::AudioBuffer<float>& buffer, int& position)
{
    const auto& source = phrase();
    const int length = source.getNumSamples();
    for (int i = 0; i < samplesPerSecond; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, source.getSample (ch, position));
        if (++position == length)
            position = 0;
    }
}

/** The lower-bound kernels of one second of stereo. */
class Kernels
{
public:
    static constexpr int N = 2048, H = N / 8, K = N / 2 + 1;
    // EQ: 8 bands x 2 channels plus 8 x 2 detectors; high-pass 2 x 2; enhancer splitters 3 x 2;
    // harsh-band meter 2 x 2; pitch anti-alias 2; body band-pass 2
    static constexpr int numSections = 32 + 4 + 6 + 4 + 2 + 2;

    Kernels()
    {
        fft.prepare (11);
        for (int i = 0; i < N; ++i)
            window.push_back ((float) std::sqrt (0.5 - 0.5 * std::cos (6.283185307179586 * i / N)));
        for (int ch = 0; ch < 2; ++ch)
        {
            time[ch] = qm::RealFft::allocate (N);
            bins[ch] = qm::RealFft::allocate (2 * K);
            ring[ch].assign (N, 0.0f);
            out[ch].assign (N, 0.0f);
        }
        for (int s = 0; s < numSections; ++s)
            sections[s].designBandPass (rate, 100.0 * (s + 1), 2.0);
    }

    void run (const juce::AudioBuffer<float>& input)
    {
        // the transforms: one frame per hop per channel
        for (int hop = 0; hop < samplesPerSecond / H; ++hop)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                const float* x = input.getReadPointer (ch) + hop * H;
                float* r = ring[ch].data();
                std::copy (x, x + H, r + position);
                const int first = N - (position + H) % N;
                const int start = (position + H) % N;
                float* t = time[ch].get();
                for (int i = 0; i < first; ++i)
                    t[i] = r[start + i] * window[(size_t) i];
                for (int i = 0; i < N - first; ++i)
                    t[first + i] = r[i] * window[(size_t) (first + i)];
                fft.forward (t, bins[ch].get());
                fft.inverse (bins[ch].get(), t);
                float* o = out[ch].data();
                for (int i = 0; i < first; ++i)
                    o[start + i] += t[i] * window[(size_t) i];
                for (int i = 0; i < N - first; ++i)
                    o[i] += t[first + i] * window[(size_t) (first + i)];
            }
            position = (position + H) % N;
        }
        benchmark::DoNotOptimize (out[0].data());
        benchmark::DoNotOptimize (out[1].data());

        // the sections, each over one channel's second of samples
        float sink = 0.0f;
        for (int s = 0; s < numSections; ++s)
        {
            const float* x = input.getReadPointer (s & 1);
            qm::Biquad section = sections[s];
            for (int i = 0; i < samplesPerSecond; ++i)
                sink += section.process (x[i]);
            sections[s] = section;
        }
        benchmark::DoNotOptimize (sink);
    }

private:
    qm::RealFft fft;
    std::vector<float> window;
    qm::RealFft::Buffer time[2], bins[2];
    std::vector<float> ring[2], out[2];
    int position = 0;
    qm::Biquad sections[numSections];
};

/** CPU time of this thread, seconds: on a shared machine the wall clock also counts other people's work. */
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

/** Runs measured (one second of stereo in buffer, in place) and the kernels alternately; reports the
    measured part's time per second of audio and its ratio to the kernels'. */
void measureAgainstKernels (benchmark::State& state, const std::function<void (juce::AudioBuffer<float>&)>& measured)
{
    Kernels kernels;
    juce::AudioBuffer<float> input (2, samplesPerSecond), work (2, samplesPerSecond);
    int position = 0;
    double measuredSeconds = 0.0, kernelSeconds = 0.0;

    for (auto _ : state)
    {
        nextSecond (input, position);
        work.makeCopyOf (input, true);

        const double t0 = threadSeconds();
        measured (work);
        const double t1 = threadSeconds();
        kernels.run (input);
        const double t2 = threadSeconds();

        const double m = t1 - t0;
        measuredSeconds += m;
        kernelSeconds += t2 - t1;
        state.SetIterationTime (m);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    state.counters["kernels_ms"] = benchmark::Counter (1000.0 * kernelSeconds / (double) state.iterations());
    state.counters["ratio"] = benchmark::Counter (kernelSeconds > 0.0 ? measuredSeconds / kernelSeconds : 0.0);
    state.SetLabel ("per second of 48 kHz stereo");
}

void processInBlocks (AmberBowProcessor& processor, juce::AudioBuffer<float>& audio)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        const int n = std::min (block, audio.getNumSamples() - start);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, n);
        processor.processBlock (view, midi);
    }
}

void BM_WholeChain (benchmark::State& state)
{
    AmberBowProcessor processor;
    engage (processor);
    if (state.range (0) == 1)
    {
        juce::String error;
        qm::applySetting (processor, "hfocus", "Resonance", error);
    }
    processor.prepareToPlay (rate, block);
    measureAgainstKernels (state, [&] (juce::AudioBuffer<float>& audio) { processInBlocks (processor, audio); });
}

// The chain at its defaults, with one stage engaged as in BM_WholeChain, and with all of them: a neutral
// stage should cost next to nothing, so each costs about its own share and the defaults little.
void BM_ChainFromDefaults (benchmark::State& state)
{
    AmberBowProcessor processor;
    engage (processor, (int) state.range (0));
    processor.prepareToPlay (rate, block);
    measureAgainstKernels (state, [&] (juce::AudioBuffer<float>& audio) { processInBlocks (processor, audio); });
}

void BM_KernelsAlone (benchmark::State& state)
{
    measureAgainstKernels (state, [kernels = std::make_shared<Kernels>()] (juce::AudioBuffer<float>& audio)
                           { kernels->run (audio); });
}

// The stages one by one, on the phrase itself rather than on what the stages before would hand them.

void BM_StageDynEq (benchmark::State& state)
{
    AmberBowProcessor host; // holds the parameter store the equaliser binds to
    engage (host);
    qm::DynEq eq;
    eq.attach (host.getParameterStore(), "fq");
    eq.prepare (rate);
    measureAgainstKernels (state,
                           [&] (juce::AudioBuffer<float>& audio)
                           {
                               for (int start = 0; start < audio.getNumSamples(); start += block)
                               {
                                   const int n = std::min (block, audio.getNumSamples() - start);
                                   juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, n);
                                   eq.process (view);
                               }
                           });
}

void BM_StageHighPassCompressor (benchmark::State& state)
{
    qm::ToneStage tone;
    tone.prepare (rate);
    tone.forceRedesign();
    tone.updateHighPass (60.0f);
    tone.updateCompressor (-20.0f, true);
    measureAgainstKernels (state,
                           [&] (juce::AudioBuffer<float>& audio)
                           {
                               float gain[block];
                               for (int start = 0; start < audio.getNumSamples(); start += block)
                               {
                                   const int n = std::min (block, audio.getNumSamples() - start);
                                   float* l = audio.getWritePointer (0, start);
                                   float* r = audio.getWritePointer (1, start);
                                   tone.beginBlock();
                                   tone.processHighPassAndCompressorBlock (l, r, gain, n);
                                   for (int i = 0; i < n; ++i)
                                   {
                                       l[i] *= gain[i];
                                       r[i] *= gain[i];
                                   }
                               }
                           });
}

void BM_StageEnhancer (benchmark::State& state)
{
    qm::Enhancer enhancers[2];
    for (auto& e : enhancers)
    {
        e.prepare (rate);
        e.setAvx2 (state.range (0) != 0);
    }
    std::vector<float> wet (samplesPerSecond, qm::Enhancer::wetFromPercent (40.0f));
    measureAgainstKernels (
        state,
        [&] (juce::AudioBuffer<float>& audio)
        {
            // both channels side by side, as the processor runs them
            for (int start = 0; start < audio.getNumSamples(); start += block)
            {
                const int n = std::min (block, audio.getNumSamples() - start);
                const float* const in[2] = { audio.getReadPointer (0, start), audio.getReadPointer (1, start) };
                float* const out[2] = { audio.getWritePointer (0, start), audio.getWritePointer (1, start) };
                qm::Enhancer::processPair (enhancers[0], enhancers[1], in, wet.data() + start, out, n);
            }
        });
}

void BM_StageSuppressor (benchmark::State& state)
{
    qm::Suppressor suppressor;
    suppressor.prepare (rate);
    suppressor.prepareMeter (rate);
    qm::Suppressor::Settings settings;
    settings.thresholdDb = -30.0f;
    // 3: the block entry in the resonance focus, with a tracked pitch
    if (state.range (0) == 3)
        settings.focus = qm::Suppressor::Focus::resonance;
    suppressor.update (settings);
    suppressor.setPitch (220.0f, true);
    suppressor.setAvx2 (state.range (0) != 0);
    const bool blockEntry = state.range (0) >= 2;
    const float wet = qm::Enhancer::wetFromPercent (40.0f);
    std::vector<float> wetOf ((size_t) qm::Enhancer::chunkSize, wet);
    std::vector<float> meterIn[2], out[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        meterIn[ch].resize ((size_t) qm::Enhancer::chunkSize);
        out[ch].resize ((size_t) qm::Enhancer::chunkSize);
    }
    measureAgainstKernels (state,
                           [&] (juce::AudioBuffer<float>& audio)
                           {
                               float* l = audio.getWritePointer (0);
                               float* r = audio.getWritePointer (1);
                               if (blockEntry)
                               {
                                   // in the processor's passes, with the enhancer input 0.9 times its output
                                   for (int start = 0; start < audio.getNumSamples(); start += qm::Enhancer::chunkSize)
                                   {
                                       const int n = std::min (qm::Enhancer::chunkSize, audio.getNumSamples() - start);
                                       const float* input[2] = { l + start, r + start };
                                       for (int ch = 0; ch < 2; ++ch)
                                           for (int i = 0; i < n; ++i)
                                               meterIn[ch][(size_t) i] = 0.9f * input[ch][i];
                                       const float* meterInput[2] = { meterIn[0].data(), meterIn[1].data() };
                                       float* output[2] = { l + start, r + start };
                                       suppressor.processBlock (meterInput, input, wetOf.data(), output, 2, n);
                                   }
                                   return;
                               }
                               for (int i = 0; i < audio.getNumSamples(); ++i)
                               {
                                   float x[2] = { l[i], r[i] };
                                   suppressor.meter (0.9f * (x[0] + x[1]), x[0] + x[1], wet);
                                   suppressor.process (x, 2);
                                   l[i] = x[0];
                                   r[i] = x[1];
                               }
                           });
}

void BM_StagePitchAndBody (benchmark::State& state)
{
    qm::ToneStage tone;
    tone.prepare (rate);
    tone.updateBody (6.0f, true);
    measureAgainstKernels (state,
                           [&] (juce::AudioBuffer<float>& audio)
                           {
                               float* l = audio.getWritePointer (0);
                               float* r = audio.getWritePointer (1);
                               // the processor's passes
                               constexpr int pass = qm::Enhancer::chunkSize;
                               float pitchIn[pass], rawHz[pass];
                               for (int start = 0; start < audio.getNumSamples(); start += pass)
                               {
                                   const int n = std::min (pass, audio.getNumSamples() - start);
                                   for (int i = 0; i < n; ++i)
                                       pitchIn[i] = 0.5f * (l[start + i] + r[start + i]);
                                   tone.pushPitchBlock (pitchIn, rawHz, n);
                                   tone.processBodyBlock (l + start, r + start, rawHz, n);
                               }
                           });
}
} // namespace

BENCHMARK (BM_WholeChain)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0)->Arg (0)->Arg (1);
// 0 the defaults; 1 EQ, 2 compressor, 4 Lush, 8 suppressor, 16 body alone; 31 all
BENCHMARK (BM_ChainFromDefaults)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0)
    ->Arg (0)
    ->Arg (1)
    ->Arg (2)
    ->Arg (4)
    ->Arg (8)
    ->Arg (16)
    ->Arg (31);
BENCHMARK (BM_KernelsAlone)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StageDynEq)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StageHighPassCompressor)->UseManualTime()->Unit (benchmark::kMillisecond);
// argument: 0 the SSE2 build of the block path, 1 the AVX2 build
BENCHMARK (BM_StageEnhancer)->UseManualTime()->Unit (benchmark::kMillisecond)->Arg (0)->Arg (1);
// argument: 0 the SSE2 build of the frame work, 1 the AVX2 build, both called sample by sample; 2 the AVX2
// build through the block entry in the processor's passes, as the processor calls it
BENCHMARK (BM_StageSuppressor)->UseManualTime()->Unit (benchmark::kMillisecond)->Arg (0)->Arg (1)->Arg (2)->Arg (3);
BENCHMARK (BM_StagePitchAndBody)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
