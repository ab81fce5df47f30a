#include "Suppressor.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace qm
{

namespace
{
constexpr double twoPi = 6.283185307179586;

// Soft knee 6 dB wide around the threshold: the reduction asked for an excess e over it.
inline float kneeReductionDb (float excessDb, float slope) noexcept
{
    const float inKnee = slope * (excessDb + 3.0f) * (excessDb + 3.0f) / 12.0f;
    return excessDb > 3.0f ? slope * excessDb : (excessDb > -3.0f ? inKnee : 0.0f);
}

using Double4 = double __attribute__ ((vector_size (32)));

// Largest value of an array, in eight lanes so that the compiler can vectorise the comparison.
QM_INLINE_BOTH float maximumOf (const float* values, int count, float floor) noexcept
{
    float lanes[8] = { floor, floor, floor, floor, floor, floor, floor, floor };
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int j = 0; j < 8; ++j)
            lanes[j] = values[i + j] > lanes[j] ? values[i + j] : lanes[j];
    float result = floor;
    for (; i < count; ++i)
        result = values[i] > result ? values[i] : result;
    for (float lane : lanes)
        result = lane > result ? lane : result;
    return result;
}
} // namespace

Suppressor::Suppressor()
{
    for (auto& bin : display)
        bin.store (0.0f, std::memory_order_relaxed);
}

void Suppressor::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const int order = newSampleRate <= 50000.0 ? 11 : 12;
    N = 1 << order;
    H = N / 8;
    K = N / 2 + 1;
    binWidth = (float) (newSampleRate / N);
    fft.prepare (order);

    // periodic square-root Hann, in float; its squares overlap-add to 4 at a hop of N/8
    window.assign ((size_t) N, 0.0f);
    synthesisWindow.assign ((size_t) N, 0.0f);
    double windowSum = 0.0;
    const float inverseScale = 0.25f / (float) N; // a power of two: multiplying by it is exact
    for (int i = 0; i < N; ++i)
    {
        const float w = std::sqrt (0.5f - 0.5f * std::cos ((float) (twoPi * i / N)));
        window[(size_t) i] = w;
        synthesisWindow[(size_t) i] = w * inverseScale;
        windowSum += w;
    }
    const double g = 2.0 / windowSum;
    windowGainSquared = (float) (g * g);

    attackCoeff = (float) std::exp (-H / (0.004 * newSampleRate));
    releaseCoeff = (float) std::exp (-H / (0.05 * newSampleRate));
    onsetDecayCoeff = (float) std::exp (-H / (0.06 * newSampleRate));
    // about 40 ms of frames; nearbyint rounds halves to even (7.5 frames at 48 kHz gives 8)
    const int M = std::max (1, (int) std::nearbyint (0.04 * newSampleRate / H));

    for (int ch = 0; ch < 2; ++ch)
    {
        inputRing[(size_t) ch].assign ((size_t) N, 0.0f);
        outputRing[(size_t) ch].assign ((size_t) N, 0.0f);
        frame[(size_t) ch] = RealFft::allocate ((size_t) N);
        spectrum[(size_t) ch] = RealFft::allocate ((size_t) (2 * K));
    }
    position = 0;
    hopCounter = 0;
    useAvx2 = fast::cpuHasAvx2();

    // rounded up to whole vectors, with room for the loads two bins beyond; the extra bins stay 0
    K4 = (K + 3) & ~3;
    for (auto* bins : { &power, &level, &current, &reduction, &weight, &tilt, &gain })
        bins->assign ((size_t) (K4 + 8), 0.0f);
    for (auto* padded : { &peaksPadded, &spanMax, &smoothPadded })
        padded->assign ((size_t) (K + 2 * pad), 0.0f);

    history.assign ((size_t) M, -120.0f);
    historyIndex = 0;
    onset = 0.0f;
    makeup = 0.0f;
    tableLoHz = tableHiHz = -1.0f;

    for (auto& bin : display)
        bin.store (0.0f, std::memory_order_relaxed);
    displayBins.store (K, std::memory_order_release);
    reductionDb.store (0.0f);
    onsetDb.store (0.0f);
}

void Suppressor::prepareMeter (double newSampleRate)
{
    meterSampleRate = newSampleRate;
    meterSmoothing = (float) (1.0 - std::exp (-1.0 / (0.1 * newSampleRate)));
    for (int lane = 0; lane < 2; ++lane)
    {
        meterHighPass[lane].reset();
        meterLowPass[lane].reset();
        meterPower[lane] = 0.0f;
    }
    meterWet = 0.0f;
    meterLoHz = meterHiHz = -1.0f;
}

void Suppressor::update (const Settings& s) noexcept
{
    static constexpr float kRatios[] = { 4.0f, 8.0f, 12.0f };

    block.thresholdDb = s.active ? s.thresholdDb : 60.0f;
    block.ratio = kRatios[std::clamp (s.ratioIndex, 0, 2)];
    block.slope = 1.0f - 1.0f / block.ratio;
    block.rangeDb = s.rangeDb;
    block.softDb = s.softDb;
    block.loHz = s.loHz;
    block.hiHz = std::max (s.hiHz, 1.2f * s.loHz);
    const float halfWidth = std::nearbyint ((s.widthHz / binWidth - 1.0f) * 0.5f);
    block.halfWidth = (int) std::clamp (halfWidth, 1.0f, 12.0f);
    block.smoothWidth = std::max (1, (2 * block.halfWidth + 1) / 3);
    block.makeup = s.makeup;

    if (block.loHz != meterLoHz || block.hiHz != meterHiHz)
    {
        // both lanes get the same coefficients and keep their states
        Biquad highPass, lowPass;
        highPass.designHighPass (meterSampleRate, block.loHz, 1.4142);
        lowPass.designLowPass (meterSampleRate, std::min ((double) block.hiHz, 0.45 * meterSampleRate), 1.4142);
        for (int lane = 0; lane < 2; ++lane)
        {
            meterHighPass[lane].copyCoefficients (highPass);
            meterLowPass[lane].copyCoefficients (lowPass);
        }
        meterLoHz = block.loHz;
        meterHiHz = block.hiHz;
    }
}

void Suppressor::meter (float inputSum, float outputSum, float wet) noexcept
{
    const float in = meterLowPass[0].process (meterHighPass[0].process (inputSum));
    const float out = meterLowPass[1].process (meterHighPass[1].process (outputSum));
    meterPower[0] += (in * in - meterPower[0]) * meterSmoothing;
    meterPower[1] += (out * out - meterPower[1]) * meterSmoothing;
    meterWet = wet;
}

float Suppressor::boostDb() const noexcept
{
    // only the frames read the boost, so it is formed from the powers when asked for, not every sample
    if (! (meterWet > 0.0f))
        return 0.0f;
    const float ratio = (meterPower[1] + 1.0e-12f) / (meterPower[0] + 1.0e-12f);
    return std::clamp (10.0f * std::log10 (ratio), 0.0f, 12.0f);
}

int Suppressor::copyDisplay (float* dest, int capacity) const noexcept
{
    const int count = std::min (capacity, displaySize());
    for (int k = 0; k < count; ++k)
        dest[k] = display[(size_t) k].load (std::memory_order_relaxed);
    return count;
}

void Suppressor::process (float* samples, int numChannels) noexcept
{
    const int channels = std::clamp (numChannels, 1, 2);
    for (int ch = 0; ch < channels; ++ch)
    {
        inputRing[(size_t) ch][(size_t) position] = samples[ch];
        auto& out = outputRing[(size_t) ch][(size_t) position];
        samples[ch] = out;
        out = 0.0f;
    }
    if (++position == N)
        position = 0;
    if (++hopCounter == H)
    {
        hopCounter = 0;
        if (useAvx2)
            processFrameAvx2 (channels);
        else
            processFrame (channels);
    }
}

void Suppressor::buildTables() noexcept
{
    const float lo = block.loHz, hi = block.hiHz;
    for (int k = 0; k < K; ++k)
    {
        const float f = (float) k * binWidth;
        // a trapezoid, 1 from lo to hi, reaching 0 at 0.92 lo and at 1.1 hi
        weight[(size_t) k] = std::clamp ((f - 0.92f * lo) / (0.08f * lo), 0.0f, 1.0f)
                             * std::clamp ((1.1f * hi - f) / (0.1f * hi), 0.0f, 1.0f);
        // +8 dB per octave above lo, so that brighter peaks count as louder
        tilt[(size_t) k] = 8.0f * std::log2 (std::max (lo, f) / lo);
    }
    tableLoHz = lo;
    tableHiHz = hi;
}

QM_INLINE_BOTH void Suppressor::neighbourhoodMaxima (int h) noexcept
{
    // Largest peak within h bins of every bin. Doubling passes give the maximum over spans of 1, 2, 4,
    // 8, 16 bins; two overlapping spans then cover the 2h + 1 bins. The peak array is zero outside the
    // bins (all values are 0 or more), so the padding acts like the clamped range.
    const int size = K + 2 * pad;
    float* __restrict a = peaksPadded.data();
    float* __restrict b = spanMax.data();
    std::copy (a, a + size, b);
    int span = 1;
    while (span * 2 <= 2 * h + 1)
    {
        // spanMax[i] becomes max over [i, i + 2 span - 1]; b is read ahead of where it is written
        for (int i = 0; i + span < size; ++i)
            b[i] = std::max (b[i], b[i + span]);
        span *= 2;
    }
    // the result goes to the level array, which turns it into dB next
    const float* __restrict lowSpan = b + pad - h;
    const float* __restrict highSpan = b + pad + h - span + 1;
    float* __restrict result = level.data();
    for (int k = 0; k < K; ++k)
        result[k] = std::max (lowSpan[k], highSpan[k]);
    // the vector tail past the last bin must not carry last frame's dB values into the conversion
    for (int k = K; k < K4; ++k)
        result[k] = 0.0f;
}

QM_INLINE_BOTH void Suppressor::smoothAcrossBins (int m) noexcept
{
    float* __restrict padded = smoothPadded.data();
    // only the K real bins: the vector's tail is vector padding, not spectrum
    std::copy (current.begin(), current.begin() + K, padded + pad);
    for (int d = 1; d <= m; ++d)
    {
        padded[pad - d] = current[0]; // edge bins repeat
        padded[pad + K - 1 + d] = current[(size_t) (K - 1)];
    }
    float* __restrict sum = gain.data(); // scratch until the gains are formed
    const float* __restrict first = padded + pad - m;
    for (int k = 0; k < K; ++k)
        sum[k] = first[k];
    for (int d = 1; d <= 2 * m; ++d)
    {
        const float* __restrict shifted = first + d;
        for (int k = 0; k < K; ++k)
            sum[k] += shifted[k];
    }
    const float count = (float) (2 * m + 1);
    for (int k = 0; k < K; ++k)
        sum[k] /= count;
    for (int k = K; k < K4; ++k)
        sum[k] = 0.0f;
}

void Suppressor::setAvx2 (bool shouldUseAvx2) noexcept { useAvx2 = shouldUseAvx2 && fast::cpuHasAvx2(); }

QM_INLINE_BOTH void Suppressor::frameWork (int numChannels) noexcept
{
    const BlockValues& v = block;
    if (v.loHz != tableLoHz || v.hiHz != tableHiHz)
        buildTables();

    float* __restrict P = power.data();
    float* __restrict L = level.data();
    float* __restrict cur = current.data();
    float* __restrict red = reduction.data();
    const float* __restrict W = weight.data();
    const float* __restrict T = tilt.data();
    const float* __restrict w = window.data();

    // spectrum: the power of every bin, the larger of the channels
    const int firstPart = N - position;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* __restrict ring = inputRing[(size_t) ch].data();
        float* __restrict buffer = frame[(size_t) ch].get();
        for (int i = 0; i < firstPart; ++i)
            buffer[i] = ring[position + i] * w[i];
        for (int i = 0; i < position; ++i)
            buffer[firstPart + i] = ring[i] * w[firstPart + i];

        float* __restrict bins = spectrum[(size_t) ch].get();
        fft.forward (buffer, bins);
        if (ch == 0)
            for (int k = 0; k < K; ++k)
                P[k] = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
        else
            for (int k = 0; k < K; ++k)
                P[k] = std::max (P[k], bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1]);
    }

    using fast::Float4;
    const Float4 zero = fast::splat (0.0f);

    // band power (the extra bins are 0 and add nothing)
    Double4 bandSum = { 0.0, 0.0, 0.0, 0.0 };
    for (int k = 0; k < K4; k += 4)
        bandSum += __builtin_convertvector (fast::load (P + k) * fast::load (W + k), Double4);
    const double S = 1.0e-20 + ((bandSum[0] + bandSum[1]) + (bandSum[2] + bandSum[3]));

    // peaks: bins louder than their neighbours one and two bins away; none in the two bins at each end
    float* __restrict peaks = peaksPadded.data() + pad;
    for (int k = 2; k < 4; ++k)
    {
        const float p = P[k];
        peaks[k] = p > P[k - 1] && p >= P[k + 1] && p >= P[k - 2] && p >= P[k + 2] ? p : 0.0f;
    }
    for (int k = 4; k < K4; k += 4)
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

    // bin levels: the largest peak within h bins, in dB of a full-scale sine, tilted
    neighbourhoodMaxima (v.halfWidth);
    for (int k = 0; k < K4; k += 4)
        fast::store (L + k, fast::powerToDb (fast::load (L + k) * windowGainSquared + 1.0e-20f) + fast::load (T + k));

    // the loudest peak inside the band
    Float4 loudest = fast::splat (-200.0f);
    for (int k = 0; k < K4; k += 4)
        loudest = fast::max (loudest, fast::select (fast::load (W + k) > 0.5f, fast::load (L + k), fast::splat (-200.0f)));
    const float loudestDb = std::max (std::max (loudest[0], loudest[1]), std::max (loudest[2], loudest[3]));

    // level change against M frames ago
    const float bandLevelDb = (float) (10.0 * std::log10 (S * (double) windowGainSquared + 1.0e-20));
    auto& older = history[(size_t) historyIndex];
    const float deltaDb = bandLevelDb - older;
    older = bandLevelDb;
    if (++historyIndex == (int) history.size())
        historyIndex = 0;

    // attack softener: a jump of the band level with a peak above the threshold
    if (v.softDb > 0.05f && deltaDb > 6.0f && loudestDb > v.thresholdDb + 1.0f)
    {
        const float amount = std::min (v.softDb, ((deltaDb - 6.0f) * 0.6f + 2.0f) * v.softDb * 0.2f);
        onset = std::max (onset, amount);
    }

    // global and per-bin targets, smoothed in time
    const float q = v.slope, T0 = v.thresholdDb, range = v.rangeDb;
    const float globalDb = std::min (range, kneeReductionDb (loudestDb - T0, q));
    const float boost = boostDb();
    const float relativeFloor = loudestDb - 30.0f, boostFloor = loudestDb - 18.0f;
    const float attack = attackCoeff, release = releaseCoeff;
    for (int k = 0; k < K4; k += 4)
    {
        const Float4 binDb = fast::load (L + k), binWeight = fast::load (W + k), previous = fast::load (cur + k);
        const Float4 excess = binDb - T0;
        const Float4 kneeIn = excess + 3.0f;
        const Float4 r = fast::select (excess > 3.0f, q * excess, fast::select (excess > -3.0f, q * kneeIn * kneeIn / 12.0f, zero));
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

    // smoothing across bins, the attack softener on top, and the display
    smoothAcrossBins (v.smoothWidth);
    const float* __restrict sm = gain.data();
    for (int k = 0; k < K4; k += 4)
        fast::store (red + k, fast::load (sm + k) + onset * fast::load (W + k));
    for (int k = 0; k < K; ++k)
        display[(size_t) k].store (sm[k], std::memory_order_relaxed);
    const float harshnessDb = std::max (0.0f, maximumOf (sm, K, 0.0f));
    const float largestAppliedDb = maximumOf (red, K, 0.0f);

    onsetDb.store (onset);
    onset *= onsetDecayCoeff;
    reductionDb.store (harshnessDb);

    // makeup: give back the energy the reduction took, up to 6 dB
    float makeupTarget = 0.0f;
    if (v.makeup)
    {
        Double4 all = { 0.0, 0.0, 0.0, 0.0 }, kept = { 0.0, 0.0, 0.0, 0.0 };
        for (int k = 0; k < K4; k += 4)
        {
            const Double4 p = __builtin_convertvector (fast::load (P + k), Double4);
            all += p;
            kept += p * __builtin_convertvector (fast::dbToPower (-fast::load (red + k)), Double4);
        }
        const double A = 1.0e-20 + ((all[0] + all[1]) + (all[2] + all[3]));
        const double B = 1.0e-20 + ((kept[0] + kept[1]) + (kept[2] + kept[3]));
        makeupTarget = (float) std::clamp (10.0 * std::log10 (A / B), 0.0, 6.0);
    }
    makeup += (makeupTarget - makeup) * (1.0f - release);

    // apply and resynthesise; bins left alone stay bit-exact (a gain of exactly 1)
    const bool anyChange = largestAppliedDb >= 0.01f || makeup >= 0.01f;
    if (anyChange)
    {
        float* __restrict G = gain.data();
        const float makeupNow = makeup;
        const bool makeupSmall = makeupNow < 0.01f;
        for (int k = 0; k < K4; k += 4)
        {
            const Float4 cut = fast::load (red + k);
            const Float4 g = fast::dbToAmplitude (makeupNow - cut);
            fast::store (G + k, makeupSmall ? fast::select (cut < 0.01f, fast::splat (1.0f), g) : g);
        }
    }

    const float* __restrict ws = synthesisWindow.data();
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* __restrict bins = spectrum[(size_t) ch].get();
        if (anyChange)
        {
            const float* __restrict G = gain.data();
            // the inverse transform reads bins 0 to N/2 only and mirrors them, which keeps the spectrum
            // conjugate-symmetric
            for (int k = 0; k < K; ++k)
            {
                bins[2 * k] *= G[k];
                bins[2 * k + 1] *= G[k];
            }
        }
        float* __restrict buffer = frame[(size_t) ch].get();
        fft.inverse (bins, buffer);

        float* __restrict out = outputRing[(size_t) ch].data();
        for (int i = 0; i < firstPart; ++i)
            out[position + i] += buffer[i] * ws[i];
        for (int i = 0; i < position; ++i)
            out[i] += buffer[firstPart + i] * ws[firstPart + i];
    }
}

// the frame work twice: for SSE2, the baseline of every x86-64 processor, and for AVX2
void Suppressor::processFrame (int numChannels) noexcept { frameWork (numChannels); }

QM_TARGET_AVX2 void Suppressor::processFrameAvx2 (int numChannels) noexcept { frameWork (numChannels); }

} // namespace qm
