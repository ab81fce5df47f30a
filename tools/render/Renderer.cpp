#include "Renderer.h"

#include "AudioOutput.h"
#include "HarshnessReport.h"
#include "Loudness.h"
#include "RenderAnalysis.h"
#include "RenderPlot.h"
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

        BlockReadings readings;
        readings.inputStart = pos;
        readings.inputLength = length < 0 ? n : (int) std::clamp<juce::int64> (length - pos, 0, n);
        if (readings.inputLength > 0)
        {
            double power = 0.0;
            for (int ch = 0; ch < channels; ++ch)
            {
                readings.inputPeak = std::max (readings.inputPeak, block.getMagnitude (ch, 0, readings.inputLength));
                const float rms = block.getRMSLevel (ch, 0, readings.inputLength);
                power += (double) rms * rms / channels;
            }
            readings.inputRmsDb = (float) (10.0 * std::log10 (power + 1.0e-20));
        }
        processor.processBlock (block, midi);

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
        for (int ch = 0; ch < channels && count > 0; ++ch)
        {
            wet.copyFrom (ch, 0, block, ch, first, count);
            for (int i = 0; i < count; ++i)
                dry.setSample (ch, i, dryRing.getSample (ch, (int) ((pos + first + i - latency) % ringSize)));
        }
        // called for every block, also while the latency is still filling, so that no reading is lost
        if (sink && ! sink (dry, wet, count, readings, error))
            return false;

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

int renderOne (const RenderOptions& options, const juce::File& inputFile,
               const std::function<void (double)>& progress, juce::String& error, juce::String& summary)
{
    const bool builtIn = inputFile == juce::File();
    const auto outputFile = builtIn ? options.output : options.outputFor (inputFile);
    const auto reportFile = options.extraFor (options.report, inputFile);
    const auto plotFile = options.extraFor (options.plot, inputFile);
    if (! builtIn && ! inputFile.existsAsFile())
    {
        error = "input '" + inputFile.getFullPathName() + "' does not exist";
        return 2;
    }

    const auto dryFile = outputFile.getSiblingFile (outputFile.getFileNameWithoutExtension() + "-input.wav");
    std::vector<PlannedOutput> outputs { { outputFile, "the output" } };
    if (builtIn)
        outputs.push_back ({ dryFile, "the phrase's file" });
    if (options.stateOut != juce::File())
        outputs.push_back ({ options.stateOut, "the state file" });
    if (reportFile != juce::File())
        outputs.push_back ({ reportFile, "the report" });
    if (plotFile != juce::File())
        outputs.push_back ({ plotFile, "the plot" });
    if (! checkOutputs ({ inputFile }, outputs, error))
        return 2;
    if (! AudioOutput::canWrite (outputFile))
    {
        error = "cannot write '" + outputFile.getFileName() + "': use a .wav, .aiff or .flac name";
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
        input = AudioInput::open (inputFile, error);
        if (input == nullptr)
            return 2;
        source = inputFile.getFileName();
    }
    const double sampleRate = input->sampleRate();
    const int channels = input->numChannels();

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
        auto dry = AudioOutput::create (dryFile, sampleRate, channels, error);
        if (dry == nullptr || ! dry->write (phrase, phrase.getNumSamples(), error) || ! dry->finish (error))
            return 1;
        source = "the built-in bowed-string phrase (written to " + dryFile.getFullPathName() + ")";
    }

    // With --match-loudness the gain is known only at the end: the render goes to a float scratch file
    // beside the output first, and a second pass writes it with the gain.
    auto output = AudioOutput::create (options.matchLoudness ? outputFile.getSiblingFile (outputFile.getFileNameWithoutExtension() + ".wav")
                                                             : outputFile,
                                       sampleRate, channels, error);
    if (output == nullptr)
        return 1;

    LoudnessMeter inputLoudness (channels, sampleRate), outputLoudness (channels, sampleRate);
    std::unique_ptr<RenderAnalysis> analysis;
    if (reportFile != juce::File() || plotFile != juce::File())
        analysis = std::make_unique<RenderAnalysis> (processor, sampleRate);

    RenderStats stats;
    auto sink = [&] (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int n,
                     const BlockReadings& readings, juce::String& writeError)
    {
        inputLoudness.add (dry, n);
        outputLoudness.add (wet, n);
        if (analysis != nullptr)
            analysis->add (dry, wet, n, readings);
        return output->write (wet, n, writeError);
    };
    auto firstPass = [&] (double f) { if (progress) progress (options.matchLoudness ? f * 0.8 : f); };
    if (! renderStream (processor, *input, options.blockSize, stats, sink, error, firstPass))
        return 1;

    const double inLufs = inputLoudness.integratedLufs();
    double outLufs = outputLoudness.integratedLufs();
    double outTruePeak = outputLoudness.truePeakDb();
    double gainDb = 0.0;
    if (options.matchLoudness)
    {
        if (std::isfinite (inLufs) && std::isfinite (outLufs))
            gainDb = inLufs - outLufs;
        juce::File scratch;
        if (! output->finishAsScratch (scratch, error))
            return 1;
        auto rendered = AudioInput::open (scratch, error);
        if (rendered == nullptr)
            return 1;
        auto final = AudioOutput::create (outputFile, sampleRate, channels, error);
        if (final == nullptr)
            return 1;
        const auto gain = (float) juce::Decibels::decibelsToGain (gainDb, -1000.0);
        juce::AudioBuffer<float> block (channels, 8192);
        for (juce::int64 done = 0;;)
        {
            const int got = rendered->read (block, block.getNumSamples(), error);
            if (got < 0)
                return 1;
            block.applyGain (0, got, gain);
            if (got > 0 && ! final->write (block, got, error))
                return 1;
            done += got;
            if (progress)
                progress (0.8 + 0.2 * (double) done / (double) std::max<juce::int64> (1, stats.length));
            if (got < block.getNumSamples())
                break;
        }
        output = std::move (final);
        if (analysis != nullptr)
            analysis->setOutputGainDb (gainDb);
        if (std::isfinite (outLufs))
            outLufs += gainDb;
        outTruePeak += gainDb;
    }
    if (! output->finish (error))
        return 1;
    if (stateFile != nullptr && ! stateFile->commit())
    {
        error = stateFile->error();
        return 1;
    }

    HarshnessReport report;
    if (analysis != nullptr)
        report = HarshnessReport::analyse (*analysis);
    if (reportFile != juce::File() && ! report.write (reportFile, error))
        return 1;
    if (plotFile != juce::File()
        && ! RenderPlot::write (plotFile, *analysis, report, "QM Amber Bow: " + source.upToFirstOccurrenceOf (" (", false, false), error))
        return 1;

    const double seconds = (double) stats.length / sampleRate;
    summary = "Rendered " + source + " to " + outputFile.getFullPathName() + ": "
              + juce::String (seconds, 2) + " s at " + juce::String (sampleRate, 0) + " Hz, "
              + (channels == 1 ? "mono" : "stereo") + ", latency of "
              + juce::String (processor.getLatencySamples()) + " samples compensated. Harshness reduction peaked at "
              + formatDb (stats.peakHarshnessDb) + " (mean " + formatDb (stats.meanHarshnessDb)
              + "); compressor reduction peaked at " + formatDb (stats.peakCompressionDb) + " (mean "
              + formatDb (stats.meanCompressionDb) + ")." + demoNote;
    summary << "\nLoudness: input " << formatLufs (inLufs) << ", true peak "
            << formatSignedDb (inputLoudness.truePeakDb(), "dBTP") << "; output " << formatLufs (outLufs);
    if (options.matchLoudness)
        summary << " (matched with " << formatSignedDb (gainDb, "dB") << " of gain)";
    summary << ", true peak " << formatSignedDb (outTruePeak, "dBTP") << ".";

    const float peak = output->peak();
    if (peak > 1.0f)
    {
        const auto peakText = formatSignedDb (juce::Decibels::gainToDecibels (peak), "dBFS") + " (" + juce::String (peak, 3) + ")";
        if (output->isIntegerFormat())
            summary << "\nClipped: " << juce::String (output->clippedSamples()) << " samples beyond full scale were clipped in the "
                    << output->bitDepth() << "-bit output (peak " << peakText << " before clipping).";
        else
            summary << "\nAbove full scale: the output peaks at " << peakText
                    << "; the float WAV keeps those values, a fixed-point copy would clip.";
    }
    if (reportFile != juce::File())
        summary << "\nReport: " << reportFile.getFullPathName() << " (" << (int) report.notes.size() << " notes).";
    if (plotFile != juce::File())
        summary << "\nPlot: " << plotFile.getFullPathName() << ".";
    return 0;
}

} // namespace qm
