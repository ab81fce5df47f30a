/*
 * Turns the scope's sample rings into smoothed dB curves at the EQ plot's display frequencies. The
 * constructor allocates the window, work and bin buffers and fills the curves with a floor value,
 * so update can run every frame without allocating. update always refreshes the output curve,
 * refreshes the harshness curve from its callback, and refreshes the body and Lush curves only on
 * request. Each spectrum is a windowed transform whose power is read at every display frequency
 * and then eased towards the new level.
 */
#include "EqSpectra.h"

#include <algorithm>
#include <cmath>

namespace qm
{

EqSpectra::EqSpectra (const qm::Scope& analysis, std::function<double()> rate)
    : scope (analysis), sampleRate (std::move (rate))
{
    window = RealFft::allocate ((size_t) fftSize);
    work = RealFft::allocate ((size_t) fftSize);
    // fftSize + 2 floats hold the fftSize / 2 + 1 bins as real and imaginary pairs, which is the
    // layout the power loop reads.
    bins = RealFft::allocate ((size_t) (fftSize + 2));
    power.assign ((size_t) (fftSize / 2 + 1), 0.0f);
    for (int n = 0; n < fftSize; ++n)
        window[(size_t) n] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / fftSize));
    for (int i = 0; i < numPoints; ++i)
        freqs[(size_t) i] = EqPlotMapping::displayFreq (i);
    outputDb.fill (-120.0f);
    bodyDb.fill (-120.0f);
    lushDb.fill (-120.0f);
    harshDb.fill (0.0f);

    fft.prepare (fftOrder);
}

void EqSpectra::update (const std::function<bool (float*, int)>& harshnessCurve, bool withOverlays)
{
    spectrumOf (scope.output, outputDb);

    harshValid = false;
    if (harshnessCurve)
    {
        // When the callback returns false, the previous curve is left untouched and marked
        // invalid, so the painter skips it.
        harshValid = harshnessCurve (harshScratch.data(), numPoints);
        if (harshValid)
            for (int i = 0; i < numPoints; ++i)
            {
                const float v = harshScratch[(size_t) i];
                auto& c = harshDb[(size_t) i];
                // A higher value is taken at once; otherwise the curve moves a quarter of the way
                // towards the new value each update.
                c = v > c ? v : c + (v - c) * 0.25f;
            }
    }

    if (withOverlays)
    {
        spectrumOf (scope.body, bodyDb);
        spectrumOf (scope.lush, lushDb);
    }
}

void EqSpectra::spectrumOf (const std::array<float, Scope::size>& ring, Curve& smoothed)
{
    scope.snapshot (ring, work.get());
    float peak = 0.0f;
    for (int n = 0; n < fftSize; ++n)
        peak = std::max (peak, std::abs (work[(size_t) n]));
    if (peak > 0.0f)
    {
        for (int n = 0; n < fftSize; ++n)
            work[(size_t) n] *= window[(size_t) n];
        fft.forward (work.get(), bins.get());
        for (size_t k = 0; k < power.size(); ++k)
            power[k] = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
    }
    else
    {
        // silence (a stopped transport, an idle track): the transform of zeros is zeros
        std::fill (power.begin(), power.end(), 0.0f);
    }

    double rate = sampleRate();
    // A rate that is non-positive, NaN or infinite falls back to 48 kHz.
    if (!(rate > 0.0) || !std::isfinite (rate))
        rate = 48000.0;
    const double binHz = rate / fftSize;

    for (int i = 0; i < numPoints; ++i)
    {
        const double f = freqs[(size_t) i];
        const double u = f / binHz, lo = u / 1.03, hi = u * 1.03;
        double p = 0.0;
        // When the ±3% band around f spans less than 1.5 bins, the power is interpolated between
        // neighbouring bins; otherwise every bin the band covers is averaged. At 48 kHz a bin is
        // 5.86 Hz, so 30 Hz falls at bin 5.12 and is interpolated, while 1 kHz covers bins 165 to
        // 176 and is averaged.
        if (hi - lo < 1.5)
        {
            // The bounds keep k + 1 within the 4097 power bins.
            const int k = juce::jlimit (1, 4094, (int) std::floor (u));
            const double a = juce::jlimit (0.0, 1.0, u - k);
            p = power[(size_t) k] + (power[(size_t) k + 1] - power[(size_t) k]) * a;
        }
        else
        {
            const int k0 = (int) juce::jlimit (1.0, 4095.0, std::floor (lo));
            const int k1 = (int) juce::jlimit ((double) k0, 4095.0, std::ceil (hi));
            for (int k = k0; k <= k1; ++k)
                p += power[(size_t) k];
            p /= (k1 - k0 + 1);
        }
        // the Hann window halves a sine's amplitude, the transform scales it by N / 2; +3 dB per octave about
        // 1 kHz makes pink noise read flat
        const auto level =
            (float) (20.0 * std::log10 (std::sqrt (p) * 4.0 / fftSize + 1e-9) + 3.0 * std::log2 (f / 1000.0));
        auto& s = smoothed[(size_t) i];
        // The level rises by 60% of the gap per update and falls by 18%, so peaks show quickly and
        // fade slowly.
        s += (level - s) * (level > s ? 0.6f : 0.18f);
    }
}

} // namespace qm
