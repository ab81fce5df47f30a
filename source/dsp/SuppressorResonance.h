#pragma once

// The resonance focus's steps of the frame work: how far each band bin stands above its neighbourhood, the
// memory that learns it, and the targets it gives. Defined here, inlined into both builds of the frame work
// (SSE2 and AVX2), so that each compiles them for its own instruction set; included by SuppressorFrame.cpp
// only.

#include "FastMath.h"
#include "Suppressor.h"
#include "SuppressorShared.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qm
{

using namespace suppressor;

QM_INLINE_BOTH void Suppressor::wideExcess (int levelFirst, int last, int first, int end, float floorDb,
                                            bool keepLarger) noexcept
{
    // Each bin of [first, end) against the mean level of the third of an octave around it less its own peak
    // span; running sums of the levels (at least floorDb) make every bin's mean cost two differences.
    const float* __restrict U = untilted.data();
    float* __restrict E = excess.data();
    double* __restrict sums = levelSums.data();
    // only the bins the means read: the widest span is that of the last bin
    const int h = block.halfWidth;
    const int reach = std::max (2 * h + 1, (int) ((float) (end - 1) * wideHalfRatio + 0.5f));
    levelFirst = std::max (levelFirst, first - reach);
    last = std::min (last, end - 1 + reach);
    sums[0] = 0.0;
    for (int k = levelFirst; k <= last; ++k)
        sums[k - levelFirst + 1] = sums[k - levelFirst] + (double) std::max (floorDb, U[k]);
    const auto sumOf = [&] (int from, int to) noexcept // bins [from, to], clamped
    {
        from = std::max (from, levelFirst);
        to = std::min (to, last);
        return std::pair<double, int> { sums[to - levelFirst + 1] - sums[from - levelFirst], to - from + 1 };
    };
    // the sum and the count of the levels around bin k without its own span
    const auto around = [&] (int k) noexcept
    {
        const int half = std::max (2 * h + 1, (int) ((float) k * wideHalfRatio + 0.5f));
        const auto [all, allCount] = sumOf (k - half, k + half);
        const auto [own, ownCount] = sumOf (k - h, k + h);
        return std::pair<double, int> { all - own, allCount - ownCount };
    };
    const auto store = [&] (int k, float wide) noexcept { E[k] = keepLarger ? std::max (E[k], wide) : wide; };
    int k = first;
    // four bins share one division
    for (; k + 4 <= end; k += 4)
    {
        // the four bins take the first one's span (it grows by a bin every eight bins or more); away from
        // the ends the sums they read lie side by side
        const int half = std::max (2 * h + 1, (int) ((float) k * wideHalfRatio + 0.5f));
        if (k - half >= levelFirst && k + 3 + half <= last)
        {
            const double* lowAll = sums + (k - half - levelFirst);
            const double* highAll = sums + (k + half + 1 - levelFirst);
            const double* lowOwn = sums + (k - h - levelFirst);
            const double* highOwn = sums + (k + h + 1 - levelFirst);
            Double4 around4;
            for (int lane = 0; lane < 4; ++lane)
                around4[lane] = (highAll[lane] - lowAll[lane]) - (highOwn[lane] - lowOwn[lane]);
            const fast::Float4 means =
                __builtin_convertvector(around4 * (1.0 / (double) (2 * (half - h))), fast::Float4);
            const fast::Float4 wide = fast::load (U + k) - means;
            fast::store (E + k, keepLarger ? fast::max (fast::load (E + k), wide) : wide);
            continue;
        }
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto [sum, count] = around (k + lane);
            store (k + lane, count > 0 ? U[k + lane] - (float) (sum / count) : 0.0f);
        }
    }
    for (; k < end; ++k)
    {
        const auto [sum, count] = around (k);
        store (k, count > 0 ? U[k] - (float) (sum / count) : 0.0f);
    }
}

QM_INLINE_BOTH void Suppressor::harmonicExcess (int levelFirst, int last, float spacing) noexcept
{
    // Each band bin against its harmonic neighbours, the levels one, two and three neighbour steps either
    // side; spacing is the tracked pitch in bins.
    const float* __restrict U = untilted.data();
    float* __restrict E = excess.data();
    const auto at = [&] (int k) noexcept { return U[std::clamp (k, levelFirst, last)]; };
    const Bins band = weightBins;
    const float stepsPerBin = neighbourStepRatio / spacing;
    const float depth = neighbourDepthDb;
    const auto harmonicsAt = [stepsPerBin] (int k) noexcept
    {
        // all values are positive: adding a half and truncating rounds to nearest
        return std::max (1.0f, (float) (int) ((float) k * stepsPerBin + 0.5f));
    };
    const auto neighbours = [&] (auto levelAt, bool clamped) noexcept
    {
        for (int k = band.first; k < band.end; k += 4)
        {
            // four bins with the same step (most of them) as the lanes of one vector
            const float harmonics = harmonicsAt (k);
            const float step = harmonics * spacing;
            const int near = (int) (step + 0.5f), mid = (int) (2.0f * step + 0.5f), far = (int) (3.0f * step + 0.5f);
            if (harmonics == harmonicsAt (k + 3))
            {
                using fast::Float4;
                const auto lanesAt = [&] (int from) noexcept
                {
                    return clamped
                               ? Float4 { levelAt (from), levelAt (from + 1), levelAt (from + 2), levelAt (from + 3) }
                               : fast::load (U + from);
                };
                const Float4 own = fast::load (U + k), deepest = own - depth;
                const Float4 a = fast::max (deepest, lanesAt (k - far)), b = fast::max (deepest, lanesAt (k - mid));
                const Float4 c = fast::max (deepest, lanesAt (k - near)), d = fast::max (deepest, lanesAt (k + near));
                const Float4 e = fast::max (deepest, lanesAt (k + mid)), f = fast::max (deepest, lanesAt (k + far));
                const Float4 highest = fast::max (fast::max (fast::max (a, b), fast::max (c, d)), fast::max (e, f));
                const Float4 lowest = fast::min (fast::min (fast::min (a, b), fast::min (c, d)), fast::min (e, f));
                fast::store (E + k, own - 0.25f * (((a + b) + (c + d)) + (e + f) - highest - lowest));
                continue;
            }
            for (int j = k; j < k + 4; ++j)
            {
                const float stepJ = harmonicsAt (j) * spacing;
                const int nearJ = (int) (stepJ + 0.5f), midJ = (int) (2.0f * stepJ + 0.5f),
                          farJ = (int) (3.0f * stepJ + 0.5f);
                // the mean of the middle four of the six neighbours: one of them may be a resonance too
                const float deepest = U[j] - depth;
                const float a = std::max (deepest, levelAt (j - farJ)), b = std::max (deepest, levelAt (j - midJ));
                const float c = std::max (deepest, levelAt (j - nearJ)), d = std::max (deepest, levelAt (j + nearJ));
                const float e = std::max (deepest, levelAt (j + midJ)), f = std::max (deepest, levelAt (j + farJ));
                const float highest = std::max (std::max (std::max (a, b), std::max (c, d)), std::max (e, f));
                const float lowest = std::min (std::min (std::min (a, b), std::min (c, d)), std::min (e, f));
                E[j] = U[j] - 0.25f * (((a + b) + (c + d)) + (e + f) - highest - lowest);
            }
        }
    };
    // the farthest neighbour of the band's last bin; only a band near either end of the spectrum needs
    // its neighbours clamped to the bins that have levels
    const float topHarmonics = harmonicsAt (band.end - 1);
    const int farthest = (int) ((float) neighbourSteps * topHarmonics * spacing + 0.5f);
    if (band.first - farthest >= levelFirst && band.end - 1 + farthest <= last)
        neighbours ([U] (int k) noexcept { return U[k]; }, false);
    else
        neighbours (at, true);
}

QM_INLINE_BOTH void Suppressor::learnExcess (float judgedFloor) noexcept
{
    // the excess smoothed in time, and each bin's memory of it
    const float* __restrict L = level.data();
    const float* __restrict E = excess.data();
    float* __restrict steady = excessSmoothed.data();
    float* __restrict memory = excessMemory.data() + pad;
    const Bins band = weightBins;
    using fast::Float4;
    const float smoothing = excessSmoothingCoeff, remembering = memoryCoeff;
    float* __restrict seen = memoryWeight.data();
    // Only notes start the memory fast. Without a tracked pitch (noise, chords) every bin's excess jumps
    // from frame to frame and a young mean would follow it; the memory then creeps up over its time.
    const float fastStart = pitchTracked ? 1.0f : 0.0f;
    for (int k = band.first; k < band.end; k += 4)
    {
        // only judged bins learn; the others keep their history
        const auto judged = fast::load (L + k) > judgedFloor;
        const Float4 raw = fast::load (E + k), oldSteady = fast::load (steady + k), oldMemory = fast::load (memory + k);
        // a bin judged for the first time starts from its excess, not from 0 (a ramp that the memory's
        // plain mean would carry for seconds)
        const Float4 seenBefore = fast::load (seen + k);
        const Float4 start = fast::select (seenBefore > 0.0f, oldSteady, raw);
        const Float4 newSteady = fast::select (judged, start + (raw - start) * smoothing, oldSteady);
        // the mean of the frames judged so far (1 / count) until that is slower than the running mean
        // (frames without a tracked pitch, such as a note's first ones, move the memory at its slow rate
        // and do not count)
        const Float4 count = fast::select (judged, seenBefore + fastStart, seenBefore);
        fast::store (seen + k, fast::min (count, fast::splat (memoryFrames)));
        const Float4 rate =
            fast::max (fast::splat (remembering), fastStart * (1.0f / fast::max (count, fast::splat (1.0f))));
        const Float4 newMemory = fast::select (judged, oldMemory + (newSteady - oldMemory) * rate, oldMemory);
        fast::store (steady + k, newSteady);
        fast::store (memory + k, newMemory);
    }
}

QM_INLINE_BOTH float Suppressor::lobePeaks (float judgedFloor) noexcept
{
    // the largest learned excess within lobeRatio of each bin's frequency (at least its peak span): the
    // resonance a bin lies in; the memory is 0 outside the band and its padding. Returns the largest over
    // the judged bins of the band's flat part.
    using fast::Float4;
    const float* __restrict L = level.data();
    const float* __restrict W = weight.data();
    const float* __restrict memory = excessMemory.data() + pad;
    float* __restrict peak = lobePeak.data();
    const Bins band = weightBins;
    const int h = block.halfWidth;
    const int widest = std::min (pad, std::max (h, (int) ((float) band.end * lobeRatio + 0.5f)));
    Float4 largestLanes = fast::splat (-200.0f);
    for (int k = band.first; k < band.end; k += 4)
    {
        const Float4 bins = { (float) k, (float) (k + 1), (float) (k + 2), (float) (k + 3) };
        const Float4 radius = fast::max (fast::splat ((float) h), bins * lobeRatio);
        Float4 largest = fast::load (memory + k);
        for (int d = 1; d <= widest; ++d)
        {
            const Float4 either = fast::max (fast::load (memory + k - d), fast::load (memory + k + d));
            largest = fast::select (fast::splat ((float) d) <= radius + 0.5f, fast::max (largest, either), largest);
        }
        fast::store (peak + k, largest);
        const auto judged = fast::load (L + k) > judgedFloor;
        largestLanes = fast::max (largestLanes,
                                  fast::select (judged & (fast::load (W + k) > 0.5f), largest, fast::splat (-200.0f)));
    }
    return std::max (std::max (largestLanes[0], largestLanes[1]), std::max (largestLanes[2], largestLanes[3]));
}

QM_INLINE_BOTH float Suppressor::findExcess (int levelFirst, int levelEnd, float loudestDb) noexcept
{
    // How far each band bin's level stands above its neighbourhood (untilted levels, so that the tilt does
    // not count as excess), smoothed, learned, and the largest learned excess around each bin; returns the
    // largest of those over the judged bins of the band's flat part.
    const int last = std::min (levelEnd, K - 2) - 1; // the last bin that can hold a peak
    const Bins band = weightBins;
    if (pitchTracked)
    {
        const float spacing = std::clamp (neighbourPitchHz, 55.0f, 1500.0f) / binWidth;
        harmonicExcess (levelFirst, last, spacing);
        // where the harmonics are dense, the wide neighbourhood too; the larger excess counts
        const int firstDense = std::max (band.first, (int) (denseHarmonic * spacing));
        if (firstDense < band.end)
            wideExcess (levelFirst, last, firstDense, band.end, loudestDb - wideFloorDb, true);
    }
    else
        wideExcess (levelFirst, last, band.first, band.end, -1.0e30f, false);

    const float judgedFloor = loudestDb - judgedRangeDb;
    learnExcess (judgedFloor);
    return lobePeaks (judgedFloor);
}

QM_INLINE_BOTH void Suppressor::resonanceTargets (int first, int end, float loudestDb, float boost) noexcept
{
    // The threshold decides, from the largest learned excess around a bin, whether the bin lies in a
    // resonance (the cut fades in over gateDb around it), and the ratio takes its share of the bin's own
    // learned excess; bins far below the loudest peak fade out of judgement over 6 dB.
    const BlockValues& v = block;
    const float* __restrict L = level.data();
    const float* __restrict W = weight.data();
    float* __restrict E = excess.data();
    const float* __restrict M = excessMemory.data() + pad;
    const float* __restrict P = lobePeak.data();
    float* __restrict cur = current.data();
    const float q = v.slope, Te = v.excessThresholdDb, range = v.rangeDb;
    const float judgedFloor = loudestDb - judgedRangeDb, boostFloor = loudestDb - 18.0f;
    const float gateFrom = Te - gateStartDb, gateScale = 1.0f / gateWidthDb;
    const float attack = attackCoeff, release = releaseCoeff;
    const Bins band = weightBins;
    using fast::Float4;
    const Float4 zero = fast::splat (0.0f);
    for (int k = first; k < end; k += 4)
    {
        const Float4 previous = fast::load (cur + k);
        Float4 target = zero;
        // outside the band the weight is 0 and the levels and excesses are stale: the target is 0
        if (k >= band.first && k < band.end)
        {
            const Float4 binDb = fast::load (L + k), binWeight = fast::load (W + k);
            const Float4 gate = fast::clamp01 ((fast::load (P + k) - gateFrom) * gateScale);
            const Float4 smoothGate = gate * gate * (3.0f - 2.0f * gate);
            // the attack softener acts within the resonances only
            fast::store (E + k, smoothGate);
            const Float4 law = fast::max (zero, q * fast::load (M + k)) * smoothGate;
            Float4 t = fast::min (fast::splat (range), law) * fast::clamp01 ((binDb - judgedFloor) / 6.0f);
            if (boost > 0.0f)
                t += boost * fast::clamp01 ((binDb - boostFloor) / 12.0f);
            target = fast::select (binWeight > 0.0f, binWeight * t, zero);
        }
        const Float4 c = fast::select (target > previous, fast::splat (attack), fast::splat (release));
        fast::store (cur + k, c * previous + (1.0f - c) * target);
    }
}

} // namespace qm
