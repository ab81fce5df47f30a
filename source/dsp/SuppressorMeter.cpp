#include "Suppressor.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

// The harsh-band power meter: how much the enhancer raises the band the suppressor works on.

namespace qm
{

void Suppressor::prepareMeter (double newSampleRate)
{
    meterSampleRate = newSampleRate;
    meterSmoothing = (float) (1.0 - std::exp (-1.0 / (0.1 * newSampleRate)));
    for (int lane = 0; lane < 2; ++lane)
    {
        meterHighPass[lane].reset();
        meterLowPass[lane].reset();
        meterPower[lane] = 0.0f;
    }
    meterWet = 0.0f;
    meterLoHz = meterHiHz = -1.0f;
}

void Suppressor::meter (float inputSum, float outputSum, float wet) noexcept
{
    const float in = meterLowPass[0].process (meterHighPass[0].process (inputSum));
    const float out = meterLowPass[1].process (meterHighPass[1].process (outputSum));
    meterPower[0] += (in * in - meterPower[0]) * meterSmoothing;
    meterPower[1] += (out * out - meterPower[1]) * meterSmoothing;
    meterWet = wet;
}

float Suppressor::boostDb() const noexcept
{
    // only the frames read the boost, so it is formed from the powers when asked for, not every sample
    if (!(meterWet > 0.0f))
        return 0.0f;
    const float ratio = (meterPower[1] + 1.0e-12f) / (meterPower[0] + 1.0e-12f);
    return std::clamp (10.0f * std::log10 (ratio), 0.0f, 12.0f);
}

void Suppressor::meterRun (const float* const* meterInput, const float* const* input, int numChannels, int start,
                           int count) noexcept
{
    // The four sections run as the lanes of one vector: lanes 0 and 1 the high-pass sections of the
    // input and output lanes at sample i, lanes 2 and 3 their low-pass sections at sample i - 1, fed by
    // what the high-pass lanes gave one step before. Each lane computes exactly what Biquad::process
    // computes. A first step runs the high-pass lanes alone and a last step the low-pass lanes alone.
    // This is processSectionPairs with the power smoothing in the same loop: run as a pass of its own,
    // the smoothing's recursion would follow the filters' instead of running beside it.
    using fast::Float4;
    const Float4 b0 = { meterHighPass[0].b0, meterHighPass[1].b0, meterLowPass[0].b0, meterLowPass[1].b0 };
    const Float4 b1 = { meterHighPass[0].b1, meterHighPass[1].b1, meterLowPass[0].b1, meterLowPass[1].b1 };
    const Float4 b2 = { meterHighPass[0].b2, meterHighPass[1].b2, meterLowPass[0].b2, meterLowPass[1].b2 };
    const Float4 a1 = { meterHighPass[0].a1, meterHighPass[1].a1, meterLowPass[0].a1, meterLowPass[1].a1 };
    const Float4 a2 = { meterHighPass[0].a2, meterHighPass[1].a2, meterLowPass[0].a2, meterLowPass[1].a2 };
    Float4 s1 = { meterHighPass[0].s1, meterHighPass[1].s1, meterLowPass[0].s1, meterLowPass[1].s1 };
    Float4 s2 = { meterHighPass[0].s2, meterHighPass[1].s2, meterLowPass[0].s2, meterLowPass[1].s2 };
    Float4 powers = { 0.0f, 0.0f, meterPower[0], meterPower[1] };
    const float k = meterSmoothing;

    // the sums as the per-sample caller forms them: a mono caller adds a silent second channel
    const float* in0 = meterInput[0] + start;
    const float* out0 = input[0] + start;
    const float* in1 = numChannels > 1 ? meterInput[1] + start : nullptr;
    const float* out1 = numChannels > 1 ? input[1] + start : nullptr;
    const auto sumsAt = [&] (int i) noexcept
    {
        return in1 != nullptr ? Float4 { in0[i] + in1[i], out0[i] + out1[i], 0.0f, 0.0f }
                              : Float4 { in0[i] + 0.0f, out0[i] + 0.0f, 0.0f, 0.0f };
    };

    Float4 y {};
    const auto step = [&] (Float4 x) noexcept { y = processLanes (x, b0, b1, b2, a1, a2, s1, s2); };

    if (count > 0)
    {
        // the high-pass lanes alone
        const Float4 keep = s1, keep2 = s2;
        step (sumsAt (0));
        const fast::Int4 highLanes = { -1, -1, 0, 0 };
        s1 = fast::select (highLanes, s1, keep);
        s2 = fast::select (highLanes, s2, keep2);
        for (int i = 1; i < count; ++i)
        {
            step (__builtin_shufflevector (sumsAt (i), y, 0, 1, 4, 5));
            powers += (y * y - powers) * k;
        }
        // the low-pass lanes alone
        const Float4 keepHigh = s1, keepHigh2 = s2;
        step (__builtin_shufflevector (Float4 {}, y, 0, 1, 4, 5));
        s1 = fast::select (highLanes, keepHigh, s1);
        s2 = fast::select (highLanes, keepHigh2, s2);
        powers += (y * y - powers) * k;
    }

    meterHighPass[0].s1 = s1[0];
    meterHighPass[1].s1 = s1[1];
    meterLowPass[0].s1 = s1[2];
    meterLowPass[1].s1 = s1[3];
    meterHighPass[0].s2 = s2[0];
    meterHighPass[1].s2 = s2[1];
    meterLowPass[0].s2 = s2[2];
    meterLowPass[1].s2 = s2[3];
    meterPower[0] = powers[2];
    meterPower[1] = powers[3];
}

} // namespace qm
