#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace qm
{

/** Audio read block by block, in memory that does not depend on the length of the source. Length fields
    in a file's header are only a hint for progress: a source ends where its audio ends, and one whose
    audio stops short of what its header promised, or whose frames are damaged, reports an error. */
class AudioInput
{
public:
    virtual ~AudioInput() = default;

    int numChannels() const noexcept { return channels; }
    double sampleRate() const noexcept { return rate; }
    /** What the header claims, for progress only; 0 when unknown. */
    juce::int64 expectedLength() const noexcept { return expected; }

    /** Reads up to numSamples into the start of dest (which has numChannels channels and room for them).
        Returns how many were read, fewer than asked only at the end of the audio, or -1 with error set. */
    virtual int read (juce::AudioBuffer<float>& dest, int numSamples, juce::String& error) = 0;

    /** Opens a WAV, AIFF or FLAC file. On failure returns nothing with a one-line error. */
    static std::unique_ptr<AudioInput> open (const juce::File& file, juce::String& error);
    /** Reads an in-memory buffer (the built-in phrase, tests). The buffer must outlive the input. */
    static std::unique_ptr<AudioInput> fromBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate);

protected:
    int channels = 0;
    double rate = 0.0;
    juce::int64 expected = 0;
};

} // namespace qm
