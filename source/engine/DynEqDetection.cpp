// The equaliser's level detection: the detection filters of the dynamic bands, four stereo bands to a
// vector (eight in the AVX2 build) and the others one by one.
#include "DynEq.h"

#include <dsp/FastMath.h>
#include <params/FreeEqIds.h>

// Functions of eight-lane vectors are only ever inlined, into the AVX2 build, so the note about how
// such vectors would be passed between functions without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cmath>

namespace qm
{

namespace
{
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
} // namespace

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

void DynEq::loadDetectorLanes (BlockPass& pass) noexcept
{
    // The dynamic bands that listen to each channel run their detection filters four bands to a vector
    // (lane j % 4 of group j / 4, one vector per group and channel); the states and the peak of the open
    // control interval go into the lanes for the block and back at its end. Other placements run one by one.
    const int numChannels = pass.numChannels;
    for (int k = 0; k < pass.numDynamic; ++k)
    {
        const int b = pass.dynamicBands[(size_t) k];
        if (values[(size_t) b].placement == stereo)
            pass.laneBands[(size_t) pass.numLaneBands++] = b;
        else
            pass.singleBands[(size_t) pass.numSingle++] = b;
    }
    pass.numVectors = (pass.numLaneBands + 3) / 4 * numChannels;
    for (int j = 0; j < pass.numLaneBands; ++j)
    {
        const auto& s = bands[(size_t) pass.laneBands[(size_t) j]];
        const int lane = j % 4;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& v = pass.lanes[j / 4 * numChannels + ch];
            const auto& d = s.detect[(size_t) ch];
            v.b0[lane] = d.b0;
            v.b1[lane] = d.b1;
            v.b2[lane] = d.b2;
            v.a1[lane] = d.a1;
            v.a2[lane] = d.a2;
            v.s1[lane] = d.s1;
            v.s2[lane] = d.s2;
        }
        pass.lanePeaks[j / 4 * numChannels][lane] = s.windowPeak;
    }
}

void DynEq::storeDetectorLanes (BlockPass& pass) noexcept
{
    for (int j = 0; j < pass.numLaneBands; ++j)
    {
        auto& s = bands[(size_t) pass.laneBands[(size_t) j]];
        const int lane = j % 4;
        for (int ch = 0; ch < pass.numChannels; ++ch)
        {
            const auto& v = pass.lanes[j / 4 * pass.numChannels + ch];
            s.detect[(size_t) ch].s1 = v.s1[lane];
            s.detect[(size_t) ch].s2 = v.s2[lane];
        }
        s.windowPeak = pass.lanePeak (j);
    }
}

void DynEq::detectIntervals (BlockPass& pass, const float* ls, const float* rs, const int* ends,
                             int numIntervals) noexcept
{
    // Every interval but the last ends with an update, so the next starts from zero.
    const int numVectors = pass.numVectors;
    const float* inputs[4];
    for (int v = 0; v < numVectors; ++v)
        inputs[v] = v % pass.numChannels == 0 ? ls : rs;
    if (useAvx2 && numVectors > 0)
        runDetectorLanesAvx2 (pass.lanes, inputs, pass.lanePeaks, numVectors, ends, numIntervals,
                              pass.intervalLanePeaks);
    else
        switch (numVectors)
        {
        case 1:
            runDetectorLanes<1> (pass.lanes, inputs, pass.lanePeaks, ends, numIntervals, pass.intervalLanePeaks);
            break;
        case 2:
            runDetectorLanes<2> (pass.lanes, inputs, pass.lanePeaks, ends, numIntervals, pass.intervalLanePeaks);
            break;
        case 4:
            runDetectorLanes<4> (pass.lanes, inputs, pass.lanePeaks, ends, numIntervals, pass.intervalLanePeaks);
            break;
        default:
            break;
        }
    for (int k = 0; k < pass.numSingle; ++k)
    {
        auto& s = bands[(size_t) pass.singleBands[(size_t) k]];
        const int placement = values[(size_t) pass.singleBands[(size_t) k]].placement;
        float peak = s.windowPeak;
        for (int m = 0, begin = 0; m < numIntervals; begin = ends[m++])
        {
            if (m > 0)
                peak = 0.0f;
            peak = std::max (
                peak, detectPeak (s, placement, ls + begin, rs != nullptr ? rs + begin : nullptr, ends[m] - begin));
            pass.intervalSinglePeaks[m][k] = peak;
        }
    }
}

} // namespace qm
