// What the renderer measures and draws: loudness and true peak, loudness matching, clipping, the
// harshness report, the plot, and several inputs in one call.
#include "RenderToolFixture.h"

#include <DefaultPhrase.h>
#include <Loudness.h>
#include <RenderPlot.h>

#include <cmath>

using namespace rendertest;

namespace
{
// The same sample goes into every channel, starting at phase zero.
juce::AudioBuffer<float> sine (int channels, double rate, double seconds, double hz, float peak)
{
    juce::AudioBuffer<float> buffer (channels, (int) (rate * seconds));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, peak * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    return buffer;
}

/** The number after `label` in the renderer's summary ("input -20.0 LUFS"). */
double numberAfter (const juce::String& text, const juce::String& label)
{
    // Returns NaN when the label is absent, so EXPECT_NEAR fails instead of matching 0.
    // getDoubleValue reads the leading number; for example, "Loudness: input -20.0 LUFS" gives
    // -20.0.
    const int at = text.indexOf (label);
    if (at < 0)
        return std::nan ("");
    return text.substring (at + label.length()).trimStart().getDoubleValue();
}

double measureLufs (const juce::AudioBuffer<float>& audio, double rate)
{
    // This is the test's own measurement of the whole buffer, fed in one call, independent of what
    // the renderer reports.
    qm::LoudnessMeter meter (audio.getNumChannels(), rate);
    meter.add (audio, audio.getNumSamples());
    return meter.integratedLufs();
}

int countAbove (const juce::AudioBuffer<float>& audio, float level)
{
    // Counts strictly above level over every channel, so a sample exactly at level is not counted.
    int count = 0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            count += std::abs (audio.getSample (ch, i)) > level ? 1 : 0;
    return count;
}

// Holds the name the report must give, the frequency, and whether the bowed tone gets a nonzero
// resonance argument.
struct PlayedNote
{
    const char* name;
    double hz;
    bool resonant;
};

// G3, D4, A4, E5, a second each; the A4 has a narrow resonance for the suppressor.
const PlayedNote playedNotes[] = {
    { "G3", 196.0, false }, { "D4", 293.66, false }, { "A4", 440.0, true }, { "E5", 659.26, false }
};
constexpr double noteS = 1.0, firstNoteS = 0.2;

// With a 0.2 s gap, index 2 starts at 0.2 + 2 × 1.2 = 2.6 s. Index 4, one past the last note,
// falls a gap after the last note ends.
double noteStartS (size_t index, double gapS)
{
    return firstNoteS + (double) index * (noteS + gapS);
}

/** The notes one after another, with gapS of silence between them (0: legato, no dip in level). */
juce::AudioBuffer<float> knownNotes (double rate, double gapS)
{
    // The buffer runs to one past the last note's start plus 0.2 s. With a 0.2 s gap that is 0.2 +
    // 4 × 1.2 + 0.2 = 5.2 s.
    juce::AudioBuffer<float> out (2, (int) (rate * (noteStartS (std::size (playedNotes), gapS) + 0.2)));
    out.clear();
    for (size_t k = 0; k < std::size (playedNotes); ++k)
    {
        const auto& n = playedNotes[k];
        const auto tone = qm::makeBowedTone (rate, 2, noteS, n.hz, 3520.0, n.resonant ? 18.0 : 0.0, 0.4f);
        // With a gap, notes fade over 5 ms (240 samples at 48 kHz). With a fade of 1 in legato,
        // the ramp is 1 at every sample, so the notes meet with no dip.
        const int start = (int) (noteStartS (k, gapS) * rate), fade = gapS > 0.0 ? (int) (0.005 * rate) : 1;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < tone.getNumSamples(); ++i)
            {
                // This is a linear fade over the first and last fade samples. For example, i = 0
                // with fade 240 gives 1/240.
                const float ramp =
                    std::min ({ 1.0f, (float) (i + 1) / fade, (float) (tone.getNumSamples() - i) / fade });
                out.setSample (ch, start + i, tone.getSample (ch, i) * ramp);
            }
    }
    return out;
}

// Counts pixels whose summed red, green and blue differences from colour are under 40. It skips
// the outermost row and column on each side of the area. With no match, leftmost stays at int max
// and rightmost at -1.
int nearColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int& leftmost, int& rightmost)
{
    int count = 0;
    leftmost = std::numeric_limits<int>::max();
    rightmost = -1;
    for (int y = area.getY() + 1; y < area.getBottom() - 1; ++y)
        for (int x = area.getX() + 1; x < area.getRight() - 1; ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                    + std::abs (p.getBlue() - colour.getBlue())
                < 40)
            {
                ++count;
                leftmost = std::min (leftmost, x);
                rightmost = std::max (rightmost, x);
            }
        }
    return count;
}
} // namespace

TEST_F (RenderTool, LoudnessOfKnownSignalsAndMatchedRenders)
{
    // a 1 kHz sine peaking at -20 dBFS: -20.0 LUFS in both channels of a stereo file, -23.0 LUFS in mono
    const float peak = juce::Decibels::decibelsToGain (-20.0f);
    struct Case
    {
        int channels;
        double expectedLufs;
    };
    // Loudness sums the channels' power, so two equal channels read about 3 dB (10 × log10 2)
    // above one.
    for (const auto& c : { Case { 2, -20.0 }, Case { 1, -23.0 } })
    {
        SCOPED_TRACE (c.channels);
        const auto name = "sine" + juce::String (c.channels) + ".wav";
        write (name, sine (c.channels, 48000.0, 5.0, 1000.0, peak), 48000.0);
        const auto run =
            render ({ path (name), "-o", path ("sine-out.wav"), "--quiet", "--set", "hbyp=1", "--set", "cbyp=Bypass" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_NEAR (numberAfter (run.output, "Loudness: input"), c.expectedLufs, 0.1) << run.output;
        EXPECT_NEAR (numberAfter (run.output, "true peak"), -20.0, 0.1) << run.output;
    }

    // the phrase with settings that make it louder: matching brings the output back to the input's loudness
    const double rate = 48000.0;
    const auto phrase = qm::makeDefaultPhrase (rate, 2, 4.0);
    write ("phrase.wav", phrase, rate);
    // The reference loudness comes from the test's own meter, not from the renderer's report.
    const double inputLufs = measureLufs (phrase, rate);
    // Without matching, these settings must leave the output more than 1 LU louder than the input.
    const juce::StringArray louder { "--quiet", "--set", "cthr=-20", "--set", "enh=40", "--set", "out=6" };
    for (const bool match : { false, true })
    {
        SCOPED_TRACE (match);
        auto args = juce::StringArray { path ("phrase.wav"), "-o", path ("phrase-out.flac") };
        args.addArray (louder);
        if (match)
            args.add ("--match-loudness");
        const auto run = render (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        double r = 0.0;
        // read returns the audio and sets r to its sample rate.
        const auto rendered = read (dir.getChildFile ("phrase-out.flac"), r);
        const double outputLufs = measureLufs (rendered, r);
        if (match)
        {
            EXPECT_NEAR (outputLufs, inputLufs, 0.1);
            // The summary's "; output" figure must agree as well, and the summary must say that it
            // "matched with" a gain.
            EXPECT_NEAR (numberAfter (run.output, "; output"), inputLufs, 0.1) << run.output;
            EXPECT_TRUE (run.output.contains ("matched with")) << run.output;
        }
        else
        {
            EXPECT_GT (outputLufs, inputLufs + 1.0);
        }
    }
}

TEST_F (RenderTool, OutputAboveFullScaleIsReportedAndIntegerFormatsCountClipping)
{
    // A 0.9 peak raised 6 dB comes to about 0.9 × 2 = 1.8, which is above full scale.
    write ("hot.wav", sine (2, 48000.0, 1.0, 440.0, 0.9f), 48000.0);
    const juce::StringArray neutralAndLouder { "--quiet", "--set", "hbyp=1", "--set", "cbyp=Bypass", "--set", "out=6" };

    auto args = juce::StringArray { path ("hot.wav"), "-o", path ("hot-out.wav") };
    args.addArray (neutralAndLouder);
    const auto floatRun = render (args);
    ASSERT_EQ (floatRun.exitCode, 0) << floatRun.output;
    double rate = 0.0;
    const auto floatOut = read (dir.getChildFile ("hot-out.wav"), rate);
    const float peak = floatOut.getMagnitude (0, floatOut.getNumSamples());
    // A peak over 1.5 shows that the .wav output kept values above full scale.
    ASSERT_GT (peak, 1.5f); // written unclipped
    EXPECT_TRUE (floatRun.output.contains ("Above full scale")) << floatRun.output;
    // For a peak of 1.8, gainToDecibels gives about 5.1 dB, and the summary must report that
    // within 0.05.
    EXPECT_NEAR (numberAfter (floatRun.output, "the output peaks at"), juce::Decibels::gainToDecibels (peak), 0.05)
        << floatRun.output;

    args = { path ("hot.wav"), "-o", path ("hot-out.flac") };
    args.addArray (neutralAndLouder);
    // The same render is written to FLAC, an integer format that cannot hold values above full
    // scale.
    const auto flacRun = render (args);
    ASSERT_EQ (flacRun.exitCode, 0) << flacRun.output;
    // the same render, so the clipped count is the float file's count above full scale
    EXPECT_EQ ((int) numberAfter (flacRun.output, "Clipped:"), countAbove (floatOut, 1.0f)) << flacRun.output;
    // A count of over 1000 keeps the equality above from passing on a trivial zero.
    EXPECT_GT (countAbove (floatOut, 1.0f), 1000);
    const auto flacOut = read (dir.getChildFile ("hot-out.flac"), rate);
    EXPECT_LE (flacOut.getMagnitude (0, flacOut.getNumSamples()), 1.0f);
}

TEST_F (RenderTool, ReportListsEachNoteAndPutsTheResonantSemitoneFirst)
{
    const double rate = 48000.0;
    // a threshold at which only the resonance reaches the suppressor
    const juce::StringArray settings { "--quiet", "--set", "hthr=-18", "--set", "lo=2000", "--set", "hi=8000" };

    // Runs first with 0.2 s of silence between notes, then legato with none.
    for (const double gapS : { 0.2, 0.0 })
    {
        SCOPED_TRACE (gapS > 0.0 ? "notes apart" : "legato");
        write ("notes.wav", knownNotes (rate, gapS), rate);
        // A .csv report name gives comma-separated rows. r.txt further down gives a readable table
        // instead.
        auto args = juce::StringArray { path ("notes.wav"), "-o", path ("notes-out.wav"), "--report", path ("r.csv") };
        args.addArray (settings);
        const auto run = render (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto csv = dir.getChildFile ("r.csv").loadFileAsString();
        juce::StringArray lines;
        lines.addLines (csv.trim());
        ASSERT_GT (lines.size(), 1);
        EXPECT_TRUE (lines[0].startsWith ("kind,note,start_s,end_s,pitch_hz")) << lines[0];
        std::vector<juce::StringArray> notes, semitones;
        for (int i = 1; i < lines.size(); ++i)
        {
            // Cells are split on commas with no quote characters, so a cell cannot hold a comma.
            auto cells = juce::StringArray::fromTokens (lines[i], ",", "");
            if (cells[0] == "note")
                notes.push_back (cells);
            else if (cells[0] == "semitone")
                semitones.push_back (cells);
        }
        ASSERT_EQ (notes.size(), std::size (playedNotes)) << csv;
        for (size_t i = 0; i < notes.size(); ++i)
        {
            SCOPED_TRACE (playedNotes[i].name);
            EXPECT_EQ (notes[i][1], playedNotes[i].name);
            // Each note's start and end must lie within 20 ms of where it was placed, and its
            // pitch within 2%.
            EXPECT_NEAR (notes[i][2].getDoubleValue(), noteStartS (i, gapS), 0.02) << csv;
            EXPECT_NEAR (notes[i][3].getDoubleValue(), noteStartS (i, gapS) + noteS, 0.02) << csv;
            EXPECT_NEAR (notes[i][4].getDoubleValue(), playedNotes[i].hz, playedNotes[i].hz * 0.02);
        }
        // There must be one semitone row per played note, with the resonant A4 first.
        ASSERT_EQ (semitones.size(), 4u) << csv;
        EXPECT_EQ (semitones[0][1], "A4") << csv;
        // the resonant note's mean harshness reduction stands clearly above the next one
        EXPECT_GT (semitones[0][8].getDoubleValue(), semitones[1][8].getDoubleValue() + 1.0) << csv;
    }

    // any other name gets a readable table with the same rows
    auto args = juce::StringArray { path ("notes.wav"), "-o", path ("notes-out.wav"), "--report", path ("r.txt") };
    args.addArray (settings);
    ASSERT_EQ (render (args).exitCode, 0);
    // The table must not be CSV and must name every note, between spaces, in played order.
    const auto table = dir.getChildFile ("r.txt").loadFileAsString();
    EXPECT_FALSE (table.contains ("kind,note"));
    int from = 0;
    for (const auto& n : playedNotes)
    {
        // indexOf searches from from, and EXPECT_GT requires each name after the one before.
        // Because from starts at 0, the first name cannot sit at the very start either.
        const int at = table.indexOf (from, juce::String (" ") + n.name + " ");
        EXPECT_GT (at, from) << n.name << "\n" << table;
        // Taking the max keeps from from falling back to -1 when a name is not found.
        from = std::max (from, at);
    }
}

TEST_F (RenderTool, PlotShowsWhatWasRendered)
{
    const double rate = 48000.0;
    write ("notes.wav", knownNotes (rate, 0.2), rate);
    // A stale text file already named p.png must be replaced by a valid image of the plot's size.
    dir.getChildFile ("p.png").replaceWithText ("an old file");
    const double loHz = 2000.0, hiHz = 8000.0;

    for (const bool harshnessOn : { true, false })
    {
        SCOPED_TRACE (harshnessOn);
        const auto run = render ({ path ("notes.wav"), "-o", path ("out.wav"), "--quiet", "--plot", path ("p.png"),
                                   "--set", "hthr=-40", "--set", "lo=2000", "--set", "hi=8000", "--set",
                                   harshnessOn ? "hbyp=0" : "hbyp=1", "--set", "cthr=-30" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("p.png"));
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), qm::RenderPlot::width);
        EXPECT_EQ (image.getHeight(), qm::RenderPlot::height);
        // panelAreas is indexed by the constants reductions, pitch and spectrum.
        const auto areas = qm::RenderPlot::panelAreas();
        int l = 0, r = 0;

        // each time panel has its curve inside it, across the whole file
        EXPECT_GT (nearColour (image, areas[qm::RenderPlot::reductions], qm::RenderPlot::compressionColour(), l, r),
                   200);
        // The curve's leftmost and rightmost pixels must lie within the outer eighths of the first
        // panel's width.
        EXPECT_LT (l, areas[0].getX() + areas[0].getWidth() / 8);
        EXPECT_GT (r, areas[0].getRight() - areas[0].getWidth() / 8);
        // The pitch panel's curve is matched by a fixed blue, not by a RenderPlot colour function.
        EXPECT_GT (nearColour (image, areas[qm::RenderPlot::pitch], juce::Colour (0xff3d8bff), l, r), 200);
        EXPECT_GT (nearColour (image, areas[qm::RenderPlot::spectrum], qm::RenderPlot::inputSpectrumColour(), l, r),
                   200);

        // the reduction curve of the spectrum panel appears only where the suppressor worked: inside its band
        const auto spectrum = areas[qm::RenderPlot::spectrum];
        // With harshness bypassed, the spectrum panel must hold no reduction-curve pixels, and the
        // band checks are skipped.
        const int curve = nearColour (image, spectrum, qm::RenderPlot::reductionCurveColour(), l, r);
        if (!harshnessOn)
        {
            EXPECT_EQ (curve, 0);
            continue;
        }
        EXPECT_GT (curve, 20);
        // Maps frequency to x on a log axis from 20 Hz across three decades. For example, 2000 Hz
        // gives log 100 / log 1000 = two thirds of the width.
        auto xOf = [&] (double hz)
        { return spectrum.getX() + std::log (hz / 20.0) / std::log (1000.0) * spectrum.getWidth(); };
        // A factor of 1.2 beyond each band edge is allowed: about 1667 Hz below and 9600 Hz above.
        EXPECT_GE (l, xOf (loHz / 1.2));
        EXPECT_LE (r, xOf (hiHz * 1.2));
    }
    // No ".partial-" files may be left beside the outputs after either run.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, "*.partial-*"), 0);
}

TEST_F (RenderTool, SeveralInputsRenderIntoAFolderAndAFailureStopsOnlyItsOwnFile)
{
    // a.wav is stereo at 48 kHz, while c.flac is mono at 44.1 kHz and 24-bit. Both are 9600
    // samples long.
    write ("a.wav", impulses (2, 9600, { 100 }), 48000.0);
    write ("c.flac", impulses (1, 9600, { 100 }), 44100.0, 24);
    dir.getChildFile ("b.wav").replaceWithText ("not audio");
    const auto out = dir.getChildFile ("out");
    ASSERT_TRUE (out.createDirectory());

    // With a bare report name, each rendered input gets its own report, named after the input, in
    // the -O folder.
    const auto run =
        render ({ path ("a.wav"), path ("b.wav"), path ("c.flac"), "-O", out.getFullPathName(), "--report", "r.csv" });
    EXPECT_NE (run.exitCode, 0);
    juce::StringArray lines;
    lines.addLines (run.output.trim());
    juce::StringArray errors;
    for (const auto& line : lines)
        if (line.startsWith ("amberbow-render:"))
            errors.add (line);
    ASSERT_EQ (errors.size(), 1) << run.output;
    // The error names b.wav and its full path, and lists the formats the tool reads.
    EXPECT_EQ (errors[0], "amberbow-render: b.wav: cannot read '" + path ("b.wav") + "' as WAV, AIFF or FLAC audio");
    EXPECT_TRUE (run.output.contains ("2 of 3 files rendered, 1 failed")) << run.output;

    double rate = 0.0;
    // Each output keeps its input's length, and c's output keeps its 44.1 kHz rate.
    EXPECT_EQ (read (out.getChildFile ("a-amberbow.wav"), rate).getNumSamples(), 9600);
    EXPECT_EQ (read (out.getChildFile ("c-amberbow.wav"), rate).getNumSamples(), 9600);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_TRUE (out.getChildFile ("a-r.csv").existsAsFile());
    EXPECT_TRUE (out.getChildFile ("c-r.csv").existsAsFile());
    // The folder must hold exactly four files: two renders and two reports, and nothing for b.wav.
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 4);
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, "*partial*"), 0);

    // -o cannot name the outputs of several inputs
    const auto both = render ({ path ("a.wav"), path ("c.flac"), "-o", path ("x.wav") });
    // Exit code 2 marks the refused command line, and the message points to -O.
    EXPECT_EQ (both.exitCode, 2);
    EXPECT_TRUE (both.output.contains ("-O")) << both.output;
}
