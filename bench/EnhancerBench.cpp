// The Lush enhancer per second of 48 kHz stereo (two channel instances, full wet, adaptive gain on):
// the fast gain laws against the standard library's log10 and pow.
#include <engine/Enhancer.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

template <bool exact>
void runEnhancer (benchmark::State& state)
{
    std::array<qm::Enhancer, 2> enhancers;
    for (auto& e : enhancers)
    {
        e.setAdaptive (true);
        e.prepare (rate);
    }
    std::minstd_rand random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> input (48000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.1f * noise (random) + 0.2f * (float) std::sin (6.283185307179586 * 440.0 * (double) i / rate);

    for (auto _ : state)
    {
        float sum = 0.0f;
        for (float x : input)
            for (auto& e : enhancers)
                sum += exact ? e.processReference (x, 1.0f) : e.process (x, 1.0f);
        benchmark::DoNotOptimize (sum);
    }
    state.SetLabel ("per second of 48 kHz stereo");
}

void BM_EnhancerExactLogPow (benchmark::State& state) { runEnhancer<true> (state); }
void BM_EnhancerFast (benchmark::State& state) { runEnhancer<false> (state); }
} // namespace

BENCHMARK (BM_EnhancerExactLogPow)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EnhancerFast)->Unit (benchmark::kMillisecond);
