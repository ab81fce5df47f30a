/*
 * Opens an audio source and hands out its samples block by block through one AudioInput interface.
 * open looks at a file's first four bytes. FLAC goes to FlacInput, which drives the codec library
 * and turns its errors, a short stream or a checksum mismatch into error strings. Any other file
 * is wrapped in ShortReadWatch, pre-scanned by WaveLayout, offered to the framework's WAV and then
 * AIFF readers, and served by FrameworkInput, which fails once the watch has seen a short read.
 * Both paths then face the same channel-count and sample-rate limits, while BufferInput serves an
 * in-memory buffer without ever reporting an error.
 */
#include "AudioInput.h"

#include "FileNames.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>

#include <cstdio>
#include <deque>
#include <optional>
#include <unistd.h>
#include <vector>

namespace qm
{

namespace
{
// Quotes the display path so that every error names the file the same way.
juce::String describe (const juce::File& file)
{
    return "'" + displayPath (file) + "'";
}

class BufferInput final : public AudioInput
{
public:
    // Keeps a reference to the buffer, so the buffer must outlive this input; its whole length
    // becomes the expected length.
    BufferInput (const juce::AudioBuffer<float>& b, double sampleRate) : buffer (b)
    {
        channels = b.getNumChannels();
        rate = sampleRate;
        expected = b.getNumSamples();
    }

    int read (juce::AudioBuffer<float>& dest, int numSamples, juce::String&) override
    {
        // Example: a 1000-sample buffer read in blocks of 512 gives 512, then 488, then 0 on every
        // later call.
        const int n = std::min (numSamples, buffer.getNumSamples() - position);
        // The n > 0 test skips copying once the buffer is spent; dest must have at least as many
        // channels as the buffer.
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
// what the file failed to deliver with silence, and this is how a truncated file is told apart. It can
// also show two bytes of the file changed (see WaveLayout).
class ShortReadWatch final : public juce::InputStream
{
public:
    explicit ShortReadWatch (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    int read (void* dest, int numBytes) override
    {
        // The position is taken before the read so that the patch offset can be mapped into this
        // read's destination. Example: patchAt 34 and a 16-byte read starting at 32 give i = 2 and
        // 3.
        const auto start = source->getPosition();
        const int n = source->read (dest, numBytes);
        // Once set, the flag stays set until a caller clears it, so it also records short reads
        // made while headers were being probed.
        if (n < numBytes)
            shortRead = true;
        // Only bytes actually delivered (i < n) are overwritten, so a read that covers just one of
        // the two positions patches just that byte.
        if (patchAt >= 0)
            for (int k = 0; k < 2; ++k)
                if (const auto i = patchAt + k - start; i >= 0 && i < n)
                    static_cast<juce::uint8*> (dest)[i] = patchBytes[k];
        return n;
    }

    /** Shows the little-endian 16-bit value at a position of the file as another one. */
    void patch (juce::int64 position, int value)
    {
        // Only one patch is held: a second call replaces the first. The value is stored low byte
        // first, so 24 becomes 0x18, 0x00.
        patchAt = position;
        patchBytes[0] = (juce::uint8) (value & 0xff);
        patchBytes[1] = (juce::uint8) ((value >> 8) & 0xff);
    }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 pos) override { return source->setPosition (pos); }

    // Public so that open can clear it once a reader exists, leaving only reads of audio to set
    // it.
    bool shortRead = false;

private:
    std::unique_ptr<juce::InputStream> source;
    juce::int64 patchAt = -1;
    juce::uint8 patchBytes[2] {};
};

// What the chunks of a RIFF WAVE file say before the framework reads it, for what the framework's reader
// would get wrong in silence: it takes a file without a "data" chunk, or one whose chunk before "data"
// claims to run past the end (and so hides the audio), as an empty recording; and it reads PCM whose
// sample size is not a whole number of bytes (12-bit, 20-bit: each sample left-justified in a 16- or
// 24-bit word) with the wrong frame size, as twice the length of silence.
struct WaveLayout
{
    // Set once the first 12 bytes read RIFF or RF64 followed by WAVE; open's located-audio check
    // applies only then.
    bool isWave = false;
    juce::int64 dataBytes = -1;   // size of the data chunk (-1: none found)
    juce::int64 bitsFieldAt = -1; // where the fmt chunk's bits per sample stand, when they need the word size
    int wordBits = 0;             // the size of the word each sample is stored in
    juce::String problem;         // why the file cannot be read, when it cannot

    // Walks chunk headers from byte 12, each a four-byte ID and a little-endian 32-bit length, and
    // stops at the first data chunk. The stream is left wherever the walk ended, so callers must
    // reposition it before reading.
    static WaveLayout scan (juce::InputStream& in)
    {
        WaveLayout layout;
        const auto size = in.getTotalLength();
        char head[12] {};
        // A file that is not RIFF or RF64 WAVE returns with isWave false and no problem, leaving
        // it to the framework's readers.
        if (!in.setPosition (0) || in.read (head, 12) != 12
            || (std::memcmp (head, "RIFF", 4) != 0 && std::memcmp (head, "RF64", 4) != 0)
            || std::memcmp (head + 8, "WAVE", 4) != 0)
            return layout;
        layout.isWave = true;

        juce::int64 pos = 12;
        // The chunk cap bounds the work on a file made of many tiny chunks, and a header is read
        // only when all 8 of its bytes lie inside the file.
        for (int chunks = 0; chunks < 100000 && pos + 8 <= size; ++chunks)
        {
            juce::uint8 header[8] {};
            if (!in.setPosition (pos) || in.read (header, 8) != 8)
                break;
            const auto length = (juce::int64) juce::ByteOrder::littleEndianInt (header + 4);
            // The ID is used only in the message, where it is first filtered down to letters,
            // digits, space, '_' and '-'.
            const auto id = juce::String::fromUTF8 ((const char*) header, 4);
            if (std::memcmp (header, "data", 4) == 0)
            {
                // Chunks after data are never examined, so a data chunk cut short is not caught
                // here; the short-read watch catches it later.
                layout.dataBytes = length;
                break;
            }
            // Only the first 16 bytes of fmt are read: format tag at 0, channels at 2, block align
            // at 12, bits per sample at 14.
            if (std::memcmp (header, "fmt ", 4) == 0 && length >= 16)
            {
                juce::uint8 fmt[16] {};
                if (in.read (fmt, 16) != 16)
                    break;
                const int tag = juce::ByteOrder::littleEndianShort (fmt);
                const int channels = juce::ByteOrder::littleEndianShort (fmt + 2);
                const int blockAlign = juce::ByteOrder::littleEndianShort (fmt + 12);
                const int bits = juce::ByteOrder::littleEndianShort (fmt + 14);
                // Only integer PCM (tag 1) whose bits are not a multiple of 8 is treated; 16- and
                // 24-bit files pass untouched.
                if (tag == 1 && bits % 8 != 0 && channels > 0)
                {
                    // The word size comes from the bytes per frame. Example: stereo 20-bit with
                    // block align 6 gives 8*6/2 = 24. A block align that does not divide by the
                    // channel count gives 0, which the test below refuses.
                    const int word = blockAlign % channels == 0 ? 8 * blockAlign / channels : 0;
                    // Refuses a word narrower than the stated bits, wider than 32, or not a whole
                    // number of bytes. Example: 12-bit mono with block align 1 gives 8, which is
                    // below 12.
                    if (word < bits || word > 32 || word % 8 != 0)
                    {
                        layout.problem =
                            "its " + juce::String (bits) + "-bit samples are packed in a way no reader here knows";
                        return layout;
                    }
                    // Absolute offset of the bits field: chunk start, plus the 8-byte header, plus
                    // 14 bytes into the body.
                    layout.bitsFieldAt = pos + 8 + 14;
                    layout.wordBits = word;
                }
            }
            // A chunk of odd length is followed by a pad byte. Example: a 17-byte chunk at 12 ends
            // at 12 + 8 + 17 + 1 = 38.
            const auto end = pos + 8 + length + (length & 1);
            // Only chunks before data reach this point, which is why the message can say that no
            // audio precedes the chunk.
            if (end > size)
            {
                layout.problem =
                    "its '" + id.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _-")
                    + "' chunk claims more bytes than the file holds, and no audio comes before it";
                return layout;
            }
            pos = end;
        }
        // The walk ended without a data chunk, whether at end of file, on a failed read or at the
        // chunk cap.
        if (layout.dataBytes < 0)
            layout.problem = "it has no 'data' chunk, so no audio this renderer can find";
        return layout;
    }
};

// Serves a framework reader opened over a ShortReadWatch that the reader owns; this object holds
// the watch by reference, and the reference stays valid for as long as the reader does.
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
        // Clamped to what the header says remains, so the reader is never asked past it. Example:
        // expected 1000, position 900 and a request of 512 give 100, then 0.
        const int n = (int) std::min ((juce::int64) numSamples, std::max ((juce::int64) 0, expected - position));
        // The two trues ask the reader for both its left and right channels.
        if (n > 0 && !reader->read (&dest, 0, n, position, true, true))
        {
            error = "reading " + describe (file) + " failed";
            return -1;
        }
        // Checked after the read, because the framework pads bytes it could not get with silence
        // and the shortfall shows only in this flag.
        if (watch.shortRead)
        {
            error = describe (file) + " is damaged or truncated: its audio ends before its header says";
            return -1;
        }
        // The position advances only after both checks pass.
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
    // Nothing is decoded until open succeeds.
    explicit FlacInput (const juce::File& f) : file (f) {}

    ~FlacInput() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    /** Reads from fd, which it takes over. */
    bool open (int fd, juce::String& error)
    {
        // If the decoder cannot be made, fdopen is skipped; either failure closes fd below.
        decoder = FLAC__stream_decoder_new();
        FILE* stream = decoder != nullptr ? ::fdopen (fd, "rb") : nullptr;
        if (stream == nullptr)
        {
            ::close (fd);
            error = "not enough memory to read " + describe (file);
            return false;
        }
        // MD5 checking is set before init; the result is only known when
        // FLAC__stream_decoder_finish runs in finishStream.
        FLAC__stream_decoder_set_md5_checking (decoder, true);
        // from here on the decoder closes the stream
        if (FLAC__stream_decoder_init_FILE (decoder, stream, writeCallback, metadataCallback, errorCallback, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            error = "cannot read " + describe (file) + " as WAV, AIFF or FLAC audio";
            return false;
        }
        // Decodes the metadata now so that channels, rate and expected length are known for open's
        // checks. A stream without STREAMINFO, or one whose callbacks already recorded a problem,
        // is refused.
        if (!FLAC__stream_decoder_process_until_end_of_metadata (decoder) || !haveInfo || problem.isNotEmpty())
        {
            error = "cannot read " + describe (file) + " as WAV, AIFF or FLAC audio";
            return false;
        }
        return true;
    }

    int read (juce::AudioBuffer<float>& dest, int numSamples, juce::String& error) override
    {
        // Decodes frame by frame until pending holds the whole request. Example: a stereo request
        // of 512 needs 1024 floats. Samples of a frame beyond the request stay in pending for the
        // next call.
        while ((int) pending.size() < numSamples * channels && !ended)
        {
            // A false return counts as a failure even when no callback recorded a problem.
            if (!FLAC__stream_decoder_process_single (decoder) && problem.isEmpty())
                problem = "decoding stopped";
            if (problem.isNotEmpty())
                break;
            // End of stream is noticed after a process_single call, so the count and checksum
            // errors from finishStream arrive on the read that reaches the end.
            if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
                finishStream();
        }
        if (problem.isNotEmpty())
        {
            error = describe (file) + " is damaged or truncated (" + problem + ")";
            return -1;
        }

        // After the end this gives fewer than asked and then 0 on every later call, since ended
        // stops the decoding loop.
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
    // Runs once, at end of stream. The count check comes first, so a short stream reports its
    // count and finish is not called here. Example: a header promising 48000 samples with 47104
    // decoded gives "47104 samples where the header promises 48000". An expected value of 0 skips
    // the count check.
    void finishStream()
    {
        ended = true;
        if (expected > 0 && decoded != (juce::uint64) expected)
            problem =
                juce::String ((juce::int64) decoded) + " samples where the header promises " + juce::String (expected);
        else if (!FLAC__stream_decoder_finish (decoder))
            problem = "checksum mismatch";
    }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* data)
    {
        auto& self = *static_cast<FlacInput*> (data);
        // Frames whose channel count differs from STREAMINFO, or whose bits fall outside 4..32,
        // abort decoding with a problem set.
        const unsigned bits = frame->header.bits_per_sample;
        if ((int) frame->header.channels != self.channels || bits < 4 || bits > 32)
        {
            self.problem = "a frame does not match the stream";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Scales by 2^(bits-1), so a 16-bit sample of 16384 becomes 0.5; the bits range keeps the
        // shift within 64 bits.
        const double scale = 1.0 / (double) (1ull << (bits - 1));
        for (unsigned i = 0; i < frame->header.blocksize; ++i)
            for (int ch = 0; ch < self.channels; ++ch)
                self.pending.push_back ((float) (buffer[ch][i] * scale));
        // Counts per-channel samples, the same unit as STREAMINFO's total.
        self.decoded += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        auto& self = *static_cast<FlacInput*> (data);
        // Only STREAMINFO is used; every other metadata block is ignored.
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = metadata->data.stream_info;
        self.channels = (int) info.channels;
        self.rate = (double) info.sample_rate;
        // A total of 0 leaves expected at 0, which skips finishStream's count check; larger totals
        // are capped at 2^40.
        self.expected = (juce::int64) std::min (info.total_samples, (FLAC__uint64) 1 << 40);
        self.haveInfo = true;
    }

    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& self = *static_cast<FlacInput*> (data);
        // Keeps only the first reported problem; any status, listed or not, sets one, and that
        // stops read's loop.
        if (!self.problem.isEmpty())
            return;
        switch (status)
        {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
            self.problem = "the stream loses sync";
            break;
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
            self.problem = "a frame header is corrupt";
            break;
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
            self.problem = "a frame fails its checksum";
            break;
        case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
        default:
            self.problem = "the stream cannot be decoded";
            break;
        }
    }

    juce::File file;
    FLAC__StreamDecoder* decoder = nullptr;
    std::deque<float> pending; // interleaved, at most one frame ahead of the reader
    // Per-channel samples decoded so far, compared with expected at the end.
    juce::uint64 decoded = 0;
    // haveInfo is set by STREAMINFO; ended is set by finishStream and stops further decoding.
    bool haveInfo = false, ended = false;
    juce::String problem;
};

// pread at offset 0 leaves the descriptor's position unchanged; a file shorter than four bytes
// gives false.
bool startsWith (int fd, const char* magic)
{
    char head[4] = {};
    return ::pread (fd, head, 4, 0) == 4 && std::memcmp (head, magic, 4) == 0;
}
} // namespace

std::unique_ptr<AudioInput> AudioInput::open (const juce::File& file, juce::String& error)
{
    const int fd = openRegularFile (file, "input", error);
    if (fd < 0)
        return nullptr;

    std::unique_ptr<AudioInput> input;
    // FLAC is chosen by its magic alone; every other file, including one in neither format, takes
    // the framework path.
    if (startsWith (fd, "fLaC"))
    {
        auto flac = std::make_unique<FlacInput> (file);
        // On failure the FlacInput is destroyed here, taking its decoder with it.
        if (!flac->open (fd, error))
            return nullptr;
        input = std::move (flac);
    }
    else
    {
        // The watch stays owned by the unique_ptr until a reader takes it, so every early return
        // before that destroys it.
        auto watch = std::make_unique<ShortReadWatch> (std::make_unique<DescriptorInputStream> (fd));
        auto& watchRef = *watch;
        // The scan reads through the watch and may set shortRead, which is cleared once a reader
        // exists.
        const auto layout = WaveLayout::scan (watchRef);
        if (layout.problem.isNotEmpty())
        {
            error = "cannot read " + describe (file) + ": " + layout.problem;
            return nullptr;
        }
        // Shows the readers the word size in place of the stated bits, e.g. 24 in place of 20, so
        // the frame size comes out right; because the samples are left-justified, they read
        // correctly as 24-bit.
        if (layout.bitsFieldAt >= 0)
            watchRef.patch (layout.bitsFieldAt, layout.wordBits);

        std::unique_ptr<juce::AudioFormatReader> reader;
        const std::unique_ptr<juce::AudioFormat> formats[] = { std::make_unique<juce::WavAudioFormat>(),
                                                               std::make_unique<juce::AiffAudioFormat>() };
        for (const auto& format : formats)
        {
            // Each format starts from byte 0, since the scan or a failed attempt may have moved
            // the stream.
            watchRef.setPosition (0);
            // With false, a format that fails does not delete the stream, so the next one can try
            // it.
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
        // Clears short reads left by the scan and by header probing, so only reads of audio count.
        watchRef.shortRead = false;

        // an uncompressed file cannot hold more audio than its own size: a header that claims otherwise
        // is damaged, and is refused before any work is done
        const auto claimedBytes = reader->lengthInSamples * (juce::int64) reader->numChannels
                                  * (juce::int64) std::max (1u, reader->bitsPerSample / 8);
        // Example: a stereo 16-bit header claiming 1,000,000 samples needs 4,000,000 bytes, so a 1
        // MB file is refused. Bits below 8 count as one byte.
        if (claimedBytes > watchRef.getTotalLength())
        {
            error = describe (file) + " is damaged: its header claims more audio than the file holds";
            return nullptr;
        }
        // A WAVE file with at least 16 bytes of data from which the reader found no samples is
        // refused, not rendered as silence.
        if (layout.isWave && layout.dataBytes >= 16 && reader->lengthInSamples <= 0)
        {
            error = "cannot read " + describe (file) + ": its audio cannot be located";
            return nullptr;
        }
        // The reference to the watch stays valid because the reader moved in here owns the watch.
        input = std::make_unique<FrameworkInput> (file, std::move (reader), watchRef);
    }

    // Both paths meet these checks; for FLAC the values come from STREAMINFO.
    if (input->numChannels() != 1 && input->numChannels() != 2)
    {
        error = "'" + displayName (file) + "' has " + juce::String (input->numChannels())
                + " channels; only mono and stereo are supported";
        return nullptr;
    }
    // Rates from 8000 to 384000 Hz, both included, are accepted.
    if (input->sampleRate() < 8000.0 || input->sampleRate() > 384000.0)
    {
        error = "'" + displayName (file) + "' has an unsupported sample rate (" + juce::String (input->sampleRate())
                + " Hz)";
        return nullptr;
    }
    return input;
}

std::unique_ptr<AudioInput> AudioInput::fromBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // The input keeps a reference to the buffer, so the buffer must outlive it.
    return std::make_unique<BufferInput> (buffer, sampleRate);
}

} // namespace qm
