#pragma once

#include "FastMath.h"

namespace qm
{

/** One second-order section in transposed direct form II.
    Coefficients are normalised by a0; a section at rest passes the signal unchanged.
    Plain data: safe to copy, process() never allocates. */
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    /** Filters one sample (audio thread). */
    inline float process (float x) noexcept
    {
        const float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    /** Clears the history, keeps the coefficients. */
    void reset() noexcept { s1 = s2 = 0.0f; }

    /** Copies only the five coefficients from another section, keeping this section's state. */
    void copyCoefficients (const Biquad& o) noexcept
    {
        b0 = o.b0;
        b1 = o.b1;
        b2 = o.b2;
        a1 = o.a1;
        a2 = o.a2;
    }

    /** Stores coefficients computed in double precision, rounded to float; the state is kept. */
    void setCoefficients (double nb0, double nb1, double nb2, double na1, double na2) noexcept
    {
        b0 = (float) nb0;
        b1 = (float) nb1;
        b2 = (float) nb2;
        a1 = (float) na1;
        a2 = (float) na2;
    }

    /** Fixed designs with alpha = sin(w0) / divisor (the divisor is 2Q). State is kept. */
    void designLowPass (double sampleRate, double freqHz, double divisor) noexcept;
    void designHighPass (double sampleRate, double freqHz, double divisor) noexcept;
    /** Band-pass with 0 dB at the centre. */
    void designBandPass (double sampleRate, double freqHz, double divisor) noexcept;
};

/** Biquad::process in vector lanes, one section (or channel) a lane: the same arithmetic in every lane,
    so a lane computes the bits of the scalar section. Inlined into both the SSE2 and the AVX2 builds. */
// always inlined, so no eight-lane vector crosses a call in a build without AVX
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <typename V>
QM_INLINE_BOTH V processLanes (V x, V b0, V b1, V b2, V a1, V a2, V& s1, V& s2) noexcept
{
    const V y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
}
#pragma GCC diagnostic pop

/** Two consecutive sections on both channels in one vector: lanes 0 and 1 hold the first section's left and
    right, lanes 2 and 3 the second's, which runs one sample behind on what the first put out. The first
    step advances only the first section and the last step only the second, so every lane computes what the
    sections run one after the other compute. Filters n samples of l and r in place. */
void processSectionPairs (Biquad& firstL, Biquad& firstR, Biquad& secondL, Biquad& secondR, float* l, float* r,
                          int n) noexcept;

/** Runs a cascade of sections on one sample, the first section first. */
inline float processCascade (Biquad* sections, int count, float x) noexcept
{
    for (int i = 0; i < count; ++i)
        x = sections[i].process (x);
    return x;
}

namespace FreeEq
{
/** Band types, the order of the "t" choice list. */
enum Type
{
    bell = 0,
    lowShelf = 1,
    highShelf = 2,
    highPass = 3,
    lowPass = 4,
    air = 5
};

/** Designs one band into consecutive sections and returns how many were written (1, or 1 to 4 for
    the pass types, whose q selects the slope). Designed in double, stored as float; never touches
    s1/s2, so a running filter may be redesigned. Callable from any thread. */
int design (Biquad* sections, int type, double sampleRate, double freqHz, double q, double gainDb) noexcept;

/** The trigonometry of a band's design, which depends only on its type, frequency and the sample
    rate: a band whose gain alone moves is redesigned from it without a sine or cosine. */
struct Shape
{
    int type = bell;
    double c = 1.0, s = 0.0, t = 0.0;
};

Shape shapeOf (int type, double sampleRate, double freqHz) noexcept;

/** The gain factor design uses: 10^(gainDb / 40) for the bell and the shelves, 10^(|gainDb| / 20) for
    the air band, 1 for the pass types. */
double gainFactor (int type, double gainDb) noexcept;

/** design() from a shape and a gain factor computed beforehand (exactly, or by an approximation the
    caller accepts); with the exact factor it writes the same coefficients as design(). */
int designFromShape (Biquad* sections, const Shape& shape, double q, double gainDb, double factor) noexcept;

/** Number of sections the pass types use for a given q (q rounded half to even, then 1..4). */
int passSections (double q) noexcept;
} // namespace FreeEq

} // namespace qm
