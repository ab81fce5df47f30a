#include "AudioInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <deque>
#include <vector>

namespace qm
{

namespace
{
juce::String describe (const juce::File& file) { return "'" + file.getFullPathName() + "'"; }

class BufferInput final : public AudioInput
{
public:
    BufferInput (const juce::AudioBuffer<float>& b, double sampleRate) : buffer (b)
    {
        channels = b.getNumChannels();
        rate = sampleRate;
        expected = b.getNumSamples();
    }

    int read (juce::AudioBuffer<float>& dest, int numSamples, juce::String&) override
    {
        const int n = std::min (numSamples, buffer.getNumSamples() - position);
        for (int ch = 0; ch < channels && n > 0; ++ch)
            dest.copyFrom (ch, 0, buffer, ch, position, n);
        position += n;
        return n;
    }

private:
    const juce::AudioBuffer<float>& buffer;
    int position = 0;
};

// Passes reads through and remembers whether one ever came back short: the framework's readers fill
// what the file failed to deliver with silence, and this is how a truncated file is told apart.
class ShortReadWatch final : public juce::InputStream
{
public:
    explicit ShortReadWatch (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    int read (void* dest, int numBytes) override
    {
        const int n = source->read (dest, numBytes);
        if (n < numBytes)
            shortRead = true;
        return n;
    }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 pos) override { return source->setPosition (pos); }

    bool shortRead = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

class FrameworkInput final : public AudioInput
{
public:
    FrameworkInput (const juce::File& f, std::unique_ptr<juce::AudioFormatReader> r, ShortReadWatch& w)
        : file (f), reader (std::move (r)), watch (w)
    {
        channels = (int) reader->numChannels;
        rate = reader->sampleRate;
        expected = reader->lengthInSamples;
    }

    int read (juce::AudioBuffer<float>& dest, int numSamples, juce::String& error) override
    {
        const int n = (int) std::min ((juce::int64) numSamples, std::max ((juce::int64) 0, expected - position));
        if (n > 0 && ! reader->read (&dest, 0, n, position, true, true))
        {
            error = "reading " + describe (file) + " failed";
            return -1;
        }
        if (watch.shortRead)
        {
            error = describe (file) + " is damaged or truncated: its audio ends before its header says";
            return -1;
        }
        position += n;
        return n;
    }

private:
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    ShortReadWatch& watch;
    juce::int64 position = 0;
};

// FLAC through the codec library itself, so that lost sync, bad frames, a checksum mismatch and a stream
// that ends before its STREAMINFO total all surface as errors instead of silence.
class FlacInput final : public AudioInput
{
public:
    explicit FlacInput (const juce::File& f) : file (f) {}

    ~FlacInput() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    bool open (juce::String& error)
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
        {
            error = "not enough memory to read " + describe (file);
            return false;
        }
        FLAC__stream_decoder_set_md5_checking (decoder, true);
        if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), writeCallback,
                                            metadataCallback, errorCallback, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            error = "cannot read " + describe (file) + " as WAV, AIFF or FLAC audio";
            return false;
        }
        if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! haveInfo || problem.isNotEmpty())
        {
            error = "cannot read " + describe (file) + " as WAV, AIFF or FLAC audio";
            return false;
        }
        return true;
    }

    int read (juce::AudioBuffer<float>& dest, int numSamples, juce::String& error) override
    {
        while ((int) pending.size() < numSamples * channels && ! ended)
        {
            if (! FLAC__stream_decoder_process_single (decoder) && problem.isEmpty())
                problem = "decoding stopped";
            if (problem.isNotEmpty())
                break;
            if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
                finishStream();
        }
        if (problem.isNotEmpty())
        {
            error = describe (file) + " is damaged or truncated (" + problem + ")";
            return -1;
        }

        const int n = std::min (numSamples, (int) pending.size() / channels);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch)
            {
                dest.setSample (ch, i, pending.front());
                pending.pop_front();
            }
        return n;
    }

private:
    void finishStream()
    {
        ended = true;
        if (expected > 0 && decoded != (juce::uint64) expected)
            problem = juce::String ((juce::int64) decoded) + " samples where the header promises "
                      + juce::String (expected);
        else if (! FLAC__stream_decoder_finish (decoder))
            problem = "checksum mismatch";
    }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* data)
    {
        auto& self = *static_cast<FlacInput*> (data);
        const unsigned bits = frame->header.bits_per_sample;
        if ((int) frame->header.channels != self.channels || bits < 4 || bits > 32)
        {
            self.problem = "a frame does not match the stream";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        const double scale = 1.0 / (double) (1ull << (bits - 1));
        for (unsigned i = 0; i < frame->header.blocksize; ++i)
            for (int ch = 0; ch < self.channels; ++ch)
                self.pending.push_back ((float) (buffer[ch][i] * scale));
        self.decoded += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        auto& self = *static_cast<FlacInput*> (data);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = metadata->data.stream_info;
        self.channels = (int) info.channels;
        self.rate = (double) info.sample_rate;
        self.expected = (juce::int64) std::min (info.total_samples, (FLAC__uint64) 1 << 40);
        self.haveInfo = true;
    }

    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& self = *static_cast<FlacInput*> (data);
        if (! self.problem.isEmpty())
            return;
        switch (status)
        {
            case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: self.problem = "the stream loses sync"; break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: self.problem = "a frame header is corrupt"; break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: self.problem = "a frame fails its checksum"; break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
            default: self.problem = "the stream cannot be decoded"; break;
        }
    }

    juce::File file;
    FLAC__StreamDecoder* decoder = nullptr;
    std::deque<float> pending; // interleaved, at most one frame ahead of the reader
    juce::uint64 decoded = 0;
    bool haveInfo = false, ended = false;
    juce::String problem;
};

bool startsWith (const juce::File& file, const char* magic)
{
    juce::FileInputStream in (file);
    char head[4] = {};
    return in.openedOk() && in.read (head, 4) == 4 && std::memcmp (head, magic, 4) == 0;
}
} // namespace

std::unique_ptr<AudioInput> AudioInput::open (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "input " + describe (file) + " does not exist";
        return nullptr;
    }

    std::unique_ptr<AudioInput> input;
    if (startsWith (file, "fLaC"))
    {
        auto flac = std::make_unique<FlacInput> (file);
        if (! flac->open (error))
            return nullptr;
        input = std::move (flac);
    }
    else
    {
        auto stream = std::make_unique<juce::FileInputStream> (file);
        if (! stream->openedOk())
        {
            error = "cannot open " + describe (file);
            return nullptr;
        }
        auto watch = std::make_unique<ShortReadWatch> (std::move (stream));
        auto& watchRef = *watch;
        std::unique_ptr<juce::AudioFormatReader> reader;
        const std::unique_ptr<juce::AudioFormat> formats[] = { std::make_unique<juce::WavAudioFormat>(),
                                                               std::make_unique<juce::AiffAudioFormat>() };
        for (const auto& format : formats)
        {
            watchRef.setPosition (0);
            reader.reset (format->createReaderFor (watch.get(), false));
            if (reader != nullptr)
            {
                watch.release(); // the reader owns it now
                break;
            }
        }
        if (reader == nullptr)
        {
            error = "cannot read " + describe (file) + " as WAV, AIFF or FLAC audio";
            return nullptr;
        }
        watchRef.shortRead = false;

        // an uncompressed file cannot hold more audio than its own size: a header that claims otherwise
        // is damaged, and is refused before any work is done
        const auto claimedBytes = reader->lengthInSamples * (juce::int64) reader->numChannels
                                  * (juce::int64) std::max (1u, reader->bitsPerSample / 8);
        if (claimedBytes > file.getSize())
        {
            error = describe (file) + " is damaged: its header claims more audio than the file holds";
            return nullptr;
        }
        input = std::make_unique<FrameworkInput> (file, std::move (reader), watchRef);
    }

    if (input->numChannels() != 1 && input->numChannels() != 2)
    {
        error = "'" + file.getFileName() + "' has " + juce::String (input->numChannels())
                + " channels; only mono and stereo are supported";
        return nullptr;
    }
    if (input->sampleRate() < 8000.0 || input->sampleRate() > 384000.0)
    {
        error = "'" + file.getFileName() + "' has an unsupported sample rate (" + juce::String (input->sampleRate())
                + " Hz)";
        return nullptr;
    }
    return input;
}

std::unique_ptr<AudioInput> AudioInput::fromBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    return std::make_unique<BufferInput> (buffer, sampleRate);
}

} // namespace qm
