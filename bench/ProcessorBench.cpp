// Whole-chain cost per second of 48 kHz stereo audio, with every stage in its default state and with
// the heavy stages engaged.
#include <engine/AmberBowProcessor.h>

#include <benchmark/benchmark.h>

namespace
{
// Converts value from the parameter's own units to its 0..1 range with convertTo0to1, then sets it
// so listeners are notified.
void setParam (AmberBowProcessor& p, const char* id, float value)
{
    auto* param = p.getParameterStore().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void runChain (benchmark::State& state, bool engaged)
{
    AmberBowProcessor processor;
    if (engaged)
    {
        setParam (processor, "hthr", -30.0f);
        setParam (processor, "cthr", -20.0f);
        setParam (processor, "body", 6.0f);
        setParam (processor, "enh", 60.0f);
    }
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    processor.prepareToPlay (rate, block);

    // Fixed seed 7, so every run feeds the chain the same noise.
    juce::Random random (7);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // The cast binds to rate, so this is 48000 / 512 = 93 by integer division; one iteration
    // processes 93 x 512 = 47616 samples per channel, just under one second.
    const int blocksPerSecond = (int) rate / block;

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            // Refilled before every block because processBlock works in place; uniform noise
            // scaled to -0.3..0.3.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.3f);
            processor.processBlock (buffer, midi);
        }
        // Keeps the output observable so the block loop is not optimised away.
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetLabel ("per second of 48 kHz stereo");
}

void BM_ChainDefaults (benchmark::State& state)
{
    runChain (state, false);
}
void BM_ChainEngaged (benchmark::State& state)
{
    runChain (state, true);
}
} // namespace

BENCHMARK (BM_ChainDefaults)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ChainEngaged)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
