#include "RenderFile.h"

#include "AudioOutput.h"
#include "DefaultPhrase.h"
#include "FileNames.h"
#include "HarshnessReport.h"
#include "Loudness.h"
#include "OutputPaths.h"
#include "RenderAnalysis.h"
#include "RenderPlot.h"
#include "RingingNotes.h"

#include <params/StateBlock.h>

#include <cmath>

namespace qm
{

namespace
{
// Anything larger than the plug-in reads is no state block, and is refused before it is read into memory.
constexpr size_t maxStateFileBytes = (size_t) StateBlock::maxBlockBytes;

juce::String formatDb (float db)
{
    return juce::String (db, 1) + " dB";
}
} // namespace

int renderOne (const RenderOptions& options, const juce::File& inputFile, const std::function<void (double)>& progress,
               juce::String& error, juce::String& summary)
{
    AmberBowProcessor processor;
    return renderOne (options, inputFile, processor, progress, error, summary);
}

int renderOne (const RenderOptions& options, const juce::File& inputFile, AmberBowProcessor& processor,
               const std::function<void (double)>& progress, juce::String& error, juce::String& summary)
{
    const bool builtIn = inputFile == juce::File();
    const auto outputFile = builtIn ? options.output : options.outputFor (inputFile);
    const auto reportFile = options.extraFor (options.report, inputFile);
    const auto plotFile = options.extraFor (options.plot, inputFile);
    if (!builtIn && !existsAt (inputFile))
    {
        error = "input '" + displayPath (inputFile) + "' does not exist";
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
    if (!checkOutputs (filesRead (options.inputs, options.stateIn), outputs, error))
        return 2;
    if (!AudioOutput::canWrite (outputFile))
    {
        error = "cannot write '" + displayName (outputFile) + "': use a .wav, .aiff or .flac name";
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
        source = displayName (inputFile);
    }
    const double sampleRate = input->sampleRate();
    const int channels = input->numChannels();

    if (options.stateIn != juce::File())
    {
        juce::MemoryBlock block;
        if (!readRegularFile (options.stateIn, "state file", maxStateFileBytes, block, error))
            return 2;
        if (!StateBlock::read (block.getData(), (int) block.getSize()))
        {
            error = "'" + displayName (options.stateIn) + "' is not an Amber Bow state block";
            return 2;
        }
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }
    if (options.preset.isNotEmpty())
    {
        auto withPreset = options;
        if (!withPreset.resolvePreset (PresetLibrary(), error))
            return 2;
        PresetLibrary::apply (*withPreset.presetValues, processor);
    }
    // The built-in phrase without any settings is a demonstration: at its defaults the plug-in would leave
    // the phrase nearly untouched, so it gets settings that let every stage be heard.
    auto settings = options.settings;
    juce::String demoNote;
    if (builtIn && settings.empty() && options.stateIn == juce::File() && options.preset.isEmpty())
    {
        settings = { { "hthr", "-30" }, { "cthr", "-20" }, { "body", "6" }, { "enh", "40" } };
        demoNote = " Demonstration settings: hthr=-30 cthr=-20 body=6 enh=40 (give any --set to choose your own).";
    }
    for (const auto& [id, value] : settings)
        if (!applySetting (processor, id, value, error))
            return 2;

    // the state is written beside its target now and moved into place only after the audio
    std::unique_ptr<AtomicFile> stateFile;
    if (options.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        stateFile = std::make_unique<AtomicFile> (options.stateOut);
        if (!stateFile->write (state.getData(), state.getSize()))
        {
            error = stateFile->error();
            return 1;
        }
    }

    if (builtIn)
    {
        auto dry = AudioOutput::create (dryFile, sampleRate, channels, error);
        if (dry == nullptr || !dry->write (phrase, phrase.getNumSamples(), error) || !dry->finish (error))
            return 1;
        source = "the built-in bowed-string phrase (written to " + displayPath (dryFile) + ")";
    }

    // With --match-loudness the gain is known only at the end: the render goes to a float scratch file
    // beside the output first, and a second pass writes it with the gain.
    auto output = AudioOutput::create (
        options.matchLoudness ? outputFile.getSiblingFile (outputFile.getFileNameWithoutExtension() + ".wav")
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
    auto firstPass = [&] (double f)
    {
        if (progress)
            progress (options.matchLoudness ? f * 0.8 : f);
    };
    if (!renderStream (processor, *input, options.blockSize, stats, sink, error, firstPass))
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
        if (!output->finishAsScratch (scratch, error))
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
            if (got > 0 && !final->write (block, got, error))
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
    if (!output->finish (error))
        return 1;
    if (stateFile != nullptr && !stateFile->commit())
    {
        error = stateFile->error();
        return 1;
    }

    HarshnessReport report;
    std::unique_ptr<RingingNotes> ringing;
    if (analysis != nullptr)
    {
        report = HarshnessReport::analyse (*analysis);
        ringing = std::make_unique<RingingNotes> (
            RingingNotes::analyse (*analysis, analysis->harmonics(), report, RingingNotes::freeBands (processor)));
    }
    if (reportFile != juce::File() && !report.write (reportFile, error, ringing.get()))
        return 1;
    if (plotFile != juce::File()
        && !RenderPlot::write (plotFile, *analysis, report,
                               "QM Amber Bow: " + source.upToFirstOccurrenceOf (" (", false, false), error,
                               ringing.get()))
        return 1;

    const double seconds = (double) stats.length / sampleRate;
    summary = "Rendered " + source + " to " + displayPath (outputFile) + ": " + juce::String (seconds, 2) + " s at "
              + juce::String (sampleRate, 0) + " Hz, " + (channels == 1 ? "mono" : "stereo") + ", latency of "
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
        const auto peakText =
            formatSignedDb (juce::Decibels::gainToDecibels (peak), "dBFS") + " (" + juce::String (peak, 3) + ")";
        if (output->isIntegerFormat())
            summary << "\nClipped: " << juce::String (output->clippedSamples())
                    << " samples beyond full scale were clipped in the " << output->bitDepth() << "-bit output (peak "
                    << peakText << " before clipping).";
        else
            summary << "\nAbove full scale: the output peaks at " << peakText
                    << "; the float WAV keeps those values, a fixed-point copy would clip.";
    }
    if (reportFile != juce::File())
        summary << "\nReport: " << displayPath (reportFile) << " (" << (int) report.notes.size() << " notes).";
    if (ringing != nullptr && !ringing->ringing.empty())
    {
        summary << "\nRinging notes (level above the notes around them):";
        for (const auto& r : ringing->ringing)
            summary << " " << r.semitone.name << " " << formatSignedDb (r.semitone.standoutDb, "dB")
                    << (&r == &ringing->ringing.back() ? "." : ",");
    }
    if (plotFile != juce::File())
        summary << "\nPlot: " << displayPath (plotFile) << ".";
    return 0;
}

} // namespace qm
