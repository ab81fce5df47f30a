#include "HighPass.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace qm
{

void HighPass::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

void HighPass::reset() noexcept
{
    for (auto& channel : sections)
        for (auto& s : channel)
            s.reset();
}

void HighPass::update (float cornerHz) noexcept
{
    if (cornerHz == designedHz)
        return;

    // divisors 2Q for the two sections of a fourth-order Butterworth (Q 0.5412 and 1.3066)
    Biquad first, second;
    first.designHighPass (sampleRate, cornerHz, 1.0824);
    second.designHighPass (sampleRate, cornerHz, 2.6132);
    for (auto& channel : sections)
    {
        channel[0].copyCoefficients (first);
        channel[1].copyCoefficients (second);
    }
    designedHz = cornerHz;
}

void HighPass::processPair (float* left, float* right, float* level, int n) noexcept
{
    using fast::Float4;
    const Biquad* l = sections[0];
    const Biquad* r = sections[1];
    const Float4 b0 = { l[0].b0, r[0].b0, l[1].b0, r[1].b0 }, b1 = { l[0].b1, r[0].b1, l[1].b1, r[1].b1 };
    const Float4 b2 = { l[0].b2, r[0].b2, l[1].b2, r[1].b2 };
    const Float4 a1 = { l[0].a1, r[0].a1, l[1].a1, r[1].a1 }, a2 = { l[0].a2, r[0].a2, l[1].a2, r[1].a2 };
    Float4 s1 = { l[0].s1, r[0].s1, l[1].s1, r[1].s1 }, s2 = { l[0].s2, r[0].s2, l[1].s2, r[1].s2 };

    // Lanes: the first sections of left and right, then the second sections one sample behind, so every
    // lane takes one step per iteration. The second sections' input is the first sections' output of the
    // previous iteration.
    Float4 y = { 0.0f, 0.0f, 0.0f, 0.0f };
    for (int i = 0; i <= n; ++i)
    {
        const float inL = i < n ? left[i] : 0.0f, inR = i < n ? right[i] : 0.0f;
        const Float4 x = { inL, inR, y[0], y[1] };
        Float4 out = b0 * x + s1;
        Float4 nextS1 = b1 * x - a1 * out + s2;
        Float4 nextS2 = b2 * x - a2 * out;
        if (i == 0)
        {
            // the second sections have no input yet: keep their state
            nextS1[2] = s1[2];
            nextS1[3] = s1[3];
            nextS2[2] = s2[2];
            nextS2[3] = s2[3];
        }
        if (i == n)
        {
            // past the last sample the first sections stop
            nextS1[0] = s1[0];
            nextS1[1] = s1[1];
            nextS2[0] = s2[0];
            nextS2[1] = s2[1];
        }
        s1 = nextS1;
        s2 = nextS2;
        if (i > 0)
        {
            left[i - 1] = out[2];
            right[i - 1] = out[3];
            level[i - 1] = std::max (std::abs (out[2]), std::abs (out[3]));
        }
        y = out;
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 2; ++k)
        {
            sections[ch][k].s1 = s1[2 * k + ch];
            sections[ch][k].s2 = s2[2 * k + ch];
        }
}

} // namespace qm
