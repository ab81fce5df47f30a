// The harshness suppressor against its bare transform work: two seconds of 48 kHz stereo through the
// whole stage (meter, rings, analysis, gain law, resynthesis), and the forward and inverse transforms
// alone that the same two seconds need (375 frames of two channels). The ratio of the two is the
// stage's overhead over its FFTs. The stage runs in both focuses: the resonance focus with the tone's
// pitch tracked (harmonic neighbours) and without (the wide neighbourhood); its cost over the band
// focus' is the ratio of those lines.
#include <dsp/RealFft.h>
#include <dsp/Suppressor.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int seconds2 = 96000;

std::vector<float> harshSignal (int channel)
{
    // a bowed-like tone with a strong 3 kHz line and some noise: peaks everywhere in the band
    std::minstd_rand random (7 + (unsigned) channel);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);
    std::vector<float> out ((size_t) seconds2);
    for (int i = 0; i < seconds2; ++i)
    {
        double x = 0.0;
        for (int k = 1; k <= 40; ++k)
            x += std::sin (6.283185307179586 * 196.0 * k * i / rate) / k;
        x += 0.3 * std::sin (6.283185307179586 * 3000.0 * i / rate);
        out[(size_t) i] = (float) (0.2 * x) + noise (random);
    }
    return out;
}

void runStage (benchmark::State& state, bool thresholdOn, qm::Suppressor::Focus focus = qm::Suppressor::Focus::band,
               bool pitchTracked = true)
{
    auto stage = std::make_unique<qm::Suppressor>();
    stage->prepare (rate);
    stage->prepareMeter (rate);
    qm::Suppressor::Settings s;
    s.active = thresholdOn;
    s.thresholdDb = -40.0f;
    s.rangeDb = 12.0f;
    s.makeup = true;
    s.focus = focus;
    stage->update (s);
    stage->setPitch (196.0f, pitchTracked);
    const auto left = harshSignal (0), right = harshSignal (1);

    for (auto _ : state)
    {
        for (int i = 0; i < seconds2; ++i)
        {
            float x[2] = { left[(size_t) i], right[(size_t) i] };
            stage->meter (x[0] + x[1], 1.3f * (x[0] + x[1]), 0.5f);
            stage->process (x, 2);
            benchmark::DoNotOptimize (x);
        }
    }
    state.SetLabel ("per 2 s of 48 kHz stereo");
}

void BM_SuppressorStage (benchmark::State& state)
{
    runStage (state, true);
}
void BM_SuppressorStageThresholdOff (benchmark::State& state)
{
    runStage (state, false);
}
void BM_SuppressorStageResonance (benchmark::State& state)
{
    runStage (state, true, qm::Suppressor::Focus::resonance);
}
void BM_SuppressorStageResonanceNoPitch (benchmark::State& state)
{
    runStage (state, true, qm::Suppressor::Focus::resonance, false);
}

void BM_SuppressorBareTransforms (benchmark::State& state)
{
    qm::RealFft fft;
    fft.prepare (11);
    const int N = fft.size();
    qm::RealFft::Buffer time[2] = { qm::RealFft::allocate ((size_t) N), qm::RealFft::allocate ((size_t) N) };
    qm::RealFft::Buffer bins[2] = { qm::RealFft::allocate ((size_t) (2 * fft.numBins())),
                                    qm::RealFft::allocate ((size_t) (2 * fft.numBins())) };
    const auto signal = harshSignal (0);
    for (int ch = 0; ch < 2; ++ch)
        std::copy (signal.begin(), signal.begin() + N, time[ch].get());

    const int frames = seconds2 / (N / 8);
    for (auto _ : state)
    {
        for (int f = 0; f < frames; ++f)
            for (int ch = 0; ch < 2; ++ch)
            {
                fft.forward (time[ch].get(), bins[ch].get());
                fft.inverse (bins[ch].get(), time[ch].get());
                // keep the values bounded: the round trip scales by N
                time[ch][0] *= 1.0f / (float) N;
            }
        benchmark::DoNotOptimize (time[0].get());
    }
    state.SetLabel ("per 2 s of 48 kHz stereo");
}
} // namespace

BENCHMARK (BM_SuppressorBareTransforms)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SuppressorStage)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SuppressorStageThresholdOff)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SuppressorStageResonance)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SuppressorStageResonanceNoPitch)->Unit (benchmark::kMillisecond);
