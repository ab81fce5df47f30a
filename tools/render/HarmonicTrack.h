#pragma once

#include "Renderer.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <deque>
#include <vector>

namespace qm
{

/** The levels of the first harmonics of the input's tracked pitch, one record per analysis frame (4096
    samples every 2048), gathered while rendering for the ringing-notes report. A record is a few dozen
    bytes per 43 ms at 48 kHz. */
class HarmonicTrack
{
public:
    static constexpr int numHarmonics = 8;
    static constexpr int frameOrder = 12, frameSize = 1 << frameOrder, hop = frameSize / 2;

    struct Frame
    {
        double startS = 0.0, lengthS = 0.0;
        float pitchHz = 0.0f; // 0 where no steady pitch was tracked
        // per harmonic, the peak amplitude of a sine of the same power in dB (full scale 0 dB), from the
        // spectrum within a quarter tone of it
        std::array<float, numHarmonics> levelDb {};
    };

    explicit HarmonicTrack (double sampleRate);

    /** The sink's half: the input samples aligned with the output, and the block's readings (which run
        ahead of them by the latency). */
    void add (const juce::AudioBuffer<float>& dry, int numSamples, const BlockReadings& readings);

    const std::vector<Frame>& frames() const noexcept { return track; }

private:
    void analyseFrame();

    struct Pitch
    {
        juce::int64 start;
        int length;
        float hz;
    };

    double rate;
    juce::dsp::FFT fft { frameOrder };
    std::vector<float> window, fill, work;
    juce::int64 filled = 0; // input samples seen
    std::deque<Pitch> pitches;
    std::vector<Frame> track;
};

} // namespace qm
