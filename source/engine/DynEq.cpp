#include "DynEq.h"

#include <dsp/FastMath.h>
#include <params/FreeEqIds.h>

// Functions of eight-lane vectors are only ever inlined, into the AVX2 build, so the note about how
// such vectors would be passed between functions without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qm
{

namespace
{
// What a band falls back to when the store holds no parameter for a suffix: the parameter defaults,
// and Stereo for the placement, which no parameter provides.
constexpr float fallback[DynEq::numSlots] = { 0.0f,   1000.0f, 0.0f,  1.0f,   0.0f, 0.0f, 0.0f, -6.0f,
                                              -30.0f, 1.0f,    10.0f, 150.0f, 1.0f, 1.0f, 0.0f };

// The count of averaged levels stops here so the mean weight 1/count stays well inside float range.
constexpr int maxAverageCount = 1048576;

float perUpdateFactor (double sampleRate, double timeMs) noexcept
{
    return (float) std::exp (-(1000.0 * DynEq::controlInterval / sampleRate) / timeMs);
}

bool isPassType (int type) noexcept
{
    return type == FreeEq::highPass || type == FreeEq::lowPass;
}

void runSection (Biquad& section, float* x, int n) noexcept
{
    auto local = section;
    for (int i = 0; i < n; ++i)
        x[i] = local.process (x[i]);
    section.s1 = local.s1;
    section.s2 = local.s2;
}

void runCascade (std::array<Biquad, DynEq::maxSections>& sections, int count, float* x, int n) noexcept
{
    for (int k = 0; k < count; ++k)
        runSection (sections[(size_t) k], x, n);
}

/** A section on both channels, the channels in two lanes of a vector (each lane computes what
    Biquad::process computes, in the same order). */
void runSectionPair (Biquad& a, Biquad& b, float* l, float* r, int n) noexcept
{
    using fast::Float4;
    const Float4 b0 { a.b0, b.b0, 0.0f, 0.0f }, b1 { a.b1, b.b1, 0.0f, 0.0f }, b2 { a.b2, b.b2, 0.0f, 0.0f };
    const Float4 a1 { a.a1, b.a1, 0.0f, 0.0f }, a2 { a.a2, b.a2, 0.0f, 0.0f };
    Float4 s1 { a.s1, b.s1, 0.0f, 0.0f }, s2 { a.s2, b.s2, 0.0f, 0.0f };
    for (int i = 0; i < n; ++i)
    {
        const Float4 x { l[i], r[i], 0.0f, 0.0f };
        const Float4 y = processLanes (x, b0, b1, b2, a1, a2, s1, s2);
        l[i] = y[0];
        r[i] = y[1];
    }
    a.s1 = s1[0];
    a.s2 = s2[0];
    b.s1 = s1[1];
    b.s2 = s2[1];
}

/** runCascade on both channels. */
void runCascadePair (std::array<Biquad, DynEq::maxSections>& left, std::array<Biquad, DynEq::maxSections>& right,
                     int count, float* l, float* r, int n) noexcept
{
    for (int k = 0; k < count; ++k)
        runSectionPair (left[(size_t) k], right[(size_t) k], l, r, n);
}

/** Runs a chain of sections (left and right of each) on both channels, two sections at a time. */
void runChain (Biquad* const* left, Biquad* const* right, int count, float* l, float* r, int n) noexcept
{
    int k = 0;
    for (; k + 1 < count; k += 2)
        processSectionPairs (*left[k], *right[k], *left[k + 1], *right[k + 1], l, r, n);
    if (k < count)
        runSectionPair (*left[k], *right[k], l, r, n);
}

void clearStates (std::array<Biquad, DynEq::maxSections>& sections, int from, int to) noexcept
{
    for (int k = from; k < to; ++k)
        sections[(size_t) k].reset();
}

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

/** Four detection filters side by side (one per lane), for the dynamic bands that listen to both
    channels: each lane computes what Biquad::process computes, in the same order. */
struct DetectorLanes
{
    fast::Float4 b0, b1, b2, a1, a2, s1, s2;
};

/** Runs V lane groups over the numIntervals control intervals of a stretch (interval m ends at ends[m]),
    raising each lane's peak to the largest magnitude it put out (as std::max does: a NaN output leaves
    the peak as it was). The peak each interval ends with goes to intervalPeaks[4 m + v]; every interval
    but the last ends with an update of the dynamics and starts the next from zero, the last leaves its
    peak in peaks. */
template <std::size_t V>
void runDetectorLanes (DetectorLanes* lanes, const float* const* inputs, fast::Float4* peaks, const int* ends,
                       int numIntervals, fast::Float4* intervalPeaks) noexcept
{
    DetectorLanes d[V];
    fast::Float4 peak[V];
    for (std::size_t v = 0; v < V; ++v)
    {
        d[v] = lanes[v];
        peak[v] = peaks[v];
    }
    for (int m = 0, i = 0; m < numIntervals; ++m)
    {
        for (; i < ends[m]; ++i)
        {
            for (std::size_t v = 0; v < V; ++v)
            {
                const auto y = processLanes (fast::splat (inputs[v][i]), d[v].b0, d[v].b1, d[v].b2, d[v].a1, d[v].a2,
                                             d[v].s1, d[v].s2);
                peak[v] = fast::max (fast::abs (y), peak[v]);
            }
        }
        for (std::size_t v = 0; v < V; ++v)
        {
            intervalPeaks[4 * m + (int) v] = peak[v];
            if (m + 1 < numIntervals)
                peak[v] = fast::splat (0.0f);
        }
    }
    for (std::size_t v = 0; v < V; ++v)
    {
        lanes[v].s1 = d[v].s1;
        lanes[v].s2 = d[v].s2;
        peaks[v] = peak[v];
    }
}

/** runDetectorLanes with two lane groups to an eight-lane vector (for the AVX2 build): P vectors of eight
    run the numVectors groups of four, the high half of the last one idle when numVectors is odd. Each
    lane computes what it computes in runDetectorLanes. */
template <int P>
QM_INLINE_BOTH void runDetectorPairs (DetectorLanes* lanes, const float* const* inputs, fast::Float4* peaks,
                                      int numVectors, const int* ends, int numIntervals,
                                      fast::Float4* intervalPeaks) noexcept
{
    using fast::lanes::Float8;
    constexpr auto pairs = (std::size_t) P;
    Float8 b0[pairs], b1[pairs], b2[pairs], a1[pairs], a2[pairs], s1[pairs], s2[pairs], peak[pairs];
    const float* low[pairs];
    const float* high[pairs];
    for (std::size_t p = 0; p < pairs; ++p)
    {
        const auto& lo = lanes[2 * p];
        const bool idle = (int) (2 * p + 1) >= numVectors;
        const auto& hi = idle ? lo : lanes[2 * p + 1];
        b0[p] = __builtin_shufflevector (lo.b0, hi.b0, 0, 1, 2, 3, 4, 5, 6, 7);
        b1[p] = __builtin_shufflevector (lo.b1, hi.b1, 0, 1, 2, 3, 4, 5, 6, 7);
        b2[p] = __builtin_shufflevector (lo.b2, hi.b2, 0, 1, 2, 3, 4, 5, 6, 7);
        a1[p] = __builtin_shufflevector (lo.a1, hi.a1, 0, 1, 2, 3, 4, 5, 6, 7);
        a2[p] = __builtin_shufflevector (lo.a2, hi.a2, 0, 1, 2, 3, 4, 5, 6, 7);
        s1[p] = __builtin_shufflevector (lo.s1, hi.s1, 0, 1, 2, 3, 4, 5, 6, 7);
        s2[p] = __builtin_shufflevector (lo.s2, hi.s2, 0, 1, 2, 3, 4, 5, 6, 7);
        peak[p] =
            __builtin_shufflevector (peaks[2 * p], idle ? peaks[2 * p] : peaks[2 * p + 1], 0, 1, 2, 3, 4, 5, 6, 7);
        low[p] = inputs[2 * p];
        high[p] = idle ? inputs[2 * p] : inputs[2 * p + 1];
    }
    for (int m = 0, i = 0; m < numIntervals; ++m)
    {
        for (; i < ends[m]; ++i)
        {
            for (std::size_t p = 0; p < pairs; ++p)
            {
                const float xl = low[p][i], xh = high[p][i];
                const Float8 x { xl, xl, xl, xl, xh, xh, xh, xh };
                const Float8 y = processLanes (x, b0[p], b1[p], b2[p], a1[p], a2[p], s1[p], s2[p]);
                peak[p] = fast::lanes::max (fast::lanes::abs (y), peak[p]);
            }
        }
        for (std::size_t p = 0; p < pairs; ++p)
        {
            intervalPeaks[4 * m + 2 * (int) p] = __builtin_shufflevector (peak[p], peak[p], 0, 1, 2, 3);
            if ((int) (2 * p + 1) < numVectors)
                intervalPeaks[4 * m + 2 * (int) p + 1] = __builtin_shufflevector (peak[p], peak[p], 4, 5, 6, 7);
            if (m + 1 < numIntervals)
                peak[p] = Float8 {};
        }
    }
    for (std::size_t p = 0; p < pairs; ++p)
    {
        lanes[2 * p].s1 = __builtin_shufflevector (s1[p], s1[p], 0, 1, 2, 3);
        lanes[2 * p].s2 = __builtin_shufflevector (s2[p], s2[p], 0, 1, 2, 3);
        peaks[2 * p] = __builtin_shufflevector (peak[p], peak[p], 0, 1, 2, 3);
        if ((int) (2 * p + 1) < numVectors)
        {
            lanes[2 * p + 1].s1 = __builtin_shufflevector (s1[p], s1[p], 4, 5, 6, 7);
            lanes[2 * p + 1].s2 = __builtin_shufflevector (s2[p], s2[p], 4, 5, 6, 7);
            peaks[2 * p + 1] = __builtin_shufflevector (peak[p], peak[p], 4, 5, 6, 7);
        }
    }
}

QM_TARGET_AVX2 void runDetectorLanesAvx2 (DetectorLanes* lanes, const float* const* inputs, fast::Float4* peaks,
                                          int numVectors, const int* ends, int numIntervals,
                                          fast::Float4* intervalPeaks) noexcept
{
    if (numVectors > 2)
        runDetectorPairs<2> (lanes, inputs, peaks, numVectors, ends, numIntervals, intervalPeaks);
    else
        runDetectorPairs<1> (lanes, inputs, peaks, numVectors, ends, numIntervals, intervalPeaks);
}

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
} // namespace

DynEq::DynEq()
{
    for (auto& band : bands)
        band.key.active = -1.0f;
    std::fill (std::begin (dynamics.averageDb), std::end (dynamics.averageDb), -200.0f);
}

void DynEq::attach (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix)
{
    static const char* const suffixes[numSlots] = { "on",  "f",    "g",   "q",   "byp",  "t",    "dyn", "rng",
                                                    "thr", "athr", "att", "rel", "arel", "aatt", "st" };

    globalBypass = state.getRawParameterValue (idPrefix + "byp");
    for (int b = 0; b < numBands; ++b)
        for (int s = 0; s < numSlots; ++s)
            bindings[(size_t) b][(size_t) s] = state.getRawParameterValue (FreeEq::pid (b, suffixes[s], idPrefix));
    attached = true;
}

void DynEq::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    controlPhase = 0;
    fadeLength = std::max (1, (int) std::lround (switchFadeMs * 0.001 * sampleRate));
    fadesArmed = false;
    useAvx2 = fast::cpuHasAvx2();
    memoryRise = perUpdateFactor (sampleRate, 200.0);
    averageFloor = 1.0f - perUpdateFactor (sampleRate, 3000.0);

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[(size_t) b];
        band.key.active = -1.0f;
        band.attackFor = band.releaseFor = band.detectReleaseFor = std::numeric_limits<float>::quiet_NaN();
        band.detectFreqHz = -1.0f;
        band.sections = std::max (1, band.sections);
        dynamics.envelope[b] = dynamics.amount[b] = dynamics.memory[b] = 0.0f;
        dynamics.count[b] = 0;
        dynamics.averageDb[b] = -200.0f;
        band.windowPeak = 0.0f;
        band.running = false;
        band.fadeRemaining = 0;
        for (auto& channel : band.filter)
            clearStates (channel, 0, maxSections);
        for (auto& d : band.detect)
            d.reset();

        auto& out = published[(size_t) b];
        out.gainOffsetDb.exchange (0.0f);
        out.levelDb.exchange (-100.0f);
        out.thresholdDb.exchange (-30.0f);
    }
}

void DynEq::setAvx2 (bool shouldUseAvx2) noexcept
{
    useAvx2 = shouldUseAvx2 && fast::cpuHasAvx2();
}

DynEq::BandValues DynEq::readBand (int band, bool stereoBuffer) const noexcept
{
    const auto& bound = bindings[(size_t) band];
    auto read = [&] (Slot slot)
    {
        const auto* p = bound[(size_t) slot];
        return p != nullptr ? p->load (std::memory_order_relaxed) : fallback[slot];
    };

    BandValues v;
    v.type = (int) std::nearbyint (read (t));
    v.placement = stereoBuffer ? std::clamp ((int) std::nearbyint (read (st)), 0, 4) : (int) stereo;
    v.freqHz = read (f);
    v.gainDb = read (g);
    v.q = read (q);
    v.rangeDb = read (rng);
    v.thresholdDb = read (thr);
    v.dynamic = read (dyn) > 0.5f && !isPassType (v.type) && std::abs (v.rangeDb) > 0.05f;

    const bool eqOn = globalBypass == nullptr || globalBypass->load (std::memory_order_relaxed) < 0.5f;
    v.active = eqOn && read (on) > 0.5f && read (byp) < 0.5f
               && (v.dynamic || isPassType (v.type) || std::abs (v.gainDb) > 0.02f);

    v.autoThreshold = read (athr) > 0.5f;
    v.autoRelease = read (arel) > 0.5f;

    const float lowestHz = std::max (v.freqHz, 20.0f);
    const float attackMs = read (aatt) > 0.5f ? std::clamp (2000.0f / lowestHz, 1.0f, 20.0f) : read (att);
    v.attackMs = std::max (attackMs, 0.05f);
    v.releaseMs = v.autoRelease ? std::clamp (8000.0f / lowestHz, 40.0f, 400.0f) : read (rel);
    return v;
}

void DynEq::updateDesign (BandState& state, const BandValues& v) noexcept
{
    const DesignKey key { v.active ? 1.0f : 0.0f, v.freqHz, v.gainDb, v.q, (float) v.type, (float) v.placement };
    if (std::memcmp (&key, &state.key, sizeof (DesignKey)) == 0)
        return;

    // A band leaving the signal path starts from silence when it comes back; a running band keeps its
    // history so a gain or frequency move does not click. Entering, leaving, a new type or a new placement
    // change the sound at once, so those fade from the filter as it was.
    const bool same = v.active;
    const bool placementChanged = key.placement != state.key.placement;
    const bool typeChanged = key.type != state.key.type;
    if (fadesArmed && (state.running != v.active || (v.active && (typeChanged || placementChanged))))
        startFade (state);
    state.key = key;
    const int old = state.sections;

    state.shape = FreeEq::shapeOf (v.type, sampleRate, v.freqHz);
    const double factor = FreeEq::gainFactor (v.type, v.gainDb);
    int n = 1;
    for (auto& channel : state.filter)
    {
        n = FreeEq::designFromShape (channel.data(), state.shape, v.q, v.gainDb, factor);
        if (!same || placementChanged)
            clearStates (channel, 0, maxSections);
        else if (old < n)
            clearStates (channel, old, n);
    }
    state.sections = n;
    dynamics.designedGainDb[&state - bands.data()] = v.gainDb;

    if (placementChanged)
        for (auto& d : state.detect)
            d.reset();
}

void DynEq::startFade (BandState& state) noexcept
{
    // a switch during a fade restarts it from the band's latest filter, which is what was mostly heard
    state.fadeSections = state.running ? state.sections : 0;
    state.fadePlacement = (int) state.key.placement;
    if (state.running)
        state.fadeFrom = state.filter;
    state.fadeRemaining = fadeLength;
}

void DynEq::updateDetection (BandState& state, const BandValues& v) noexcept
{
    if (v.freqHz == state.detectFreqHz && v.q == state.detectQ && v.type == state.detectType)
        return;

    state.detectFreqHz = v.freqHz;
    state.detectQ = v.q;
    state.detectType = v.type;

    const double fd = v.freqHz < 20.0f ? 20.0 : std::min ((double) v.freqHz, 0.45 * sampleRate);
    auto& d = state.detect[0];
    if (v.type == FreeEq::highShelf || v.type == FreeEq::air)
        d.designHighPass (sampleRate, fd, 1.4142);
    else if (v.type == FreeEq::lowShelf)
        d.designLowPass (sampleRate, fd, 1.4142);
    else
        d.designBandPass (sampleRate, fd, 2.0 * std::clamp ((double) v.q, 0.7, 30.0));
    state.detect[1].copyCoefficients (d);
}

float DynEq::detectPeak (BandState& state, int placement, const float* x0, const float* x1, int n) noexcept
{
    float peak = 0.0f;
    auto& d0 = state.detect[0];

    switch (placement)
    {
    case mid:
        for (int i = 0; i < n; ++i)
            peak = std::max (peak, std::abs (d0.process ((x0[i] + x1[i]) * 0.5f)));
        break;
    case side:
        for (int i = 0; i < n; ++i)
            peak = std::max (peak, std::abs (d0.process ((x0[i] - x1[i]) * 0.5f)));
        break;
    case left:
        for (int i = 0; i < n; ++i)
            peak = std::max (peak, std::abs (d0.process (x0[i])));
        break;
    case right:
        for (int i = 0; i < n; ++i)
            peak = std::max (peak, std::abs (d0.process (x1[i])));
        break;
    default:
        for (int i = 0; i < n; ++i)
            peak = std::max (peak, std::abs (d0.process (x0[i])));
        if (x1 != nullptr)
        {
            auto& d1 = state.detect[1];
            for (int i = 0; i < n; ++i)
                peak = std::max (peak, std::abs (d1.process (x1[i])));
        }
        break;
    }
    return peak;
}

void DynEq::updateDynamics (int b, const BandValues& v, float peak, bool publish) noexcept
{
    dynamics.envelope[b] = std::max (dynamics.envelope[b] * dynamics.detectRelease[b], peak);
    const bool audible = dynamics.envelope[b] > 1.0e-6f;
    const float levelDb =
        !audible ? -120.0f
                 : (exactMath ? 20.0f * std::log10 (dynamics.envelope[b]) : fast::amplitudeToDb (dynamics.envelope[b]));

    if (audible && levelDb > -70.0f)
    {
        dynamics.count[b] = std::min (dynamics.count[b] + 1, maxAverageCount);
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
    const Int4 maxCount = Int4 { maxAverageCount, maxAverageCount, maxAverageCount, maxAverageCount };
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

void DynEq::filterSubBlock (std::array<Cascade, 2>& filter, int count, int placement, float* l, float* r,
                            int n) noexcept
{
    auto& f0 = filter[0];
    auto& f1 = filter[1];

    switch (placement)
    {
    case mid:
    case side:
        for (int i = 0; i < n; ++i)
        {
            float m = (l[i] + r[i]) * 0.5f;
            float d = (l[i] - r[i]) * 0.5f;
            if (placement == mid)
                m = processCascade (f0.data(), count, m);
            else
                d = processCascade (f1.data(), count, d);
            l[i] = m + d;
            r[i] = m - d;
        }
        break;
    case left:
        runCascade (f0, count, l, n);
        break;
    case right:
        runCascade (f1, count, r, n);
        break;
    default:
        if (r != nullptr)
            runCascadePair (f0, f1, count, l, r, n);
        else
            runCascade (f0, count, l, n);
        break;
    }
}

void DynEq::filterBand (BandState& state, const BandValues& v, float* l, float* r, int n) noexcept
{
    if (state.fadeRemaining == 0)
    {
        if (v.active)
            filterSubBlock (state.filter, state.sections, v.placement, l, r, n);
        return;
    }

    std::array<float, controlInterval> oldL {}, oldR {};
    std::copy (l, l + n, oldL.begin());
    if (r != nullptr)
        std::copy (r, r + n, oldR.begin());
    if (state.fadeSections > 0)
        filterSubBlock (state.fadeFrom, state.fadeSections, state.fadePlacement, oldL.data(),
                        r != nullptr ? oldR.data() : nullptr, n);
    if (v.active)
        filterSubBlock (state.filter, state.sections, v.placement, l, r, n);

    const float step = 1.0f / (float) fadeLength;
    for (int i = 0; i < n && state.fadeRemaining > 0; ++i)
    {
        const float w = 1.0f - (float) (--state.fadeRemaining) * step;
        l[i] = oldL[(size_t) i] + w * (l[i] - oldL[(size_t) i]);
        if (r != nullptr)
            r[i] = oldR[(size_t) i] + w * (r[i] - oldR[(size_t) i]);
    }
}

template <typename Detect, typename EndInterval>
void DynEq::processInWaves (float* l, float* r, int numSamples, const int* activeBands, int numActive, Detect& detect,
                            EndInterval& endInterval) noexcept
{
    // the chain of every active band's sections in band order; a dynamic band moves its first section only
    std::array<Biquad*, numBands * maxSections> chainL, chainR;
    std::array<bool, numBands * maxSections> moving {};
    int chained = 0;
    for (int k = 0; k < numActive; ++k)
    {
        auto& s = bands[(size_t) activeBands[k]];
        const auto& v = values[(size_t) activeBands[k]];
        for (int section = 0; section < s.sections; ++section, ++chained)
        {
            chainL[(size_t) chained] = &s.filter[0][(size_t) section];
            chainR[(size_t) chained] = &s.filter[1][(size_t) section];
            moving[(size_t) chained] = section == 0 && v.dynamic;
        }
    }

    // the chain in stretches of up to eight sections, one wavefront each, run one after the other
    const int numWaves = (chained + waveSections - 1) / waveSections;
    std::array<Wave, maxWaves> waves;
    std::array<int, numBands> movingVectors {};
    int numMoving = 0;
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

    // the current coefficients of a wavefront vector, lane by lane; a missing second section passes the
    // signal unchanged (whole vectors are stored, so that reading them back does not wait on the lanes)
    const Biquad rest;
    auto gather = [&] (int vector, WaveCoefs& out)
    {
        const auto& wave = waves[(size_t) (vector / 4)];
        const int k = 2 * (vector % 4);
        const Biquad& l0 = *wave.left[k];
        const Biquad& r0 = *wave.right[k];
        const Biquad& l1 = k + 1 < wave.sections ? *wave.left[k + 1] : rest;
        const Biquad& r1 = k + 1 < wave.sections ? *wave.right[k + 1] : rest;
        fast::store (out.b0, fast::Float4 { l0.b0, r0.b0, l1.b0, r1.b0 });
        fast::store (out.b1, fast::Float4 { l0.b1, r0.b1, l1.b1, r1.b1 });
        fast::store (out.b2, fast::Float4 { l0.b2, r0.b2, l1.b2, r1.b2 });
        fast::store (out.a1, fast::Float4 { l0.a1, r0.a1, l1.a1, r1.a1 });
        fast::store (out.a2, fast::Float4 { l0.a2, r0.a2, l1.a2, r1.a2 });
    };
    // the first section's lanes of one set, the second's of another
    auto mix = [] (const float* first, const float* second, float* out)
    { fast::store (out, __builtin_shufflevector (fast::load (first), fast::load (second), 0, 1, 6, 7)); };

    std::array<int, stretchIntervals> starts {}, ends {};
    std::array<bool, stretchIntervals> updates {};
    for (int start = 0; start < numSamples;)
    {
        for (int w = 0; w < numWaves; ++w)
        {
            auto& wave = waves[(size_t) w];
            for (int v = 0; v < (wave.sections + 1) / 2; ++v)
            {
                gather (w * 4 + v, waveBase[(size_t) (w * 4 + v)]);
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

        // the stretch's intervals; all but the last of the block end with an update
        int pos = start, numIntervals = 0;
        while (pos < numSamples && numIntervals < stretchIntervals)
        {
            const int m = numIntervals++;
            starts[(size_t) m] = pos - start;
            const int n = std::min (controlInterval - controlPhase, numSamples - pos);
            updates[(size_t) m] = controlPhase + n == controlInterval;
            controlPhase = updates[(size_t) m] ? 0 : controlPhase + n;
            pos += n;
            ends[(size_t) m] = pos - start;
        }

        // the detection of the whole stretch in one run (it hears the input alone), then the dynamics of its
        // intervals, keeping the coefficients each interval starts with
        detect (l + start, r + start, ends.data(), numIntervals);
        for (int m = 0; m < numIntervals; ++m)
        {
            if (m > 0)
                for (int slot = 0; slot < numMoving; ++slot)
                {
                    auto& now = waveFull[(size_t) slot][(size_t) m];
                    const auto& before = waveFull[(size_t) slot][(size_t) m - 1];
                    auto& mixed = waveMixed[(size_t) slot][(size_t) m];
                    gather (movingVectors[(size_t) slot], now);
                    mix (now.b0, before.b0, mixed.b0);
                    mix (now.b1, before.b1, mixed.b1);
                    mix (now.b2, before.b2, mixed.b2);
                    mix (now.a1, before.a1, mixed.a1);
                    mix (now.a2, before.a2, mixed.a2);
                }
            endInterval (m, updates[(size_t) m]);
        }

        for (int w = 0; w < numWaves; ++w)
        {
            auto& wave = waves[(size_t) w];
            if (useAvx2)
                runWaveAvx2 (wave, l + start, r + start, pos - start, starts.data(), numIntervals);
            else
                runWave<WaveCoefs> (wave, l + start, r + start, pos - start, starts.data(), numIntervals);
            for (int k = 0; k < wave.sections; ++k)
            {
                wave.left[k]->s1 = wave.s1[k / 2][(k % 2) * 2];
                wave.right[k]->s1 = wave.s1[k / 2][(k % 2) * 2 + 1];
                wave.left[k]->s2 = wave.s2[k / 2][(k % 2) * 2];
                wave.right[k]->s2 = wave.s2[k / 2][(k % 2) * 2 + 1];
            }
        }
        start = pos;
    }
}

QM_TARGET_AVX2 void DynEq::runWaveAvx2 (Wave& wave, float* l, float* r, int n, const int* starts,
                                        int numIntervals) noexcept
{
    runWave<WaveCoefs> (wave, l, r, n, starts, numIntervals);
}

void DynEq::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (!attached)
        return;

    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();
    if (numChannels == 0)
        return;
    const bool stereoBuffer = numChannels == 2;

    std::array<int, numBands> activeBands {};
    std::array<int, numBands> dynamicBands {};
    int numActive = 0, numDynamic = 0;

    for (int b = 0; b < numBands; ++b)
    {
        auto& s = bands[(size_t) b];
        const auto& v = values[(size_t) b] = readBand (b, stereoBuffer);

        if (v.attackMs != s.attackFor)
        {
            s.attackFor = v.attackMs;
            dynamics.attack[b] = perUpdateFactor (sampleRate, v.attackMs);
        }
        if (v.releaseMs != s.releaseFor)
        {
            s.releaseFor = v.releaseMs;
            dynamics.release[b] = perUpdateFactor (sampleRate, v.releaseMs);
            // the memory falls over four release times
            dynamics.memoryFall[b] = 1.0f - std::pow (dynamics.release[b], 0.25f);
        }

        updateDesign (s, v);
        s.running = v.active;

        if (v.dynamic && v.active)
        {
            updateDetection (s, v);
            if (v.freqHz != s.detectReleaseFor)
            {
                s.detectReleaseFor = v.freqHz;
                dynamics.detectRelease[b] =
                    perUpdateFactor (sampleRate, std::clamp (1500.0 / std::max ((double) v.freqHz, 20.0), 2.0, 60.0));
            }
            dynamicBands[(size_t) numDynamic++] = b;
        }
        else
        {
            if (dynamics.amount[b] != 0.0f || dynamics.memory[b] != 0.0f)
            {
                // back to the plain gain: the next block sees a changed key and redesigns, keeping the states
                dynamics.amount[b] = dynamics.memory[b] = 0.0f;
                s.key.active = -1.0f;
            }
            s.windowPeak = 0.0f;
            published[(size_t) b].gainOffsetDb.exchange (0.0f);
        }

        dynamics.gainDb[b] = v.gainDb;
        dynamics.rangeDb[b] = v.rangeDb;
        dynamics.thresholdDb[b] = v.thresholdDb;
        dynamics.autoThreshold[b] = v.autoThreshold ? -1 : 0;
        dynamics.autoRelease[b] = v.autoRelease ? -1 : 0;
        dynamics.updating[b] = v.dynamic && v.active ? -1 : 0;

        // a band fading out of the signal path still runs until its fade ends
        if (v.active || s.fadeRemaining > 0)
            activeBands[(size_t) numActive++] = b;
    }
    fadesArmed = true;

    if (numActive == 0)
    {
        controlPhase = (controlPhase + numSamples) % controlInterval;
        return;
    }

    float* l = buffer.getWritePointer (0);
    float* r = stereoBuffer ? buffer.getWritePointer (1) : nullptr;

    // The dynamic bands that listen to each channel run their detection filters four bands to a vector
    // (lane j % 4 of group j / 4, one vector per group and channel); the states and the peak of the open
    // control interval go into the lanes for the block and back at its end. Other placements run one by one.
    std::array<int, numBands> laneBands {}, singleBands {};
    int numLaneBands = 0, numSingle = 0;
    for (int k = 0; k < numDynamic; ++k)
    {
        const int b = dynamicBands[(size_t) k];
        if (values[(size_t) b].placement == stereo)
            laneBands[(size_t) numLaneBands++] = b;
        else
            singleBands[(size_t) numSingle++] = b;
    }
    const int numVectors = (numLaneBands + 3) / 4 * numChannels;
    DetectorLanes lanes[4] {};
    fast::Float4 lanePeaks[4] {};
    for (int j = 0; j < numLaneBands; ++j)
    {
        const auto& s = bands[(size_t) laneBands[(size_t) j]];
        const int lane = j % 4;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& v = lanes[j / 4 * numChannels + ch];
            const auto& d = s.detect[(size_t) ch];
            v.b0[lane] = d.b0;
            v.b1[lane] = d.b1;
            v.b2[lane] = d.b2;
            v.a1[lane] = d.a1;
            v.a2[lane] = d.a2;
            v.s1[lane] = d.s1;
            v.s2[lane] = d.s2;
        }
        lanePeaks[j / 4 * numChannels][lane] = s.windowPeak;
    }
    auto lanePeak = [&] (int j)
    {
        const int first = j / 4 * numChannels;
        float peak = lanePeaks[first][j % 4];
        if (numChannels == 2)
            peak = std::max (peak, lanePeaks[first + 1][j % 4]);
        return peak;
    };

    // The detection filters of consecutive control intervals (interval m ends at ends[m]), on the
    // equaliser's input before any band of it is applied. The peaks each interval ends with are kept for
    // endInterval; every interval but the last ends with an update, so the next starts from zero.
    fast::Float4 intervalLanePeaks[stretchIntervals * 4];
    float intervalSinglePeaks[stretchIntervals][numBands];
    auto detect = [&] (const float* ls, const float* rs, const int* ends, int numIntervals)
    {
        const float* inputs[4];
        for (int v = 0; v < numVectors; ++v)
            inputs[v] = v % numChannels == 0 ? ls : rs;
        if (useAvx2 && numVectors > 0)
            runDetectorLanesAvx2 (lanes, inputs, lanePeaks, numVectors, ends, numIntervals, intervalLanePeaks);
        else
            switch (numVectors)
            {
            case 1:
                runDetectorLanes<1> (lanes, inputs, lanePeaks, ends, numIntervals, intervalLanePeaks);
                break;
            case 2:
                runDetectorLanes<2> (lanes, inputs, lanePeaks, ends, numIntervals, intervalLanePeaks);
                break;
            case 4:
                runDetectorLanes<4> (lanes, inputs, lanePeaks, ends, numIntervals, intervalLanePeaks);
                break;
            default:
                break;
            }
        for (int k = 0; k < numSingle; ++k)
        {
            auto& s = bands[(size_t) singleBands[(size_t) k]];
            const int placement = values[(size_t) singleBands[(size_t) k]].placement;
            float peak = s.windowPeak;
            for (int m = 0, begin = 0; m < numIntervals; begin = ends[m++])
            {
                if (m > 0)
                    peak = 0.0f;
                peak = std::max (
                    peak, detectPeak (s, placement, ls + begin, rs != nullptr ? rs + begin : nullptr, ends[m] - begin));
                intervalSinglePeaks[m][k] = peak;
            }
        }
    };

    // The end of a control interval: the dynamics of every dynamic band, the first of the block published.
    bool firstUpdate = true;
    auto updateAll = [&]
    {
        for (int j = 0; j < numLaneBands; ++j)
            bands[(size_t) laneBands[(size_t) j]].windowPeak = lanePeak (j);
        for (auto& peak : lanePeaks)
            peak = fast::splat (0.0f);
        if (plainPath)
            for (int k = 0; k < numDynamic; ++k)
            {
                const int b = dynamicBands[(size_t) k];
                updateDynamics (b, values[(size_t) b], bands[(size_t) b].windowPeak, firstUpdate);
                bands[(size_t) b].windowPeak = 0.0f;
            }
        else
        {
            bool groups[2] = { false, false };
            for (int k = 0; k < numDynamic; ++k)
            {
                const int b = dynamicBands[(size_t) k];
                dynamics.peak[b] = bands[(size_t) b].windowPeak;
                bands[(size_t) b].windowPeak = 0.0f;
                groups[b / 4] = true;
            }
            for (int group = 0; group < 2; ++group)
                if (groups[group])
                    updateDynamicsLanes (group, firstUpdate);
        }
        firstUpdate = false;
    };

    // The end of the detected interval m: its peaks in place, and the dynamics updated where it completes one.
    auto endInterval = [&] (int m, bool update)
    {
        for (int v = 0; v < numVectors; ++v)
            lanePeaks[v] = intervalLanePeaks[4 * m + v];
        for (int k = 0; k < numSingle; ++k)
            bands[(size_t) singleBands[(size_t) k]].windowPeak = intervalSinglePeaks[m][k];
        if (update)
            updateAll();
    };

    // Sub-blocks end where a control interval ends, wherever the block boundaries fall. The samples of an
    // interval are filtered with the gain from the end of the one before, and the interval's peak sets the
    // gain for the next: the dynamics then follow the audio alone, and any split of the blocks gives the
    // same output. Since the gains come from the input alone, the intervals of a whole stretch can be
    // detected first and then filtered in one wavefront, where every band of a stereo buffer runs on both
    // channels and none is fading.
    bool inWaves = !plainPath && r != nullptr;
    for (int k = 0; k < numActive && inWaves; ++k)
    {
        const auto& s = bands[(size_t) activeBands[(size_t) k]];
        inWaves = s.fadeRemaining == 0 && values[(size_t) activeBands[(size_t) k]].placement == stereo;
    }

    if (inWaves)
        processInWaves (l, r, numSamples, activeBands.data(), numActive, detect, endInterval);
    else
        for (int start = 0; start < numSamples;)
        {
            const int n = std::min (controlInterval - controlPhase, numSamples - start);
            const bool update = controlPhase + n == controlInterval;
            float* ls = l + start;
            float* rs = r != nullptr ? r + start : nullptr;

            detect (ls, rs, &n, 1);

            // The sections of consecutive stereo bands that are not fading run as one chain, two at a time.
            std::array<Biquad*, numBands * maxSections> chainL, chainR;
            int chained = 0;
            for (int k = 0; k < numActive; ++k)
            {
                const int b = activeBands[(size_t) k];
                auto& s = bands[(size_t) b];
                const auto& v = values[(size_t) b];
                if (rs != nullptr && s.fadeRemaining == 0 && v.placement == stereo)
                {
                    if (v.active)
                        for (int section = 0; section < s.sections; ++section, ++chained)
                        {
                            chainL[(size_t) chained] = &s.filter[0][(size_t) section];
                            chainR[(size_t) chained] = &s.filter[1][(size_t) section];
                        }
                    continue;
                }
                runChain (chainL.data(), chainR.data(), chained, ls, rs, n);
                chained = 0;
                filterBand (s, v, ls, rs, n);
            }
            runChain (chainL.data(), chainR.data(), chained, ls, rs, n);

            endInterval (0, update);

            controlPhase = update ? 0 : controlPhase + n;
            start += n;
        }

    for (int j = 0; j < numLaneBands; ++j)
    {
        auto& s = bands[(size_t) laneBands[(size_t) j]];
        const int lane = j % 4;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto& v = lanes[j / 4 * numChannels + ch];
            s.detect[(size_t) ch].s1 = v.s1[lane];
            s.detect[(size_t) ch].s2 = v.s2[lane];
        }
        s.windowPeak = lanePeak (j);
    }
}

} // namespace qm
