/*
 * Turns a stream of levels into linear gains for a 3:1 compressor. Each level is converted to dB
 * and smoothed by a one-pole detector that rises faster than it falls. The reduction above the
 * threshold is subtracted from a fixed makeup, then converted back to amplitude. update must
 * follow prepare, because the coefficients come from the sample rate that prepare stores. process
 * handles one sample, while processBlock runs the same detector in stretches of 64, vectorising
 * the logarithms and powers but keeping the recurrent detector scalar. Both share envDb,
 * blockMaxDb and the cached last gain.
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
    // The makeup is half the slope times the threshold's depth: a -30 dB threshold gives -30 ×
    // -0.6667 × 0.5 ≈ 10 dB. Inactive, it stays at 0 dB, so the gain is 1.
    makeup = active ? thresholdDb * -slope * 0.5f : 0.0f;
    // The time constants are 4 ms for attack and 150 ms for release. At 48 kHz the attack
    // coefficient is exp(-1/192) ≈ 0.9948.
    const double attackExponent = -1.0 / (0.004 * sampleRate);
    const double releaseExponent = -1.0 / (0.15 * sampleRate);
    attackCoeff = (float) std::exp (attackExponent);
    releaseCoeff = (float) std::exp (releaseExponent);
}

float Compressor::process (float level) noexcept
{
    // Zero, negative and tiny levels all land on the -120 dB floor, which keeps the detector
    // finite.
    float ldb = -120.0f;
    if (exactMath)
        ldb = level > 0.0f ? std::max (-120.0f, 20.0f * std::log10 (level)) : -120.0f;
    // at 1e-6 the level is on the -120 dB floor already, and the comparison keeps denormals away from the
    // fast logarithm
    else if (level > 1.0e-6f)
        ldb = std::max (-120.0f, fast::amplitudeToDb (level));
    const float c = ldb > envDb ? attackCoeff : releaseCoeff;
    envDb = c * envDb + (1.0f - c) * ldb;

    // blockMaxDb only grows here and in processBlock.
    const float gr = active ? reductionDb (envDb - threshold) : 0.0f;
    blockMaxDb = std::max (blockMaxDb, gr);

    const float gainDb = makeup - gr;
    // The power is recomputed only when the dB gain changes. Gains at or below -100 dB become
    // exactly 0.
    if (gainDb != lastGainDb)
    {
        lastGainDb = gainDb;
        lastGain =
            gainDb > -100.0f ? (exactMath ? std::pow (10.0f, gainDb / 20.0f) : fast::dbToAmplitude (gainDb)) : 0.0f;
    }
    return lastGain;
}

void Compressor::processBlock (const float* level, float* gain, int n) noexcept
{
    if (exactMath)
    {
        for (int i = 0; i < n; ++i)
            gain[i] = process (level[i]);
        return;
    }

    using fast::Float4;
    constexpr int chunk = 64;
    alignas (16) float db[chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        const float* in = level + start;
        float* out = gain + start;

        // the level logarithms; the lanes past count compute from a harmless 1
        for (int i = 0; i < count; i += 4)
        {
            Float4 x = fast::splat (1.0f);
            if (i + 4 <= count)
                x = fast::load (in + i);
            else
                for (int k = 0; i + k < count; ++k)
                    x[k] = in[i + k];
            const Float4 floorDb = fast::splat (-120.0f);
            const Float4 ldb = fast::max (fast::amplitudeToDb (fast::max (x, fast::splat (1.0e-6f))), floorDb);
            // Levels at or below 1e-6 take the floor, as they do in process.
            fast::store (db + i, fast::select (x > fast::splat (1.0e-6f), ldb, floorDb));
        }

        // the detector, then each sample's gain in dB
        float env = envDb, blockMax = blockMaxDb;
        // The detector carries each sample into the next, so this pass stays scalar. db is
        // overwritten in place with each sample's gain in dB.
        for (int i = 0; i < count; ++i)
        {
            const float ldb = db[i];
            const float c = ldb > env ? attackCoeff : releaseCoeff;
            env = c * env + (1.0f - c) * ldb;
            const float gr = active ? reductionDb (env - threshold) : 0.0f;
            blockMax = std::max (blockMax, gr);
            db[i] = makeup - gr;
        }
        envDb = env;
        blockMaxDb = blockMax;

        // Below the knee (or off) the gain is the makeup alone, the same for every sample: one power for the
        // stretch, the same bits the vector pass would give each sample
        bool steady = skipNeutral;
        for (int i = 1; i < count && steady; ++i)
            steady = db[i] == db[0];
        if (steady)
        {
            const Float4 g = fast::select (fast::splat (db[0]) > fast::splat (-100.0f),
                                           fast::dbToAmplitude (fast::splat (db[0])), fast::splat (0.0f));
            std::fill (out, out + count, g[0]);
            lastGainDb = db[0];
            lastGain = g[0];
            continue;
        }

        for (int i = 0; i < count; i += 4)
        {
            const Float4 gainDb = fast::load (db + i);
            const Float4 g =
                fast::select (gainDb > fast::splat (-100.0f), fast::dbToAmplitude (gainDb), fast::splat (0.0f));
            if (i + 4 <= count)
                fast::store (out + i, g);
            else
                for (int k = 0; i + k < count; ++k)
                    out[i + k] = g[k];
        }
        // The cache takes the stretch's last sample, so a later process call compares against it.
        lastGainDb = db[count - 1];
        lastGain = out[count - 1];
    }
}

} // namespace qm
