#include "Body.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qm
{

namespace
{
constexpr float silenceFloor = 0.0003f;
constexpr float learningSeconds = 0.3f;

float follow (double dt, double tau) noexcept
{
    return (float) (1.0 - std::exp (-dt / tau));
}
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

    useAvx2 = fast::cpuHasAvx2();
    env = avg = t = hold = 0.0f;
    lastGain = 1.0f;
    filter.reset();
    freq = 110.0f;
    filter.designBandPass (sampleRate, freq, 2.0);
}

void BodyChannel::restart() noexcept
{
    env = avg = t = hold = 0.0f;
    lastGain = 1.0f;
    filter.reset();
}

void BodyChannel::setFrequency (float freqHz) noexcept
{
    freq = freqHz;
    filter.designBandPass (sampleRate, freqHz, 2.0);
}

inline float BodyChannel::track (float levelDb, float amountDb, bool& reduce) noexcept
{
    const float ref = t <= 0.0f ? levelDb : avg;
    t += dt;
    const bool learning = t < learningSeconds;

    float k; // 1 - exp(-dt / tau)
    if (levelDb > ref + 9.0f)
    {
        hold += dt;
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
    avg = ref + (levelDb - ref) * k;

    reduce = false;
    if (amountDb <= 0.0f || learning)
        return 0.0f;
    const float d = levelDb - (avg + 3.0f - 0.25f * amountDb);
    const float r = reductionDb (d, amountDb);
    reduce = r != 0.0f;
    return r;
}

inline float BodyChannel::finish (float y, float bp, float amountDb, float staticGain, bool reduce,
                                  float reducedGain) noexcept
{
    if (amountDb <= 0.0f)
    {
        lastGain = 1.0f;
        return y;
    }
    lastGain = std::max (0.25f, reduce ? reducedGain : staticGain);
    return y + (lastGain - 1.0f) * bp;
}

inline float BodyChannel::quiet (float y, float bp, float amountDb, float staticGain) noexcept
{
    // too quiet to learn from: the plain boost, and the reference waits for the signal
    lastGain = amountDb > 0.0f ? staticGain : 1.0f;
    return amountDb > 0.0f ? y + bp * (staticGain - 1.0f) : y;
}

float BodyChannel::process (float y, float amountDb, float staticGain) noexcept
{
    const float bp = filter.process (y);
    const float magnitude = std::abs (bp);
    const float c = magnitude > env ? attack : release;
    env = c * env + (1.0f - c) * magnitude;

    if (env <= silenceFloor)
        return quiet (y, bp, amountDb, staticGain);

    // env is above the silence floor here, so the fast logarithm sees a normal number
    const float levelDb = exactMath ? 20.0f * std::log10 (env) : fast::amplitudeToDb (env);
    bool reduce = false;
    const float r = track (levelDb, amountDb, reduce);
    float reducedGain = 1.0f;
    if (reduce)
        reducedGain = exactMath ? std::pow (10.0f, (amountDb - r) / 20.0f) : fast::dbToAmplitude (amountDb - r);
    return finish (y, bp, amountDb, staticGain, reduce, reducedGain);
}

void BodyChannel::processPair (BodyChannel& left, BodyChannel& right, float* samples, float amountDb,
                               float staticGain) noexcept
{
    if (left.exactMath || right.exactMath)
    {
        samples[0] = left.process (samples[0], amountDb, staticGain);
        samples[1] = right.process (samples[1], amountDb, staticGain);
        return;
    }

    // The steps of process with the two channels side by side in vector lanes: each lane computes what
    // process computes for its channel, bit for bit, with one logarithm and one exponential for both.
    using fast::Float4;
    const Biquad& f = left.filter;
    const Biquad& g = right.filter;
    const Float4 x = { samples[0], samples[1], 0.0f, 0.0f };
    const Float4 s1 = { f.s1, g.s1, 0.0f, 0.0f }, s2 = { f.s2, g.s2, 0.0f, 0.0f };
    const Float4 b0 = { f.b0, g.b0, 0.0f, 0.0f }, b1 = { f.b1, g.b1, 0.0f, 0.0f }, b2 = { f.b2, g.b2, 0.0f, 0.0f };
    const Float4 a1 = { f.a1, g.a1, 0.0f, 0.0f }, a2 = { f.a2, g.a2, 0.0f, 0.0f };
    const Float4 bp = b0 * x + s1;
    const Float4 nextS1 = b1 * x - a1 * bp + s2;
    const Float4 nextS2 = b2 * x - a2 * bp;
    left.filter.s1 = nextS1[0];
    right.filter.s1 = nextS1[1];
    left.filter.s2 = nextS2[0];
    right.filter.s2 = nextS2[1];

    const Float4 magnitude = fast::abs (bp);
    const Float4 env = { left.env, right.env, 1.0f, 1.0f };
    const Float4 attack = { left.attack, right.attack, 0.0f, 0.0f },
                 release = { left.release, right.release, 0.0f, 0.0f };
    const Float4 c = fast::select (magnitude > env, attack, release);
    const Float4 nextEnv = c * env + (1.0f - c) * magnitude;
    left.env = nextEnv[0];
    right.env = nextEnv[1];

    // lanes at or below the silence floor compute a level nobody reads
    const Float4 levelDb = fast::amplitudeToDb (fast::max (nextEnv, fast::splat (silenceFloor)));
    bool reduce[2] = { false, false };
    float r[2] = { 0.0f, 0.0f };
    BodyChannel* channels[2] = { &left, &right };
    for (int ch = 0; ch < 2; ++ch)
        if (nextEnv[ch] > silenceFloor)
            r[ch] = channels[ch]->track (levelDb[ch], amountDb, reduce[ch]);

    Float4 reducedGain = fast::splat (1.0f);
    if (reduce[0] || reduce[1])
        reducedGain = fast::dbToAmplitude (Float4 { amountDb - r[0], amountDb - r[1], 0.0f, 0.0f });

    for (int ch = 0; ch < 2; ++ch)
        samples[ch] = nextEnv[ch] > silenceFloor ? channels[ch]->finish (samples[ch], bp[ch], amountDb, staticGain,
                                                                         reduce[ch], reducedGain[ch])
                                                 : channels[ch]->quiet (samples[ch], bp[ch], amountDb, staticGain);
}

void BodyChannel::setAvx2 (bool shouldUseAvx2) noexcept
{
    useAvx2 = shouldUseAvx2 && fast::cpuHasAvx2();
}

void BodyChannel::processPairBlock (BodyChannel& left, BodyChannel& right, float* l, float* r, const float* amountDb,
                                    const float* staticGain, int n) noexcept
{
    if (left.exactMath || right.exactMath)
    {
        for (int i = 0; i < n; ++i)
        {
            float pair[2] = { l[i], r[i] };
            processPair (left, right, pair, amountDb[i], staticGain[i]);
            l[i] = pair[0];
            r[i] = pair[1];
        }
        return;
    }
    if (left.useAvx2)
        pairBlockAvx2 (left, right, l, r, amountDb, staticGain, n);
    else
        pairBlockSse2 (left, right, l, r, amountDb, staticGain, n);
}

namespace
{
// A pair is stored as two lanes and read as a whole vector whose idle lanes hold the next sample's values
// (or the padding), which they compute with and nobody reads: a two-lane read through memory would wait
// on the store that assembles it.
template <typename V>
QM_INLINE_BOTH void storePair (void* p, V v) noexcept
{
    std::memcpy (p, &v, 2 * sizeof (float));
}

QM_INLINE_BOTH fast::Float4 loadPair (const float* p) noexcept
{
    return fast::load (p);
}

QM_INLINE_BOTH fast::Int4 loadMask (const std::int32_t* p) noexcept
{
    fast::Int4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}
} // namespace

/** The steps of pairBlockWork: the steps of processPair with every per-channel decision taken as a lane
    select, each lane computing what process computes for its channel, bit for bit; lanes 2 and 3 idle.
    Every step is inlined into both builds. */
struct BodyChannel::PairSteps
{
    using Float4 = fast::Float4;
    using Int4 = fast::Int4;

    /** The lane constants. They outnumber the vector registers: kept in memory they are read as operands;
        left to the optimiser they are rebuilt from the channels' scalars every sample, which costs more. */
    struct Lanes
    {
        Float4 b0, b1, b2, a1, a2, attack, release, dt, followFast, followRise, followSlow, followPause, followFloor;
    };

    /** What both channels carry from sample to sample. */
    struct History
    {
        Float4 s1, s2, env, avg, t, hold, lastGain;
    };

    /** Samples per stretch of the passes. */
    static constexpr int stretch = 64;

    /** One stretch's values between the passes, both channels of a sample side by side, and the padding
        after the last pair: rows of 2 * stretch + 2 in the caller's frame. */
    struct Stretch
    {
        float* bpOf;
        float* levelOf;
        float* excessOf;
        std::int32_t* reducibleOf;
    };

    QM_INLINE_BOTH static Lanes lanesOf (const BodyChannel& left, const BodyChannel& right) noexcept
    {
        const Biquad& f = left.filter;
        const Biquad& g = right.filter;
        return Lanes {
            { f.b0, g.b0, 0.0f, 0.0f },
            { f.b1, g.b1, 0.0f, 0.0f },
            { f.b2, g.b2, 0.0f, 0.0f },
            { f.a1, g.a1, 0.0f, 0.0f },
            { f.a2, g.a2, 0.0f, 0.0f },
            { left.attack, right.attack, 0.0f, 0.0f },
            { left.release, right.release, 0.0f, 0.0f },
            { left.dt, right.dt, 0.0f, 0.0f },
            { left.followFast, right.followFast, 0.0f, 0.0f },
            { left.followRise, right.followRise, 0.0f, 0.0f },
            { left.followSlow, right.followSlow, 0.0f, 0.0f },
            { left.followPause, right.followPause, 0.0f, 0.0f },
            { left.followFloor, right.followFloor, 0.0f, 0.0f },
        };
    }

    QM_INLINE_BOTH static History historyOf (const BodyChannel& left, const BodyChannel& right) noexcept
    {
        const Biquad& f = left.filter;
        const Biquad& g = right.filter;
        return History {
            { f.s1, g.s1, 0.0f, 0.0f },
            { f.s2, g.s2, 0.0f, 0.0f },
            { left.env, right.env, 1.0f, 1.0f },
            { left.avg, right.avg, 0.0f, 0.0f },
            { left.t, right.t, 1.0f, 1.0f },
            { left.hold, right.hold, 0.0f, 0.0f },
            { left.lastGain, right.lastGain, 1.0f, 1.0f },
        };
    }

    QM_INLINE_BOTH static void storeHistory (const History& h, BodyChannel& left, BodyChannel& right) noexcept
    {
        left.filter.s1 = h.s1[0];
        right.filter.s1 = h.s1[1];
        left.filter.s2 = h.s2[0];
        right.filter.s2 = h.s2[1];
        left.env = h.env[0];
        right.env = h.env[1];
        left.avg = h.avg[0];
        right.avg = h.avg[1];
        left.t = h.t[0];
        right.t = h.t[1];
        left.hold = h.hold[0];
        right.hold = h.hold[1];
        left.lastGain = h.lastGain[0];
        right.lastGain = h.lastGain[1];
    }

    /** The band-pass and the envelope of m samples, which recur; the envelopes go to levelOf. */
    QM_INLINE_BOTH static void filterAndFollow (const Lanes& lanes, History& h, const Stretch& s, const float* ls,
                                                const float* rs, int m) noexcept
    {
        const Float4 floor = fast::splat (silenceFloor);
        for (int i = 0; i < m; ++i)
        {
            const Float4 x = { ls[i], rs[i], 0.0f, 0.0f };
            const Float4 bp = processLanes (x, lanes.b0, lanes.b1, lanes.b2, lanes.a1, lanes.a2, h.s1, h.s2);
            const Float4 magnitude = fast::abs (bp);
            const Float4 c = fast::select (magnitude > h.env, lanes.attack, lanes.release);
            h.env = c * h.env + (1.0f - c) * magnitude;
            storePair (s.bpOf + 2 * i, bp);
            storePair (s.levelOf + 2 * i, h.env);
            storePair (s.reducibleOf + 2 * i, Int4 (h.env > floor));
        }

        // the padding after the last pair, which whole-vector reads take in
        for (int k = 2 * m; k < 2 * m + 2; ++k)
        {
            s.bpOf[k] = s.levelOf[k] = s.excessOf[k] = 0.0f;
            s.reducibleOf[k] = 0;
        }
    }

    /** The level logarithms, two samples of both channels to a vector, in place of the envelopes. */
    QM_INLINE_BOTH static void levelsToDb (const Stretch& s, int m) noexcept
    {
        // lanes at or below the silence floor compute a level nobody reads
        const Float4 floor = fast::splat (silenceFloor);
        for (int i = 0; i < 2 * m; i += 4)
            fast::store (s.levelOf + i, fast::amplitudeToDb (fast::max (fast::load (s.levelOf + i), floor)));
    }

    /** The reference levels, which recur: each level's excess over its reference to excessOf, and whether
        its reduction applies (loud and not learning) to reducibleOf. */
    QM_INLINE_BOTH static void trackReferences (const Lanes& lanes, History& h, const Stretch& s, const float* amounts,
                                                int m) noexcept
    {
        using fast::select;
        const Float4 zero = fast::splat (0.0f);
        for (int i = 0; i < m; ++i)
        {
            const Float4 levelDb = loadPair (s.levelOf + 2 * i);
            const Int4 loud = loadMask (s.reducibleOf + 2 * i);
            const Float4 ref = select (h.t <= zero, levelDb, h.avg);
            const Float4 nextT = h.t + lanes.dt;
            const Int4 learning = nextT < fast::splat (learningSeconds);
            const Int4 above = levelDb > ref + 9.0f;
            const Float4 nextHold = select (above, h.hold + lanes.dt, zero);
            Float4 k = select (above, select (nextHold > fast::splat (0.06f), lanes.followFast, lanes.followSlow),
                               select (levelDb > ref, lanes.followRise,
                                       select (levelDb > ref - 10.0f, lanes.followSlow, lanes.followPause)));
            if ((learning[0] & loud[0]) | (learning[1] & loud[1]))
            {
                Float4 learnK = lanes.followFloor;
                for (int ch = 0; ch < 2; ++ch)
                    if (nextT[ch] > 0.02f)
                        learnK[ch] = follow (lanes.dt[ch], nextT[ch]);
                k = select (learning, learnK, k);
            }
            const Float4 nextAvg = ref + (levelDb - ref) * k;
            h.t = select (loud, nextT, h.t);
            h.hold = select (loud, nextHold, h.hold);
            h.avg = select (loud, nextAvg, h.avg);
            storePair (s.excessOf + 2 * i, levelDb - (nextAvg + 3.0f - 0.25f * amounts[i]));
            storePair (s.reducibleOf + 2 * i, Int4 (loud & ~learning));
        }
    }

    /** Whether the stretch needs the output pass. Without a boost the output is the input and the gain 1:
        the filter, the envelope and the reference level are all the state a boost that returns needs. */
    QM_INLINE_BOTH static bool boosts (const BodyChannel& left, const BodyChannel& right, const float* amounts,
                                       int m) noexcept
    {
        bool boosted = !(left.skipNeutral && right.skipNeutral);
        for (int i = 0; i < m && !boosted; ++i)
            boosted = amounts[i] > 0.0f;
        return boosted;
    }

    /** The reduction, its gain and the output of m samples in place, two samples to a vector. */
    QM_INLINE_BOTH static void applyGains (History& h, const Stretch& s, float* ls, float* rs, const float* amounts,
                                           const float* gains, int m) noexcept
    {
        using fast::select;
        const Float4 zero = fast::splat (0.0f), one = fast::splat (1.0f);
        for (int i = 0; i < m; i += 2)
        {
            const bool pair = i + 1 < m;
            const float first = amounts[i], second = pair ? amounts[i + 1] : 0.0f;
            const Float4 amount = { first, first, second, second };
            const Float4 x = { ls[i], rs[i], pair ? ls[i + 1] : 0.0f, pair ? rs[i + 1] : 0.0f };
            const Float4 bp = fast::load (s.bpOf + 2 * i);
            const Float4 d = fast::load (s.excessOf + 2 * i);
            const Float4 ratio = 1.0f + 0.25f * amount;
            const Float4 slope = 1.0f - 1.0f / ratio;
            const Float4 dPlus = d + 3.0f;
            Float4 reduction = select (d > fast::splat (3.0f), slope * d,
                                       select (d > fast::splat (-3.0f), slope * dPlus * dPlus / 12.0f, zero));
            reduction = select (d > fast::splat (8.0f), reduction + (d - 8.0f) / ratio, reduction);
            const Int4 reduce = loadMask (s.reducibleOf + 2 * i) & (reduction != zero);
            const Float4 reducedGain = fast::max (fast::splat (0.25f), fast::dbToAmplitude (amount - reduction));
            const float g0 = gains[i], g1 = pair ? gains[i + 1] : 1.0f;
            const Int4 boostedLanes = amount > zero;
            const Float4 gain = select (boostedLanes, select (reduce, reducedGain, Float4 { g0, g0, g1, g1 }), one);
            const Float4 y = select (boostedLanes, x + (gain - 1.0f) * bp, x);
            ls[i] = y[0];
            rs[i] = y[1];
            if (pair)
            {
                ls[i + 1] = y[2];
                rs[i + 1] = y[3];
                h.lastGain = Float4 { gain[2], gain[3], 1.0f, 1.0f };
            }
            else
            {
                h.lastGain = Float4 { gain[0], gain[1], 1.0f, 1.0f };
            }
        }
    }
};

QM_INLINE_BOTH void BodyChannel::pairBlockWork (BodyChannel& left, BodyChannel& right, float* l, float* r,
                                                const float* amountDb, const float* staticGain, int n) noexcept
{
    using Steps = PairSteps;
    alignas (16) Steps::Lanes lanes = Steps::lanesOf (left, right);
    asm("" : "+m"(lanes));
    Steps::History history = Steps::historyOf (left, right);
    // (separate arrays rather than one aggregate, which the optimiser would walk with one more index)
    constexpr int rowLength = 2 * Steps::stretch + 2;
    alignas (16) float bpOf[rowLength], levelOf[rowLength], excessOf[rowLength];
    alignas (16) std::int32_t reducibleOf[rowLength];
    const Steps::Stretch values { bpOf, levelOf, excessOf, reducibleOf };

    // Four passes over each stretch: the filter and envelope, which recur; the level logarithms, two
    // samples of both channels to a vector; the reference level, which recurs; and the reduction, its gain
    // and the output, two samples to a vector again.
    for (int start = 0; start < n; start += Steps::stretch)
    {
        const int m = std::min (Steps::stretch, n - start);
        Steps::filterAndFollow (lanes, history, values, l + start, r + start, m);
        Steps::levelsToDb (values, m);
        Steps::trackReferences (lanes, history, values, amountDb + start, m);
        if (!Steps::boosts (left, right, amountDb + start, m))
        {
            history.lastGain = fast::splat (1.0f);
            continue;
        }
        Steps::applyGains (history, values, l + start, r + start, amountDb + start, staticGain + start, m);
    }

    Steps::storeHistory (history, left, right);
}

void BodyChannel::pairBlockSse2 (BodyChannel& left, BodyChannel& right, float* l, float* r, const float* amountDb,
                                 const float* staticGain, int n) noexcept
{
    pairBlockWork (left, right, l, r, amountDb, staticGain, n);
}

QM_TARGET_AVX2 void BodyChannel::pairBlockAvx2 (BodyChannel& left, BodyChannel& right, float* l, float* r,
                                                const float* amountDb, const float* staticGain, int n) noexcept
{
    pairBlockWork (left, right, l, r, amountDb, staticGain, n);
}

} // namespace qm
