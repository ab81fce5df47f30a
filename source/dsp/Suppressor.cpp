#include "Suppressor.h"

#include "FastMath.h"
#include "SuppressorShared.h"

#include <algorithm>
#include <cmath>

// The stage's set-up, its settings and its sample side: the rings that collect the input and hand out the
// output, and a spectral frame every hop (SuppressorFrame.cpp). The harsh-band meter is in
// SuppressorMeter.cpp, the frames that pass without transforms in SuppressorNeutralFrames.cpp.

namespace qm
{

using namespace suppressor;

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

void Suppressor::setAvx2 (bool shouldUseAvx2) noexcept
{
    useAvx2 = shouldUseAvx2 && fast::cpuHasAvx2();
}

} // namespace qm
