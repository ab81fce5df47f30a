// Cost of the pitch analysis: the plain double-precision correlation sums against the FFT path, one
// analysis per iteration over the lag range used at 48 kHz, and the whole tone stage per second of audio.
#include <dsp/PitchTracker.h>
#include <dsp/ToneStage.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
// 48 kHz: Fd = 12000, lags 8 to 219, evaluated one beyond each end
constexpr int firstLag = 7, lastLag = 220;

std::array<float, 512> window()
{
    std::array<float, 512> x {};
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    for (size_t j = 0; j < x.size(); ++j)
        x[j] = 0.4f * (float) std::sin (2.0 * pi * 196.0 * j / 12000.0) + noise (rng);
    return x;
}

void BM_CorrelationPlain (benchmark::State& state)
{
    const auto x = window();
    std::array<double, 512> n {};
    for (auto _ : state)
    {
        qm::NormalisedCorrelation::computePlain (x.data(), firstLag, lastLag, n.data());
        benchmark::DoNotOptimize (n.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel ("one analysis (every 256 samples at 48 kHz)");
}

void BM_CorrelationFft (benchmark::State& state)
{
    const auto x = window();
    std::array<double, 512> n {};
    qm::NormalisedCorrelation correlation;
    for (auto _ : state)
    {
        correlation.compute (x.data(), firstLag, lastLag, n.data());
        benchmark::DoNotOptimize (n.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel ("one analysis (every 256 samples at 48 kHz)");
}

// Choosing the lag from the correlation values of one analysis: the 0.85 rule alone, and with the check that
// keeps a held period when its half lag comes up (a tone whose fundamental and odd harmonics are weak).
std::array<double, 512> heldToneCorrelation()
{
    std::array<float, 512> x {};
    for (size_t j = 0; j < x.size(); ++j)
    {
        const double w = 2.0 * pi * 247.0 * j / 12000.0;
        x[j] = (float) (0.25 * std::sin (w) + std::sin (2.0 * w) + 0.1 * std::sin (3.0 * w) + 0.5 * std::sin (4.0 * w));
    }
    std::array<double, 512> n {};
    qm::NormalisedCorrelation::computePlain (x.data(), firstLag, lastLag, n.data());
    return n;
}

void BM_PickLag (benchmark::State& state)
{
    const auto n = heldToneCorrelation();
    for (auto _ : state)
    {
        double lag = qm::PitchTracker::pickLag (n.data(), firstLag + 1, lastLag - 1);
        benchmark::DoNotOptimize (lag);
    }
    state.SetLabel ("once per analysis");
}

void BM_PickLagAndHeldPeriod (benchmark::State& state)
{
    const auto n = heldToneCorrelation();
    for (auto _ : state)
    {
        double lag = qm::PitchTracker::pickLag (n.data(), firstLag + 1, lastLag - 1);
        benchmark::DoNotOptimize (lag);
        lag = qm::PitchTracker::periodBehind (n.data(), lag, 48.6, firstLag + 1, lastLag - 1);
        benchmark::DoNotOptimize (lag);
    }
    state.SetLabel ("once per analysis");
}

// The whole tone stage on one second of 48 kHz stereo: high-pass, compressor, pitch tracker, glide, body.
void BM_ToneStageSecond (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    qm::ToneStage tone;
    tone.prepare (rate);
    tone.forceRedesign();
    tone.updateHighPass (80.0f);
    tone.updateCompressor (-20.0f, true);
    tone.updateBody (9.0f, true);
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);
    std::vector<float> signal ((size_t) rate);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.3f * (float) std::sin (2.0 * pi * 220.0 * (double) i / rate) + noise (rng);
    for (auto _ : state)
    {
        tone.beginBlock();
        for (float v : signal)
        {
            float x[2] = { v, v };
            const float g = tone.processHighPassAndCompressor (x, 2);
            x[0] *= g;
            x[1] *= g;
            tone.pushPitch (0.5f * (x[0] + x[1]));
            tone.processBody (x, 2);
            benchmark::DoNotOptimize (x);
        }
    }
    state.SetLabel ("per second of 48 kHz stereo");
}
} // namespace

BENCHMARK (BM_CorrelationPlain)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_CorrelationFft)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PickLag)->Unit (benchmark::kNanosecond);
BENCHMARK (BM_PickLagAndHeldPeriod)->Unit (benchmark::kNanosecond);
BENCHMARK (BM_ToneStageSecond)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
