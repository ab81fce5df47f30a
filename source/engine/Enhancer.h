#pragma once

#include "Biquad.h"

#include <array>

namespace qm
{

/** The "Lush" parallel multiband enhancer, one instance per channel.
    The channel is split into low, middle and upper bands plus an air band, each band is compressed
    gently on its own, and the compressed sum is added on top of the untouched signal. An optional
    adaptive gain brings the signal to a working level before the band compressors and takes the same
    gain away after them. prepare designs and resets; process never allocates. */
class Enhancer
{
public:
    /** Maps the "enh" percentage to the wet amount (0 to 1) through a fixed curve. Pure. */
    static float wetFromPercent (float percent) noexcept;

    /** Adaptive gain on or off; set by the caller before prepare and once per block. */
    void setAdaptive (bool shouldAdapt) noexcept { adaptive = shouldAdapt; }
    /** Designs the splitters, computes the coefficients and resets every envelope. prepareToPlay only. */
    void prepare (double sampleRate);

    /** Enhances one sample with the current wet amount (audio thread). The gain laws use fast
        logarithms and exponentials that stay within 0.001 dB of the exact ones. */
    float process (float x, float wet) noexcept;
    /** The same, with the standard library's log10 and pow: the reference the fast path is held to.
        For tests and benchmarks. */
    float processReference (float x, float wet) noexcept;

    /** The adaptive gain G of the last processed sample (linear; exactly 1 while adaptive is off). */
    float adaptiveGain() const noexcept { return gain; }
    /** The tracked input level, dB (-30 after prepare). */
    float levelAverageDb() const noexcept { return levelAverage; }

    /** The splitting filters, for inspection. */
    const Biquad& lowBand() const noexcept { return low; }
    const Biquad& upperBand() const noexcept { return upper; }
    const Biquad& airBand() const noexcept { return air; }

    /** Band compressor constants on the offset level scale. */
    static constexpr float kneeHalfWidthDb = 7.9147f;
    static constexpr float slope = 0.3073f;
    static constexpr float kneeDenominator = 31.6588f;
    static constexpr float targetLevelDb = -16.0f;
    /** Gain of the parallel path at full wet. */
    static constexpr float parallelGain = 2.4137f;

private:
    template <typename Math>
    float processWith (float x, float wet) noexcept;
    /** Updates the level average from the input level and returns target level - average, dB. */
    float trackLevel (float levelDb) noexcept;

    bool adaptive = true;
    double sampleRate = 48000.0;
    Biquad low, upper, air;
    float levelAttack = 0.0f, levelRelease = 0.0f;
    float slowRise = 0.0f, slowFall = 0.0f;
    float levelEnv = 1.0e-6f;
    float levelAverage = -30.0f;
    bool started = false;
    float fastRise = 0.0f;
    int startPeriod = 0;
    int startCount = 0;
    std::array<float, 4> fastEnv {}, slowEnv {};
    float bandAttack = 0.0f, bandRelease = 0.0f;
    float bandSmoothing = 0.0f;
    float gain = 1.0f;
};

} // namespace qm
