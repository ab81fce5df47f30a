/*
 * Designs and runs the tone stage's high-pass. prepare stores the rate, update rebuilds the two
 * cascaded sections only when the corner moves and gives both channels the same coefficients, and
 * processPair filters a stereo block in place while recording each sample's peak.
 */
#include "HighPass.h"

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
    // Exact comparison; designedHz starts at -1, so the first update always designs.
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
    // Both channels' first sections are passed before their second sections, matching the cascade
    // order in process.
    processSectionPairs (sections[0][0], sections[1][0], sections[0][1], sections[1][1], left, right, n);
    // The peak is taken after filtering, so level reflects the high-passed signal.
    for (int i = 0; i < n; ++i)
        level[i] = std::max (std::abs (left[i]), std::abs (right[i]));
}

} // namespace qm
