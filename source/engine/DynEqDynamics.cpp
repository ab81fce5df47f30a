// The equaliser's dynamics band by band (the plain path the tests compare the fast one with): the level
// detector's envelope, the automatic threshold, the amount with its attack, release and memory, and the
// redesign of a dynamic band's first section as its gain moves.
#include "DynEq.h"
#include "DynEqAveraging.h"

#include <dsp/FastMath.h>
#include <params/FreeEqIds.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm
{

namespace
{

/** gainFactor on the fast exponential: within a few float roundings of the exact factor. */
double fastGainFactor (int type, float gainDb) noexcept
{
    switch (type)
    {
    case FreeEq::highPass:
    case FreeEq::lowPass:
        return 1.0;
    case FreeEq::air:
        return (double) fast::dbToAmplitude (std::abs (gainDb));
    default:
        // 10^(g / 40) = 2^(g log2(10) / 40)
        return (double) fast::exp2 (gainDb * 0.0830482023721841f);
    }
}
} // namespace

void DynEq::updateDynamics (int b, const BandValues& v, float peak, bool publish) noexcept
{
    dynamics.envelope[b] = std::max (dynamics.envelope[b] * dynamics.detectRelease[b], peak);
    const bool audible = dynamics.envelope[b] > 1.0e-6f;
    const float levelDb =
        !audible ? -120.0f
                 : (exactMath ? 20.0f * std::log10 (dynamics.envelope[b]) : fast::amplitudeToDb (dynamics.envelope[b]));

    if (audible && levelDb > -70.0f)
    {
        dynamics.count[b] = std::min (dynamics.count[b] + 1, DynEqAveraging::maxCount);
        // a plain mean of the first levels, then a 3-second exponential average
        const float w = std::max (1.0f / (float) dynamics.count[b], averageFloor);
        dynamics.averageDb[b] =
            dynamics.averageDb[b] < -150.0f ? levelDb : dynamics.averageDb[b] + (levelDb - dynamics.averageDb[b]) * w;
    }

    const float thresholdDb =
        v.autoThreshold ? (dynamics.averageDb[b] < -150.0f ? 0.0f : dynamics.averageDb[b] + 3.0f) : v.thresholdDb;
    // the full range is reached 10 dB above the threshold
    const float target = std::clamp ((levelDb - thresholdDb) / 10.0f, 0.0f, 1.0f);

    if (target > dynamics.amount[b])
    {
        dynamics.amount[b] = target + (dynamics.amount[b] - target) * dynamics.attack[b];
    }
    else
    {
        // automatic release holds part of what the band has been doing lately, so sustained notes relax slowly
        const float goal =
            v.autoRelease ? std::max (target, std::min (dynamics.amount[b], 0.6f * dynamics.memory[b])) : target;
        dynamics.amount[b] = goal + (dynamics.amount[b] - goal) * dynamics.release[b];
    }

    if (dynamics.amount[b] > dynamics.memory[b])
        dynamics.memory[b] = memoryRise * dynamics.memory[b] + (1.0f - memoryRise) * dynamics.amount[b];
    else
        dynamics.memory[b] = dynamics.memory[b] + (dynamics.amount[b] - dynamics.memory[b]) * dynamics.memoryFall[b];

    const float gainDb = v.gainDb + v.rangeDb * dynamics.amount[b];
    if (std::abs (gainDb - dynamics.designedGainDb[b]) > 0.005f)
    {
        dynamics.designedGainDb[b] = gainDb;
        redesignDynamic (b, gainDb);
    }

    if (publish)
    {
        auto& out = published[(size_t) b];
        out.gainOffsetDb.exchange (v.rangeDb * dynamics.amount[b]);
        out.levelDb.exchange (levelDb);
        out.thresholdDb.exchange (thresholdDb);
    }
}

void DynEq::redesignDynamic (int b, float gainDb) noexcept
{
    // the band's type and frequency are those of the last design, whose trigonometry is kept; a dynamic band
    // is never a pass type, so its design is one section
    auto& s = bands[(size_t) b];
    const auto& v = values[(size_t) b];
    const double factor = exactMath ? FreeEq::gainFactor (v.type, gainDb) : fastGainFactor (v.type, gainDb);
    Biquad scratch;
    FreeEq::designFromShape (&scratch, s.shape, v.q, gainDb, factor);
    s.filter[0][0].copyCoefficients (scratch);
    s.filter[1][0].copyCoefficients (scratch);
}

} // namespace qm
