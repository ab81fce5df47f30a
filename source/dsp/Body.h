#pragma once

#include "Biquad.h"

namespace qm
{

/** One channel of the body boost: a band-pass (Q 1, 0 dB peak) at the fundamental whose output is added
    back with a gain. The gain is the body amount, less a 1 + amount/4 : 1 compression of the fundamental's
    level against its own slowly learned reference, and never below 0.25 (-12 dB at the fundamental).
    Audio thread apart from prepare; never allocates. */
class BodyChannel
{
public:
    /** Rate-dependent constants, filter at 110 Hz, cleared history. */
    void prepare (double sampleRate) noexcept;

    /** Forgets the signal as prepare does (filter history, envelope, reference level and the seconds
        learned), keeping the filter's design: the channel that comes back from a stretch without a boost
        learns its reference again. */
    void restart() noexcept;

    /** Moves the band-pass to a new fundamental, keeping its state. */
    void setFrequency (float freqHz) noexcept;
    float frequencyHz() const noexcept { return freq; }

    /** Processes one suppressor output sample. amountDb is the boost (0 or more), staticGain its linear
        value 10^(amountDb / 20), shared by both channels. Returns the channel output. */
    float process (float y, float amountDb, float staticGain) noexcept;

    /** Exact mode takes the level's logarithm and the gain's power from the standard library, the
        reference the fast path is held to (within 0.001 dB); off by default. For tests. */
    void setExactMath (bool shouldBeExact) noexcept { exactMath = shouldBeExact; }

    /** Processes one sample of each of two channels in place, with the same results as two calls of process. */
    static void processPair (BodyChannel& left, BodyChannel& right, float* samples, float amountDb,
                             float staticGain) noexcept;

    /** Processes n samples of two channels in place, sample i with amountDb[i] and staticGain[i]: the same
        results as n calls of processPair, with the history in registers and no branch per channel. */
    static void processPairBlock (BodyChannel& left, BodyChannel& right, float* l, float* r, const float* amountDb,
                                  const float* staticGain, int n) noexcept;

    /** Whether stretches without a boost skip the output pass (their output is the input, bit for bit, and
        the filter, envelope and reference level run on as before). On by default; tests switch it off to
        compare with the chain that always runs it. */
    void setSkipNeutral (bool shouldSkip) noexcept { skipNeutral = shouldSkip; }

    /** Whether processPairBlock runs its AVX2 build (chosen in prepare where the processor has AVX2; the
        same bits as the SSE2 build). Tests switch it to compare the two. */
    void setAvx2 (bool shouldUseAvx2) noexcept;

    /** The gain applied to the band-passed signal for the last sample (1 when no boost was applied). */
    float gain() const noexcept { return lastGain; }
    /** Reference level, dB, and the seconds of signal seen above the silence floor. */
    float referenceDb() const noexcept { return avg; }
    float learnedSeconds() const noexcept { return t; }

    /** Reduction of the fundamental in dB for its excess d over the reference, at a boost of amountDb
        (before the learning rule and the gain floor). */
    static float reductionDb (float d, float amountDb) noexcept
    {
        const float ratio = 1.0f + 0.25f * amountDb;
        const float slope = 1.0f - 1.0f / ratio;
        float r = 0.0f;
        if (d > 3.0f)
            r = slope * d;
        else if (d > -3.0f)
            r = slope * (d + 3.0f) * (d + 3.0f) / 12.0f;
        if (d > 8.0f)
            r += (d - 8.0f) / ratio;
        return r;
    }

private:
    using PairBlock = void (BodyChannel&, BodyChannel&, float*, float*, const float*, const float*, int) noexcept;
    static PairBlock pairBlockWork, pairBlockSse2, pairBlockAvx2;
    /** The steps of pairBlockWork, kept with it in Body.cpp. */
    struct PairSteps;

    /** Learns from a level above the silence floor and returns the reduction of the fundamental, dB;
        reduce tells whether it applies (not while learning, not without a boost, not when 0). */
    float track (float levelDb, float amountDb, bool& reduce) noexcept;
    /** The output for a sample above the silence floor, given the gain for the reduction. */
    float finish (float y, float bp, float amountDb, float staticGain, bool reduce, float reducedGain) noexcept;
    /** The output for a sample at or below the silence floor. */
    float quiet (float y, float bp, float amountDb, float staticGain) noexcept;

    Biquad filter;
    double sampleRate = 48000.0;
    float dt = 1.0f / 48000.0f;
    float attack = 0.0f, release = 0.0f;
    float env = 0.0f, avg = 0.0f, t = 0.0f, hold = 0.0f;
    float freq = 110.0f;
    float lastGain = 1.0f;
    bool exactMath = false;
    bool useAvx2 = false;
    bool skipNeutral = true;
    // 1 - exp(-dt / tau) of the settled time constants, which only change with the rate
    float followFast = 0.0f, followRise = 0.0f, followSlow = 0.0f, followPause = 0.0f, followFloor = 0.0f;
};

} // namespace qm
