#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>


namespace qm
{

/** Integrated loudness (EBU R128, LUFS) and true peak (dBTP) of a stream of audio, fed block by block in
    memory that does not grow with its length. A mono stream counts as one front channel. */
class LoudnessMeter
{
public:
    LoudnessMeter (int numChannels, double sampleRate);
    ~LoudnessMeter();

    /** Adds the first numSamples of every channel of block. */
    void add (const juce::AudioBuffer<float>& block, int numSamples);

    /** Integrated loudness in LUFS; -inf for silence or audio too short to gate (under 400 ms). */
    double integratedLufs() const;
    /** Largest true (inter-sample) peak over all channels, dB relative to full scale. */
    double truePeakDb() const;

private:
    struct State;
    std::unique_ptr<State> state;
    int channels;
    std::vector<float> interleaved;
};

/** "-17.2 LUFS", or "silent" when no loudness could be measured. */
juce::String formatLufs (double lufs);
/** "+2.1 dBTP" style text with a sign. */
juce::String formatSignedDb (double db, const juce::String& unit);

} // namespace qm
