#include "Suppressor.h"

#include "FastMath.h"
#include "SuppressorShared.h"

#include <algorithm>
#include <cmath>

// Frames that provably change nothing pass without transforms: the check, the pass, and the band level
// such a frame leaves pending for the attack softener.

namespace qm
{

using namespace suppressor;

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

} // namespace qm
