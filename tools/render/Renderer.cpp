#include "Renderer.h"

#include "DefaultPhrase.h"

#include <params/StateBlock.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace qm
{

namespace
{
std::optional<double> parseNumber (const juce::String& text)
{
    const auto s = text.trim();
    if (s.isEmpty())
        return std::nullopt;
    char* end = nullptr;
    const auto raw = s.toStdString();
    const double v = std::strtod (raw.c_str(), &end);
    if (end == raw.c_str() || *end != '\0' || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

std::unique_ptr<juce::AudioFormat> formatForExtension (const juce::String& extension, int& bits)
{
    const auto ext = extension.toLowerCase();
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

bool writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                 juce::String& error)
{
    int bits = 0;
    auto format = formatForExtension (file.getFileExtension(), bits);
    if (format == nullptr)
    {
        error = "cannot write '" + file.getFileName() + "': use a .wav, .aiff or .flac name";
        return false;
    }
    if (! file.getParentDirectory().isDirectory())
    {
        error = "cannot write '" + file.getFullPathName() + "': the folder does not exist";
        return false;
    }

    // written beside the target and moved into place only when complete
    juce::TemporaryFile temp (file);
    {
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr || stream->failedToOpen())
        {
            error = "cannot write '" + file.getFullPathName() + "': the folder is not writable";
            return false;
        }
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
            stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
        if (writer == nullptr)
        {
            error = "cannot write '" + file.getFileName() + "' in this format at " + juce::String (sampleRate) + " Hz";
            return false;
        }
        stream.release(); // the writer owns it now
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        {
            error = "writing '" + file.getFullPathName() + "' failed (disk full?)";
            return false;
        }
    }
    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot replace '" + file.getFullPathName() + "'";
        return false;
    }
    return true;
}

bool writeBytes (const juce::File& file, const juce::MemoryBlock& data, juce::String& error)
{
    juce::TemporaryFile temp (file);
    if (! temp.getFile().replaceWithData (data.getData(), data.getSize()) || ! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot write '" + file.getFullPathName() + "'";
        return false;
    }
    return true;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    if (! a.exists() || ! b.exists())
        return false;
    return a.getLinkedTarget() == b.getLinkedTarget()
           || (a.getFileIdentifier() != 0 && a.getFileIdentifier() == b.getFileIdentifier());
}

juce::String formatDb (float db)
{
    return juce::String (db, 1) + " dB";
}
} // namespace

bool applySetting (AmberBowProcessor& processor, const juce::String& id, const juce::String& value,
                   juce::String& error)
{
    auto* param = processor.getParameterStore().getParameter (id);
    if (param == nullptr)
    {
        error = "unknown parameter id '" + id + "'";
        return false;
    }

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        int index = choice->choices.indexOf (value, true);
        if (index < 0)
        {
            const auto number = parseNumber (value);
            if (number && *number == std::floor (*number) && *number >= 0 && *number < choice->choices.size())
                index = (int) *number;
        }
        if (index < 0)
        {
            error = "'" + value + "' is not a choice of " + id + " (" + choice->choices.joinIntoString (", ") + ")";
            return false;
        }
        choice->setValueNotifyingHost (choice->convertTo0to1 ((float) index));
        return true;
    }

    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
    {
        const auto number = parseNumber (value);
        if (! number)
        {
            error = "'" + value + "' is not a number for " + id;
            return false;
        }
        const auto& range = ranged->getNormalisableRange();
        if (*number < range.start || *number > range.end)
        {
            error = id + " takes " + juce::String (range.start) + " to " + juce::String (range.end) + ", got " + value;
            return false;
        }
        ranged->setValueNotifyingHost (ranged->convertTo0to1 ((float) *number));
        return true;
    }

    error = "parameter '" + id + "' cannot be set";
    return false;
}

juce::AudioBuffer<float> renderAligned (AmberBowProcessor& processor, const juce::AudioBuffer<float>& input,
                                        double sampleRate, int blockSize, RenderStats& stats,
                                        const std::function<void (double)>& progress)
{
    const int channels = input.getNumChannels();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const int latency = processor.getLatencySamples();
    const int length = input.getNumSamples();
    const int total = length + latency;

    juce::AudioBuffer<float> output (channels, length);
    output.clear();
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    double harshSum = 0.0, compSum = 0.0;
    int blocks = 0;

    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
        block.setSize (channels, n, false, false, true);
        block.clear();
        const int fromInput = std::clamp (length - pos, 0, n);
        for (int ch = 0; ch < channels; ++ch)
            if (fromInput > 0)
                block.copyFrom (ch, 0, input, ch, pos, fromInput);

        processor.processBlock (block, midi);

        const float harsh = processor.hostReductionDb.load();
        const float comp = processor.compReductionDb.load();
        stats.peakHarshnessDb = std::max (stats.peakHarshnessDb, harsh);
        stats.peakCompressionDb = std::max (stats.peakCompressionDb, comp);
        harshSum += harsh;
        compSum += comp;
        ++blocks;

        // drop the first `latency` samples of output: what comes out at pos + i went in at pos + i - latency
        for (int i = 0; i < n; ++i)
        {
            const int target = pos + i - latency;
            if (target < 0 || target >= length)
                continue;
            for (int ch = 0; ch < channels; ++ch)
                output.setSample (ch, target, block.getSample (ch, i));
        }

        if (progress)
            progress ((double) std::min (total, pos + n) / (double) total);
    }

    if (blocks > 0)
    {
        stats.meanHarshnessDb = (float) (harshSum / blocks);
        stats.meanCompressionDb = (float) (compSum / blocks);
    }
    return output;
}

int runRender (const RenderOptions& options, juce::String& error, juce::String& summary)
{
    juce::AudioBuffer<float> input;
    double sampleRate = 48000.0;
    juce::String source;
    const bool builtIn = options.input == juce::File();

    if (! builtIn)
    {
        if (! options.input.existsAsFile())
        {
            error = "input '" + options.input.getFullPathName() + "' does not exist";
            return 2;
        }
        if (sameFile (options.input, options.output))
        {
            error = "the output must not be the input ('" + options.output.getFullPathName() + "')";
            return 2;
        }
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
        if (reader == nullptr)
        {
            error = "cannot read '" + options.input.getFullPathName() + "' as WAV, AIFF or FLAC audio";
            return 2;
        }
        if (reader->numChannels != 1 && reader->numChannels != 2)
        {
            error = "'" + options.input.getFileName() + "' has " + juce::String (reader->numChannels)
                    + " channels; only mono and stereo are supported";
            return 2;
        }
        if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2 || reader->sampleRate < 8000.0
            || reader->sampleRate > 384000.0)
        {
            error = "'" + options.input.getFileName() + "' is too long or has an unsupported sample rate";
            return 2;
        }
        // an uncompressed file cannot hold more audio than its own size: a header that claims otherwise
        // is damaged, and trusting it would mean gigabytes of silence
        const auto ext = options.input.getFileExtension().toLowerCase();
        const bool uncompressed = ext == ".wav" || ext == ".aif" || ext == ".aiff";
        const auto claimedBytes = reader->lengthInSamples * (juce::int64) reader->numChannels
                                  * (juce::int64) std::max (1u, reader->bitsPerSample / 8);
        if (uncompressed && claimedBytes > options.input.getSize())
        {
            error = "'" + options.input.getFileName() + "' is damaged: its header claims more audio than the file holds";
            return 2;
        }
        sampleRate = reader->sampleRate;
        input.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        if (! reader->read (&input, 0, input.getNumSamples(), 0, true, true))
        {
            error = "reading '" + options.input.getFullPathName() + "' failed";
            return 2;
        }
        source = options.input.getFileName();
    }
    else
    {
        input = makeDefaultPhrase (sampleRate, 2);
        source = "the built-in bowed-string phrase";
    }

    int bits = 0;
    if (formatForExtension (options.output.getFileExtension(), bits) == nullptr)
    {
        error = "cannot write '" + options.output.getFileName() + "': use a .wav, .aiff or .flac name";
        return 2;
    }

    AmberBowProcessor processor;
    if (options.stateIn != juce::File())
    {
        juce::MemoryBlock block;
        if (! options.stateIn.loadFileAsData (block))
        {
            error = "cannot read state file '" + options.stateIn.getFullPathName() + "'";
            return 2;
        }
        if (! StateBlock::read (block.getData(), (int) block.getSize()))
        {
            error = "'" + options.stateIn.getFileName() + "' is not an Amber Bow state block";
            return 2;
        }
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
    // The built-in phrase without any settings is a demonstration: at its defaults the plug-in would leave
    // the phrase nearly untouched, so it gets settings that let every stage be heard.
    auto settings = options.settings;
    juce::String demoNote;
    if (builtIn && settings.empty() && options.stateIn == juce::File())
    {
        settings = { { "hthr", "-30" }, { "cthr", "-20" }, { "body", "6" }, { "enh", "40" } };
        demoNote = " Demonstration settings: hthr=-30 cthr=-20 body=6 enh=40 (give any --set to choose your own).";
    }
    for (const auto& [id, value] : settings)
        if (! applySetting (processor, id, value, error))
            return 2;

    if (builtIn)
    {
        const auto dryFile = options.output.getSiblingFile (options.output.getFileNameWithoutExtension() + "-input.wav");
        if (! writeAudio (dryFile, input, sampleRate, error))
            return 1;
        source = "the built-in bowed-string phrase (written to " + dryFile.getFullPathName() + ")";
    }

    const double seconds = input.getNumSamples() / sampleRate;
    const bool showProgress = ! options.quiet && seconds > 20.0;
    int lastShown = -1;
    auto progress = [&] (double fraction)
    {
        const int percent = (int) (fraction * 100.0);
        if (! showProgress || percent == lastShown)
            return;
        lastShown = percent;
        const int filled = percent / 4;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (25 - filled), '.') << "] "
                  << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
    };

    RenderStats stats;
    const auto output = renderAligned (processor, input, sampleRate, options.blockSize, stats, progress);
    if (! writeAudio (options.output, output, sampleRate, error))
        return 1;

    if (options.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        if (! writeBytes (options.stateOut, state, error))
            return 1;
    }

    summary = "Rendered " + source + " to " + options.output.getFullPathName() + ": "
              + juce::String (seconds, 2) + " s at " + juce::String (sampleRate, 0) + " Hz, "
              + (input.getNumChannels() == 1 ? "mono" : "stereo") + ", latency of "
              + juce::String (processor.getLatencySamples()) + " samples compensated. Harshness reduction peaked at "
              + formatDb (stats.peakHarshnessDb) + " (mean " + formatDb (stats.meanHarshnessDb)
              + "); compressor reduction peaked at " + formatDb (stats.peakCompressionDb) + " (mean "
              + formatDb (stats.meanCompressionDb) + ")." + demoNote;
    return 0;
}

} // namespace qm
