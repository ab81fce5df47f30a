/*
 * Renders one input file, or a generated phrase when the input is empty, through an
 * AmberBowProcessor, and writes the result plus the optional state, report and plot files.
 * renderOne builds a FileRender whose run walks a fixed list of steps in order. Each step does
 * nothing when its option is absent, or does its work and fills members that later steps read
 * (input, sample rate, output writer, loudness meters, analysis). The first non-zero status stops
 * the chain, with error set: 2 for problems with the request or its files found before anything is
 * written, 1 for failures once writing has begun.
 */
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
#include <optional>

namespace qm
{

namespace
{
// Anything larger than the plug-in reads is no state block, and is refused before it is read into memory.
constexpr size_t maxStateFileBytes = (size_t) StateBlock::maxBlockBytes;

// One decimal place, so -3.14159 becomes "-3.1 dB".
juce::String formatDb (float db)
{
    return juce::String (db, 1) + " dB";
}

/** One input through one processor: each step returns 0 to go on, or the exit status with error set. */
class FileRender
{
public:
    // builtIn is true for a default-constructed input file. The built-in render then writes to
    // options.output as given, while a real input gets outputFor's name. The initialisers depend
    // on declaration order: builtIn is declared before outputFile, and outputFile before dryFile,
    // which is derived from it. For example, out/take-amberbow.wav gives
    // out/take-amberbow-input.wav.
    FileRender (const RenderOptions& o, const juce::File& in, AmberBowProcessor& p,
                const std::function<void (double)>& progressTo, juce::String& errorOut)
        : options (o), inputFile (in), processor (p), progress (progressTo), error (errorOut),
          builtIn (in == juce::File()), outputFile (builtIn ? o.output : o.outputFor (in)),
          reportFile (o.extraFor (o.report, in)), plotFile (o.extraFor (o.plot, in)),
          dryFile (outputFile.getSiblingFile (outputFile.getFileNameWithoutExtension() + "-input.wav"))
    {
    }

    // The order of the steps matters because each reads what earlier ones set. The rate and
    // channel count from openInput feed every writer. Settings must be applied before
    // stageStateFile captures the state. finishOutputs must follow the loudness pass, which swaps
    // in the final writer.
    int run (juce::String& summary)
    {
        using Step = int (FileRender::*)();
        for (const Step step :
             { &FileRender::checkFiles, &FileRender::openInput, &FileRender::loadStateBlock, &FileRender::applyPreset,
               &FileRender::applySettings, &FileRender::stageStateFile, &FileRender::writeBuiltInPhrase,
               &FileRender::renderAudio, &FileRender::writeWithMatchedLoudness, &FileRender::finishOutputs,
               &FileRender::writeReportAndPlot })
            if (const int status = (this->*step)(); status != 0)
                return status;
        // The summaries read stats, the meters, the report and the ringing notes, so they are
        // built only after every step has succeeded.
        summary = renderSummary();
        summary << loudnessSummary() << clippingSummary() << analysisSummary();
        return 0;
    }

private:
    // A missing input is refused first. Then every file this render would create is passed, with
    // the files it reads (all inputs and any state file), to checkOutputs; when that refuses, its
    // error stands and the status is 2.
    int checkFiles()
    {
        if (!builtIn && !existsAt (inputFile))
        {
            error = "input '" + displayPath (inputFile) + "' does not exist";
            return 2;
        }
        // Each planned output carries a label for messages. The dry copy is planned only for the
        // built-in render, and the others only when their option named a file.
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
        return 0;
    }

    int openInput()
    {
        if (builtIn)
        {
            // The phrase is generated at a fixed 48 kHz in stereo and kept in phrase, so
            // writeBuiltInPhrase can write the same samples later.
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
        sampleRate = input->sampleRate();
        channels = input->numChannels();
        return 0;
    }

    // The block is checked with StateBlock::read before the processor sees it, so a file that
    // fails the check stops the render with 2 and leaves the processor's state as it was.
    int loadStateBlock()
    {
        if (options.stateIn == juce::File())
            return 0;
        juce::MemoryBlock block;
        if (!readRegularFile (options.stateIn, "state file", maxStateFileBytes, block, error))
            return 2;
        if (!StateBlock::read (block.getData(), (int) block.getSize()))
        {
            error = "'" + displayName (options.stateIn) + "' is not an Amber Bow state block";
            return 2;
        }
        processor.setStateInformation (block.getData(), (int) block.getSize());
        return 0;
    }

    // The preset is resolved on a copy because options is held by const reference. It is applied
    // after any state block (finishOptions refuses both together) and before the --set values, so
    // those values win.
    int applyPreset()
    {
        if (options.preset.isEmpty())
            return 0;
        auto withPreset = options;
        if (!withPreset.resolvePreset (PresetLibrary(), error))
            return 2;
        PresetLibrary::apply (*withPreset.presetValues, processor);
        return 0;
    }

    int applySettings()
    {
        // The built-in phrase without any settings is a demonstration: at its defaults the plug-in would leave
        // the phrase nearly untouched, so it gets settings that let every stage be heard.
        auto settings = options.settings;
        // The demonstration settings apply only when nothing else chose parameters: built-in
        // input, no --set, no state file and no preset.
        if (builtIn && settings.empty() && options.stateIn == juce::File() && options.preset.isEmpty())
        {
            settings = { { "hthr", "-30" }, { "cthr", "-20" }, { "body", "6" }, { "enh", "40" } };
            // Appended to the render summary, so the user sees which values were chosen on their
            // behalf.
            demoNote = " Demonstration settings: hthr=-30 cthr=-20 body=6 enh=40 (give any --set to choose your own).";
        }
        for (const auto& [id, value] : settings)
            if (!applySetting (processor, id, value, error))
                return 2;
        return 0;
    }

    // the state is written beside its target now and moved into place only after the audio
    int stageStateFile()
    {
        if (options.stateOut == juce::File())
            return 0;
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        stateFile = std::make_unique<AtomicFile> (options.stateOut);
        if (!stateFile->write (state.getData(), state.getSize()))
        {
            error = stateFile->error();
            return 1;
        }
        return 0;
    }

    // The dry phrase is written so the input can be heard beside the render. The source text then
    // gains the path in parentheses, which writeReportAndPlot cuts off at " (" for the plot title.
    int writeBuiltInPhrase()
    {
        if (!builtIn)
            return 0;
        auto dry = AudioOutput::create (dryFile, sampleRate, channels, error);
        if (dry == nullptr || !dry->write (phrase, phrase.getNumSamples(), error) || !dry->finish (error))
            return 1;
        source = "the built-in bowed-string phrase (written to " + displayPath (dryFile) + ")";
        return 0;
    }

    int renderAudio()
    {
        // With --match-loudness the gain is known only at the end: the render goes to a float scratch file
        // beside the output first, and a second pass writes it with the gain.
        output = AudioOutput::create (
            options.matchLoudness ? outputFile.getSiblingFile (outputFile.getFileNameWithoutExtension() + ".wav")
                                  : outputFile,
            sampleRate, channels, error);
        if (output == nullptr)
            return 1;

        // The meters are built here, now that the channel count and rate are known. They are
        // measured on the dry and wet blocks exactly as rendered.
        inputLoudness.emplace (channels, sampleRate);
        outputLoudness.emplace (channels, sampleRate);
        // Analysis is kept only when a report or plot is wanted, since its per-block records grow
        // with the file's length.
        if (reportFile != juce::File() || plotFile != juce::File())
            analysis = std::make_unique<RenderAnalysis> (processor, sampleRate);

        // Each block goes to both meters, to the optional analysis and then to the writer; the
        // writer's result is what the sink returns to renderStream.
        auto sink = [&] (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int n,
                         const BlockReadings& readings, juce::String& writeError)
        {
            inputLoudness->add (dry, n);
            outputLoudness->add (wet, n);
            if (analysis != nullptr)
                analysis->add (dry, wet, n, readings);
            return output->write (wet, n, writeError);
        };
        // With loudness matching, this pass fills progress from 0 to 0.8 and the gain pass fills
        // the rest. For example, halfway through the render reports 0.4.
        auto firstPass = [&] (double f)
        {
            if (progress)
                progress (options.matchLoudness ? f * 0.8 : f);
        };
        if (!renderStream (processor, *input, options.blockSize, stats, sink, error, firstPass))
            return 1;

        // Integrated loudness covers the whole program, so it is read only once the stream has
        // ended; the later isfinite checks handle values that are not finite.
        inLufs = inputLoudness->integratedLufs();
        outLufs = outputLoudness->integratedLufs();
        outTruePeak = outputLoudness->truePeakDb();
        return 0;
    }

    // the second pass: the scratch file read back and written to the output with the gain
    int writeWithMatchedLoudness()
    {
        if (!options.matchLoudness)
            return 0;
        // For example, an input at -23 LUFS and an output at -20.5 LUFS give -2.5 dB. When either
        // is not finite, the gain stays at 0 dB.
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
        // -2.5 dB becomes a factor of about 0.750; the -1000 dB floor only matters for gains that
        // low.
        const auto gain = (float) juce::Decibels::decibelsToGain (gainDb, -1000.0);
        juce::AudioBuffer<float> block (channels, 8192);
        // The scratch file is read in 8192-sample blocks until a read comes back short. A file
        // whose length is a multiple of 8192 ends with a read of 0, which writes nothing.
        for (juce::int64 done = 0;;)
        {
            const int got = rendered->read (block, block.getNumSamples(), error);
            if (got < 0)
                return 1;
            block.applyGain (0, got, gain);
            if (got > 0 && !final->write (block, got, error))
                return 1;
            done += got;
            // The done/length fraction maps onto 0.8 to 1.0. Taking at least 1 for the length
            // keeps an empty render from dividing by zero.
            if (progress)
                progress (0.8 + 0.2 * (double) done / (double) std::max<juce::int64> (1, stats.length));
            if (got < block.getNumSamples())
                break;
        }
        // The scratch writer is destroyed here, and finishOutputs then finishes the real output
        // file.
        output = std::move (final);
        if (analysis != nullptr)
            analysis->setOutputGainDb (gainDb);
        // A constant gain shifts both loudness and true peak by the same number of dB, so they are
        // adjusted rather than measured again.
        if (std::isfinite (outLufs))
            outLufs += gainDb;
        outTruePeak += gainDb;
        return 0;
    }

    // The state file is committed only after the audio output finished without error.
    int finishOutputs()
    {
        if (!output->finish (error))
            return 1;
        if (stateFile != nullptr && !stateFile->commit())
        {
            error = stateFile->error();
            return 1;
        }
        return 0;
    }

    int writeReportAndPlot()
    {
        // The report and ringing notes are built whenever analysis exists, because both the report
        // file and the plot use them.
        if (analysis != nullptr)
        {
            report = HarshnessReport::analyse (*analysis);
            ringing = std::make_unique<RingingNotes> (
                RingingNotes::analyse (*analysis, analysis->harmonics(), report, RingingNotes::freeBands (processor)));
        }
        if (reportFile != juce::File() && !report.write (reportFile, error, ringing.get()))
            return 1;
        // A plot file implies analysis exists, because renderAudio created it whenever a report or
        // plot was asked for; the dereference relies on that.
        if (plotFile != juce::File()
            && !RenderPlot::write (plotFile, *analysis, report,
                                   "QM Amber Bow: " + source.upToFirstOccurrenceOf (" (", false, false), error,
                                   ringing.get()))
            return 1;
        return 0;
    }

    juce::String renderSummary() const
    {
        // For example, 96000 samples at 48000 Hz give "2.00 s".
        const double seconds = (double) stats.length / sampleRate;
        return "Rendered " + source + " to " + displayPath (outputFile) + ": " + juce::String (seconds, 2) + " s at "
               + juce::String (sampleRate, 0) + " Hz, " + (channels == 1 ? "mono" : "stereo") + ", latency of "
               + juce::String (processor.getLatencySamples()) + " samples compensated. Harshness reduction peaked at "
               + formatDb (stats.peakHarshnessDb) + " (mean " + formatDb (stats.meanHarshnessDb)
               + "); compressor reduction peaked at " + formatDb (stats.peakCompressionDb) + " (mean "
               + formatDb (stats.meanCompressionDb) + ")." + demoNote;
    }

    juce::String loudnessSummary() const
    {
        juce::String text;
        // The input's true peak comes straight from its meter. The output's figures already
        // include any matching gain.
        text << "\nLoudness: input " << formatLufs (inLufs) << ", true peak "
             << formatSignedDb (inputLoudness->truePeakDb(), "dBTP") << "; output " << formatLufs (outLufs);
        if (options.matchLoudness)
            text << " (matched with " << formatSignedDb (gainDb, "dB") << " of gain)";
        text << ", true peak " << formatSignedDb (outTruePeak, "dBTP") << ".";
        return text;
    }

    juce::String clippingSummary() const
    {
        juce::String text;
        const float peak = output->peak();
        // The peak is linear, so only values above 1.0 (0 dBFS) count. For example, a peak of 1.26
        // reads about +2.0 dBFS.
        if (peak > 1.0f)
        {
            const auto peakText =
                formatSignedDb (juce::Decibels::gainToDecibels (peak), "dBFS") + " (" + juce::String (peak, 3) + ")";
            // Integer formats clip, so the count of clipped samples is reported. A float file
            // keeps the overs, so only the peak is given.
            if (output->isIntegerFormat())
                text << "\nClipped: " << juce::String (output->clippedSamples())
                     << " samples beyond full scale were clipped in the " << output->bitDepth() << "-bit output (peak "
                     << peakText << " before clipping).";
            else
                text << "\nAbove full scale: the output peaks at " << peakText
                     << "; the float WAV keeps those values, a fixed-point copy would clip.";
        }
        return text;
    }

    juce::String analysisSummary() const
    {
        juce::String text;
        if (reportFile != juce::File())
            text << "\nReport: " << displayPath (reportFile) << " (" << (int) report.notes.size() << " notes).";
        if (ringing != nullptr && !ringing->ringing.empty())
        {
            text << "\nRinging notes (level above the notes around them):";
            // Entries are separated by commas, and the last one, found by comparing addresses with
            // back(), ends with a period.
            for (const auto& r : ringing->ringing)
                text << " " << r.semitone.name << " " << formatSignedDb (r.semitone.standoutDb, "dB")
                     << (&r == &ringing->ringing.back() ? "." : ",");
        }
        if (plotFile != juce::File())
            text << "\nPlot: " << displayPath (plotFile) << ".";
        return text;
    }

    // These refer to the caller's objects, so a FileRender must not outlive the renderOne call
    // that made it.
    const RenderOptions& options;
    const juce::File inputFile;
    AmberBowProcessor& processor;
    const std::function<void (double)>& progress;
    juce::String& error;

    const bool builtIn;
    const juce::File outputFile, reportFile, plotFile, dryFile;

    // Filled only for the built-in render.
    juce::AudioBuffer<float> phrase;
    std::unique_ptr<AudioInput> input;
    juce::String source;
    double sampleRate = 0.0;
    int channels = 0;
    juce::String demoNote;
    std::unique_ptr<AtomicFile> stateFile;
    std::unique_ptr<AudioOutput> output;
    std::optional<LoudnessMeter> inputLoudness, outputLoudness;
    std::unique_ptr<RenderAnalysis> analysis;
    RenderStats stats;
    // These stay at 0 until renderAudio measures them, and gainDb stays at 0 without
    // --match-loudness.
    double inLufs = 0.0, outLufs = 0.0, outTruePeak = 0.0, gainDb = 0.0;
    HarshnessReport report;
    std::unique_ptr<RingingNotes> ringing;
};
} // namespace

int renderOne (const RenderOptions& options, const juce::File& inputFile, const std::function<void (double)>& progress,
               juce::String& error, juce::String& summary)
{
    // A processor made for this render alone, destroyed when the call returns.
    AmberBowProcessor processor;
    return renderOne (options, inputFile, processor, progress, error, summary);
}

int renderOne (const RenderOptions& options, const juce::File& inputFile, AmberBowProcessor& processor,
               const std::function<void (double)>& progress, juce::String& error, juce::String& summary)
{
    return FileRender (options, inputFile, processor, progress, error).run (summary);
}

} // namespace qm
