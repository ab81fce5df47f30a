// Equaliser cost per second of 48 kHz stereo: eight dynamic bands against eight static ones; the chain
// figures of ProcessorBench in the same run give the equaliser's share of the whole.
#include <engine/AmberBowProcessor.h>
#include <engine/DynEq.h>
#include <params/FreeEqIds.h>

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
void setBand (AmberBowProcessor& p, int band, const char* suffix, float value)
{
    auto* param = p.getParameterStore().getParameter (qm::FreeEq::pid (band, suffix, "fq"));
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void runEq (benchmark::State& state, bool dynamic)
{
    AmberBowProcessor processor; // owns the parameter store the equaliser binds to
    static constexpr int types[] = { 0, 1, 2, 5 };
    for (int b = 0; b < qm::DynEq::numBands; ++b)
    {
        setBand (processor, b, "on", 1.0f);
        setBand (processor, b, "t", (float) types[b % 4]);
        setBand (processor, b, "f", 150.0f * std::pow (2.0f, (float) b * 0.8f));
        setBand (processor, b, "g", b % 2 == 0 ? 3.0f : -3.0f);
        setBand (processor, b, "q", 1.5f);
        setBand (processor, b, "dyn", dynamic ? 1.0f : 0.0f);
        setBand (processor, b, "rng", -6.0f);
    }

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    qm::DynEq eq;
    eq.attach (processor.getParameterStore(), "fq");
    eq.prepare (rate);

    // one second of input made up front, so only the equaliser is timed: a swelling tone over noise keeps
    // the dynamic gains moving, so they are redesigned
    const int blocksPerSecond = (int) rate / block;
    juce::AudioBuffer<float> input (2, blocksPerSecond * block);
    juce::Random random (7);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const float swell = 0.05f + 0.3f * (float) ((i / block) % 40) / 40.0f;
        const float v = swell * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 660.0 * i / rate)
                        + (random.nextFloat() * 2.0f - 1.0f) * 0.1f;
        input.setSample (0, i, v);
        input.setSample (1, i, v * 0.9f);
    }

    juce::AudioBuffer<float> buffer (2, block);
    juce::ScopedNoDenormals noDenormals;

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, input, ch, b * block, block);
            eq.process (buffer);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetLabel ("per second of 48 kHz stereo");
}

void BM_DynEqEightDynamicBands (benchmark::State& state)
{
    runEq (state, true);
}
void BM_DynEqEightStaticBands (benchmark::State& state)
{
    runEq (state, false);
}
} // namespace

BENCHMARK (BM_DynEqEightDynamicBands)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DynEqEightStaticBands)->Unit (benchmark::kMillisecond);
