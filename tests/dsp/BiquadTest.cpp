/*
 * Checks the FreeEq designs and the fixed Biquad designs against closed-form analogue responses,
 * evaluating each cascade from its stored float coefficients rather than by running audio. The
 * prototypes use the same prewarped tangent axis and the same cap at 45 % of the rate as the
 * designs, so a mismatch above a hundredth of a dB points at the coefficients. Further tests pin
 * the section count chosen from Q, the order of the Butterworth sections, the cap, flat designs,
 * that designing never disturbs s1 and s2, and that processCascade produces the magnitude the
 * coefficients promise.
 */
#include <dsp/Biquad.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

using qm::Biquad;
namespace FreeEq = qm::FreeEq;

namespace
{
using cplx = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

// Response of a cascade from its stored (float) coefficients.
cplx response (const Biquad* sections, int count, double freqHz, double sampleRate)
{
    // z1 is e^(-jw) at the test frequency; each section contributes (b0 + b1 z^-1 + b2 z^-2) / (1
    // + a1 z^-1 + a2 z^-2), with a0 taken as 1, and the cascade multiplies them.
    const cplx z1 = std::polar (1.0, -2.0 * pi * freqHz / sampleRate);
    cplx h = 1.0;
    for (int i = 0; i < count; ++i)
    {
        const auto& s = sections[i];
        h *= ((double) s.b0 + (double) s.b1 * z1 + (double) s.b2 * z1 * z1)
             / (1.0 + (double) s.a1 * z1 + (double) s.a2 * z1 * z1);
    }
    return h;
}

double db (cplx h)
{
    return 20.0 * std::log10 (std::abs (h));
}

// The analogue prototypes the designs are bilinear transforms of (corner prewarped, so they agree exactly
// at every frequency once the frequency axis is warped): s = j tan(w/2) / tan(w0/2).
double prototypeDb (int type, double sr, double f0, double q, double gainDb, double f)
{
    // The same cap the designs apply: 30000 Hz at 48 kHz becomes 21600 Hz.
    f0 = std::min (f0, 0.45 * sr);
    // omega is 1 at f = f0 at every rate, so the corner lands exactly where the prewarped design
    // puts it.
    const double omega = std::tan (pi * f / sr) / std::tan (pi * f0 / sr);
    const cplx s (0.0, omega);
    // A is the square root of the linear gain: at the bell's centre s = j, and the ratio reduces
    // to (jA/q) / (j/(Aq)) = A squared, the full gain.
    const double A = std::pow (10.0, gainDb / 40.0);
    switch (type)
    {
    case FreeEq::bell:
        return db ((s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0));
    case FreeEq::lowShelf:
        return db (A * (s * s + std::sqrt (2.0 * A) * s + A) / (A * s * s + std::sqrt (2.0 * A) * s + 1.0));
    case FreeEq::highShelf:
        return db (A * (A * s * s + std::sqrt (2.0 * A) * s + 1.0) / (s * s + std::sqrt (2.0 * A) * s + A));
    case FreeEq::highPass:
    case FreeEq::lowPass:
    {
        // ideal Butterworth of order 2K; the stored four-decimal Qs stay within a few thousandths of a dB
        const int K = FreeEq::passSections (q);
        // At the corner the ratio is 1, so the loss is 10 log10(2) = 3.0103 dB for any K.
        const double ratio = type == FreeEq::highPass ? 1.0 / omega : omega;
        return -10.0 * std::log10 (1.0 + std::pow (ratio, 4.0 * K));
    }
    case FreeEq::air:
    {
        const double G = std::pow (10.0, std::abs (gainDb) / 20.0);
        const double t = std::tan (pi * f0 / sr);
        // The lift is h/t = 1 + 0.1 (G - 1) at DC (u = 0) and tends to G as u grows; a cut uses
        // the negated dB of the same lift, its exact inverse.
        const double h = t * (1.0 + 0.1 * (G - 1.0));
        const cplx u (0.0, std::tan (pi * f / sr));
        const cplx lift = (h + G * u) / (t + u);
        return gainDb >= 0.0 ? db (lift) : -db (lift);
    }
    default:
        return 0.0;
    }
}

struct DesignCase
{
    const char* name;
    int type;
    double sampleRate, freqHz, q, gainDb;
};
} // namespace

TEST (Biquad, DesignsMatchTheirPrototypes)
{
    const DesignCase cases[] = {
        { "bell boost", FreeEq::bell, 48000, 1000, 0.7, 9 },
        { "bell narrow cut", FreeEq::bell, 44100, 3150, 8, -18 },
        { "bell high", FreeEq::bell, 96000, 16000, 2, 6 },
        { "bell capped", FreeEq::bell, 48000, 30000, 1, 12 },
        { "low shelf", FreeEq::lowShelf, 48000, 200, 1, 8 },
        { "low shelf cut", FreeEq::lowShelf, 44100, 120, 3, -12 },
        { "high shelf", FreeEq::highShelf, 48000, 6000, 1, 6 },
        { "high shelf cut", FreeEq::highShelf, 96000, 9000, 0.3, -10 },
        { "high pass 12", FreeEq::highPass, 48000, 100, 1, 0 },
        { "high pass 24", FreeEq::highPass, 48000, 250, 2, 0 },
        { "high pass 36", FreeEq::highPass, 44100, 80, 3, 0 },
        { "high pass 48", FreeEq::highPass, 96000, 400, 4, 0 },
        { "low pass 12", FreeEq::lowPass, 48000, 8000, 1, 0 },
        { "low pass 24", FreeEq::lowPass, 44100, 5000, 2, 0 },
        { "low pass 36", FreeEq::lowPass, 48000, 12000, 3, 0 },
        { "low pass 48", FreeEq::lowPass, 96000, 2000, 4, 0 },
        { "low pass capped", FreeEq::lowPass, 48000, 23000, 2, 0 },
        { "air lift", FreeEq::air, 48000, 10000, 1, 6 },
        { "air cut", FreeEq::air, 44100, 8000, 1, -9 },
        { "air flat", FreeEq::air, 48000, 12000, 1, 0 },
    };
    // Check points at fixed fractions and multiples of the capped corner.
    const double ratios[] = { 0.1, 0.25, 0.5, 0.8, 1.0, 1.25, 2.0, 4.0 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Four sections hold the largest cascade; design returns how many it filled.
        Biquad sections[4];
        const int count = FreeEq::design (sections, c.type, c.sampleRate, c.freqHz, c.q, c.gainDb);
        const double f0 = std::min (c.freqHz, 0.45 * c.sampleRate);
        for (double ratio : ratios)
        {
            const double f = f0 * ratio;
            // Points at or above 49 % of the rate are skipped: for "bell capped" the corner is
            // 21600 Hz, so 1.25 times it (27000 Hz) is dropped.
            if (f >= 0.49 * c.sampleRate)
                continue;
            SCOPED_TRACE ("at " + std::to_string (f) + " Hz");
            const double expected = prototypeDb (c.type, c.sampleRate, c.freqHz, c.q, c.gainDb, f);
            if (expected < -80.0)
                continue; // float coefficients cannot resolve deep stop bands
            EXPECT_NEAR (db (response (sections, count, f, c.sampleRate)), expected, 0.01);
        }
    }
}

TEST (Biquad, ClosedFormAnchors)
{
    Biquad s[4];
    // a Bell reaches its gain at its centre, a shelf its gain far inside the shelf
    FreeEq::design (s, FreeEq::bell, 48000, 2500, 4, -7.5);
    EXPECT_NEAR (db (response (s, 1, 2500, 48000)), -7.5, 1e-3);
    FreeEq::design (s, FreeEq::lowShelf, 48000, 300, 1, 10);
    EXPECT_NEAR (db (response (s, 1, 5, 48000)), 10.0, 1e-2);
    EXPECT_NEAR (db (response (s, 1, 300, 48000)), 5.0, 1e-2); // half the gain at the corner (slope 1)
    FreeEq::design (s, FreeEq::highShelf, 48000, 4000, 1, -6);
    EXPECT_NEAR (db (response (s, 1, 23990, 48000)), -6.0, 1e-2);

    // every Butterworth slope is 3 dB down at its corner
    for (int K = 1; K <= 4; ++K)
        for (int type : { (int) FreeEq::highPass, (int) FreeEq::lowPass })
        {
            SCOPED_TRACE (K);
            // With q = K the design builds K sections (see the rounding table below), so exactly
            // the first K sections are evaluated.
            FreeEq::design (s, type, 48000, 1000, K, 0);
            EXPECT_NEAR (db (response (s, K, 1000, 48000)), -3.0103, 0.01);
        }

    // Air: 1 + 0.1 (G - 1) at DC and G at Nyquist
    FreeEq::design (s, FreeEq::air, 48000, 9000, 1, 12);
    const double G = std::pow (10.0, 12.0 / 20.0);
    // At 0 Hz z1 is 1, and at 24000 Hz (Nyquist at 48 kHz) it is -1: the two ends of the lift.
    EXPECT_NEAR (std::abs (response (s, 1, 0, 48000)), 1.0 + 0.1 * (G - 1.0), 1e-4);
    EXPECT_NEAR (std::abs (response (s, 1, 24000, 48000)), G, 1e-3);
}

TEST (Biquad, FrequencyIsCappedAtFortyFivePercentOfTheRate)
{
    // Types 0 to 5 are each designed above the cap (30000 Hz) and at the cap itself (21600 Hz, 45
    // % of 48 kHz); the coefficients must match bit for bit.
    for (int type = 0; type <= 5; ++type)
    {
        SCOPED_TRACE (type);
        Biquad capped[4], atCap[4];
        const int n = FreeEq::design (capped, type, 48000, 30000, 2, 6);
        FreeEq::design (atCap, type, 48000, 21600, 2, 6);
        for (int i = 0; i < n; ++i)
        {
            EXPECT_EQ (capped[i].b0, atCap[i].b0);
            EXPECT_EQ (capped[i].b1, atCap[i].b1);
            EXPECT_EQ (capped[i].b2, atCap[i].b2);
            EXPECT_EQ (capped[i].a1, atCap[i].a1);
            EXPECT_EQ (capped[i].a2, atCap[i].a2);
        }
    }
    // below the cap nothing is moved
    Biquad a[1], b[1];
    FreeEq::design (a, FreeEq::bell, 48000, 21000, 1, 6);
    FreeEq::design (b, FreeEq::bell, 48000, 21600, 1, 6);
    // 21000 Hz is below the cap, so it keeps its own coefficients.
    EXPECT_NE (a[0].a1, b[0].a1);
}

TEST (Biquad, PassTypesRoundQToTheSectionCount)
{
    // From the table: every q up to 1.4 gives one section, 1.5 to 2.5 give two, 2.6 and 3 give
    // three, and 3.5 and above give four, including 9.
    const struct
    {
        double q;
        int sections;
    } cases[] = { { 0.3, 1 }, { 0.5, 1 }, { 1, 1 }, { 1.4, 1 }, { 1.5, 2 }, { 2, 2 },
                  { 2.5, 2 }, { 2.6, 3 }, { 3, 3 }, { 3.5, 4 }, { 4, 4 },   { 9, 4 } };
    for (const auto& c : cases)
        for (int type : { (int) FreeEq::highPass, (int) FreeEq::lowPass })
        {
            SCOPED_TRACE ("q " + std::to_string (c.q) + " type " + std::to_string (type));
            Biquad s[5];
            s[4].b0 = 42.0f; // a sentinel past the largest cascade
            for (int i = c.sections; i < 4; ++i)
                s[i].b0 = 7.0f;
            EXPECT_EQ (FreeEq::design (s, type, 48000, 500, c.q, 0), c.sections);
            EXPECT_EQ (FreeEq::passSections (c.q), c.sections);
            for (int i = c.sections; i < 4; ++i)
                EXPECT_EQ (s[i].b0, 7.0f) << "section " << i << " written";
            EXPECT_EQ (s[4].b0, 42.0f);
        }
}

TEST (Biquad, ButterworthSectionsComeInTableOrder)
{
    // the Q of a section from its poles: a2 = (1 - alpha) / (1 + alpha), alpha = sin w0 / (2 Q)
    const std::vector<std::vector<double>> bw = {
        { 0.7071 }, { 0.5412, 1.3066 }, { 0.5176, 0.7071, 1.9319 }, { 0.5098, 0.6013, 0.9000, 2.5629 }
    };
    const double sr = 48000, f = 1000, sinW = std::sin (2.0 * pi * f / sr);
    for (int K = 1; K <= 4; ++K)
    {
        Biquad s[4];
        ASSERT_EQ (FreeEq::design (s, FreeEq::highPass, sr, f, K, 0), K);
        for (int k = 0; k < K; ++k)
        {
            // Each section's Q is recovered from its a2 alone and must match the row for K in
            // order, to the table's four decimals (2e-4).
            const double alpha = (1.0 - s[k].a2) / (1.0 + s[k].a2);
            EXPECT_NEAR (sinW / (2.0 * alpha), bw[(size_t) K - 1][(size_t) k], 2e-4) << "K " << K << " k " << k;
        }
    }
}

TEST (Biquad, ShelvesIgnoreQ)
{
    for (int type : { (int) FreeEq::lowShelf, (int) FreeEq::highShelf })
    {
        Biquad a[1], b[1];
        FreeEq::design (a, type, 48000, 800, 0.3, 5);
        FreeEq::design (b, type, 48000, 800, 30, 5);
        EXPECT_EQ (a[0].b0, b[0].b0);
        EXPECT_EQ (a[0].b1, b[0].b1);
        EXPECT_EQ (a[0].b2, b[0].b2);
        EXPECT_EQ (a[0].a1, b[0].a1);
        EXPECT_EQ (a[0].a2, b[0].a2);
    }
}

TEST (Biquad, FlatDesignsAndAirLiftCutCascade)
{
    Biquad bell[1];
    FreeEq::design (bell, FreeEq::bell, 48000, 1234, 3, 0);
    // At 0 dB the numerator equals the denominator: b0 is 1, and b1 and b2 repeat a1 and a2
    // exactly.
    EXPECT_EQ (bell[0].b0, 1.0f);
    EXPECT_EQ (bell[0].b1, bell[0].a1);
    EXPECT_EQ (bell[0].b2, bell[0].a2);

    Biquad air[1];
    // A flat air design is first order: b2 and a2 are 0 and b1 equals a1; b0 is only compared
    // within a few float ULPs.
    FreeEq::design (air, FreeEq::air, 48000, 10000, 1, 0);
    EXPECT_FLOAT_EQ (air[0].b0, 1.0f);
    EXPECT_EQ (air[0].b1, air[0].a1);
    EXPECT_EQ (air[0].b2, 0.0f);
    EXPECT_EQ (air[0].a2, 0.0f);

    for (double gain : { 3.0, 6.0, 15.0 })
    {
        Biquad pair[2];
        FreeEq::design (pair, FreeEq::air, 44100, 7000, 1, gain);
        // pair + 1 receives the cut section; lift followed by cut at the same corner must be flat
        // within 1e-4 dB at every probe.
        FreeEq::design (pair + 1, FreeEq::air, 44100, 7000, 1, -gain);
        for (double f : { 20.0, 500.0, 7000.0, 15000.0, 22000.0 })
            EXPECT_NEAR (db (response (pair, 2, f, 44100)), 0.0, 1e-4) << "gain " << gain << " at " << f;
    }
}

TEST (Biquad, DesignNeverTouchesTheState)
{
    // Every type from 0 to 6 is designed over seeded state values, which must survive untouched,
    // so coefficients can change while a running filter keeps its memory.
    for (int type = 0; type <= 6; ++type)
    {
        SCOPED_TRACE (type);
        Biquad s[4];
        for (auto& section : s)
        {
            section.s1 = 0.123f;
            section.s2 = -0.456f;
        }
        FreeEq::design (s, type, 48000, 900, 4, -3);
        for (const auto& section : s)
        {
            EXPECT_EQ (section.s1, 0.123f);
            EXPECT_EQ (section.s2, -0.456f);
        }
    }
    Biquad fixed;
    fixed.s1 = 0.5f;
    fixed.s2 = 0.25f;
    fixed.designLowPass (48000, 1000, 1.4142);
    fixed.designHighPass (48000, 1000, 1.4142);
    fixed.designBandPass (48000, 1000, 2.0);
    EXPECT_EQ (fixed.s1, 0.5f);
    EXPECT_EQ (fixed.s2, 0.25f);
}

TEST (Biquad, FixedFormulas)
{
    const double sr = 48000;
    for (double divisor : { 1.0824, 1.41422, 2.0, 2.6132 })
    {
        SCOPED_TRACE (divisor);
        // The third argument is a divisor with Q = divisor / 2, so 1.41422 gives Q of about
        // 0.7071.
        const double Q = divisor / 2.0;
        Biquad lp, hp, bp;
        lp.designLowPass (sr, 1800, divisor);
        hp.designHighPass (sr, 1800, divisor);
        bp.designBandPass (sr, 1800, divisor);
        for (double f : { 200.0, 900.0, 1800.0, 3600.0, 12000.0 })
        {
            const double omega = std::tan (pi * f / sr) / std::tan (pi * 1800 / sr);
            const cplx s (0.0, omega);
            // Shared analogue denominator; the band-pass numerator s/Q makes the ratio exactly 1
            // at s = j, hence 0 dB and zero phase at 1800 Hz.
            const cplx den = s * s + s / Q + 1.0;
            EXPECT_NEAR (db (response (&lp, 1, f, sr)), db (1.0 / den), 0.01) << f;
            EXPECT_NEAR (db (response (&hp, 1, f, sr)), db (s * s / den), 0.01) << f;
            EXPECT_NEAR (db (response (&bp, 1, f, sr)), db (s / Q / den), 0.01) << f;
        }
        // the band-pass peaks at 0 dB with no phase shift
        const cplx centre = response (&bp, 1, 1800, sr);
        EXPECT_NEAR (std::abs (centre), 1.0, 1e-5);
        EXPECT_NEAR (std::arg (centre), 0.0, 1e-5);
    }
}

TEST (Biquad, ProcessingFollowsTheCoefficients)
{
    // a sine through a running cascade settles at the magnitude the coefficients promise
    Biquad s[4];
    // Q 4 gives four high-pass sections; n is the count actually designed.
    const int n = FreeEq::design (s, FreeEq::highPass, 48000, 300, 4, 0);
    for (double f : { 150.0, 300.0, 1000.0 })
    {
        // Each frequency starts from cleared state, so the previous tone leaves no tail.
        for (auto& section : s)
            section.reset();
        double peak = 0.0;
        for (int i = 0; i < 48000; ++i)
        {
            const float y = qm::processCascade (s, n, (float) std::sin (2.0 * pi * f * i / 48000.0));
            // Only the second half second is measured, after the start-up transient; a unit sine's
            // peak there is the cascade's magnitude.
            if (i > 24000)
                peak = std::max (peak, (double) std::abs (y));
        }
        EXPECT_NEAR (20.0 * std::log10 (peak), db (response (s, n, f, 48000)), 0.01) << f;
    }
}
