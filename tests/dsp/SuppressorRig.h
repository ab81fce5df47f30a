#pragma once

// What the suppressor's tests share: a stage made for a rate and settings, harsh noise, and comparisons.
#include <dsp/FastMath.h>
#include <dsp/Suppressor.h>
#include <support/ProcessorHarness.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace qm::test::suppressor
{
inline constexpr double twoPi = 6.283185307179586;

inline qm::Suppressor::Settings thresholdOff()
{
    qm::Suppressor::Settings s;
    s.active = false;
    return s;
}

inline std::unique_ptr<qm::Suppressor> makeStage (double rate, const qm::Suppressor::Settings& settings)
{
    auto stage = std::make_unique<qm::Suppressor>();
    stage->prepare (rate);
    stage->prepareMeter (rate);
    stage->update (settings);
    return stage;
}

// Runs a buffer through the stage in place, as the processor does per sample. The meter sees the
// input as the enhancer input and boostFactor x input as its output. onFrame runs after every frame.
inline void runStage (qm::Suppressor& stage, juce::AudioBuffer<float>& buffer, float boostFactor = 1.0f,
                      const std::function<void (int)>& onFrame = {})
{
    const int channels = buffer.getNumChannels();
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float x[2] = {};
        for (int ch = 0; ch < channels; ++ch)
            x[ch] = buffer.getSample (ch, i);
        stage.meter (x[0] + x[1], boostFactor * (x[0] + x[1]), boostFactor > 1.0f ? 1.0f : 0.0f);
        stage.process (x, channels);
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, x[ch]);
        if (onFrame && (i + 1) % stage.hopSize() == 0)
            onFrame (i + 1);
    }
}

inline juce::AudioBuffer<float> harshNoise (double rate, int channels, int samples, int seed)
{
    // loud noise with a louder 3 kHz line: a stress test for transparency
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i,
                              (random.nextFloat() * 2.0f - 1.0f) * 0.5f
                                  + 0.45f * (float) std::sin (twoPi * 3000.0 * i / rate + ch));
    return buffer;
}

inline double maxDelayError (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delay)
{
    double worst = 0.0;
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const float expected = i >= delay ? input.getSample (ch, i - delay) : 0.0f;
            worst = std::max (worst, (double) std::abs (output.getSample (ch, i) - expected));
        }
    return worst;
}

// Settings that move the band, the width and the makeup every half second, so that bins enter and leave
// the band and the reductions of the old band release while the new band works.
inline qm::Suppressor::Settings movingSettings (int halfSecond)
{
    struct Step
    {
        float thresholdDb, loHz, hiHz, widthHz;
        bool makeup;
    };
    static const Step steps[] = { { -30.0f, 2400.0f, 8000.0f, 165.0f, true },
                                  { -45.0f, 1000.0f, 3000.0f, 70.0f, false },
                                  { -60.0f, 6000.0f, 30000.0f, 500.0f, true },
                                  { -50.0f, 30.0f, 200.0f, 1000.0f, true },
                                  { -40.0f, 5000.0f, 5500.0f, 300.0f, false } };
    const Step& step = steps[halfSecond % 5];
    qm::Suppressor::Settings s;
    s.thresholdDb = step.thresholdDb;
    s.loHz = step.loHz;
    s.hiHz = step.hiHz;
    s.widthHz = step.widthHz;
    s.makeup = step.makeup;
    s.rangeDb = 18.0f;
    return s;
}

// Everything a frame leaves behind that a caller can read.
inline void expectSameState (const qm::Suppressor& a, const qm::Suppressor& b)
{
    ASSERT_EQ (a.reductionDb.load(), b.reductionDb.load());
    ASSERT_EQ (a.onsetDb.load(), b.onsetDb.load());
    ASSERT_EQ (a.makeupDb(), b.makeupDb());
    ASSERT_EQ (a.onsetAmountDb(), b.onsetAmountDb());
    ASSERT_EQ (a.boostDb(), b.boostDb());
    for (int k = 0; k < a.numBins(); ++k)
    {
        ASSERT_EQ (a.displayDb (k), b.displayDb (k)) << "bin " << k;
        ASSERT_EQ (a.binReductionDb (k), b.binReductionDb (k)) << "bin " << k;
    }
}

// The level the stage gives a bin-centred sine of amplitude A at bin k: 20 log10 A plus the tilt of the
// loudest bin in its neighbourhood, k + h.
inline float peakLevelDb (float amplitude, const qm::Suppressor& stage, int bin)
{
    const float lo = stage.blockValues().loHz;
    const float f = (float) (bin + stage.blockValues().halfWidth) * stage.binWidthHz();
    return 20.0f * std::log10 (amplitude) + 8.0f * std::log2 (std::max (lo, f) / lo);
}
} // namespace qm::test::suppressor
