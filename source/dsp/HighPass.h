#pragma once

#include "Biquad.h"

namespace qm
{

/** The tone stage's fourth-order Butterworth high-pass (24 dB per octave) for channels 0 and 1:
    two sections in cascade, the same coefficients on both channels. Audio thread apart from prepare. */
class HighPass
{
public:
    /** Stores the rate; the next update() designs. Does not allocate. */
    void prepare (double sampleRate) noexcept;
    /** Clears the filter history of both channels. */
    void reset() noexcept;
    /** Makes the next update() design whatever frequency it is given. */
    void forceRedesign() noexcept { designedHz = -1.0f; }

    /** Block rate: redesigns when the corner moved, keeping the filter states. The corner is not clamped. */
    void update (float cornerHz) noexcept;

    /** Filters one sample of a channel (0 or 1). */
    float process (int channel, float x) noexcept
    {
        return sections[channel][1].process (sections[channel][0].process (x));
    }

    /** Filters n samples of both channels in place, the two side by side in vector lanes (the same bits
        as process), and writes each sample's peak max (|left|, |right|) into level. */
    void processPair (float* left, float* right, float* level, int n) noexcept;

    /** The corner the sections are designed for, Hz (-1 until the first update). */
    float designedFrequencyHz() const noexcept { return designedHz; }
    const Biquad& section (int channel, int index) const noexcept { return sections[channel][index]; }

private:
    double sampleRate = 48000.0;
    float designedHz = -1.0f;
    Biquad sections[2][2];
};

} // namespace qm
