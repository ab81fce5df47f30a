#include "Renderer.h"

#include "AudioOutput.h"
#include "DefaultPhrase.h"
#include "OutputPaths.h"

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

bool renderStream (AmberBowProcessor& processor, AudioInput& input, int blockSize, RenderStats& stats,
                   const AlignedSink& sink, juce::String& error, const std::function<void (double)>& progress)
{
    const int channels = input.numChannels();
    const double sampleRate = input.sampleRate();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const int latency = processor.getLatencySamples();
    // the input of the last latency + blockSize samples, to hand out beside the output they became
    const int ringSize = latency + blockSize;
    juce::AudioBuffer<float> dryRing (channels, ringSize);
    dryRing.clear();
    juce::AudioBuffer<float> block (channels, blockSize), dry (channels, blockSize), wet (channels, blockSize);
    juce::MidiBuffer midi;

    double harshSum = 0.0, compSum = 0.0;
    juce::int64 blocks = 0;
    juce::int64 length = -1; // known once the input has ended
    const double expected = (double) std::max<juce::int64> (1, input.expectedLength() + latency);

    // The blocks are the same as for a buffer of known length: full blocks while input lasts, then the
    // rest of the input and the latency's worth of silence, in blocks of at most blockSize.
    for (juce::int64 pos = 0;; pos += block.getNumSamples())
    {
        int n = blockSize;
        if (length >= 0)
        {
            const auto remaining = length + latency - pos;
            if (remaining <= 0)
                break;
            n = (int) std::min<juce::int64> (blockSize, remaining);
        }
        block.setSize (channels, n, false, false, true);
        block.clear();
        if (length < 0)
        {
            const int got = input.read (block, n, error);
            if (got < 0)
                return false;
            for (int i = 0; i < got; ++i)
                for (int ch = 0; ch < channels; ++ch)
                    dryRing.setSample (ch, (int) ((pos + i) % ringSize), block.getSample (ch, i));
            if (got < n)
            {
                length = pos + got;
                n = (int) std::min<juce::int64> (blockSize, got + latency);
                block.setSize (channels, n, true, true, true);
            }
        }

        processor.processBlock (block, midi);

        BlockReadings readings;
        readings.pitchHz = processor.pitchHz.load();
        readings.harshnessDb = processor.hostReductionDb.load();
        readings.compressionDb = processor.compReductionDb.load();
        stats.peakHarshnessDb = std::max (stats.peakHarshnessDb, readings.harshnessDb);
        stats.peakCompressionDb = std::max (stats.peakCompressionDb, readings.compressionDb);
        harshSum += readings.harshnessDb;
        compSum += readings.compressionDb;
        ++blocks;

        // what comes out at pos + i went in at pos + i - latency
        const int first = (int) std::clamp<juce::int64> (latency - pos, 0, n);
        int last = n;
        if (length >= 0)
            last = (int) std::clamp<juce::int64> (length + latency - pos, first, n);
        const int count = last - first;
        if (count > 0)
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                wet.copyFrom (ch, 0, block, ch, first, count);
                for (int i = 0; i < count; ++i)
                    dry.setSample (ch, i, dryRing.getSample (ch, (int) ((pos + first + i - latency) % ringSize)));
            }
            if (sink && ! sink (dry, wet, count, readings, error))
                return false;
        }

        if (progress)
            progress (std::min (1.0, (double) (pos + n) / (length >= 0 ? (double) (length + latency) : expected)));
    }

    if (blocks > 0)
    {
        stats.meanHarshnessDb = (float) (harshSum / (double) blocks);
        stats.meanCompressionDb = (float) (compSum / (double) blocks);
    }
    stats.length = std::max<juce::int64> (0, length);
    if (progress)
        progress (1.0);
    return true;
}

juce::AudioBuffer<float> renderAligned (AmberBowProcessor& processor, const juce::AudioBuffer<float>& input,
                                        double sampleRate, int blockSize, RenderStats& stats,
                                        const std::function<void (double)>& progress)
{
    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());
    output.clear();
    int written = 0;
    auto source = AudioInput::fromBuffer (input, sampleRate);
    juce::String error;
    renderStream (
        processor, *source, blockSize, stats,
        [&] (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>& wet, int n, const BlockReadings&,
             juce::String&)
        {
            for (int ch = 0; ch < output.getNumChannels(); ++ch)
                output.copyFrom (ch, written, wet, ch, 0, n);
            written += n;
            return true;
        },
        error, progress);
    return output;
}

int runRender (const RenderOptions& options, juce::String& error, juce::String& summary)
{
    const bool builtIn = options.input == juce::File();
    if (! builtIn && ! options.input.existsAsFile())
    {
        error = "input '" + options.input.getFullPathName() + "' does not exist";
        return 2;
    }

    const auto dryFile = options.output.getSiblingFile (options.output.getFileNameWithoutExtension() + "-input.wav");
    std::vector<PlannedOutput> outputs { { options.output, "the output" } };
    if (builtIn)
        outputs.push_back ({ dryFile, "the phrase's file" });
    if (options.stateOut != juce::File())
        outputs.push_back ({ options.stateOut, "the state file" });
    if (! checkOutputs ({ options.input }, outputs, error))
        return 2;
    if (! AudioOutput::canWrite (options.output))
    {
        error = "cannot write '" + options.output.getFileName() + "': use a .wav, .aiff or .flac name";
        return 2;
    }

    juce::AudioBuffer<float> phrase;
    std::unique_ptr<AudioInput> input;
    juce::String source;
    if (builtIn)
    {
        phrase = makeDefaultPhrase (48000.0, 2);
        input = AudioInput::fromBuffer (phrase, 48000.0);
        source = "the built-in bowed-string phrase";
    }
    else
    {
        input = AudioInput::open (options.input, error);
        if (input == nullptr)
            return 2;
        source = options.input.getFileName();
    }
    const double sampleRate = input->sampleRate();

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

    // the state is written beside its target now and moved into place only after the audio
    std::unique_ptr<AtomicFile> stateFile;
    if (options.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        stateFile = std::make_unique<AtomicFile> (options.stateOut);
        if (! stateFile->write (state.getData(), state.getSize()))
        {
            error = stateFile->error();
            return 1;
        }
    }

    if (builtIn)
    {
        auto dry = AudioOutput::create (dryFile, sampleRate, phrase.getNumChannels(), error);
        if (dry == nullptr || ! dry->write (phrase, phrase.getNumSamples(), error) || ! dry->finish (error))
            return 1;
        source = "the built-in bowed-string phrase (written to " + dryFile.getFullPathName() + ")";
    }

    auto output = AudioOutput::create (options.output, sampleRate, input->numChannels(), error);
    if (output == nullptr)
        return 1;

    const bool showProgress = ! options.quiet && (double) input->expectedLength() / sampleRate > 20.0;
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
    auto writeOutput = [&] (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>& wet, int n,
                            const BlockReadings&, juce::String& writeError)
    { return output->write (wet, n, writeError); };
    if (! renderStream (processor, *input, options.blockSize, stats, writeOutput, error, progress))
        return 1;
    if (! output->finish (error))
        return 1;
    if (stateFile != nullptr && ! stateFile->commit())
    {
        error = stateFile->error();
        return 1;
    }

    const double seconds = (double) stats.length / sampleRate;
    summary = "Rendered " + source + " to " + options.output.getFullPathName() + ": "
              + juce::String (seconds, 2) + " s at " + juce::String (sampleRate, 0) + " Hz, "
              + (input->numChannels() == 1 ? "mono" : "stereo") + ", latency of "
              + juce::String (processor.getLatencySamples()) + " samples compensated. Harshness reduction peaked at "
              + formatDb (stats.peakHarshnessDb) + " (mean " + formatDb (stats.meanHarshnessDb)
              + "); compressor reduction peaked at " + formatDb (stats.peakCompressionDb) + " (mean "
              + formatDb (stats.meanCompressionDb) + ")." + demoNote;
    return 0;
}

} // namespace qm
