#pragma once

#include "AtomicFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace qm
{

/** An audio file written block by block through an AtomicFile: 32-bit float for .wav (values above full
    scale are kept), 24-bit for .aif/.aiff and .flac (values beyond full scale are clipped and counted).
    Nothing appears at the target unless finish() succeeds. */
class AudioOutput
{
public:
    /** True when the file name has an extension the renderer writes. */
    static bool canWrite (const juce::File& file);

    /** Opens the temporary file and the format's writer. On failure returns nothing with a one-line error. */
    static std::unique_ptr<AudioOutput> create (const juce::File& file, double sampleRate, int numChannels,
                                                juce::String& error);
    ~AudioOutput();

    /** Appends the first numSamples of every channel of block. Returns false with error set on failure. */
    bool write (const juce::AudioBuffer<float>& block, int numSamples, juce::String& error);
    /** Completes the file and moves it into place. Returns false with error set; the target is untouched. */
    bool finish (juce::String& error);

    /** Completes the file but leaves it under its temporary name, to be read back before this object goes
        (which removes it). */
    bool finishAsScratch (juce::File& scratch, juce::String& error);

    bool isIntegerFormat() const noexcept { return bits != 32; }
    int bitDepth() const noexcept { return bits; }
    /** Largest absolute sample value written (before any clipping). */
    float peak() const noexcept { return peakLinear; }
    /** Samples beyond full scale that an integer format had to clip. */
    juce::int64 clippedSamples() const noexcept { return clipped; }

private:
    AudioOutput (const juce::File& file, int bitDepth);

    std::unique_ptr<AtomicFile> file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int bits = 32;
    float peakLinear = 0.0f;
    juce::int64 clipped = 0;
};

} // namespace qm
