/*
 * Computes a per-sample gain for a 3:1 compressor with an 8 dB soft knee. It follows the level in
 * dB with a 4 ms attack and a 150 ms release. update sets the threshold and coefficients, and it
 * must follow prepare because both coefficients depend on the sample rate.
 */
#include "Compressor.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace qm
{

namespace
{
    constexpr float slope = 0.6666666f; // 1 - 1/3, the 3:1 ratio
}

void Compressor::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    envDb = -120.0f;
    lastGainDb = 0.0f;
    lastGain = 1.0f;
}

void Compressor::update (float thresholdDb, bool isActive) noexcept
{
    active = isActive;
    threshold = thresholdDb;
    // Makeup restores half the reduction that a 0 dB level would get: a threshold of -24 gives 8
    // dB.
    makeup = active ? thresholdDb * -slope * 0.5f : 0.0f;
    const double attackExponent = -1.0 / (0.004 * sampleRate);
    const double releaseExponent = -1.0 / (0.15 * sampleRate);
    attackCoeff = (float) std::exp (attackExponent);
    releaseCoeff = (float) std::exp (releaseExponent);
}

float Compressor::reductionDb (float e) noexcept
{
    if (e > 4.0f)
        return e * slope;
    // The knee is quadratic from -4 to +4 dB over the threshold and meets the straight line at e =
    // 4, where both give 4 * slope.
    if (e > -4.0f)
        return slope * (e + 4.0f) * (e + 4.0f) * 0.0625f;
    return 0.0f;
}

float Compressor::process (float level) noexcept
{
    float ldb = -120.0f;
    if (exactMath)
        ldb = level > 0.0f ? std::max (-120.0f, 20.0f * std::log10 (level)) : -120.0f;
    // at 1e-6 the level is on the -120 dB floor already, and the comparison keeps denormals away from the
    // fast logarithm
    else if (level > 1.0e-6f)
        ldb = std::max (-120.0f, fast::amplitudeToDb (level));
    const float c = ldb > envDb ? attackCoeff : releaseCoeff;
    envDb = c * envDb + (1.0f - c) * ldb;

    const float gr = active ? reductionDb (envDb - threshold) : 0.0f;
    blockMaxDb = std::max (blockMaxDb, gr);

    const float gainDb = makeup - gr;
    // The power is recomputed only when the gain in dB changes.
    if (gainDb != lastGainDb)
    {
        lastGainDb = gainDb;
        lastGain = gainDb > -100.0f ? (exactMath ? std::pow (10.0f, gainDb / 20.0f) : fast::dbToAmplitude (gainDb)) : 0.0f;
    }
    return lastGain;
}

} // namespace qm
