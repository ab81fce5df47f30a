/*
 * Holds the coefficient designs and the stereo cascade runner. The fixed low-, high- and band-pass
 * designs and the FreeEq bands all start from the cosine and sine of the angular frequency.
 * FreeEq::design splits its work in two: shapeOf does the trigonometry, gainFactor turns decibels
 * into a factor, and designFromShape writes the sections. Coefficients are always stored through
 * setCoefficients, so a filter that is running keeps its state. processSectionPairs packs two
 * sections for both channels into one four-lane vector.
 */
#include "Biquad.h"

#include <algorithm>
#include <cmath>

namespace qm
{

namespace
{
constexpr double pi = 3.14159265358979323846;

// Cosine and sine of w0, shared by every design in this file.
struct Trig
{
    double c, s;
};

Trig trigAt (double sampleRate, double freqHz) noexcept
{
    // For example, 12000 Hz at 48000 Hz gives w0 = pi/2, so c = 0 and s = 1.
    const double w0 = 2.0 * pi * freqHz / sampleRate;
    return { std::cos (w0), std::sin (w0) };
}
} // namespace

void Biquad::designLowPass (double sampleRate, double freqHz, double divisor) noexcept
{
    const auto [c, s] = trigAt (sampleRate, freqHz);
    const double alpha = s / divisor;
    const double a0 = 1.0 + alpha;
    // Every coefficient is divided by a0, so the stored a0 is 1. At fs/4 with divisor 1.4142,
    // alpha is 0.7071 and b0 is 0.5 / 1.7071, about 0.293.
    setCoefficients ((1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0);
}

void Biquad::designHighPass (double sampleRate, double freqHz, double divisor) noexcept
{
    const auto [c, s] = trigAt (sampleRate, freqHz);
    const double alpha = s / divisor;
    const double a0 = 1.0 + alpha;
    setCoefficients ((1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0);
}

void Biquad::designBandPass (double sampleRate, double freqHz, double divisor) noexcept
{
    const auto [c, s] = trigAt (sampleRate, freqHz);
    const double alpha = s / divisor;
    const double a0 = 1.0 + alpha;
    // b1 is 0 and b2 = -b0, which makes the response zero at DC and at Nyquist.
    setCoefficients (alpha / a0, 0.0, -alpha / a0, -2.0 * c / a0, (1.0 - alpha) / a0);
}

void processSectionPairs (Biquad& firstL, Biquad& firstR, Biquad& secondL, Biquad& secondR, float* l, float* r,
                          int n) noexcept
{
    // With no samples there is nothing to read for the first step, so the states are left as they
    // were.
    if (n <= 0)
        return;
    using fast::Float4;
    const Float4 b0 { firstL.b0, firstR.b0, secondL.b0, secondR.b0 };
    const Float4 b1 { firstL.b1, firstR.b1, secondL.b1, secondR.b1 };
    const Float4 b2 { firstL.b2, firstR.b2, secondL.b2, secondR.b2 };
    const Float4 a1 { firstL.a1, firstR.a1, secondL.a1, secondR.a1 };
    const Float4 a2 { firstL.a2, firstR.a2, secondL.a2, secondR.a2 };
    Float4 s1 { firstL.s1, firstR.s1, secondL.s1, secondR.s1 };
    Float4 s2 { firstL.s2, firstR.s2, secondL.s2, secondR.s2 };

    Float4 y;
    {
        // the second sections have no input yet: they keep their states
        Float4 n1 = s1, n2 = s2;
        // The second sections get a dummy zero input here. Their new states are thrown away on the
        // next two lines, so that zero never enters their history.
        y = processLanes (Float4 { l[0], r[0], 0.0f, 0.0f }, b0, b1, b2, a1, a2, n1, n2);
        s1 = Float4 { n1[0], n1[1], s1[2], s1[3] };
        s2 = Float4 { n2[0], n2[1], s2[2], s2[3] };
    }
    for (int i = 1; i < n; ++i)
    {
        // Lanes 2 and 3 take y[0] and y[1], the first sections' outputs from one sample earlier.
        // Their result therefore belongs to sample i-1, which has already been read and can be
        // overwritten.
        y = processLanes (Float4 { l[i], r[i], y[0], y[1] }, b0, b1, b2, a1, a2, s1, s2);
        l[i - 1] = y[2];
        r[i - 1] = y[3];
    }
    {
        // past the last sample the first sections stop
        Float4 n1 = s1, n2 = s2;
        // The reverse of the first step: the first sections' states are kept, and the second
        // sections consume the last first-section output. With n = 1, the loop is skipped and this
        // step alone writes l[0].
        y = processLanes (Float4 { 0.0f, 0.0f, y[0], y[1] }, b0, b1, b2, a1, a2, n1, n2);
        s1 = Float4 { s1[0], s1[1], n1[2], n1[3] };
        s2 = Float4 { s2[0], s2[1], n2[2], n2[3] };
        l[n - 1] = y[2];
        r[n - 1] = y[3];
    }

    firstL.s1 = s1[0];
    firstR.s1 = s1[1];
    secondL.s1 = s1[2];
    secondR.s1 = s1[3];
    firstL.s2 = s2[0];
    firstR.s2 = s2[1];
    secondL.s2 = s2[2];
    secondR.s2 = s2[3];
}

namespace FreeEq
{

int passSections (double q) noexcept
{
    // halves round to even (0.5 -> 0, 2.5 -> 2, 3.5 -> 4), spelled out so that the result does not
    // depend on the caller's floating-point rounding mode; NaN falls to the gentlest slope
    if (!(q < 4.5))
        return q >= 4.5 ? 4 : 1;
    // Example: q = 0.7 gives k = 0 and a fraction of 0.7, so it rounds up to 1. A q of 0.3 rounds
    // to 0, and the clamp raises it to 1.
    double k = std::floor (q);
    const double fraction = q - k;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (k, 2.0) != 0.0))
        k += 1.0;
    return (int) std::clamp (k, 1.0, 4.0);
}

Shape shapeOf (int type, double sampleRate, double freqHz) noexcept
{
    // The frequency is capped at 0.45 fs, so 30000 Hz at 48000 Hz is designed at 21600 Hz. Only
    // the air band needs t; for every other type t stays 0.
    const double f = std::min (freqHz, 0.45 * sampleRate);
    const auto [c, s] = trigAt (sampleRate, f);
    return { type, c, s, type == air ? std::tan (pi * f / sampleRate) : 0.0 };
}

double gainFactor (int type, double gainDb) noexcept
{
    switch (type)
    {
    case highPass:
    case lowPass:
        return 1.0;
    case air:
        return std::pow (10.0, std::abs (gainDb) / 20.0);
    default:
        // The bell, the shelves and any unknown type use half the amplitude exponent. For example,
        // 6 dB gives 10^0.15, about 1.41.
        return std::pow (10.0, gainDb / 40.0);
    }
}

int design (Biquad* sections, int type, double sampleRate, double freqHz, double q, double gainDb) noexcept
{
    // Passing the exact factor is what makes design() and designFromShape() produce identical
    // coefficients.
    return designFromShape (sections, shapeOf (type, sampleRate, freqHz), q, gainDb, gainFactor (type, gainDb));
}

int designFromShape (Biquad* sections, const Shape& shape, double q, double gainDb, double factor) noexcept
{
    // Butterworth section Qs per section count, as stored (four decimals)
    static constexpr double bw[5][4] = {
        { 0.0, 0.0, 0.0, 0.0 },          { 0.7071, 0.0, 0.0, 0.0 },          { 0.5412, 1.3066, 0.0, 0.0 },
        { 0.5176, 0.7071, 1.9319, 0.0 }, { 0.5098, 0.6013, 0.9000, 2.5629 },
    };

    const int type = shape.type;
    const double c = shape.c, s = shape.s;

    switch (type)
    {
    case lowShelf:
    case highShelf:
    {
        const double A = factor;
        // s / (2 * 0.7071): the shelves use a fixed slope and ignore q.
        const double alpha = s * 0.5 * 1.4142135623730951;
        const double beta = 2.0 * std::sqrt (A) * alpha;
        if (type == lowShelf)
        {
            const double a0 = (A + 1) + (A - 1) * c + beta;
            sections[0].setCoefficients (A * ((A + 1) - (A - 1) * c + beta) / a0, 2 * A * ((A - 1) - (A + 1) * c) / a0,
                                         A * ((A + 1) - (A - 1) * c - beta) / a0, -2 * ((A - 1) + (A + 1) * c) / a0,
                                         ((A + 1) + (A - 1) * c - beta) / a0);
        }
        else
        {
            const double a0 = (A + 1) - (A - 1) * c + beta;
            sections[0].setCoefficients (A * ((A + 1) + (A - 1) * c + beta) / a0, -2 * A * ((A - 1) + (A + 1) * c) / a0,
                                         A * ((A + 1) + (A - 1) * c - beta) / a0, 2 * ((A - 1) - (A + 1) * c) / a0,
                                         ((A + 1) - (A - 1) * c - beta) / a0);
        }
        return 1;
    }

    case highPass:
    case lowPass:
    {
        // For the pass types, q only sets K. Every section shares c and s and takes its own Q from
        // row K of bw, which is never 0.
        const int K = passSections (q);
        for (int k = 0; k < K; ++k)
        {
            // Example: with K = 2, section 1 uses alpha = s / (2 * 1.3066).
            const double alpha = s / (2.0 * bw[K][k]);
            const double a0 = 1.0 + alpha;
            const double a1 = -2.0 * c / a0;
            const double a2 = (1.0 - alpha) / a0;
            if (type == highPass)
                sections[k].setCoefficients ((1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, a1, a2);
            else
                sections[k].setCoefficients ((1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, a1, a2);
        }
        return K;
    }

    case air:
    {
        const double G = factor;
        const double t = shape.t;
        // At 0 dB, G is 1 and h equals t. The boost branch then gives b0 = 1 and b1 = a1, so the
        // section passes the signal unchanged.
        const double h = t * (1.0 + 0.1 * (G - 1.0));
        // The factor comes from |gainDb|, so the sign picks the branch. The cut branch is the
        // boost section inverted, with numerator and denominator swapped and then normalised by h
        // + G.
        if (gainDb >= 0.0)
            sections[0].setCoefficients ((h + G) / (1 + t), (h - G) / (1 + t), 0.0, (t - 1) / (t + 1), 0.0);
        else
            sections[0].setCoefficients ((t + 1) / (h + G), (t - 1) / (h + G), 0.0, (h - G) / (h + G), 0.0);
        return 1;
    }

    default: // Bell, and any unknown index
    {
        const double A = factor;
        const double alpha = s / (2.0 * q);
        // At 0 dB, A is 1, the numerator equals the denominator, and the bell is flat.
        const double a0 = 1.0 + alpha / A;
        sections[0].setCoefficients ((1 + alpha * A) / a0, -2 * c / a0, (1 - alpha * A) / a0, -2 * c / a0,
                                     (1 - alpha / A) / a0);
        return 1;
    }
    }
}

} // namespace FreeEq
} // namespace qm
