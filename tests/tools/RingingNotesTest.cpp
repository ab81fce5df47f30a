// Ringing notes on recorded violin samples: a chromatic scale played by Debian's fluidsynth with the
// FluidR3 GM sound font (MIT-licensed), rendered in the set-up, with and without a narrow resonance added.
#include "RenderToolFixture.h"

#include <support/RecordedPhrases.h>

#include <cmath>
#include <map>

using namespace rendertest;

namespace
{
/** A type-0 MIDI file: GM violin, one note every 0.6 s (0.5 s long) from lowest to highest. */
juce::MemoryBlock chromaticScale (int lowest, int highest)
{
    juce::MemoryOutputStream track;
    auto delta = [&] (double seconds)
    {
        // 480 ticks a beat at 120 beats a minute
        auto ticks = (juce::uint32) std::lround (seconds * 960.0);
        juce::uint8 bytes[4];
        int n = 0;
        bytes[n++] = (juce::uint8) (ticks & 0x7f);
        while ((ticks >>= 7) != 0)
            bytes[n++] = (juce::uint8) ((ticks & 0x7f) | 0x80);
        while (n > 0)
            track.writeByte ((char) bytes[--n]);
    };
    auto event = [&] (double seconds, std::initializer_list<int> bytes)
    {
        delta (seconds);
        for (int b : bytes)
            track.writeByte ((char) b);
    };
    event (0.0, { 0xC0, 40 });
    for (int note = lowest; note <= highest; ++note)
    {
        event (note == lowest ? 0.2 : 0.1, { 0x90, note, 90 });
        event (0.5, { 0x80, note, 0 });
    }
    event (0.5, { 0xFF, 0x2F, 0 });

    juce::MemoryOutputStream file;
    file.write ("MThd", 4);
    file.writeIntBigEndian (6);
    file.writeShortBigEndian (0);
    file.writeShortBigEndian (1);
    file.writeShortBigEndian (480);
    file.write ("MTrk", 4);
    file.writeIntBigEndian ((int) track.getDataSize());
    file.write (track.getData(), track.getDataSize());
    return file.getMemoryBlock();
}

/** A peaking section (+gainDb at freqHz, bandwidth freqHz / q) run over every channel. */
void addResonance (juce::AudioBuffer<float>& audio, double rate, double freqHz, double gainDb, double q)
{
    const double a = std::pow (10.0, gainDb / 40.0), w = juce::MathConstants<double>::twoPi * freqHz / rate;
    const double alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha / a;
    const double b0 = (1.0 + alpha * a) / a0, b1 = -2.0 * std::cos (w) / a0, b2 = (1.0 - alpha * a) / a0;
    const double a1 = b1, a2 = (1.0 - alpha / a) / a0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        double z1 = 0.0, z2 = 0.0;
        auto* x = audio.getWritePointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double y = b0 * x[i] + z1;
            z1 = b1 * x[i] - a1 * y + z2;
            z2 = b2 * x[i] - a2 * y;
            x[i] = (float) y;
        }
    }
}

struct ReportRows
{
    std::vector<juce::StringArray> ringing;
    std::map<juce::String, double> semitoneStandout; // by note name
    std::vector<double> noteStandouts;
};

ReportRows readReport (const juce::File& csv)
{
    ReportRows rows;
    juce::StringArray lines;
    lines.addLines (csv.loadFileAsString().trim());
    const auto header = juce::StringArray::fromTokens (lines[0], ",", "");
    const int standout = header.indexOf ("standout_db");
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto cells = juce::StringArray::fromTokens (lines[i], ",", "\"");
        if (cells[0] == "ringing")
            rows.ringing.push_back (cells);
        else if (cells[0] == "semitone" && cells[standout].isNotEmpty())
            rows.semitoneStandout[cells[1]] = cells[standout].getDoubleValue();
        else if (cells[0] == "note" && cells[standout].isNotEmpty())
            rows.noteStandouts.push_back (cells[standout].getDoubleValue());
    }
    return rows;
}
} // namespace

class RingingNotesTool : public RenderTool
{
protected:
    /** The scale as fluidsynth plays it, read back. */
    juce::AudioBuffer<float> playScale (int lowest, int highest, double& rate)
    {
        const auto midi = dir.getChildFile ("scale.mid");
        const auto chunk = chromaticScale (lowest, highest);
        EXPECT_TRUE (midi.replaceWithData (chunk.getData(), chunk.getSize()));
        const auto wav = dir.getChildFile ("scale-fluid.wav");
        if (!qm::test::playMidiWithFluidsynth (midi, wav, 0.5))
            return {};
        return read (wav, rate);
    }
};

TEST_F (RingingNotesTool, FindsANoteAResonanceLiftsAndItsBandEvensIt)
{
    struct Case
    {
        const char* name;
        int lowest, highest;
        const char* ringingNote;
        // the note's fundamental; a lift of the second harmonic where it is the stronger one already (the
        // sound font's lowest violin notes) turns the pitch tracker an octave up, so the note is found as
        // the octave above it
        double resonanceHz;
    };
    const Case cases[] = {
        { "A4 at its fundamental", 55, 79, "A4", 440.0 },
        { "E4 at its fundamental", 55, 79, "E4", 329.63 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double rate = 0.0;
        const auto scale = playScale (c.lowest, c.highest, rate);
        ASSERT_GT (scale.getNumSamples(), 0) << "fluidsynth and fluid-soundfont-gm are needed (make deps)";

        // the scale as played: nothing stands out
        write ("plain.wav", scale, rate);
        auto run =
            render ({ path ("plain.wav"), "-o", path ("plain-out.wav"), "--quiet", "--report", path ("plain.csv") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto plain = readReport (dir.getChildFile ("plain.csv"));
        EXPECT_GE (plain.semitoneStandout.size(), (size_t) (c.highest - c.lowest - 1));
        for (const auto& [name, standout] : plain.semitoneStandout)
            EXPECT_LE (standout, 2.0) << name << "\n" << dir.getChildFile ("plain.csv").loadFileAsString();
        for (double standout : plain.noteStandouts)
            EXPECT_LE (standout, 2.0);
        EXPECT_TRUE (plain.ringing.empty());

        // with the resonance that note tops the section
        auto resonant = scale;
        addResonance (resonant, rate, c.resonanceHz, 9.0, 15.0);
        write ("resonant.wav", resonant, rate);
        run = render (
            { path ("resonant.wav"), "-o", path ("resonant-out.wav"), "--quiet", "--report", path ("resonant.csv") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto found = readReport (dir.getChildFile ("resonant.csv"));
        ASSERT_FALSE (found.ringing.empty()) << dir.getChildFile ("resonant.csv").loadFileAsString();
        EXPECT_EQ (found.ringing[0][1], c.ringingNote) << dir.getChildFile ("resonant.csv").loadFileAsString();
        ASSERT_TRUE (found.semitoneStandout.count (c.ringingNote));
        EXPECT_GT (found.semitoneStandout.at (c.ringingNote), 3.0);
        EXPECT_TRUE (run.output.contains ("Ringing notes")) << run.output;

        // its band, pasted as it stands, evens it: the output, measured in turn, is within 1.5 dB of the fit
        const auto set = found.ringing[0][found.ringing[0].size() - 1].unquoted();
        auto args = juce::StringArray { path ("resonant.wav"), "-o", path ("evened.wav"), "--quiet" };
        args.addTokens (set, " ", "");
        run = render (args);
        ASSERT_EQ (run.exitCode, 0) << run.output << "\n" << set;
        run =
            render ({ path ("evened.wav"), "-o", path ("evened-out.wav"), "--quiet", "--report", path ("evened.csv") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto evened = readReport (dir.getChildFile ("evened.csv"));
        ASSERT_TRUE (evened.semitoneStandout.count (c.ringingNote))
            << dir.getChildFile ("evened.csv").loadFileAsString();
        EXPECT_LE (std::abs (evened.semitoneStandout.at (c.ringingNote)), 1.5)
            << set << "\n"
            << dir.getChildFile ("evened.csv").loadFileAsString();
    }
}
