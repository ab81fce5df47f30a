/*
 * Writes rendered audio into an AtomicFile through a format writer chosen by the target's
 * extension, tracking the peak magnitude and, for integer formats, how many samples exceed full
 * scale. create opens the temporary file and the writer, and write appends blocks. finish and
 * finishAsScratch reset the writer before committing or flushing, so the header is complete first.
 * The destructor drops the writer and then discards the temporary file.
 */
#include "AudioOutput.h"

#include "FileNames.h"

namespace qm
{

namespace
{
// The lower-cased extension picks both the format and the depth; bits is set only on a match, and
// any other extension gives null.
std::unique_ptr<juce::AudioFormat> formatFor (const juce::File& file, int& bits)
{
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
    {
        bits = 32; // float: nothing the chain does is lost on the way out
        return std::make_unique<juce::WavAudioFormat>();
    }
    if (ext == ".aif" || ext == ".aiff")
    {
        bits = 24;
        return std::make_unique<juce::AiffAudioFormat>();
    }
    if (ext == ".flac")
    {
        bits = 24;
        return std::make_unique<juce::FlacAudioFormat>();
    }
    return nullptr;
}
} // namespace

bool AudioOutput::canWrite (const juce::File& file)
{
    // Goes through formatFor, so the accepted extensions are exactly the ones create accepts.
    int bits = 0;
    return formatFor (file, bits) != nullptr;
}

AudioOutput::AudioOutput (const juce::File& target, int bitDepth)
    : file (std::make_unique<AtomicFile> (target)), bits (bitDepth)
{
}

AudioOutput::~AudioOutput()
{
    // The writer goes first because it holds the stream into the file being discarded.
    writer.reset();
    file->discard();
}

std::unique_ptr<AudioOutput> AudioOutput::create (const juce::File& target, double sampleRate, int numChannels,
                                                  juce::String& error)
{
    int bits = 0;
    auto format = formatFor (target, bits);
    if (format == nullptr)
    {
        error = "cannot write '" + target.getFileName() + "': use a .wav, .aiff or .flac name";
        return nullptr;
    }
    if (!isFolder (target.getParentDirectory()))
    {
        error = "cannot write '" + displayPath (target) + "': the folder does not exist";
        return nullptr;
    }
    std::unique_ptr<AudioOutput> out (new AudioOutput (target, bits));
    if (!out->file->isOpen())
    {
        error = out->file->error();
        return nullptr;
    }
    auto stream = out->file->createStream();
    // stream keeps ownership until a writer exists, so a failed createWriterFor leaves it to be
    // deleted on return.
    out->writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));
    if (out->writer == nullptr)
    {
        error = "cannot write '" + target.getFileName() + "' in this format at " + juce::String (sampleRate) + " Hz";
        return nullptr;
    }
    stream.release(); // the writer owns it now
    return out;
}

bool AudioOutput::write (const juce::AudioBuffer<float>& block, int numSamples, juce::String& error)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* data = block.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
        {
            // Every channel and sample counts toward the peak, before any clipping. Example: 1.2
            // in a .flac target raises the peak to 1.2 and adds 1 to clipped; in a .wav target it
            // adds nothing to clipped.
            const float magnitude = std::abs (data[i]);
            peakLinear = std::max (peakLinear, magnitude);
            if (magnitude > 1.0f && isIntegerFormat())
                ++clipped;
        }
    }
    // hasFailed is checked even when the writer reports success, because a write error may show
    // only in the file.
    if (!writer->writeFromAudioSampleBuffer (block, 0, numSamples) || file->hasFailed())
    {
        error = file->hasFailed() ? file->error() : "writing '" + displayPath (file->target()) + "' failed";
        return false;
    }
    return true;
}

bool AudioOutput::finish (juce::String& error)
{
    writer.reset(); // completes the header through the stream
    if (!file->commit())
    {
        error = file->error();
        return false;
    }
    return true;
}

bool AudioOutput::finishAsScratch (juce::File& scratch, juce::String& error)
{
    writer.reset();
    // Flushes instead of committing, so the data stays under the temporary name until the
    // destructor discards it.
    if (!file->flush())
    {
        error = file->error();
        return false;
    }
    scratch = file->temporaryFile();
    return true;
}

} // namespace qm
