#include "Suppressor.h"

#include "FastMath.h"
#include "SuppressorResonance.h"
#include "SuppressorShared.h"

#include <algorithm>
#include <cmath>

// The frame work, run every hop: the windowed input's spectra, the bins' levels and the harshness found in
// them, the attack softener, the per-bin reductions smoothed in time and across bins, the makeup, and the
// resynthesis by overlap-add. Every per-frame step is an always-inline member (the resonance focus's steps
// live in SuppressorResonance.h): the frame work is compiled twice, for SSE2 and for AVX2, and each build
// compiles every step for its own instruction set.

namespace qm
{

using namespace suppressor;

namespace
{
// Soft knee 6 dB wide around the threshold: the reduction asked for an excess e over it.
inline float kneeReductionDb (float excessDb, float slope) noexcept
{
    const float inKnee = slope * (excessDb + 3.0f) * (excessDb + 3.0f) / 12.0f;
    return excessDb > 3.0f ? slope * excessDb : (excessDb > -3.0f ? inKnee : 0.0f);
}

// Largest value of count floats from a four-lane boundary (count a multiple of 4), at least floor; the
// maximum is exact in any order.
QM_INLINE_BOTH float maximumOf (const float* values, int count, float floor) noexcept
{
    fast::Float4 lanes = fast::splat (floor);
    for (int i = 0; i < count; i += 4)
        lanes = fast::max (fast::load (values + i), lanes);
    return std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
}
} // namespace

void Suppressor::buildTables() noexcept
{
    const float lo = block.loHz, hi = block.hiHz;
    int first = K, last = -1;
    for (int k = 0; k < K; ++k)
    {
        const float f = (float) k * binWidth;
        // a trapezoid, 1 from lo to hi, reaching 0 at 0.92 lo and at 1.1 hi
        const float w = std::clamp ((f - 0.92f * lo) / (0.08f * lo), 0.0f, 1.0f)
                        * std::clamp ((1.1f * hi - f) / (0.1f * hi), 0.0f, 1.0f);
        weight[(size_t) k] = w;
        // +8 dB per octave above lo, so that brighter peaks count as louder
        tilt[(size_t) k] = 8.0f * std::log2 (std::max (lo, f) / lo);
        if (w > 0.0f)
        {
            first = std::min (first, k);
            last = k;
        }
    }
    weightBins = last < 0 ? Bins {} : Bins { alignDown (first), std::min (K4, alignUp (last + 1)) };
    tableLoHz = lo;
    tableHiHz = hi;
}

double Suppressor::bandPower (const float* P) const noexcept
{
    // the bins outside the band add exactly 0, and the sums keep their lanes (k mod 4)
    const float* W = weight.data();
    Double4 bandSum = { 0.0, 0.0, 0.0, 0.0 };
    for (int k = weightBins.first; k < weightBins.end; k += 4)
        bandSum += __builtin_convertvector(fast::load (P + k) * fast::load (W + k), Double4);
    return 1.0e-20 + ((bandSum[0] + bandSum[1]) + (bandSum[2] + bandSum[3]));
}

int Suppressor::neighbourReach (int bandEnd) const noexcept
{
    // the farthest neighbour any bin of the band reads, in bins
    const float topBin = (float) bandEnd;
    const int wide = std::max (2 * block.halfWidth + 1, (int) std::nearbyint (topBin * wideHalfRatio)) + 1;
    if (!pitchTracked)
        return wide;
    // with a pitch, the harmonic neighbours and, where the harmonics are dense, the wide neighbourhood
    const float spacing = std::clamp (neighbourPitchHz, 55.0f, 1500.0f) / binWidth;
    const float harmonics = std::max (1.0f, std::nearbyint (topBin * neighbourStepRatio / spacing));
    return std::max (wide, (int) std::nearbyint ((float) neighbourSteps * harmonics * spacing) + 1);
}

QM_INLINE_BOTH void Suppressor::powerSpectrum (int numChannels) noexcept
{
    // the power of every bin, the larger of the channels (the buffers already hold the windowed input when
    // the neutral check ran)
    float* __restrict P = power.data();
    const float* __restrict w = window.data();
    const int firstPart = N - position;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* __restrict ring = inputRing[(size_t) ch].data();
        float* __restrict buffer = frame[(size_t) ch].get();
        if (!skipNeutral)
        {
            for (int i = 0; i < firstPart; ++i)
                buffer[i] = ring[position + i] * w[i];
            for (int i = 0; i < position; ++i)
                buffer[firstPart + i] = ring[i] * w[firstPart + i];
        }
        fft.forward (buffer, spectrum[(size_t) ch].get());
    }
    const float* __restrict bins0 = spectrum[0].get();
    if (numChannels == 1)
        for (int k = 0; k < K; ++k)
            P[k] = bins0[2 * k] * bins0[2 * k] + bins0[2 * k + 1] * bins0[2 * k + 1];
    else
    {
        const float* __restrict bins1 = spectrum[1].get();
        for (int k = 0; k < K; ++k)
            P[k] = std::max (bins0[2 * k] * bins0[2 * k] + bins0[2 * k + 1] * bins0[2 * k + 1],
                             bins1[2 * k] * bins1[2 * k] + bins1[2 * k + 1] * bins1[2 * k + 1]);
    }
}

QM_INLINE_BOTH void Suppressor::markPeaks (int first, int end) noexcept
{
    // peaks: bins louder than their neighbours one and two bins away; none in the two bins at each end
    using fast::Float4;
    const float* __restrict P = power.data();
    float* __restrict peaks = peaksPadded.data() + pad;
    for (int k = std::max (2, first); k < 4; ++k)
    {
        const float p = P[k];
        peaks[k] = p > P[k - 1] && p >= P[k + 1] && p >= P[k - 2] && p >= P[k + 2] ? p : 0.0f;
    }
    const Float4 zero = fast::splat (0.0f);
    for (int k = std::max (4, first); k < end; k += 4)
    {
        const Float4 p = fast::load (P + k);
        const auto isPeak = (p > fast::load (P + k - 1)) & (p >= fast::load (P + k + 1)) & (p >= fast::load (P + k - 2))
                            & (p >= fast::load (P + k + 2));
        fast::store (peaks + k, fast::select (isPeak, p, zero));
    }
    for (int k : { 0, 1, K - 2, K - 1 })
        peaks[k] = 0.0f;
    for (int k = K; k < K4; ++k)
        peaks[k] = 0.0f;
}

QM_INLINE_BOTH void Suppressor::neighbourhoodMaxima (int first, int end, int h) noexcept
{
    // Largest peak within h bins of every bin of [first, end). Doubling passes give the maximum over spans
    // of 1, 2, 4, 8, 16 bins; two overlapping spans then cover the 2h + 1 bins. The peak array is zero
    // outside the bins (all values are 0 or more), so the padding acts like the clamped range. The spans
    // that the result reads lie inside [first - h, end + h), which the passes cover; what they compute
    // past it is never read.
    const int lo = first - h, hi = end + h;
    const float* __restrict a = peaksPadded.data() + pad;
    float* __restrict b = spanMax.data() + pad;
    std::copy (a + lo, a + hi, b + lo);
    int span = 1;
    while (span * 2 <= 2 * h + 1)
    {
        // spanMax[i] becomes max over [i, i + 2 span - 1]; b is read ahead of where it is written
        for (int i = lo; i < hi; ++i)
            b[i] = std::max (b[i], b[i + span]);
        span *= 2;
    }
    // the result goes to the level array, which turns it into dB next
    const float* __restrict lowSpan = b - h;
    const float* __restrict highSpan = b + h - span + 1;
    float* __restrict result = level.data();
    for (int k = first; k < end; ++k)
        result[k] = std::max (lowSpan[k], highSpan[k]);
}

QM_INLINE_BOTH float Suppressor::binLevels (int levelFirst, int levelEnd) noexcept
{
    // The largest peaks around the bins (from neighbourhoodMaxima) in dB of a full-scale sine, tilted in the
    // band; the resonance focus keeps them untilted too, over the neighbourhoods as well. Returns the
    // loudest level of the band's flat part.
    using fast::Float4;
    float* __restrict L = level.data();
    const float* __restrict W = weight.data();
    const float* __restrict T = tilt.data();
    const bool resonance = block.focus == Focus::resonance;
    const Bins band = weightBins;
    if (resonance)
        for (int k = levelFirst; k < levelEnd; k += 4)
            fast::store (untilted.data() + k, fast::powerToDb (fast::load (L + k) * windowGainSquared + 1.0e-20f));
    Float4 loudest = fast::splat (-200.0f);
    for (int k = band.first; k < band.end; k += 4)
    {
        // the resonance focus has the same logarithm at hand already
        const Float4 untiltedDb = resonance ? fast::load (untilted.data() + k)
                                            : fast::powerToDb (fast::load (L + k) * windowGainSquared + 1.0e-20f);
        const Float4 binDb = untiltedDb + fast::load (T + k);
        fast::store (L + k, binDb);
        // the loudest peak inside the band
        loudest = fast::max (loudest, fast::select (fast::load (W + k) > 0.5f, binDb, fast::splat (-200.0f)));
    }
    return std::max (std::max (loudest[0], loudest[1]), std::max (loudest[2], loudest[3]));
}

QM_INLINE_BOTH Suppressor::FrameLevels Suppressor::measureLevels() noexcept
{
    // Only the bins of the band need a level (it is read where W is above 0), so only they need the
    // largest peak around them, and only the bins within h of them need the peaks.
    FrameLevels found;
    const Bins band = weightBins;
    if (band.empty())
        return found;
    const int h = block.halfWidth;
    const bool resonance = block.focus == Focus::resonance;
    // the resonance focus also needs the levels of the neighbourhoods of the band's bins
    int levelFirst = band.first, levelEnd = band.end;
    if (resonance)
    {
        const int reach = neighbourReach (band.end);
        levelFirst = std::max (0, alignDown (band.first - reach));
        levelEnd = std::min (K4, alignUp (band.end + reach));
    }
    markPeaks (alignDown (std::max (0, levelFirst - h)), std::min (K4, alignUp (levelEnd + h)));
    neighbourhoodMaxima (levelFirst, levelEnd, h);
    found.loudestDb = binLevels (levelFirst, levelEnd);
    if (resonance)
        found.largestExcessDb = findExcess (levelFirst, levelEnd, found.loudestDb);
    return found;
}

QM_INLINE_BOTH void Suppressor::softenAttacks (double bandPowerSum, FrameLevels found, int numChannels) noexcept
{
    // level change against M frames ago
    const BlockValues& v = block;
    const float bandLevelDb = (float) (10.0 * std::log10 (bandPowerSum * (double) windowGainSquared + 1.0e-20));
    auto& older = history[(size_t) historyIndex];
    const bool aboveThreshold = v.focus == Focus::resonance ? found.largestExcessDb > v.excessThresholdDb + 1.0f
                                                            : found.loudestDb > v.thresholdDb + 1.0f;
    const bool softens = v.softDb > 0.05f && aboveThreshold;
    // the level of a frame that passed untransformed is found only when the softener asks for it
    if (historyPending[(size_t) historyIndex] != 0 && softens)
        older = pastBandLevelDb (numChannels);
    const float deltaDb = bandLevelDb - older;
    older = bandLevelDb;
    historyPending[(size_t) historyIndex] = 0;
    if (++historyIndex == (int) history.size())
        historyIndex = 0;

    // a jump of the band level with a peak above the threshold
    if (softens && deltaDb > 6.0f)
    {
        const float amount = std::min (v.softDb, ((deltaDb - 6.0f) * 0.6f + 2.0f) * v.softDb * 0.2f);
        onset = std::max (onset, amount);
    }
}

QM_INLINE_BOTH void Suppressor::bandTargets (int first, int end, float loudestDb, float boost) noexcept
{
    // The band focus: each bin's level against the threshold through the soft knee, up to the range, and
    // at least the global reduction (that of the loudest peak) fading out over the 30 dB below the loudest
    // peak; smoothed in time by the attack and release.
    using fast::Float4;
    const BlockValues& v = block;
    const float* __restrict L = level.data();
    const float* __restrict W = weight.data();
    float* __restrict cur = current.data();
    const Float4 zero = fast::splat (0.0f);
    const float q = v.slope, T0 = v.thresholdDb, range = v.rangeDb;
    const float globalDb = std::min (range, kneeReductionDb (loudestDb - T0, q));
    const float relativeFloor = loudestDb - 30.0f, boostFloor = loudestDb - 18.0f;
    const float attack = attackCoeff, release = releaseCoeff;
    for (int k = first; k < end; k += 4)
    {
        const Float4 binDb = fast::load (L + k), binWeight = fast::load (W + k), previous = fast::load (cur + k);
        const Float4 over = binDb - T0;
        const Float4 kneeIn = over + 3.0f;
        const Float4 r =
            fast::select (over > 3.0f, q * over, fast::select (over > -3.0f, q * kneeIn * kneeIn / 12.0f, zero));
        const Float4 a = fast::min (fast::splat (range), r);
        const Float4 b = globalDb * fast::clamp01 ((binDb - relativeFloor) / 12.0f);
        Float4 t = fast::max (a, b);
        // take back what the enhancer added inside the band
        if (boost > 0.0f)
            t += boost * fast::clamp01 ((binDb - boostFloor) / 12.0f);
        const Float4 target = fast::select (binWeight > 0.0f, binWeight * t, zero);
        const Float4 c = fast::select (target > previous, fast::splat (attack), fast::splat (release));
        fast::store (cur + k, c * previous + (1.0f - c) * target);
    }
}

QM_INLINE_BOTH Suppressor::Bins Suppressor::trimCurrent (Bins updated) noexcept
{
    // the bins whose time-smoothed reduction is not 0, exactly (returned) and in whole vectors (currentBins)
    const float* cur = current.data();
    int currentFirst = updated.first, currentEnd = updated.end;
    while (currentFirst < currentEnd && cur[currentFirst] == 0.0f)
        ++currentFirst;
    while (currentEnd > currentFirst && cur[currentEnd - 1] == 0.0f)
        --currentEnd;
    currentBins = currentEnd > currentFirst ? Bins { alignDown (currentFirst), alignUp (currentEnd) } : Bins {};
    return { currentFirst, currentEnd };
}

QM_INLINE_BOTH void Suppressor::smoothAcrossBins (int first, int end, int m) noexcept
{
    // the mean over 2m + 1 bins, summed from the lowest bin up; indices are clamped to the real bins, so
    // the edge bins repeat (the vector tail past the last bin is padding, not spectrum)
    float* __restrict padded = smoothPadded.data() + pad;
    const float* __restrict cur = current.data();
    const int realEnd = std::min (end, K);
    const int copyFirst = std::max (0, first - m), copyEnd = std::min (K, realEnd + m);
    std::copy (cur + copyFirst, cur + copyEnd, padded + copyFirst);
    for (int j = first - m; j < 0; ++j)
        padded[j] = cur[0];
    for (int j = K; j < realEnd + m; ++j)
        padded[j] = cur[K - 1];
    float* __restrict sum = smoothed.data();
    const fast::Float4 count = fast::splat ((float) (2 * m + 1));
    int k = first;
    for (; k + 4 <= realEnd; k += 4)
    {
        const float* bins = padded + k - m;
        fast::Float4 s = fast::load (bins);
        for (int d = 1; d <= 2 * m; ++d)
            s += fast::load (bins + d);
        fast::store (sum + k, s / count);
    }
    for (; k < realEnd; ++k)
    {
        float s = padded[k - m];
        for (int d = 1; d <= 2 * m; ++d)
            s += padded[k - m + d];
        sum[k] = s / count[0];
    }
    for (; k < end; ++k)
        sum[k] = 0.0f;
}

QM_INLINE_BOTH Suppressor::Bins Suppressor::smoothReductions (Bins live) noexcept
{
    // smoothing across bins: non-zero only within m bins of a non-zero reduction (live, exactly); returns
    // the bins the smoothed reduction held before, which the display clears
    float* __restrict sm = smoothed.data();
    const int m = block.smoothWidth;
    for (int k = smoothedBins.first; k < smoothedBins.end; ++k)
        sm[k] = 0.0f;
    const Bins smoothedBefore = smoothedBins;
    smoothedBins = currentBins.empty()
                       ? Bins {}
                       : Bins { alignDown (std::max (0, live.first - m)), std::min (K4, alignUp (live.end + m)) };
    smoothAcrossBins (smoothedBins.first, smoothedBins.end, m);
    return smoothedBefore;
}

QM_INLINE_BOTH float Suppressor::applyReductions() noexcept
{
    // the attack softener on top of the smoothed reduction (within the resonances in the resonance focus);
    // returns the largest reduction applied, dB
    const float* __restrict sm = smoothed.data();
    const float* __restrict W = weight.data();
    float* __restrict red = reduction.data();
    for (int k = appliedBins.first; k < appliedBins.end; ++k)
        red[k] = 0.0f;
    appliedBins = Bins::hull (smoothedBins, weightBins);
    if (block.focus == Focus::resonance)
        for (int k = appliedBins.first; k < appliedBins.end; k += 4)
            fast::store (red + k, fast::load (sm + k) + onset * fast::load (W + k) * fast::load (excess.data() + k));
    else
        for (int k = appliedBins.first; k < appliedBins.end; k += 4)
            fast::store (red + k, fast::load (sm + k) + onset * fast::load (W + k));
    return maximumOf (red + appliedBins.first, appliedBins.end - appliedBins.first, 0.0f);
}

QM_INLINE_BOTH void Suppressor::publish (Bins smoothedBefore) noexcept
{
    // the display (where the smoothed reduction is or was not 0), the largest smoothed reduction and the
    // softener amount, which then decays
    const float* __restrict sm = smoothed.data();
    const Bins shown = Bins::hull (smoothedBefore, smoothedBins);
    for (int k = shown.first, end = std::min (shown.end, K); k < end; ++k)
        display[(size_t) k].store (sm[k], std::memory_order_relaxed);
    const float harshnessDb =
        std::max (0.0f, maximumOf (sm + smoothedBins.first, smoothedBins.end - smoothedBins.first, 0.0f));

    onsetDb.store (onset);
    onset *= onsetDecayCoeff;
    reductionDb.store (harshnessDb);
}

QM_INLINE_BOTH void Suppressor::updateMakeup() noexcept
{
    const float* __restrict P = power.data();
    const float* __restrict red = reduction.data();
    // makeup: give back the energy the reduction took, up to 6 dB. Outside the applied bins the factor
    // is exactly 1, so both sums take the same terms there and only the applied bins need it.
    float makeupTarget = 0.0f;
    if (block.makeup)
    {
        Double4 all = { 0.0, 0.0, 0.0, 0.0 }, kept = { 0.0, 0.0, 0.0, 0.0 };
        for (int k = 0; k < appliedBins.first; k += 4)
            all += __builtin_convertvector(fast::load (P + k), Double4);
        kept = all;
        for (int k = appliedBins.first; k < appliedBins.end; k += 4)
        {
            const Double4 p = __builtin_convertvector(fast::load (P + k), Double4);
            all += p;
            kept += p * __builtin_convertvector(fast::dbToPower (-fast::load (red + k)), Double4);
        }
        for (int k = appliedBins.end; k < K4; k += 4)
        {
            const Double4 p = __builtin_convertvector(fast::load (P + k), Double4);
            all += p;
            kept += p;
        }
        const double A = 1.0e-20 + ((all[0] + all[1]) + (all[2] + all[3]));
        const double B = 1.0e-20 + ((kept[0] + kept[1]) + (kept[2] + kept[3]));
        makeupTarget = (float) std::clamp (10.0 * std::log10 (A / B), 0.0, 6.0);
    }
    makeup += (makeupTarget - makeup) * (1.0f - releaseCoeff);
}

QM_INLINE_BOTH void Suppressor::resynthesise (int numChannels, bool anyChange) noexcept
{
    // apply: bins left alone stay bit-exact (a gain of exactly 1); outside the applied bins the gain is
    // the makeup alone
    using fast::Float4;
    const float* __restrict red = reduction.data();
    const Float4 zero = fast::splat (0.0f);
    const int firstPart = N - position;
    const float makeupNow = makeup;
    const bool makeupSmall = makeupNow < 0.01f;
    float* __restrict G = gain.data();
    for (int k = appliedBins.first; k < appliedBins.end && anyChange; k += 4)
    {
        const Float4 cut = fast::load (red + k);
        const Float4 g = fast::dbToAmplitude (makeupNow - cut);
        fast::store (G + k, makeupSmall ? fast::select (cut < 0.01f, fast::splat (1.0f), g) : g);
    }
    const float makeupGain = fast::dbToAmplitude (makeupNow - zero)[0];
    const int appliedFirst = std::min (appliedBins.first, K), appliedEnd = std::min (appliedBins.end, K);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* __restrict bins = spectrum[(size_t) ch].get();
        if (anyChange)
        {
            // the inverse transform reads bins 0 to N/2 only and mirrors them, which keeps the spectrum
            // conjugate-symmetric
            for (int k = appliedFirst; k < appliedEnd; ++k)
            {
                bins[2 * k] *= G[k];
                bins[2 * k + 1] *= G[k];
            }
            if (!makeupSmall)
            {
                for (int i = 0; i < 2 * appliedFirst; ++i)
                    bins[i] *= makeupGain;
                for (int i = 2 * appliedEnd; i < 2 * K; ++i)
                    bins[i] *= makeupGain;
            }
        }
        // A frame that changes no bin would get its windowed input back from the inverse transform, up to
        // the transforms' rounding: the buffer still holds it, so it is overlap-added as it stands.
        float* __restrict buffer = frame[(size_t) ch].get();
        const float* __restrict ws = synthesisWindow.data();
        if (anyChange || !skipNeutral)
            fft.inverse (bins, buffer);
        else
            ws = directWindow.data();

        float* __restrict out = outputRing[(size_t) ch].data();
        for (int i = 0; i < firstPart; ++i)
            out[position + i] += buffer[i] * ws[i];
        for (int i = 0; i < position; ++i)
            out[i] += buffer[firstPart + i] * ws[firstPart + i];
    }
}

QM_INLINE_BOTH void Suppressor::frameWork (int numChannels) noexcept
{
    if (block.loHz != tableLoHz || block.hiHz != tableHiHz)
        buildTables();
    if (skipNeutral && frameIsNeutral (numChannels))
    {
        passFrame (numChannels);
        return;
    }

    powerSpectrum (numChannels);
    const double bandPowerSum = bandPower (power.data());
    const FrameLevels found = measureLevels();
    softenAttacks (bandPowerSum, found, numChannels);

    // Targets, smoothed in time. Outside the band the target is 0, so a bin whose reduction is 0 stays
    // exactly 0 there: only the band and the bins still releasing are updated. The levels outside the band
    // are stale but finite, and the targets do not read them.
    const float boost = boostDb();
    const Bins updated = Bins::hull (weightBins, currentBins);
    if (block.focus == Focus::resonance)
        resonanceTargets (updated.first, updated.end, found.loudestDb, boost);
    else
        bandTargets (updated.first, updated.end, found.loudestDb, boost);

    const Bins smoothedBefore = smoothReductions (trimCurrent (updated));
    // the softener's amount applies to this frame before publish lets it decay
    const float largestAppliedDb = applyReductions();
    publish (smoothedBefore);
    updateMakeup();
    // a frame that changes no bin skips the inverse transform
    resynthesise (numChannels, largestAppliedDb >= 0.01f || makeup >= 0.01f);
}

// the frame work twice: for SSE2, the baseline of every x86-64 processor, and for AVX2
void Suppressor::processFrame (int numChannels) noexcept
{
    frameWork (numChannels);
}

QM_TARGET_AVX2 void Suppressor::processFrameAvx2 (int numChannels) noexcept
{
    frameWork (numChannels);
}

} // namespace qm
