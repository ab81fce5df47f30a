#pragma once

#include <optional>

#include "Biquad.h"

#include <array>
#include <vector>

namespace qm
{

/** The "Lush" parallel multiband enhancer, one instance per channel.
    The channel is split into low, middle and upper bands plus an air band, each band is compressed
    gently on its own, and the compressed sum is added on top of the untouched signal. An optional
    adaptive gain brings the signal to a working level before the band compressors and takes the same
    gain away after them. prepare designs, sizes the scratch buffers and resets; processing never allocates. */
class Enhancer
{
public:
    /** Maps the "enh" percentage to the wet amount (0 to 1) through a fixed curve. Pure. */
    static float wetFromPercent (float percent) noexcept;

    /** Adaptive gain on or off; set by the caller before prepare and once per block. */
    void setAdaptive (bool shouldAdapt) noexcept { adaptive = shouldAdapt; }
    /** Designs the splitters, computes the coefficients, sizes the scratch buffers and resets every
        envelope. Allocates: prepareToPlay only. */
    void prepare (double sampleRate);

    /** Enhances numSamples samples (audio thread, after prepare): out[i] from in[i] with the wet amount
        wet[i]. out may be the same array as in. The recursive parts (splitters, envelopes, level average)
        run sample by sample; the logarithms and exponentials of a whole pass run side by side, which is
        what makes this the fast path. Bit for bit the same as numSamples calls of process, however a
        signal is split into blocks. Blocks of any length; longer ones than chunkSize run in passes. */
    void processBlock (const float* in, const float* wet, float* out, int numSamples) noexcept;

    /** processBlock for two channels at once (audio thread, after prepare of both): the two instances
        stay independent and give bit for bit what their own processBlock would, but their splitters,
        band envelopes and level trackers run side by side, so that each waits less on its own
        recursion (about three quarters of the time of two processBlock calls). in[ch] and out[ch] may be
        the same array. The adaptive flags may differ (then the channels run one after the other). */
    static void processPair (Enhancer& left, Enhancer& right, const float* const in[2], const float* wet,
                             float* const out[2], int numSamples) noexcept;

    /** Chooses the AVX2 build of the block path (when the processor has it) or the SSE2 build; both give
        the same output bit for bit. prepare picks AVX2 where available. For tests and benchmarks. */
    void setAvx2 (bool shouldUseAvx2) noexcept;
    bool usesAvx2() const noexcept { return useAvx2; }

    /** Enhances one sample with the current wet amount (audio thread). The gain laws use fast
        logarithms and exponentials that stay within 0.001 dB of the exact ones; the four band
        compressors run side by side, but each call waits on the one before, so this is several times
        slower than processBlock. For tests and benchmarks. */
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
    /** Samples per pass of processBlock (a multiple of 4, the vector width of the batched gain laws). */
    static constexpr int chunkSize = 256;

private:
    /** Bands of one sample and the adaptive gain it gets, shared by the per-sample paths. */
    struct Split
    {
        float low, upper, air, gain;
    };
    /** Runs the splitters on x and, when wet is above 0, the adaptive level tracker; nothing when dry.
        toDb turns the level envelope into dB, gainFor turns target - average into the gain. */
    template <typename ToDb, typename GainFor>
    std::optional<Split> splitAndAdapt (float x, float wet, ToDb toDb, GainFor gainFor) noexcept;
    template <typename Math>
    float processWith (float x, float wet) noexcept;
    /** Updates the level average from the input level and returns target level - average, dB. */
    float trackLevel (float levelDb) noexcept;
    /** The same on copies of the tracker's state, which the block path keeps in registers. */
    float trackLevel (float levelDb, float& average, bool& isStarted, int& count) const noexcept;
    /** The chunks of a block of up to two channels, in the build chosen. */
    static void runBlock (int numChannels, Enhancer* const* e, const float* const* in, const float* wet,
                          float* const* out, int numSamples, bool avx2) noexcept;
    /** One pass of processBlock or processPair over samples start to start + n - 1 of each channel,
        n <= chunkSize, in the SSE2 and in the AVX2 build. */
    static void runChunk (int numChannels, Enhancer* const* e, const float* const* in, const float* wet,
                          float* const* out, int start, int n) noexcept;
    static void runChunkAvx2 (int numChannels, Enhancer* const* e, const float* const* in, const float* wet,
                              float* const* out, int start, int n) noexcept;
    /** The work of one pass for numChannels channels, with vectors of type R in the recursive parts and
        of type F in the batched gain laws; inlined into each build. */
    template <int numChannels, typename R, typename F>
    [[gnu::always_inline]] static inline void chunkWork (Enhancer* const* e, const float* const* in, const float* wet,
                                                         float* const* out, int start, int n) noexcept;
    /** The steps of chunkWork, kept with it in EnhancerBlock.cpp. */
    template <int numChannels, typename R, typename F>
    struct ChunkPass;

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
    bool useAvx2 = false;

    // scratch of one pass, sized for a pair of channels: per channel the input level (then the adaptive
    // gain) of each sample, and per sample the four band signals and their smoothed envelopes of each
    // channel side by side
    std::vector<float> gainOf, bandSignal, bandEnvelope;
};

} // namespace qm
