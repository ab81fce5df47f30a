// The equaliser's fast path: the sections of every band in the signal path run as wavefronts, eight
// sections of both channels at a time, over stretches of control intervals whose detection runs first; at
// the end of each interval the dynamics of four bands at a time. What runs once per control interval is kept
// in this one unit, so that the compiler can inline it into the stretch's loop.
#include "DynEq.h"
#include "DynEqAveraging.h"

#include <dsp/FastMath.h>
#include <params/FreeEqIds.h>

// Functions of eight-lane vectors are only ever inlined, into the AVX2 build, so the note about how
// such vectors would be passed between functions without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm
{

namespace
{
/** Runs a stretch of the band chain (up to eight sections) as a wavefront over n samples of both
    channels: lanes 0 and 1 of vector v hold section 2v, lanes 2 and 3 section 2v + 1, and each section
    runs one sample behind the one before, so all of them are in flight at once instead of each waiting
    on its own feedback. Every lane computes what Biquad::process computes, in the same order, so the
    output is that of the sections run one after the other. starts holds where each control interval
    begins; a section takes an interval's coefficients when its sample reaches the interval. */
template <int V, typename Coefs, typename WaveT>
QM_INLINE_BOTH void runWaveLanes (WaveT& w, float* l, float* r, int n, const int* starts, int numIntervals) noexcept
{
    using fast::Float4;
    using fast::Int4;

    constexpr auto lanes = (std::size_t) V;
    Float4 s1[lanes], s2[lanes], y[lanes];
    Int4 laneSection[lanes];
    for (int v = 0; v < V; ++v)
    {
        s1[v] = fast::load (w.s1[v]);
        s2[v] = fast::load (w.s2[v]);
        y[v] = fast::splat (0.0f);
        laneSection[v] = Int4 { 2 * v, 2 * v, 2 * v + 1, 2 * v + 1 };
    }
    const int last = w.sections - 1;
    const bool lastInHighLanes = (last & 1) != 0;
    const Coefs* co[lanes];

    // Step j: section k works on sample j - k, taking the output section k - 1 gave one step before. Where
    // the chain has not filled yet or has drained, the lanes of the sections without a sample keep their
    // states.
    auto step = [&](int j, bool masked) __attribute__ ((always_inline))
    {
        Float4 x[lanes];
        x[0] = j < n ? Float4 { l[j], r[j], y[0][0], y[0][1] } : Float4 { 0.0f, 0.0f, y[0][0], y[0][1] };
        for (int v = 1; v < V; ++v)
            x[v] = __builtin_shufflevector (y[v - 1], y[v], 2, 3, 4, 5);
        for (int v = 0; v < V; ++v)
        {
            const Coefs& c = *co[v];
            Float4 n1 = s1[v], n2 = s2[v];
            const Float4 out = processLanes (x[v], fast::load (c.b0), fast::load (c.b1), fast::load (c.b2),
                                             fast::load (c.a1), fast::load (c.a2), n1, n2);
            if (masked)
            {
                const Int4 sample = Int4 { j, j, j, j } - laneSection[v];
                const Int4 working = (sample >= 0) & (sample < n);
                s1[v] = fast::select (working, n1, s1[v]);
                s2[v] = fast::select (working, n2, s2[v]);
            }
            else
            {
                s1[v] = n1;
                s2[v] = n2;
            }
            y[v] = out;
        }
        const int at = j - last;
        if (at >= 0)
        {
            if (lastInHighLanes)
            {
                l[at] = y[V - 1][2];
                r[at] = y[V - 1][3];
            }
            else
            {
                l[at] = y[V - 1][0];
                r[at] = y[V - 1][1];
            }
        }
    };
    auto steps = [&](int from, int to) __attribute__ ((always_inline))
    {
        int j = from;
        for (const int end = std::min (to, last); j < end; ++j)
            step (j, true);
        for (const int end = std::min (to, n); j < end; ++j)
            step (j, false);
        for (; j < to; ++j)
            step (j, true);
    };

    for (int m = 0; m < numIntervals; ++m)
    {
        const int begin = starts[m];
        const int end = m + 1 < numIntervals ? starts[m + 1] : n + last;
        const Coefs* now[lanes];
        const Coefs* before[lanes];
        const Coefs* mixed[lanes];
        for (int v = 0; v < V; ++v)
        {
            now[v] = w.full[v] + m * w.stride[v];
            before[v] = m > 0 ? w.full[v] + (m - 1) * w.stride[v] : now[v];
            mixed[v] = m > 0 ? w.mixed[v] + m * w.stride[v] : now[v];
        }
        // section k reaches this interval k steps after the first
        int j = begin;
        for (; j < end && j - begin < 2 * V; ++j)
        {
            const int t = j - begin;
            for (int v = 0; v < V; ++v)
                co[v] = t < 2 * v ? before[v] : (t == 2 * v ? mixed[v] : now[v]);
            steps (j, j + 1);
        }
        for (int v = 0; v < V; ++v)
            co[v] = now[v];
        steps (j, end);
    }

    for (int v = 0; v < V; ++v)
    {
        fast::store (w.s1[v], s1[v]);
        fast::store (w.s2[v], s2[v]);
    }
}

template <typename Coefs, typename WaveT>
QM_INLINE_BOTH void runWave (WaveT& w, float* l, float* r, int n, const int* starts, int numIntervals) noexcept
{
    switch ((w.sections + 1) / 2)
    {
    case 1:
        runWaveLanes<1, Coefs> (w, l, r, n, starts, numIntervals);
        break;
    case 2:
        runWaveLanes<2, Coefs> (w, l, r, n, starts, numIntervals);
        break;
    case 3:
        runWaveLanes<3, Coefs> (w, l, r, n, starts, numIntervals);
        break;
    case 4:
        runWaveLanes<4, Coefs> (w, l, r, n, starts, numIntervals);
        break;
    default:
        break;
    }
}

// the first section's lanes of one set, the second's of another
QM_INLINE_BOTH void mixLanes (const float* first, const float* second, float* out) noexcept
{
    fast::store (out, __builtin_shufflevector (fast::load (first), fast::load (second), 0, 1, 6, 7));
}
} // namespace

int DynEq::buildWaves (const BlockPass& pass, std::array<Wave, maxWaves>& waves,
                       std::array<int, numBands>& movingVectors, int& numMoving) noexcept
{
    // the chain of every active band's sections in band order; a dynamic band moves its first section only
    std::array<Biquad*, numBands * maxSections> chainL, chainR;
    std::array<bool, numBands * maxSections> moving {};
    int chained = 0;
    for (int k = 0; k < pass.numActive; ++k)
    {
        auto& s = bands[(size_t) pass.activeBands[(size_t) k]];
        const auto& v = values[(size_t) pass.activeBands[(size_t) k]];
        for (int section = 0; section < s.sections; ++section, ++chained)
        {
            chainL[(size_t) chained] = &s.filter[0][(size_t) section];
            chainR[(size_t) chained] = &s.filter[1][(size_t) section];
            moving[(size_t) chained] = section == 0 && v.dynamic;
        }
    }

    // the chain in stretches of up to eight sections, one wavefront each, run one after the other
    const int numWaves = (chained + waveSections - 1) / waveSections;
    numMoving = 0;
    for (int w = 0; w < numWaves; ++w)
    {
        auto& wave = waves[(size_t) w];
        wave.sections = std::min (waveSections, chained - w * waveSections);
        for (int k = 0; k < wave.sections; ++k)
        {
            wave.left[k] = chainL[(size_t) (w * waveSections + k)];
            wave.right[k] = chainR[(size_t) (w * waveSections + k)];
        }
        for (int v = 0; v < (wave.sections + 1) / 2; ++v)
        {
            const int first = w * waveSections + 2 * v;
            const bool moves = moving[(size_t) first] || (2 * v + 1 < wave.sections && moving[(size_t) first + 1]);
            if (moves)
            {
                const int slot = numMoving++;
                movingVectors[(size_t) slot] = w * 4 + v;
                wave.full[v] = waveFull[(size_t) slot].data();
                wave.mixed[v] = waveMixed[(size_t) slot].data();
                wave.stride[v] = 1;
            }
            else
            {
                wave.full[v] = wave.mixed[v] = &waveBase[(size_t) (w * 4 + v)];
                wave.stride[v] = 0;
            }
        }
    }
    return numWaves;
}

inline void DynEq::gatherCoefs (const Wave& wave, int k, WaveCoefs& out) noexcept
{
    // a missing second section passes the signal unchanged (whole vectors are stored, so that reading them
    // back does not wait on the lanes)
    const Biquad rest;
    const Biquad& l0 = *wave.left[k];
    const Biquad& r0 = *wave.right[k];
    const Biquad& l1 = k + 1 < wave.sections ? *wave.left[k + 1] : rest;
    const Biquad& r1 = k + 1 < wave.sections ? *wave.right[k + 1] : rest;
    fast::store (out.b0, fast::Float4 { l0.b0, r0.b0, l1.b0, r1.b0 });
    fast::store (out.b1, fast::Float4 { l0.b1, r0.b1, l1.b1, r1.b1 });
    fast::store (out.b2, fast::Float4 { l0.b2, r0.b2, l1.b2, r1.b2 });
    fast::store (out.a1, fast::Float4 { l0.a1, r0.a1, l1.a1, r1.a1 });
    fast::store (out.a2, fast::Float4 { l0.a2, r0.a2, l1.a2, r1.a2 });
}

void DynEq::startStretch (std::array<Wave, maxWaves>& waves, int numWaves,
                          const std::array<int, numBands>& movingVectors, int numMoving) noexcept
{
    // the current coefficients and states of every wavefront vector, lane by lane
    const Biquad rest;
    for (int w = 0; w < numWaves; ++w)
    {
        auto& wave = waves[(size_t) w];
        for (int v = 0; v < (wave.sections + 1) / 2; ++v)
        {
            gatherCoefs (wave, 2 * v, waveBase[(size_t) (w * 4 + v)]);
            const int k = 2 * v;
            const Biquad& l0 = *wave.left[k];
            const Biquad& r0 = *wave.right[k];
            const Biquad& l1 = k + 1 < wave.sections ? *wave.left[k + 1] : rest;
            const Biquad& r1 = k + 1 < wave.sections ? *wave.right[k + 1] : rest;
            fast::store (wave.s1[v], fast::Float4 { l0.s1, r0.s1, l1.s1, r1.s1 });
            fast::store (wave.s2[v], fast::Float4 { l0.s2, r0.s2, l1.s2, r1.s2 });
        }
    }
    for (int slot = 0; slot < numMoving; ++slot)
        waveFull[(size_t) slot][0] = waveBase[(size_t) movingVectors[(size_t) slot]];
}

int DynEq::planStretch (int start, int numSamples, int* starts, int* ends, bool* updates, int& numIntervals) noexcept
{
    // the stretch's intervals; all but the last of the block end with an update
    int pos = start;
    numIntervals = 0;
    while (pos < numSamples && numIntervals < stretchIntervals)
    {
        const int m = numIntervals++;
        starts[m] = pos - start;
        const int n = std::min (controlInterval - controlPhase, numSamples - pos);
        updates[m] = controlPhase + n == controlInterval;
        controlPhase = updates[m] ? 0 : controlPhase + n;
        pos += n;
        ends[m] = pos - start;
    }
    return pos;
}

void DynEq::runStretch (std::array<Wave, maxWaves>& waves, int numWaves, float* l, float* r, int n, const int* starts,
                        int numIntervals) noexcept
{
    for (int w = 0; w < numWaves; ++w)
    {
        auto& wave = waves[(size_t) w];
        if (useAvx2)
            runWaveAvx2 (wave, l, r, n, starts, numIntervals);
        else
            runWave<WaveCoefs> (wave, l, r, n, starts, numIntervals);
        for (int k = 0; k < wave.sections; ++k)
        {
            wave.left[k]->s1 = wave.s1[k / 2][(k % 2) * 2];
            wave.right[k]->s1 = wave.s1[k / 2][(k % 2) * 2 + 1];
            wave.left[k]->s2 = wave.s2[k / 2][(k % 2) * 2];
            wave.right[k]->s2 = wave.s2[k / 2][(k % 2) * 2 + 1];
        }
    }
}

void DynEq::processInWaves (BlockPass& pass, float* l, float* r, int numSamples) noexcept
{
    std::array<Wave, maxWaves> waves;
    std::array<int, numBands> movingVectors {};
    int numMoving = 0;
    const int numWaves = buildWaves (pass, waves, movingVectors, numMoving);

    std::array<int, stretchIntervals> starts {}, ends {};
    std::array<bool, stretchIntervals> updates {};
    for (int start = 0; start < numSamples;)
    {
        startStretch (waves, numWaves, movingVectors, numMoving);
        int numIntervals = 0;
        const int pos = planStretch (start, numSamples, starts.data(), ends.data(), updates.data(), numIntervals);

        // the detection of the whole stretch in one run (it hears the input alone), then the dynamics of its
        // intervals, keeping the coefficients each interval starts with
        detectIntervals (pass, l + start, r + start, ends.data(), numIntervals);
        for (int m = 0; m < numIntervals; ++m)
        {
            if (m > 0)
                for (int slot = 0; slot < numMoving; ++slot)
                {
                    auto& now = waveFull[(size_t) slot][(size_t) m];
                    const auto& before = waveFull[(size_t) slot][(size_t) m - 1];
                    auto& mixed = waveMixed[(size_t) slot][(size_t) m];
                    const int vector = movingVectors[(size_t) slot];
                    gatherCoefs (waves[(size_t) (vector / 4)], 2 * (vector % 4), now);
                    mixLanes (now.b0, before.b0, mixed.b0);
                    mixLanes (now.b1, before.b1, mixed.b1);
                    mixLanes (now.b2, before.b2, mixed.b2);
                    mixLanes (now.a1, before.a1, mixed.a1);
                    mixLanes (now.a2, before.a2, mixed.a2);
                }
            endInterval (pass, m, updates[(size_t) m]);
        }

        runStretch (waves, numWaves, l + start, r + start, pos - start, starts.data(), numIntervals);
        start = pos;
    }
}

QM_TARGET_AVX2 void DynEq::runWaveAvx2 (Wave& wave, float* l, float* r, int n, const int* starts,
                                        int numIntervals) noexcept
{
    runWave<WaveCoefs> (wave, l, r, n, starts, numIntervals);
}

void DynEq::setBellCoefficients (BandState& band, float b0, float b1, float b2, float a2) noexcept
{
    for (auto& channel : band.filter)
    {
        auto& section = channel[0];
        section.b0 = b0;
        section.b1 = b1;
        section.b2 = b2;
        section.a1 = b1;
        section.a2 = a2;
    }
}

void DynEq::redesignBells (int first, fast::Int4 lanes, fast::Float4 gainDb) noexcept
{
    using Double2 = double __attribute__ ((vector_size (16)));
    using Float2 = float __attribute__ ((vector_size (8)));

    // fastGainFactor of a bell: 10^(g / 40) = 2^(g log2(10) / 40)
    const fast::Float4 factor = fast::exp2 (gainDb * 0.0830482023721841f);
    for (int half = 0; half < 2; ++half)
    {
        const int b0 = first + 2 * half, b1 = b0 + 1;
        const auto& s0 = bands[(size_t) b0].shape;
        const auto& s1 = bands[(size_t) b1].shape;
        const Double2 s { s0.s, s1.s }, c { s0.c, s1.c };
        const Double2 bandQ { (double) values[(size_t) b0].q, (double) values[(size_t) b1].q };
        const Double2 A = __builtin_convertvector((Float2 { factor[2 * half], factor[2 * half + 1] }), Double2);

        // designFromShape's bell, term for term
        const Double2 alpha = s / (2.0 * bandQ);
        const Double2 a0 = 1.0 + alpha / A;
        const Float2 nb0 = __builtin_convertvector((1.0 + alpha * A) / a0, Float2);
        const Float2 nb1 = __builtin_convertvector(-2.0 * c / a0, Float2);
        const Float2 nb2 = __builtin_convertvector((1.0 - alpha * A) / a0, Float2);
        const Float2 na2 = __builtin_convertvector((1.0 - alpha / A) / a0, Float2);

        for (int k = 0; k < 2; ++k)
        {
            if (lanes[2 * half + k] == 0)
                continue;
            setBellCoefficients (bands[(size_t) (b0 + k)], nb0[k], nb1[k], nb2[k], na2[k]);
        }
    }
}

QM_TARGET_AVX2 void DynEq::redesignBellsAvx2 (int first, fast::Int4 lanes, fast::Float4 gainDb) noexcept
{
    // redesignBells with the four bands in one vector of doubles
    using Double4 = double __attribute__ ((vector_size (32)));

    const fast::Float4 factor = fast::exp2 (gainDb * 0.0830482023721841f);
    Double4 s, c, bandQ;
    for (int k = 0; k < 4; ++k)
    {
        const auto& shape = bands[(size_t) (first + k)].shape;
        s[k] = shape.s;
        c[k] = shape.c;
        bandQ[k] = (double) values[(size_t) (first + k)].q;
    }
    const Double4 A = __builtin_convertvector(factor, Double4);

    const Double4 alpha = s / (2.0 * bandQ);
    const Double4 a0 = 1.0 + alpha / A;
    const fast::Float4 nb0 = __builtin_convertvector((1.0 + alpha * A) / a0, fast::Float4);
    const fast::Float4 nb1 = __builtin_convertvector(-2.0 * c / a0, fast::Float4);
    const fast::Float4 nb2 = __builtin_convertvector((1.0 - alpha * A) / a0, fast::Float4);
    const fast::Float4 na2 = __builtin_convertvector((1.0 - alpha / A) / a0, fast::Float4);

    for (int k = 0; k < 4; ++k)
    {
        if (lanes[k] == 0)
            continue;
        setBellCoefficients (bands[(size_t) (first + k)], nb0[k], nb1[k], nb2[k], na2[k]);
    }
}

void DynEq::updateDynamicsLanes (int group, bool publish) noexcept
{
    // updateDynamics for the four bands of a group at once, lane by lane the same operations in the same
    // order; std::max (a, b) is spelled a < b ? b : a and std::min (a, b) b < a ? b : a, so that the lanes
    // treat a NaN as the library does. Lanes of bands without dynamics keep their state.
    using fast::Float4;
    using fast::Int4;
    using fast::select;
    const int o = 4 * group;
    auto loadInt = [] (const std::int32_t* p)
    {
        Int4 v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    };
    auto storeInt = [] (std::int32_t* p, Int4 v) { std::memcpy (p, &v, sizeof (v)); };

    const Int4 updating = loadInt (dynamics.updating + o);
    const Float4 oldEnvelope = fast::load (dynamics.envelope + o);
    const Float4 peak = fast::load (dynamics.peak + o);
    const Float4 decayed = oldEnvelope * fast::load (dynamics.detectRelease + o);
    const Float4 envelope = select (decayed < peak, peak, decayed);
    const Int4 audible = envelope > 1.0e-6f;
    Float4 levelDb;
    if (exactMath)
        for (int lane = 0; lane < 4; ++lane)
            levelDb[lane] = 20.0f * std::log10 (envelope[lane]);
    else
        levelDb = fast::amplitudeToDb (envelope);
    levelDb = select (audible, levelDb, fast::splat (-120.0f));

    const Int4 averaging = audible & (levelDb > -70.0f) & updating;
    const Int4 oldCount = loadInt (dynamics.count + o);
    const Int4 maxCount =
        Int4 { DynEqAveraging::maxCount, DynEqAveraging::maxCount, DynEqAveraging::maxCount, DynEqAveraging::maxCount };
    const Int4 nextCount = (Int4) select (maxCount < oldCount + 1, (Float4) maxCount, (Float4) (oldCount + 1));
    const Float4 inverse = 1.0f / __builtin_convertvector(nextCount, Float4);
    const Float4 floor = fast::splat (averageFloor);
    const Float4 w = select (inverse < floor, floor, inverse);
    const Float4 oldAverage = fast::load (dynamics.averageDb + o);
    const Float4 nextAverage = select (oldAverage < -150.0f, levelDb, oldAverage + (levelDb - oldAverage) * w);
    const Float4 average = select (averaging, nextAverage, oldAverage);
    storeInt (dynamics.count + o, (Int4) select (averaging, (Float4) nextCount, (Float4) oldCount));
    fast::store (dynamics.averageDb + o, average);

    const Float4 thresholdDb =
        select (loadInt (dynamics.autoThreshold + o), select (average < -150.0f, fast::splat (0.0f), average + 3.0f),
                fast::load (dynamics.thresholdDb + o));
    const Float4 ratio = (levelDb - thresholdDb) / 10.0f;
    const Float4 atLeast0 = select (ratio < 0.0f, fast::splat (0.0f), ratio);
    const Float4 target = select (1.0f < atLeast0, fast::splat (1.0f), atLeast0);

    const Float4 oldAmount = fast::load (dynamics.amount + o);
    const Float4 oldMemory = fast::load (dynamics.memory + o);
    const Float4 attacked = target + (oldAmount - target) * fast::load (dynamics.attack + o);
    const Float4 held = 0.6f * oldMemory;
    const Float4 lower = select (held < oldAmount, held, oldAmount);
    const Float4 kept = select (target < lower, lower, target);
    const Float4 goal = select (loadInt (dynamics.autoRelease + o), kept, target);
    const Float4 released = goal + (oldAmount - goal) * fast::load (dynamics.release + o);
    const Float4 amount = select (target > oldAmount, attacked, released);

    const Float4 rise = fast::splat (memoryRise);
    const Float4 memory = select (amount > oldMemory, rise * oldMemory + (1.0f - memoryRise) * amount,
                                  oldMemory + (amount - oldMemory) * fast::load (dynamics.memoryFall + o));

    const Float4 rangeDb = fast::load (dynamics.rangeDb + o);
    const Float4 gainDb = fast::load (dynamics.gainDb + o) + rangeDb * amount;
    const Float4 designed = fast::load (dynamics.designedGainDb + o);
    const Int4 redesign = (fast::abs (gainDb - designed) > 0.005f) & updating;

    fast::store (dynamics.envelope + o, select (updating, envelope, oldEnvelope));
    fast::store (dynamics.amount + o, select (updating, amount, oldAmount));
    fast::store (dynamics.memory + o, select (updating, memory, oldMemory));
    fast::store (dynamics.designedGainDb + o, select (redesign, gainDb, designed));

    // Bells, the usual dynamic band, are redesigned four to a vector in double, lane by lane what
    // designFromShape computes from the fast gain factor; the others one by one.
    Int4 bells = redesign;
    for (int lane = 0; lane < 4; ++lane)
        if (exactMath || values[(size_t) (o + lane)].type != FreeEq::bell)
            bells[lane] = 0;
    if ((bells[0] | bells[1] | bells[2] | bells[3]) != 0)
    {
        if (useAvx2)
            redesignBellsAvx2 (o, bells, gainDb);
        else
            redesignBells (o, bells, gainDb);
    }

    for (int lane = 0; lane < 4; ++lane)
    {
        if (redesign[lane] != 0 && bells[lane] == 0)
            redesignDynamic (o + lane, gainDb[lane]);
        if (publish && updating[lane] != 0)
        {
            auto& out = published[(size_t) (o + lane)];
            out.gainOffsetDb.exchange (rangeDb[lane] * amount[lane]);
            out.levelDb.exchange (levelDb[lane]);
            out.thresholdDb.exchange (thresholdDb[lane]);
        }
    }
}

void DynEq::endInterval (BlockPass& pass, int m, bool update) noexcept
{
    for (int v = 0; v < pass.numVectors; ++v)
        pass.lanePeaks[v] = pass.intervalLanePeaks[4 * m + v];
    for (int k = 0; k < pass.numSingle; ++k)
        bands[(size_t) pass.singleBands[(size_t) k]].windowPeak = pass.intervalSinglePeaks[m][k];
    if (update)
        updateAllDynamics (pass);
}

void DynEq::updateAllDynamics (BlockPass& pass) noexcept
{
    for (int j = 0; j < pass.numLaneBands; ++j)
        bands[(size_t) pass.laneBands[(size_t) j]].windowPeak = pass.lanePeak (j);
    for (auto& peak : pass.lanePeaks)
        peak = fast::splat (0.0f);
    if (plainPath)
        for (int k = 0; k < pass.numDynamic; ++k)
        {
            const int b = pass.dynamicBands[(size_t) k];
            updateDynamics (b, values[(size_t) b], bands[(size_t) b].windowPeak, pass.firstUpdate);
            bands[(size_t) b].windowPeak = 0.0f;
        }
    else
    {
        bool groups[2] = { false, false };
        for (int k = 0; k < pass.numDynamic; ++k)
        {
            const int b = pass.dynamicBands[(size_t) k];
            dynamics.peak[b] = bands[(size_t) b].windowPeak;
            bands[(size_t) b].windowPeak = 0.0f;
            groups[b / 4] = true;
        }
        for (int group = 0; group < 2; ++group)
            if (groups[group])
                updateDynamicsLanes (group, pass.firstUpdate);
    }
    pass.firstUpdate = false;
}

} // namespace qm
