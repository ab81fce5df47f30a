// The enhancer's design and its per-sample paths; the block path is in EnhancerBlock.cpp.
#include "Enhancer.h"

#include "EnhancerLaws.h"
#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace qm
{

using namespace EnhancerLaws;

namespace
{
struct ExactMath
{
    static float amplitudeToDb (float a) noexcept { return 20.0f * std::log10 (a); }
    static float dbToAmplitude (float db) noexcept { return std::pow (10.0f, db / 20.0f); }
};

// The exponent's argument is formed in double and rounded to float before the exponential.
float expOf (double argument) noexcept
{
    return std::exp ((float) argument);
}

// Soft-knee reduction on the offset level scale: threshold 0, ratio about 1.44:1.
inline float kneeReductionDb (float levelDb) noexcept
{
    const float k = Enhancer::kneeHalfWidthDb;
    const float above = Enhancer::slope * levelDb;
    const float inKnee = Enhancer::slope * (levelDb + k) * (levelDb + k) / Enhancer::kneeDenominator;
    return levelDb > k ? above : (levelDb > -k ? inKnee : 0.0f);
}

// The fast gain laws of the per-sample path, with the operations of the block path's (EnhancerBlock.cpp)
// so that both compute the same bits. Lanes are bands here, samples in the adaptive gain.

/** The adaptive gain for target - average levels, dB. */
inline fast::Float4 adaptiveGainFor (fast::Float4 deltaDb) noexcept
{
    return fast::select (deltaDb < -30.0f, fast::splat (minimumGain),
                         fast::dbToAmplitude (fast::min (deltaDb, fast::splat (30.0f))));
}

/** Advances the four band envelopes by one sample of band signals s. */
inline void followBands (fast::Float4 s, fast::Float4& fastValue, fast::Float4& slowValue, float attack, float release,
                         float smoothing) noexcept
{
    const fast::Float4 magnitude = fast::abs (s);
    const fast::Float4 k = fast::select (magnitude > fastValue, fast::splat (attack), fast::splat (release));
    fastValue = k * fastValue + (1.0f - k) * magnitude;
    // the smoothed envelope rises in about 8 ms and falls at once
    slowValue = fast::select (fastValue > slowValue, fastValue * (1.0f - smoothing) + slowValue * smoothing, fastValue);
}

/** The four band compressors' gains from their smoothed envelopes (epsilon already added). */
inline fast::Float4 bandGainsFor (fast::Float4 envelope) noexcept
{
    const fast::Float4 levelDb = fast::amplitudeToDb (envelope) + fast::load (bandOffsetDb);
    const float k = Enhancer::kneeHalfWidthDb;
    const fast::Float4 kneeIn = levelDb + k;
    const fast::Float4 reductionDb = fast::select (
        levelDb > k, Enhancer::slope * levelDb,
        fast::select (levelDb > -k, Enhancer::slope * kneeIn * kneeIn / Enhancer::kneeDenominator, fast::splat (0.0f)));
    return fast::dbToAmplitude (-reductionDb);
}

/** The weighted sum of the compressed band signals. */
inline float parallelSum (fast::Float4 s, fast::Float4 bandGain) noexcept
{
    const fast::Float4 t = s * bandGain;
    return ((t[0] + t[1]) + t[2]) + bandWeight[3] * t[3];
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

void Enhancer::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const double sr = newSampleRate;
    constexpr double divisor = 1.41422;

    // the low band's corner is fixed as an angular frequency: 600.7265507600101 / sr rad (about 95.6 Hz)
    {
        const double w0 = 600.7265507600101 / sr;
        const double c = std::cos (w0), alpha = std::sin (w0) / divisor, a0 = 1.0 + alpha;
        low.setCoefficients ((1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0,
                             (1.0 - alpha) / a0);
    }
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

    levelEnv = 1.0e-6f;
    levelAverage = -30.0f;
    started = false;
    startCount = 0;
    fastEnv.fill (1.0e-6f);
    // room for a pair of channels: the first of a pair lends its scratch to both
    gainOf.assign ((size_t) (2 * chunkSize), 0.0f);
    for (auto* scratch : { &bandSignal, &bandEnvelope })
        scratch->assign ((size_t) (8 * chunkSize), 0.0f);
    useAvx2 = fast::cpuHasAvx2();
    slowEnv.fill (1.0e-6f);
    gain = 1.0f;
}

float Enhancer::trackLevel (float levelDb) noexcept
{
    return trackLevel (levelDb, levelAverage, started, startCount);
}

template <typename ToDb, typename GainFor>
std::optional<Enhancer::Split> Enhancer::splitAndAdapt (float x, float wet, ToDb toDb, GainFor gainFor) noexcept
{
    // the splitters keep running while the Lush is off, so switching it on does not click
    Split split { low.process (x), upper.process (x), air.process (x), 1.0f };
    if (wet <= 0.0f)
        return std::nullopt;

    if (adaptive)
    {
        const float magnitude = std::abs (x);
        const float k = magnitude > levelEnv ? levelAttack : levelRelease;
        levelEnv = k * levelEnv + (1.0f - k) * magnitude;
        split.gain = gainFor (trackLevel (toDb (levelEnv + levelEpsilon)));
    }
    gain = split.gain;
    return split;
}

template <typename Math>
float Enhancer::processWith (float x, float wet) noexcept
{
    const auto split = splitAndAdapt (
        x, wet, [] (float v) { return Math::amplitudeToDb (v); },
        [] (float delta) { return delta < -30.0f ? minimumGain : Math::dbToAmplitude (std::min (delta, 30.0f)); });
    if (!split)
        return x;
    const float a = split->low, b = split->upper, c = split->air, G = split->gain;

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
        const float levelDb = Math::amplitudeToDb (slowValue + levelEpsilon) + bandOffsetDb[j];
        sum += bandWeight[j] * (s[j] * Math::dbToAmplitude (-kneeReductionDb (levelDb)));
    }
    return x + parallelGain * wet * sum / G;
}

float Enhancer::process (float x, float wet) noexcept
{
    // the same steps as processWith, with the four band compressors side by side in one vector
    const auto split = splitAndAdapt (
        x, wet, [] (float v) { return fast::amplitudeToDb (fast::splat (v))[0]; },
        [] (float delta) { return adaptiveGainFor (fast::splat (delta))[0]; });
    if (!split)
        return x;
    const float a = split->low, b = split->upper, c = split->air, G = split->gain;

    using fast::Float4;
    const Float4 s = { a * G, (x - a - b) * G, b * G, c * G };
    Float4 fastValue = fast::load (fastEnv.data());
    Float4 slowValue = fast::load (slowEnv.data());
    followBands (s, fastValue, slowValue, bandAttack, bandRelease, bandSmoothing);
    fast::store (fastEnv.data(), fastValue);
    fast::store (slowEnv.data(), slowValue);
    return x + parallelGain * wet * parallelSum (s, bandGainsFor (slowValue + levelEpsilon)) / G;
}

float Enhancer::processReference (float x, float wet) noexcept
{
    return processWith<ExactMath> (x, wet);
}

} // namespace qm
