#pragma once

// The equaliser's test rig: an equaliser bound to a real parameter store, and the comparisons its tests share.
#include <support/ProcessorHarness.h>

#include <dsp/Biquad.h>
#include <engine/DynEq.h>
#include <params/FreeEqIds.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qm::test::dyneq
{
inline constexpr double rate = 48000.0;
// one control update lasts 16 samples: a third of a millisecond at 48 kHz
inline constexpr double updateMs = 16000.0 / rate;

/** An equaliser bound to a real parameter store, driven directly. */
struct EqRig
{
    ProcessorHarness harness { rate, 2, 512 };
    qm::DynEq eq;

    EqRig()
    {
        eq.attach (harness.processor().getParameterStore(), "fq");
        eq.prepare (rate);
    }

    /** Sets a band parameter as a host would (snapped to its step). */
    void set (int band, const char* suffix, float value)
    {
        harness.set (qm::FreeEq::pid (band, suffix, "fq").toRawUTF8(), value);
    }

    /** Stores a raw value that the parameter's step could not express. */
    void setRaw (int band, const char* suffix, float value)
    {
        harness.processor()
            .getParameterStore()
            .getRawParameterValue (qm::FreeEq::pid (band, suffix, "fq"))
            ->store (value);
    }

    void run (juce::AudioBuffer<float>& buffer, int blockSize)
    {
        juce::ScopedNoDenormals noDenormals;
        for (int pos = 0; pos < buffer.getNumSamples(); pos += blockSize)
        {
            const int n = std::min (blockSize, buffer.getNumSamples() - pos);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, n);
            eq.process (view);
        }
    }

    /** A dynamic Bell on band 0 with manual threshold and automatic attack and release. */
    void dynamicBell (float freqHz, float gainDb, float rangeDb, float thresholdDb)
    {
        set (0, "on", 1);
        set (0, "t", 0);
        set (0, "f", freqHz);
        set (0, "q", 1);
        set (0, "g", gainDb);
        set (0, "dyn", 1);
        set (0, "rng", rangeDb);
        set (0, "thr", thresholdDb);
        set (0, "athr", 0);
    }
};

inline std::vector<float> filtered (const float* x, int n, qm::Biquad* sections, int count)
{
    std::vector<float> y ((size_t) n);
    for (int i = 0; i < n; ++i)
        y[(size_t) i] = qm::processCascade (sections, count, x[i]);
    return y;
}

inline float maxDifference (const juce::AudioBuffer<float>& a, int channel, const std::vector<float>& b, int start = 0)
{
    float worst = 0.0f;
    for (int i = start; i < a.getNumSamples(); ++i)
        worst = std::max (worst, std::abs (a.getSample (channel, i) - b[(size_t) i]));
    return worst;
}

inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}

inline bool sameCoefficients (const qm::Biquad& a, const qm::Biquad& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

/** A sine at freqHz whose 16-sample sub-blocks repeat when freqHz is 3000 Hz, so a sample lands on the peak. */
inline juce::AudioBuffer<float> tone (int channels, int samples, double freqHz, double levelDb)
{
    return qm::test::makeSine (rate, channels, samples, freqHz, (float) std::pow (10.0, levelDb / 20.0));
}
} // namespace qm::test::dyneq
