#pragma once

namespace qm
{

/** The tone stage's compressor: a dB-domain peak detector (4 ms attack, 150 ms release) driving a 3:1
    curve with an 8 dB soft knee and a makeup of a third of the threshold. No look-ahead: the gain
    computed from a sample applies to that sample. Audio thread; never allocates. */
class Compressor
{
public:
    /** Stores the rate and sets the detector to -120 dB. */
    void prepare (double sampleRate) noexcept;
    /** Sets the detector's level memory to -120 dB. */
    void resetLevel() noexcept { envDb = -120.0f; }

    /** Block constants from "cthr" (dB) and whether the compressor is active ("cbyp" off). */
    void update (float thresholdDb, bool active) noexcept;
    /** Restarts the block maximum of the reduction from 0. */
    void beginBlock() noexcept { blockMaxDb = 0.0f; }

    /** Runs the detector on a linear peak level (the largest |sample| of the channels) and returns the
        linear gain for this sample. The detector runs even when the compressor is off. */
    float process (float level) noexcept;

    /** process for n levels, writing the gains: the logarithms and powers in vectors and only the
        detector's recursion sample by sample. The same results as n calls of process. */
    void processBlock (const float* level, float* gain, int n) noexcept;

    /** Exact mode takes the detector's logarithm and the gain's power from the standard library, the
        reference the fast path is held to (within 0.001 dB); off by default. For tests. */
    void setExactMath (bool shouldBeExact) noexcept { exactMath = shouldBeExact; }

    /** Whether a stretch whose gain does not move (below the knee, or off) takes one power instead of one
        per sample (the same bits). On by default; tests switch it off to compare with the per-sample pass. */
    void setSkipNeutral (bool shouldSkip) noexcept { skipNeutral = shouldSkip; }

    /** Gain reduction (dB, 0 or more) of the 3:1 curve with its 8 dB knee, for an excess over the threshold. */
    static float reductionDb (float excessDb) noexcept
    {
        constexpr float slope = 0.6666666f; // 1 - 1/3, the 3:1 ratio
        const float knee = slope * (excessDb + 4.0f) * (excessDb + 4.0f) * 0.0625f;
        return excessDb > 4.0f ? excessDb * slope : (excessDb > -4.0f ? knee : 0.0f);
    }

    /** Largest reduction since beginBlock, dB. */
    float blockReductionDb() const noexcept { return blockMaxDb; }
    /** Detector level, dB. */
    float levelDb() const noexcept { return envDb; }
    float makeupDb() const noexcept { return makeup; }

private:
    double sampleRate = 48000.0;
    float envDb = -120.0f;
    bool active = true;
    bool exactMath = false;
    bool skipNeutral = true;
    float threshold = 0.0f, makeup = 0.0f;
    // exp of the attack and release exponents; the exponents only change with the rate, so the
    // coefficients are taken once per block instead of once per sample
    float attackCoeff = 0.0f, releaseCoeff = 0.0f;
    float blockMaxDb = 0.0f;
    // the gain of the last distinct gainDb: a steady reduction (or none, or the bypass) needs no exponential
    float lastGainDb = 0.0f, lastGain = 1.0f;
};

} // namespace qm
