/*
 * Adds a level-dependent boost to the band around freq. A Q 2 band-pass isolates the band, and an
 * envelope with 2 ms attack and 50 ms release tracks its level. A dB reference learned from that
 * envelope then decides how much of amountDb reaches the band-passed part. prepare must run before
 * process, and setFrequency redesigns the filter without clearing its state.
 */
#include "Body.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace qm
{

namespace
{
    constexpr float silenceFloor = 0.0003f;
    constexpr float learningSeconds = 0.3f;

    float follow (double dt, double tau) noexcept { return (float) (1.0 - std::exp (-dt / tau)); }
} // namespace

void BodyChannel::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    dt = (float) (1.0 / sampleRate);
    attack = (float) std::exp (-1.0 / (0.002 * sampleRate));
    release = (float) std::exp (-1.0 / (0.05 * sampleRate));
    followFast = follow (dt, 0.03);
    followRise = follow (dt, 1.0);
    followSlow = follow (dt, 4.0);
    followPause = follow (dt, 30.0);
    followFloor = follow (dt, 0.02);

    env = avg = t = hold = 0.0f;
    lastGain = 1.0f;
    filter.reset();
    freq = 110.0f;
    filter.designBandPass (sampleRate, freq, 2.0);
}

void BodyChannel::setFrequency (float freqHz) noexcept
{
    freq = freqHz;
    filter.designBandPass (sampleRate, freqHz, 2.0);
}

float BodyChannel::process (float y, float amountDb, float staticGain) noexcept
{
    const float bp = filter.process (y);
    const float magnitude = std::abs (bp);
    const float c = magnitude > env ? attack : release;
    env = c * env + (1.0f - c) * magnitude;

    if (env <= silenceFloor)
    {
        // too quiet to learn from: the plain boost, and the reference waits for the signal
        lastGain = amountDb > 0.0f ? staticGain : 1.0f;
        return amountDb > 0.0f ? y + bp * (staticGain - 1.0f) : y;
    }

    // env is above the silence floor here, so the fast logarithm sees a normal number
    const float levelDb = exactMath ? 20.0f * std::log10 (env) : fast::amplitudeToDb (env);
    // On the first sample above the floor, the reference starts at the current level rather than
    // at zero.
    const float ref = t <= 0.0f ? levelDb : avg;
    t += dt;
    const bool learning = t < learningSeconds;

    float k; // 1 - exp(-dt / tau)
    if (levelDb > ref + 9.0f)
    {
        hold += dt;
        // During the first 0.3 s the time constant equals the elapsed time, so avg acts like a
        // running mean of the level. Before 20 ms a fixed 20 ms constant prevents a near-instant
        // jump.
        if (learning)
            k = t > 0.02f ? follow (dt, t) : followFloor;
        else
            k = hold > 0.06f ? followFast : followSlow;
    }
    else
    {
        hold = 0.0f;
        if (learning)
            k = t > 0.02f ? follow (dt, t) : followFloor;
        else if (levelDb > ref)
            k = followRise;
        else if (levelDb > ref - 10.0f)
            k = followSlow;
        else
            k = followPause;
    }
    // avg moves the fraction k from the reference toward the current level. Peaks 9 dB above it
    // are followed fast only after lasting 60 ms.
    avg = ref + (levelDb - ref) * k;

    if (amountDb <= 0.0f)
    {
        lastGain = 1.0f;
        return y;
    }

    if (learning)
    {
        lastGain = std::max (0.25f, staticGain);
    }
    else
    {
        // With amountDb 6, the comparison point is avg + 1.5 dB.
        const float d = levelDb - (avg + 3.0f - 0.25f * amountDb);
        const float r = reductionDb (d, amountDb);
        if (r == 0.0f)
            lastGain = std::max (0.25f, staticGain);
        else
            lastGain = std::max (0.25f, exactMath ? std::pow (10.0f, (amountDb - r) / 20.0f) : fast::dbToAmplitude (amountDb - r));
    }
    return y + (lastGain - 1.0f) * bp;
}

} // namespace qm
