/*
 * Enhancer adds a compressed, four-band copy of each sample back onto the dry signal. A low-pass,
 * two high-passes and the remainder (x minus low and upper) form the bands. When adaptive is set,
 * each band is first scaled by a gain that tracks the input level toward targetLevelDb. Each band
 * then gets a fast and a smoothed envelope and a soft-knee reduction. The weighted sum, scaled by
 * parallelGain and wet and divided back by that gain, is added to x. prepare sets every
 * coefficient and clears all filter and envelope state, so it must run before process. process
 * uses the vectorised fast math, while processReference runs the same steps with standard-library
 * math.
 */
#include "Enhancer.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace qm
{

namespace
{
// Per band: low, middle (the rest of the signal), upper, air.
constexpr float bandOffsetDb[4] = { 28.3434f, 27.2779f, 27.0795f, 39.0864f };
// process sums the first three bands without multiplying by these weights, which only matches
// processWith while they are 1.0.
constexpr float bandWeight[4] = { 1.0f, 1.0f, 1.0f, 0.5673f };
constexpr float levelEpsilon = 1.0e-9f;
// This is the floor for the adaptive gain, used when the level is more than 30 dB above target.
constexpr float minimumGain = 0.031622775f; // -30 dB

// Exact conversions through std::log10 and std::pow, used by processReference.
struct ExactMath
{
    static float amplitudeToDb (float a) noexcept { return 20.0f * std::log10 (a); }
    static float dbToAmplitude (float db) noexcept { return std::pow (10.0f, db / 20.0f); }
};

// The exponent's argument is formed in double and rounded to float before the exponential.
float expOf (double argument) noexcept { return std::exp ((float) argument); }

// Soft-knee reduction on the offset level scale: threshold 0, ratio about 1.44:1.
inline float kneeReductionDb (float levelDb) noexcept
{
    const float k = Enhancer::kneeHalfWidthDb;
    const float above = Enhancer::slope * levelDb;
    const float inKnee = Enhancer::slope * (levelDb + k) * (levelDb + k) / Enhancer::kneeDenominator;
    // Below -k there is no reduction. Inside the knee the reduction grows with the square of
    // (level + k), starting from 0 at -k. Above k it is linear in the level.
    return levelDb > k ? above : (levelDb > -k ? inKnee : 0.0f);
}
} // namespace

float Enhancer::wetFromPercent (float percent) noexcept
{
    static constexpr float x[] = { 0.0f, 25.0f, 50.0f, 75.0f, 100.0f };
    static constexpr float y[] = { 0.0f, 0.0358f, 0.2602f, 0.6433f, 1.0f };
    const float p = std::clamp (percent, 0.0f, 100.0f);
    const int i = std::min (3, (int) (p / 25.0f));
    return y[i] + (p - x[i]) * (y[i + 1] - y[i]) / 25.0f;
}

// Each coefficient is a one-pole factor exp(−1 / (T·sr)) for a time T in seconds. At 48 kHz,
// levelAttack is exp(−1/48) ≈ 0.979 and startPeriod is 14400 samples.
void Enhancer::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double sr = newSampleRate;
    constexpr double divisor = 1.41422;

    // the low band's corner is fixed as an angular frequency: 600.7265507600101 / sr rad (about 95.6 Hz)
    {
        const double w0 = 600.7265507600101 / sr;
        const double c = std::cos (w0), alpha = std::sin (w0) / divisor, a0 = 1.0 + alpha;
        low.setCoefficients ((1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0);
    }
    // Both cutoffs are capped at 0.45·sr to stay below Nyquist. At 16 kHz, for example, the air
    // band's corner becomes 7200 Hz.
    upper.designHighPass (sr, std::min (3711.0172, 0.45 * sr), divisor);
    air.designHighPass (sr, std::min (8783.4198, 0.45 * sr), divisor);
    low.reset();
    upper.reset();
    air.reset();

    levelAttack = expOf (-1.0 / (0.001 * sr));
    levelRelease = expOf (-1.0 / (0.06 * sr));
    slowRise = 1.0f - expOf (-1.0 / (0.5 * sr));
    slowFall = 1.0f - expOf (-1.0 / (6.0 * sr));
    fastRise = 1.0f - expOf (-1.0 / (0.03 * sr));
    startPeriod = (int) (0.3 * sr);
    bandAttack = expOf (-1.0 / (0.0005899 * sr));
    bandRelease = expOf (-1.0 / (0.025134 * sr));
    bandSmoothing = expOf (-1.0 / (0.0080575 * sr));

    // Because started is false, the first input above -60 dB sets levelAverage directly instead of
    // gliding from -30.
    levelEnv = 1.0e-6f;
    levelAverage = -30.0f;
    started = false;
    startCount = 0;
    fastEnv.fill (1.0e-6f);
    slowEnv.fill (1.0e-6f);
    gain = 1.0f;
}

// This returns the dB gain that would bring the running average to targetLevelDb. Inputs at or
// below -60 dB leave the average unchanged. After the start period, the average rises at slowRise
// and falls at slowFall.
float Enhancer::trackLevel (float levelDb) noexcept
{
    if (levelDb > -60.0f)
    {
        if (! started)
        {
            levelAverage = levelDb;
            started = true;
            startCount = 0;
        }
        if (startCount < startPeriod)
        {
            // during the first 0.3 s the average only rises, and fast
            ++startCount;
            if (levelDb > levelAverage)
                levelAverage += (levelDb - levelAverage) * fastRise;
        }
        else
        {
            levelAverage += (levelDb - levelAverage) * (levelDb > levelAverage ? slowRise : slowFall);
        }
    }
    return targetLevelDb - levelAverage;
}

template <typename Math>
float Enhancer::processWith (float x, float wet) noexcept
{
    // The filters run before the wet check so that their state stays continuous when wet goes from
    // zero to a positive value.
    const float a = low.process (x);
    const float b = upper.process (x);
    const float c = air.process (x);
    if (wet <= 0.0f)
        return x;

    float G = 1.0f;
    if (adaptive)
    {
        const float magnitude = std::abs (x);
        const float k = magnitude > levelEnv ? levelAttack : levelRelease;
        levelEnv = k * levelEnv + (1.0f - k) * magnitude;
        const float delta = trackLevel (Math::amplitudeToDb (levelEnv + levelEpsilon));
        // Delta is capped at +30 dB. For example, a delta of 6 dB gives G ≈ 1.995.
        G = delta < -30.0f ? minimumGain : Math::dbToAmplitude (std::min (delta, 30.0f));
    }
    gain = G;

    // The middle band is x minus the low and upper bands only. Air is a separate high-pass of x
    // and is not subtracted.
    const float s[4] = { a * G, (x - a - b) * G, b * G, c * G };
    float sum = 0.0f;
    for (int j = 0; j < 4; ++j)
    {
        const float magnitude = std::abs (s[j]);
        const float k = magnitude > fastEnv[(size_t) j] ? bandAttack : bandRelease;
        const float fastValue = k * fastEnv[(size_t) j] + (1.0f - k) * magnitude;
        fastEnv[(size_t) j] = fastValue;
        // the smoothed envelope rises in about 8 ms and falls at once
        const float slowValue = fastValue > slowEnv[(size_t) j]
                                    ? fastValue * (1.0f - bandSmoothing) + slowEnv[(size_t) j] * bandSmoothing
                                    : fastValue;
        slowEnv[(size_t) j] = slowValue;
        // bandOffsetDb moves each band onto the knee's scale, where 0 dB is the threshold.
        const float levelDb = Math::amplitudeToDb (slowValue + levelEpsilon) + bandOffsetDb[j];
        sum += bandWeight[j] * (s[j] * Math::dbToAmplitude (-kneeReductionDb (levelDb)));
    }
    // Dividing by G returns the compressed sum to the input's scale before it is added to the dry
    // x.
    return x + parallelGain * wet * sum / G;
}

float Enhancer::process (float x, float wet) noexcept
{
    // the same steps as processWith, with the four band compressors side by side in one vector
    const float a = low.process (x);
    const float b = upper.process (x);
    const float c = air.process (x);
    if (wet <= 0.0f)
        return x;

    float G = 1.0f;
    if (adaptive)
    {
        const float magnitude = std::abs (x);
        const float k = magnitude > levelEnv ? levelAttack : levelRelease;
        levelEnv = k * levelEnv + (1.0f - k) * magnitude;
        const float delta = trackLevel (fast::amplitudeToDb (levelEnv + levelEpsilon));
        G = delta < -30.0f ? minimumGain : fast::dbToAmplitude (std::min (delta, 30.0f));
    }
    gain = G;

    using fast::Float4;
    const Float4 s = { a * G, (x - a - b) * G, b * G, c * G };
    const Float4 magnitude = fast::abs (s);
    Float4 fastValue = fast::load (fastEnv.data());
    Float4 slowValue = fast::load (slowEnv.data());
    const Float4 k = fast::select (magnitude > fastValue, fast::splat (bandAttack), fast::splat (bandRelease));
    fastValue = k * fastValue + (1.0f - k) * magnitude;
    slowValue = fast::select (fastValue > slowValue, fastValue * (1.0f - bandSmoothing) + slowValue * bandSmoothing, fastValue);
    fast::store (fastEnv.data(), fastValue);
    fast::store (slowEnv.data(), slowValue);

    const Float4 levelDb = fast::amplitudeToDb (slowValue + levelEpsilon) + fast::load (bandOffsetDb);
    const Float4 kneeIn = levelDb + kneeHalfWidthDb;
    const Float4 reductionDb = fast::select (levelDb > kneeHalfWidthDb, slope * levelDb,
                                             fast::select (levelDb > -kneeHalfWidthDb, slope * kneeIn * kneeIn / kneeDenominator,
                                                           fast::splat (0.0f)));
    const Float4 t = s * fast::dbToAmplitude (-reductionDb);
    // The additions follow the loop's order in processWith, and the weight is skipped only for the
    // bands whose weight is 1.0.
    const float sum = ((t[0] + t[1]) + t[2]) + bandWeight[3] * t[3];
    return x + parallelGain * wet * sum / G;
}
// This gives the same signal path as process, but through ExactMath conversions.
float Enhancer::processReference (float x, float wet) noexcept { return processWith<ExactMath> (x, wet); }

} // namespace qm
