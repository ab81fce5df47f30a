#pragma once

#include <vector>

namespace qm
{

/** The true (inter-sample) peak of one channel, ITU-R BS.1770-4 style: the signal oversampled 4 times
    (2 times from 96 kHz, not at all from 192 kHz) by a polyphase interpolator, a 49-tap Hann-windowed
    sinc, and the largest absolute value of the interpolated and the original samples. The phase that
    falls on the input samples is the input itself (the sinc is 0 at every other of its taps), so only the
    in-between phases are filtered, side by side over groups of eight output samples. */
class TruePeakMeter
{
public:
    explicit TruePeakMeter (double sampleRate);

    /** Adds samples; allocates nothing while numSamples stays within what was added before. */
    void add (const float* samples, int numSamples);
    /** The largest absolute value so far, linear. */
    float peak() const noexcept { return largest; }
    void reset();

    /** 4 below 96 kHz, 2 below 192 kHz, else 1. */
    static int factorFor (double sampleRate) noexcept;

private:
    void addChunk (const float* samples, int numSamples);

    // the in-between phases one after another, tapsPerPhase each
    std::vector<float> coefficients;
    std::vector<int> delays; // input samples back from the newest
    int numPhases = 0, tapsPerPhase = 0;
    int history = 0;         // input samples the filters reach back
    std::vector<float> line; // history, then the chunk being measured
    float largest = 0.0f;
};

} // namespace qm
