#include "Suppressor.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

// Resonance focus. A peak is compared with the levels one, two and three neighbour steps either side; a
// step is the whole number of harmonics nearest to 6 % of the bin's frequency (at least one), so that the
// neighbours of a high bin of a low note lie outside a narrow resonance that also lifts the harmonics
// next to it. The reference is the mean of the six without the highest and the lowest: a violin's
// harmonics are ragged by several dB from one to the next, and the four middle ones of six vary less
// than the two middle ones of four, which keeps natural peaks from passing for resonances.
constexpr float neighbourStepRatio = 0.06f;
constexpr int neighbourSteps = 3;
// Without a tracked pitch the neighbourhood is the third of an octave around the bin, less the bin's own
// peak span.
constexpr float wideHalfRatio = 0.1225f; // 2^(1/6) - 1
// The excess is smoothed in time first: a neighbour's level jumps from frame to frame on bow noise and
// vibrato.
constexpr double excessSmoothingSeconds = 0.08;

// A neighbour counts as at most this far below the peak: a bin on the flank of a strong harmonic may have no
// peak within its span at all, and an empty neighbour would make any peak look like a resonance.
constexpr float neighbourDepthDb = 30.0f;
// From this harmonic number up (harmonics closer than 5 % of their frequency) a resonance as narrow as a
// Q 20 one also lifts the harmonics next to the one it sits on, and it may sit on one the violin plays
// weakly: the peak is then also compared with the mean level of the third of an octave around it, and the
// larger of the two excesses counts. The levels of that mean count as at most 60 dB below the loudest peak.
constexpr float denseHarmonic = 20.0f;
constexpr float wideFloorDb = 60.0f;
// A resonance stays where it is from note to note, while a harmonic that stands out in one note falls
// elsewhere in the next: each bin learns its smoothed excess over this time of signal (while a pitch is
// tracked, as the plain mean of what it has seen until it has seen that much, so that the first note that
// meets a resonance is cut too). The cut follows what was learned, never the frame: it moves slowly, and
// since it is learned from the input's excess, not from the cut, nothing in it feeds back on itself.
constexpr double resonanceMemorySeconds = 2.0;
// Bins more than this below the loudest peak in the band are not judged: their neighbourhood is mostly
// noise and side lobes. (The upper harmonics and the bow noise that a resonance lifts lie 30 to 40 dB
// below the loudest peak of a violin's band.)
constexpr float judgedRangeDb = 50.0f;
// A resonance lifts a lobe of bins around its centre, harmonics and the bow noise between them alike, by
// less the farther they lie from it: whether a bin lies in a resonance is judged from the largest learned
// excess within this fraction of its frequency (at least its peak span), and the bin is then cut by the
// ratio's share of its own learned excess, which gives the lobe's shape.
constexpr float lobeRatio = 0.03f;
// The cut fades in (a smooth step) as that largest learned excess goes from gateStartDb below the threshold
// to gateWidthDb above that: a wide fade, so that a lobe whose learned excess moves by a dB moves its cut by
// little more than the ratio's share of that dB.
constexpr float gateStartDb = 3.5f;
constexpr float gateWidthDb = 14.0f;

inline int alignDown (int bin) noexcept
{
    return bin & ~3;
}
inline int alignUp (int bin) noexcept
{
    return (bin + 3) & ~3;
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
    directWindow.assign ((size_t) N, 0.0f);
    double windowSum = 0.0;
    const float inverseScale = 0.25f / (float) N; // a power of two: multiplying by it is exact
    for (int i = 0; i < N; ++i)
    {
        const float w = std::sqrt (0.5f - 0.5f * std::cos ((float) (twoPi * i / N)));
        window[(size_t) i] = w;
        synthesisWindow[(size_t) i] = w * inverseScale;
        directWindow[(size_t) i] = w * 0.25f;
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
    for (auto* bins : { &power, &level, &current, &reduction, &weight, &tilt, &gain, &smoothed })
        bins->assign ((size_t) (K4 + 8), 0.0f);
    for (auto* padded : { &peaksPadded, &spanMax, &smoothPadded })
        padded->assign ((size_t) (K + 2 * pad), 0.0f);
    for (auto* bins : { &untilted, &excess, &excessSmoothed, &memoryWeight, &lobePeak })
        bins->assign ((size_t) (K4 + 8), 0.0f);
    excessMemory.assign ((size_t) (K4 + 2 * pad), 0.0f);
    levelSums.assign ((size_t) (K4 + 9), 0.0);
    excessSmoothingCoeff = (float) (1.0 - std::exp (-H / (excessSmoothingSeconds * newSampleRate)));
    memoryCoeff = (float) (1.0 - std::exp (-H / (resonanceMemorySeconds * newSampleRate)));
    memoryFrames = std::ceil (1.0f / memoryCoeff);
    neighbourPitchHz = 220.0f;
    pitchTracked = false;

    history.assign ((size_t) M, -120.0f);
    historyPending.assign ((size_t) M, 0);
    historyIndex = 0;
    for (auto& ring : pastRing)
        ring.assign ((size_t) (N + M * H), 0.0f);
    pastPosition = 0;
    passedFrames = 0;
    pastFrame = RealFft::allocate ((size_t) N);
    pastSpectrum = RealFft::allocate ((size_t) (2 * K));
    pastPower.assign ((size_t) (K4 + 8), 0.0f);
    boundLoHz = boundHiHz = -1.0f;
    boundHalfWidth = -1;
    onset = 0.0f;
    makeup = 0.0f;
    tableLoHz = tableHiHz = -1.0f;
    weightBins = currentBins = smoothedBins = appliedBins = Bins {};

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
    block.focus = s.focus;
    block.excessThresholdDb = s.active ? 12.0f + 0.2f * s.thresholdDb : 1.0e6f;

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
    if (!(meterWet > 0.0f))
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
        pastRing[(size_t) ch][(size_t) pastPosition] = samples[ch];
        inputRing[(size_t) ch][(size_t) position] = samples[ch];
        auto& out = outputRing[(size_t) ch][(size_t) position];
        samples[ch] = out;
        out = 0.0f;
    }
    if (++position == N)
        position = 0;
    if (++pastPosition == (int) pastRing[0].size())
        pastPosition = 0;
    if (++hopCounter == H)
    {
        hopCounter = 0;
        runFrame (channels);
    }
}

void Suppressor::runFrame (int numChannels) noexcept
{
    if (useAvx2)
        processFrameAvx2 (numChannels);
    else
        processFrame (numChannels);
}

void Suppressor::meterRun (const float* const* meterInput, const float* const* input, int numChannels, int start,
                           int count) noexcept
{
    // The four sections run as the lanes of one vector: lanes 0 and 1 the high-pass sections of the
    // input and output lanes at sample i, lanes 2 and 3 their low-pass sections at sample i - 1, fed by
    // what the high-pass lanes gave one step before. Each lane computes exactly what Biquad::process
    // computes. A first step runs the high-pass lanes alone and a last step the low-pass lanes alone.
    // This is processSectionPairs with the power smoothing in the same loop: run as a pass of its own,
    // the smoothing's recursion would follow the filters' instead of running beside it.
    using fast::Float4;
    const Float4 b0 = { meterHighPass[0].b0, meterHighPass[1].b0, meterLowPass[0].b0, meterLowPass[1].b0 };
    const Float4 b1 = { meterHighPass[0].b1, meterHighPass[1].b1, meterLowPass[0].b1, meterLowPass[1].b1 };
    const Float4 b2 = { meterHighPass[0].b2, meterHighPass[1].b2, meterLowPass[0].b2, meterLowPass[1].b2 };
    const Float4 a1 = { meterHighPass[0].a1, meterHighPass[1].a1, meterLowPass[0].a1, meterLowPass[1].a1 };
    const Float4 a2 = { meterHighPass[0].a2, meterHighPass[1].a2, meterLowPass[0].a2, meterLowPass[1].a2 };
    Float4 s1 = { meterHighPass[0].s1, meterHighPass[1].s1, meterLowPass[0].s1, meterLowPass[1].s1 };
    Float4 s2 = { meterHighPass[0].s2, meterHighPass[1].s2, meterLowPass[0].s2, meterLowPass[1].s2 };
    Float4 powers = { 0.0f, 0.0f, meterPower[0], meterPower[1] };
    const float k = meterSmoothing;

    // the sums as the per-sample caller forms them: a mono caller adds a silent second channel
    const float* in0 = meterInput[0] + start;
    const float* out0 = input[0] + start;
    const float* in1 = numChannels > 1 ? meterInput[1] + start : nullptr;
    const float* out1 = numChannels > 1 ? input[1] + start : nullptr;
    const auto sumsAt = [&] (int i) noexcept
    {
        return in1 != nullptr ? Float4 { in0[i] + in1[i], out0[i] + out1[i], 0.0f, 0.0f }
                              : Float4 { in0[i] + 0.0f, out0[i] + 0.0f, 0.0f, 0.0f };
    };

    Float4 y {};
    const auto step = [&] (Float4 x) noexcept { y = processLanes (x, b0, b1, b2, a1, a2, s1, s2); };

    if (count > 0)
    {
        // the high-pass lanes alone
        const Float4 keep = s1, keep2 = s2;
        step (sumsAt (0));
        const fast::Int4 highLanes = { -1, -1, 0, 0 };
        s1 = fast::select (highLanes, s1, keep);
        s2 = fast::select (highLanes, s2, keep2);
        for (int i = 1; i < count; ++i)
        {
            step (__builtin_shufflevector (sumsAt (i), y, 0, 1, 4, 5));
            powers += (y * y - powers) * k;
        }
        // the low-pass lanes alone
        const Float4 keepHigh = s1, keepHigh2 = s2;
        step (__builtin_shufflevector (Float4 {}, y, 0, 1, 4, 5));
        s1 = fast::select (highLanes, keepHigh, s1);
        s2 = fast::select (highLanes, keepHigh2, s2);
        powers += (y * y - powers) * k;
    }

    meterHighPass[0].s1 = s1[0];
    meterHighPass[1].s1 = s1[1];
    meterLowPass[0].s1 = s1[2];
    meterLowPass[1].s1 = s1[3];
    meterHighPass[0].s2 = s2[0];
    meterHighPass[1].s2 = s2[1];
    meterLowPass[0].s2 = s2[2];
    meterLowPass[1].s2 = s2[3];
    meterPower[0] = powers[2];
    meterPower[1] = powers[3];
}

void Suppressor::processBlock (const float* const* meterInput, const float* const* input, const float* wet,
                               float* const* output, int numChannels, int numSamples) noexcept
{
    const int channels = std::clamp (numChannels, 1, 2);
    // runs end where a frame is due, so that the frame reads the meter as the per-sample calls leave it;
    // a run never wraps the rings, since the hop divides N
    for (int start = 0; start < numSamples;)
    {
        const int count = std::min (numSamples - start, H - hopCounter);
        meterRun (meterInput, input, channels, start, count);
        meterWet = wet[start + count - 1];
        for (int ch = 0; ch < channels; ++ch)
        {
            float* ringIn = inputRing[(size_t) ch].data() + position;
            float* ringOut = outputRing[(size_t) ch].data() + position;
            std::copy (input[ch] + start, input[ch] + start + count, ringIn);
            std::copy (input[ch] + start, input[ch] + start + count, pastRing[(size_t) ch].data() + pastPosition);
            std::copy (ringOut, ringOut + count, output[ch] + start);
            std::fill (ringOut, ringOut + count, 0.0f);
        }
        start += count;
        position += count;
        if (position == N)
            position = 0;
        // N + M H is a whole number of hops too, so a run never wraps this ring either
        pastPosition += count;
        if (pastPosition == (int) pastRing[0].size())
            pastPosition = 0;
        hopCounter += count;
        if (hopCounter == H)
        {
            hopCounter = 0;
            runFrame (channels);
        }
    }
}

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

QM_INLINE_BOTH float Suppressor::findExcess (int levelFirst, int levelEnd, float loudestDb) noexcept
{
    // How far each band bin's level stands above its neighbourhood (untilted levels, so that the tilt does
    // not count as excess), smoothed, learned, and the largest learned excess around each bin; returns the
    // largest of those over the judged bins of the band's flat part.
    const float* __restrict U = untilted.data();
    const float* __restrict L = level.data();
    const float* __restrict W = weight.data();
    float* __restrict E = excess.data();
    float* __restrict steady = excessSmoothed.data();
    float* __restrict memory = excessMemory.data() + pad;
    float* __restrict peak = lobePeak.data();
    const int last = std::min (levelEnd, K - 2) - 1; // the last bin that can hold a peak
    const auto at = [&] (int k) noexcept { return U[std::clamp (k, levelFirst, last)]; };
    const Bins band = weightBins;
    const float judgedFloor = loudestDb - judgedRangeDb;

    if (pitchTracked)
    {
        const float spacing = std::clamp (neighbourPitchHz, 55.0f, 1500.0f) / binWidth;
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
                const int near = (int) (step + 0.5f), mid = (int) (2.0f * step + 0.5f),
                          far = (int) (3.0f * step + 0.5f);
                if (harmonics == harmonicsAt (k + 3))
                {
                    using fast::Float4;
                    const auto lanesAt = [&] (int from) noexcept
                    {
                        return clamped ? Float4 { levelAt (from), levelAt (from + 1), levelAt (from + 2),
                                                  levelAt (from + 3) }
                                       : fast::load (U + from);
                    };
                    const Float4 own = fast::load (U + k), deepest = own - depth;
                    const Float4 a = fast::max (deepest, lanesAt (k - far)), b = fast::max (deepest, lanesAt (k - mid));
                    const Float4 c = fast::max (deepest, lanesAt (k - near)),
                                 d = fast::max (deepest, lanesAt (k + near));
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
                    const float c = std::max (deepest, levelAt (j - nearJ)),
                                d = std::max (deepest, levelAt (j + nearJ));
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
        // where the harmonics are dense, the wide neighbourhood too; the larger excess counts
        const int firstDense = std::max (band.first, (int) (denseHarmonic * spacing));
        if (firstDense < band.end)
            wideExcess (levelFirst, last, firstDense, band.end, loudestDb - wideFloorDb, true);
    }
    else
        wideExcess (levelFirst, last, band.first, band.end, -1.0e30f, false);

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

    // the largest learned excess within lobeRatio of each bin's frequency (at least its peak span): the
    // resonance a bin lies in; the memory is 0 outside the band and its padding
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

void Suppressor::setAvx2 (bool shouldUseAvx2) noexcept
{
    useAvx2 = shouldUseAvx2 && fast::cpuHasAvx2();
}

QM_INLINE_BOTH void Suppressor::frameWork (int numChannels) noexcept
{
    const BlockValues& v = block;
    if (v.loHz != tableLoHz || v.hiHz != tableHiHz)
        buildTables();
    if (skipNeutral && frameIsNeutral (numChannels))
    {
        passFrame (numChannels);
        return;
    }

    float* __restrict P = power.data();
    float* __restrict L = level.data();
    float* __restrict cur = current.data();
    float* __restrict red = reduction.data();
    float* __restrict sm = smoothed.data();
    const float* __restrict W = weight.data();
    const float* __restrict T = tilt.data();
    const float* __restrict w = window.data();

    // spectrum: the power of every bin, the larger of the channels (the buffers already hold the windowed
    // input when the neutral check ran)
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
    {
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

    using fast::Float4;
    const Float4 zero = fast::splat (0.0f);
    const Bins band = weightBins;

    const double S = bandPower (P);

    // Only the bins of the band need a level (it is read where W is above 0), so only they need the
    // largest peak around them, and only the bins within h of them need the peaks.
    const int h = v.halfWidth;
    const bool resonance = v.focus == Focus::resonance;
    float loudestDb = -200.0f, largestExcessDb = -200.0f;
    if (!band.empty())
    {
        // the resonance focus also needs the levels of the neighbourhoods of the band's bins
        int levelFirst = band.first, levelEnd = band.end;
        if (resonance)
        {
            const int reach = neighbourReach (band.end);
            levelFirst = std::max (0, alignDown (band.first - reach));
            levelEnd = std::min (K4, alignUp (band.end + reach));
        }

        // peaks: bins louder than their neighbours one and two bins away; none in the two bins at each end
        float* __restrict peaks = peaksPadded.data() + pad;
        const int peaksFirst = alignDown (std::max (0, levelFirst - h)),
                  peaksEnd = std::min (K4, alignUp (levelEnd + h));
        for (int k = std::max (2, peaksFirst); k < 4; ++k)
        {
            const float p = P[k];
            peaks[k] = p > P[k - 1] && p >= P[k + 1] && p >= P[k - 2] && p >= P[k + 2] ? p : 0.0f;
        }
        for (int k = std::max (4, peaksFirst); k < peaksEnd; k += 4)
        {
            const Float4 p = fast::load (P + k);
            const auto isPeak = (p > fast::load (P + k - 1)) & (p >= fast::load (P + k + 1))
                                & (p >= fast::load (P + k - 2)) & (p >= fast::load (P + k + 2));
            fast::store (peaks + k, fast::select (isPeak, p, zero));
        }
        for (int k : { 0, 1, K - 2, K - 1 })
            peaks[k] = 0.0f;
        for (int k = K; k < K4; ++k)
            peaks[k] = 0.0f;

        // bin levels: the largest peak within h bins, in dB of a full-scale sine, tilted
        neighbourhoodMaxima (levelFirst, levelEnd, h);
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
        loudestDb = std::max (std::max (loudest[0], loudest[1]), std::max (loudest[2], loudest[3]));
        if (resonance)
            largestExcessDb = findExcess (levelFirst, levelEnd, loudestDb);
    }

    // level change against M frames ago
    const float bandLevelDb = (float) (10.0 * std::log10 (S * (double) windowGainSquared + 1.0e-20));
    auto& older = history[(size_t) historyIndex];
    const bool aboveThreshold =
        resonance ? largestExcessDb > v.excessThresholdDb + 1.0f : loudestDb > v.thresholdDb + 1.0f;
    const bool softens = v.softDb > 0.05f && aboveThreshold;
    // the level of a frame that passed untransformed is found only when the softener asks for it
    if (historyPending[(size_t) historyIndex] != 0 && softens)
        older = pastBandLevelDb (numChannels);
    const float deltaDb = bandLevelDb - older;
    older = bandLevelDb;
    historyPending[(size_t) historyIndex] = 0;
    if (++historyIndex == (int) history.size())
        historyIndex = 0;

    // attack softener: a jump of the band level with a peak above the threshold
    if (softens && deltaDb > 6.0f)
    {
        const float amount = std::min (v.softDb, ((deltaDb - 6.0f) * 0.6f + 2.0f) * v.softDb * 0.2f);
        onset = std::max (onset, amount);
    }

    // global and per-bin targets, smoothed in time. Outside the band the target is 0, so a bin whose
    // reduction is 0 stays exactly 0 there: only the band and the bins still releasing are updated. The
    // levels outside the band are stale but finite, and the target does not read them.
    const float q = v.slope, T0 = v.thresholdDb, range = v.rangeDb;
    const float globalDb = std::min (range, kneeReductionDb (loudestDb - T0, q));
    const float boost = boostDb();
    const float relativeFloor = loudestDb - 30.0f, boostFloor = loudestDb - 18.0f;
    const float attack = attackCoeff, release = releaseCoeff;
    const Bins updated = Bins::hull (band, currentBins);
    if (resonance)
        resonanceTargets (updated.first, updated.end, loudestDb, boost);
    for (int k = updated.first; k < updated.end && !resonance; k += 4)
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
    int currentFirst = updated.first, currentEnd = updated.end;
    while (currentFirst < currentEnd && cur[currentFirst] == 0.0f)
        ++currentFirst;
    while (currentEnd > currentFirst && cur[currentEnd - 1] == 0.0f)
        --currentEnd;
    currentBins = currentEnd > currentFirst ? Bins { alignDown (currentFirst), alignUp (currentEnd) } : Bins {};

    // smoothing across bins: non-zero only within m bins of a non-zero reduction
    const int m = v.smoothWidth;
    for (int k = smoothedBins.first; k < smoothedBins.end; ++k)
        sm[k] = 0.0f;
    const Bins smoothedBefore = smoothedBins;
    smoothedBins = currentBins.empty()
                       ? Bins {}
                       : Bins { alignDown (std::max (0, currentFirst - m)), std::min (K4, alignUp (currentEnd + m)) };
    smoothAcrossBins (smoothedBins.first, smoothedBins.end, m);

    // the attack softener on top, and the display
    for (int k = appliedBins.first; k < appliedBins.end; ++k)
        red[k] = 0.0f;
    appliedBins = Bins::hull (smoothedBins, band);
    if (resonance)
        for (int k = appliedBins.first; k < appliedBins.end; k += 4)
            fast::store (red + k, fast::load (sm + k) + onset * fast::load (W + k) * fast::load (excess.data() + k));
    else
        for (int k = appliedBins.first; k < appliedBins.end; k += 4)
            fast::store (red + k, fast::load (sm + k) + onset * fast::load (W + k));
    const Bins shown = Bins::hull (smoothedBefore, smoothedBins);
    for (int k = shown.first, end = std::min (shown.end, K); k < end; ++k)
        display[(size_t) k].store (sm[k], std::memory_order_relaxed);
    const float harshnessDb =
        std::max (0.0f, maximumOf (sm + smoothedBins.first, smoothedBins.end - smoothedBins.first, 0.0f));
    const float largestAppliedDb = maximumOf (red + appliedBins.first, appliedBins.end - appliedBins.first, 0.0f);

    onsetDb.store (onset);
    onset *= onsetDecayCoeff;
    reductionDb.store (harshnessDb);

    // makeup: give back the energy the reduction took, up to 6 dB. Outside the applied bins the factor
    // is exactly 1, so both sums take the same terms there and only the applied bins need it.
    float makeupTarget = 0.0f;
    if (v.makeup)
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
    makeup += (makeupTarget - makeup) * (1.0f - release);

    // apply: bins left alone stay bit-exact (a gain of exactly 1); outside the applied bins the gain is
    // the makeup alone
    const bool anyChange = largestAppliedDb >= 0.01f || makeup >= 0.01f;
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

double Suppressor::bandPower (const float* P) const noexcept
{
    // the bins outside the band add exactly 0, and the sums keep their lanes (k mod 4)
    const float* W = weight.data();
    Double4 bandSum = { 0.0, 0.0, 0.0, 0.0 };
    for (int k = weightBins.first; k < weightBins.end; k += 4)
        bandSum += __builtin_convertvector(fast::load (P + k) * fast::load (W + k), Double4);
    return 1.0e-20 + ((bandSum[0] + bandSum[1]) + (bandSum[2] + bandSum[3]));
}

bool Suppressor::frameIsNeutral (int numChannels) noexcept
{
    // A frame changes nothing and leaves every state where a transformed frame would when no reduction is
    // in flight (the smoothed reductions and the softener all exactly 0, so the applied reduction is 0 and
    // the makeup's target too), the enhancer adds nothing to the band, and no band bin's level can reach
    // the knee (T0 - 3 dB): then every target is 0, and 0 smoothed towards 0 stays 0.
    const float* w = window.data();
    const int firstPart = N - position;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* ring = inputRing[(size_t) ch].data();
        float* buffer = frame[(size_t) ch].get();
        for (int i = 0; i < firstPart; ++i)
            buffer[i] = ring[position + i] * w[i];
        for (int i = 0; i < position; ++i)
            buffer[firstPart + i] = ring[i] * w[firstPart + i];
    }
    if (!currentBins.empty() || !smoothedBins.empty() || onset != 0.0f || boostDb() > 0.0f)
        return false;
    // the resonance focus judges excess over the neighbourhood and keeps a memory of it that every frame
    // feeds: the level bound below says nothing about either
    if (block.focus == Focus::resonance)
        return false;
    if (makeup + (0.0f - makeup) * (1.0f - releaseCoeff) >= 0.01f)
        return false;

    const BlockValues& v = block;
    if (v.loHz != boundLoHz || v.hiHz != boundHiHz || v.halfWidth != boundHalfWidth)
    {
        float offset = -1000.0f;
        for (int k = weightBins.first; k < std::min (weightBins.end, K); ++k)
            if (weight[(size_t) k] > 0.0f)
            {
                // the lowest bin within h of k has the weakest difference filter
                const int j = std::max (1, k - v.halfWidth);
                const double filterDb = 40.0 * std::log10 (2.0 * std::sin (twoPi * 0.5 * j / N));
                offset = std::max (offset, (float) (tilt[(size_t) k] - filterDb));
            }
        boundOffsetDb = offset;
        boundLoHz = v.loHz;
        boundHiHz = v.hiHz;
        boundHalfWidth = v.halfWidth;
    }

    // Each channel's windowed frame z: |Z_k| is at most the sum of |z|, and |Z_k| (2 sin (pi k / N))^2 at
    // most the sum of the second circular difference of z. The transform's own rounding, some 1e-7 of
    // the frame's whole magnitude, is added on top.
    double largest = 0.0;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* buffer = frame[(size_t) ch].get();
        // the first eight samples with their circular neighbours, then four lanes of each sum twice over, so
        // that no addition waits on the one before (the order of the terms moves the sums by a few float
        // roundings, which the room below covers)
        float magnitude = 0.0f, curvature = 0.0f;
        float before = buffer[N - 2], last = buffer[N - 1];
        for (int i = 0; i < 8; ++i)
        {
            const float z = buffer[i];
            magnitude += std::abs (z);
            curvature += std::abs (z - 2.0f * last + before);
            before = last;
            last = z;
        }
        using fast::Float4;
        Float4 magnitudes[2] = { fast::splat (0.0f), fast::splat (0.0f) };
        Float4 curvatures[2] = { fast::splat (0.0f), fast::splat (0.0f) };
        for (int i = 8; i < N; i += 8)
            for (int half = 0; half < 2; ++half)
            {
                const float* z = buffer + i + 4 * half;
                const Float4 now = fast::load (z);
                magnitudes[half] += fast::abs (now);
                curvatures[half] += fast::abs (now - 2.0f * fast::load (z - 1) + fast::load (z - 2));
            }
        const Float4 m = magnitudes[0] + magnitudes[1], c = curvatures[0] + curvatures[1];
        magnitude += (m[0] + m[1]) + (m[2] + m[3]);
        curvature += (c[0] + c[1]) + (c[2] + c[3]);
        const double total = 1.0e-3 * magnitude; // the float sums' and the transform's rounding, with room
        largest = std::max (largest, (double) curvature * 1.01 + total);
    }
    const double boundDb = 10.0 * std::log10 (largest * largest * (double) windowGainSquared + 1.6e-19) + boundOffsetDb;
    return boundDb <= (double) v.thresholdDb - 3.1;
}

void Suppressor::passFrame (int numChannels) noexcept
{
    // what the frame work does when every target is 0 and nothing is in flight, without the transforms
    ++passedFrames;
    historyPending[(size_t) historyIndex] = 1;
    if (++historyIndex == (int) history.size())
        historyIndex = 0;
    onsetDb.store (onset);
    reductionDb.store (0.0f);
    makeup += (0.0f - makeup) * (1.0f - releaseCoeff);

    const float* ws = directWindow.data();
    const int firstPart = N - position;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* buffer = frame[(size_t) ch].get();
        float* out = outputRing[(size_t) ch].data();
        for (int i = 0; i < firstPart; ++i)
            out[position + i] += buffer[i] * ws[i];
        for (int i = 0; i < position; ++i)
            out[i] += buffer[firstPart + i] * ws[firstPart + i];
    }
}

float Suppressor::pastBandLevelDb (int numChannels) noexcept
{
    // the frame M hops back starts at the oldest sample of the longer ring
    const int length = (int) pastRing[0].size();
    const float* w = window.data();
    float* P = pastPower.data();
    float* buffer = pastFrame.get();
    const float* bins = pastSpectrum.get();
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* ring = pastRing[(size_t) ch].data();
        for (int i = 0, j = pastPosition; i < N; ++i, j = j + 1 == length ? 0 : j + 1)
            buffer[i] = ring[j] * w[i];
        fft.forward (buffer, pastSpectrum.get());
        for (int k = 0; k < K; ++k)
        {
            const float p = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
            P[k] = ch == 0 ? p : std::max (P[k], p);
        }
    }
    return (float) (10.0 * std::log10 (bandPower (P) * (double) windowGainSquared + 1.0e-20));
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
