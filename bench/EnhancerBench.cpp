// The Lush enhancer per second of 48 kHz stereo (two channel instances, full wet, adaptive gain on):
// the standard library's log10 and pow, the fast gain laws one sample per call, the block path that
// batches the fast gain laws over the block (in the processor's block length and in whole chunks), one
// channel at a time and both channels side by side.
#include <dsp/Enhancer.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

enum class Path
{
    exact,
    perSample,
    block,
    pair
};

template <Path path>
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

    const std::vector<float> wet (input.size(), 1.0f);
    std::vector<float> output (input.size()), pairOutput (input.size());
    const int blockSize = path == Path::block || path == Path::pair ? (int) state.range (0) : 1;

    for (auto _ : state)
    {
        float sum = 0.0f;
        if constexpr (path == Path::block)
        {
            for (auto& e : enhancers)
                for (int start = 0; start < (int) input.size(); start += blockSize)
                    e.processBlock (input.data() + start, wet.data() + start, output.data() + start,
                                    std::min (blockSize, (int) input.size() - start));
            sum = output.back();
        }
        else if constexpr (path == Path::pair)
        {
            std::vector<float>& right = pairOutput;
            for (int start = 0; start < (int) input.size(); start += blockSize)
            {
                const float* const in[2] = { input.data() + start, input.data() + start };
                float* const out[2] = { output.data() + start, right.data() + start };
                qm::Enhancer::processPair (enhancers[0], enhancers[1], in, wet.data() + start, out,
                                           std::min (blockSize, (int) input.size() - start));
            }
            sum = output.back() + right.back();
        }
        else
        {
            for (float x : input)
                for (auto& e : enhancers)
                    sum += path == Path::exact ? e.processReference (x, 1.0f) : e.process (x, 1.0f);
        }
        benchmark::DoNotOptimize (sum);
    }
    state.SetLabel ("per second of 48 kHz stereo");
}

void BM_EnhancerExactLogPow (benchmark::State& state)
{
    runEnhancer<Path::exact> (state);
}
void BM_EnhancerFast (benchmark::State& state)
{
    runEnhancer<Path::perSample> (state);
}
void BM_EnhancerFastBlock (benchmark::State& state)
{
    runEnhancer<Path::block> (state);
}
void BM_EnhancerFastPair (benchmark::State& state)
{
    runEnhancer<Path::pair> (state);
}
} // namespace

BENCHMARK (BM_EnhancerExactLogPow)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EnhancerFast)->Unit (benchmark::kMillisecond);
// block lengths: a small host block, the processor's usual 512, one whole second
BENCHMARK (BM_EnhancerFastBlock)->Arg (64)->Arg (512)->Arg (48000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EnhancerFastPair)->Arg (64)->Arg (512)->Arg (48000)->Unit (benchmark::kMillisecond);
