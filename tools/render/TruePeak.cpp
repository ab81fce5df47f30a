#include "TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qm
{

namespace
{
constexpr int prototypeTaps = 49;
constexpr int chunk = 1024; // samples measured at a time, so that the line never grows
constexpr int lanes = 8;    // output samples of one phase computed side by side

/** The in-between phases over the chunk: the largest absolute interpolated value. The phases are
    computed side by side over groups of eight output samples, so that their sums, which each wait on the
    last multiply-add, overlap in the pipeline. Inlined into a plain and an AVX2 build. */
template <int NumPhases, int Groups>
inline __attribute__ ((always_inline)) float peakOfPhases (const float* line, int history, int numSamples,
                                                           const float* coefficients, const int* delays,
                                                           int numTaps) noexcept
{
    typedef float Lanes __attribute__ ((vector_size (lanes * sizeof (float))));
    constexpr int step = lanes * Groups;
    Lanes largest {};
    int n = 0;
    for (; n + step <= numSamples; n += step)
    {
        Lanes acc[(size_t) NumPhases][(size_t) Groups] {};
        for (int t = 0; t < numTaps; ++t)
            for (int p = 0; p < NumPhases; ++p)
            {
                const float c = coefficients[p * numTaps + t];
                const float* x = line + history + n - delays[p * numTaps + t];
                for (int g = 0; g < Groups; ++g)
                {
                    Lanes v;
                    std::memcpy (&v, x + g * lanes, sizeof (v));
                    acc[p][g] += c * v;
                }
            }
        for (int p = 0; p < NumPhases; ++p)
            for (int g = 0; g < Groups; ++g)
            {
                const Lanes a = acc[p][g];
                largest = largest > a ? largest : a;
                largest = largest > -a ? largest : -a;
            }
    }
    float peak = 0.0f;
    for (int i = 0; i < lanes; ++i)
        peak = std::max (peak, largest[i]);
    for (; n < numSamples; ++n)
        for (int p = 0; p < NumPhases; ++p)
        {
            float acc = 0.0f;
            for (int t = 0; t < numTaps; ++t)
                acc += coefficients[p * numTaps + t] * line[history + n - delays[p * numTaps + t]];
            peak = std::max (peak, std::abs (acc));
        }
    return peak;
}

inline __attribute__ ((always_inline)) float phasePeak (const float* line, int history, int numSamples,
                                                        const float* coefficients, const int* delays, int numPhases,
                                                        int numTaps) noexcept
{
    // three in-between phases at 4x, one at 2x
    if (numPhases == 3)
        return peakOfPhases<3, 2> (line, history, numSamples, coefficients, delays, numTaps);
    float peak = 0.0f;
    for (int p = 0; p < numPhases; ++p)
        peak = std::max (peak, peakOfPhases<1, 4> (line, history, numSamples, coefficients + p * numTaps,
                                                   delays + p * numTaps, numTaps));
    return peak;
}

float phasePeakPlain (const float* line, int history, int numSamples, const float* coefficients, const int* delays,
                      int numPhases, int numTaps) noexcept
{
    return phasePeak (line, history, numSamples, coefficients, delays, numPhases, numTaps);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__ ((target ("avx2,fma"))) float phasePeakAvx2 (const float* line, int history, int numSamples,
                                                           const float* coefficients, const int* delays, int numPhases,
                                                           int numTaps) noexcept
{
    return phasePeak (line, history, numSamples, coefficients, delays, numPhases, numTaps);
}

bool hasAvx2AndFma() noexcept
{
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#endif

float phasePeakBest (const float* line, int history, int numSamples, const float* coefficients, const int* delays,
                     int numPhases, int numTaps) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = hasAvx2AndFma();
    if (avx2)
        return phasePeakAvx2 (line, history, numSamples, coefficients, delays, numPhases, numTaps);
#endif
    return phasePeakPlain (line, history, numSamples, coefficients, delays, numPhases, numTaps);
}
} // namespace

int TruePeakMeter::factorFor (double sampleRate) noexcept
{
    return sampleRate < 96000.0 ? 4 : (sampleRate < 192000.0 ? 2 : 1);
}

TruePeakMeter::TruePeakMeter (double sampleRate)
{
    const int factor = factorFor (sampleRate);
    if (factor > 1)
    {
        // tap j of the prototype feeds phase j % factor from the input j / factor samples back; the
        // coefficients that vanish (the window's ends and the sinc's zeros) are left out
        std::vector<std::vector<std::pair<float, int>>> taps ((size_t) factor);
        for (int j = 0; j < prototypeTaps; ++j)
        {
            const double m = j - (prototypeTaps - 1) / 2.0;
            const double x = m * 3.14159265358979323846 / factor;
            double c = std::abs (m) > 1.0e-6 ? std::sin (x) / x : 1.0;
            c *= 0.5 * (1.0 - std::cos (2.0 * 3.14159265358979323846 * j / (prototypeTaps - 1)));
            if (std::abs (c) <= 1.0e-6)
                continue;
            taps[(size_t) (j % factor)].emplace_back ((float) c, j / factor);
            history = std::max (history, j / factor);
        }
        // the phase on the input samples is the input itself, delayed: the sample peak covers it; the
        // others have the same number of taps
        numPhases = factor - 1;
        for (int p = 1; p < factor; ++p)
            tapsPerPhase = std::max (tapsPerPhase, (int) taps[(size_t) p].size());
        for (int p = 1; p < factor; ++p)
        {
            taps[(size_t) p].resize ((size_t) tapsPerPhase, { 0.0f, 0 });
            for (const auto& [c, delay] : taps[(size_t) p])
            {
                coefficients.push_back (c);
                delays.push_back (delay);
            }
        }
    }
    line.assign ((size_t) (history + chunk), 0.0f);
}

void TruePeakMeter::reset()
{
    std::fill (line.begin(), line.end(), 0.0f);
    largest = 0.0f;
}

void TruePeakMeter::add (const float* samples, int numSamples)
{
    for (int done = 0; done < numSamples; done += chunk)
        addChunk (samples + done, std::min (chunk, numSamples - done));
}

void TruePeakMeter::addChunk (const float* samples, int numSamples)
{
    float peak = largest;
    for (int i = 0; i < numSamples; ++i)
        peak = std::max (peak, std::abs (samples[i]));
    if (numPhases > 0)
    {
        std::memcpy (line.data() + history, samples, sizeof (float) * (size_t) numSamples);
        peak = std::max (peak, phasePeakBest (line.data(), history, numSamples, coefficients.data(), delays.data(),
                                              numPhases, tapsPerPhase));
        std::memmove (line.data(), line.data() + numSamples, sizeof (float) * (size_t) history);
    }
    largest = peak;
}

} // namespace qm
