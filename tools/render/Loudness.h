#pragma once

#include "TruePeak.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace qm
{

/** Integrated loudness (EBU R128 / ITU-R BS.1770-4, LUFS) and true peak (dBTP) of a stream of audio, fed
    block by block: the K-weighting filter in double precision, gating blocks of 400 ms every 100 ms with
    the absolute gate at -70 LUFS and the relative one 10 LU below, and a TruePeakMeter per channel. A mono
    stream counts as one front channel; mono and stereo only. It keeps one number per gating block above the absolute
   gate (ten a second), nothing else that grows with the stream's length. One thread at a time. */
class LoudnessMeter
{
public:
    LoudnessMeter (int numChannels, double sampleRate);

    /** Adds the first numSamples of every channel of block. */
    void add (const juce::AudioBuffer<float>& block, int numSamples);

    /** Integrated loudness in LUFS; -inf for silence or audio too short to gate (under 400 ms). */
    double integratedLufs() const;
    /** Largest true (inter-sample) peak over all channels, dB relative to full scale. */
    double truePeakDb() const;

private:
    template <int Channels>
    void filter (const juce::AudioBuffer<float>& block, int start, int numSamples);

    int channels;
    int segmentLength; // samples in 100 ms
    std::array<double, 5> b {}, a {};
    std::vector<std::array<double, 4>> state; // per channel, the filter's last four internal values
    std::vector<TruePeakMeter> peaks;

    int segmentFill = 0;
    double segmentEnergy = 0.0;
    std::array<double, 4> lastSegments {};
    int segmentsDone = 0;
    std::vector<double> blockEnergies; // mean square of the gating blocks above the absolute gate
};

/** "-17.2 LUFS", or "silent" when no loudness could be measured. */
juce::String formatLufs (double lufs);
/** "+2.1 dBTP" style text with a sign. */
juce::String formatSignedDb (double db, const juce::String& unit);

} // namespace qm
