// The renderer as a user runs it: a child process over real files.
#include "RenderToolFixture.h"

#include <cmath>

using namespace rendertest;

namespace
{
// Returns the index of the largest magnitude in [from, to); ties keep the earliest, and an empty
// range returns `from`.
int peakIndex (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
            best = i;
    return best;
}
} // namespace

TEST_F (RenderTool, OutputIsAlignedWithTheInputInLengthRateAndChannels)
{
    struct Case
    {
        const char* in;
        const char* out;
        int channels;
        double rate;
        int length;
        int block;
    };
    // Covers an odd length, a rate other than 48 kHz, blocks of 333 and of 1, and an output format
    // different from the input's.
    const Case cases[] = { { "mono.wav", "mono-out.wav", 1, 44100.0, 30001, 512 },
                           { "stereo.flac", "stereo-out.wav", 2, 96000.0, 20000, 333 },
                           { "stereo.aiff", "stereo-out.flac", 2, 48000.0, 4000, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        // Impulses at the first sample, at 1000 and at the last, so any shift or trimming shows at
        // either end.
        const auto input = impulses (c.channels, c.length, { 0, 1000, c.length - 1 });
        // WAV inputs are written at 32 bits, the FLAC and AIFF inputs at 24.
        write (c.in, input, c.rate, juce::String (c.in).endsWith (".wav") ? 32 : 24);

        const auto run =
            render ({ path (c.in), "-o", path (c.out), "--block", juce::String (c.block), "--quiet", "--set",
                      "cbyp=Bypass", "--set", "hbyp=1", "--set", "hpf=20", "--set", "fq1att=0.1" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("Rendered")) << run.output;

        double rate = 0.0;
        const auto output = read (dir.getChildFile (c.out), rate);
        EXPECT_EQ (rate, c.rate);
        ASSERT_EQ (output.getNumChannels(), c.channels);
        // The output length equals the input length, so latency is neither added at the front nor
        // left off the end.
        ASSERT_EQ (output.getNumSamples(), c.length);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // with the chain neutral an impulse comes out at the sample it went in
            EXPECT_EQ (peakIndex (output, ch, 0, 500), 0);
            EXPECT_EQ (peakIndex (output, ch, 500, 1500), 1000);
            // With a neutral chain the impulse keeps its 0.8 height within 0.02.
            EXPECT_NEAR (output.getSample (ch, 1000), 0.8f, 0.02f);
        }
    }
}

TEST_F (RenderTool, BadInputGivesOneLineErrorAndTouchesNothing)
{
    const auto input = impulses (2, 4800, { 10 });
    const auto inFile = write ("in.wav", input, 48000.0);
    const auto inBefore = inFile.loadFileAsString();
    write ("six.wav", juce::AudioBuffer<float> (6, 100), 48000.0);
    dir.getChildFile ("garbage.wav").replaceWithText ("this is not audio at all, not even close");
    {
        // a real WAV whose data chunk claims some 2 GB
        const auto damaged = write ("damaged.wav", impulses (2, 16, { 1 }), 48000.0, 16);
        juce::MemoryBlock bytes;
        damaged.loadFileAsData (bytes);
        auto* data = static_cast<char*> (bytes.getData());
        // Scans for the "data" chunk id; i + 8 <= size keeps the id and its 4-byte length inside
        // the buffer.
        for (size_t i = 0; i + 8 <= bytes.getSize(); ++i)
            if (std::memcmp (data + i, "data", 4) == 0)
            {
                // swapIfBigEndian stores the value little-endian, the byte order WAV uses.
                const juce::uint32 huge = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x7ffffff0);
                std::memcpy (data + i + 4, &huge, 4);
                break;
            }
        damaged.replaceWithData (bytes.getData(), bytes.getSize());
    }
    // Most cases name this as the output, and its text must survive every refusal.
    const auto existing = dir.getChildFile ("existing.wav");
    existing.replaceWithText ("keep me");
    dir.getChildFile ("state.bin").replaceWithText ("VC2!nonsense");

    struct Case
    {
        const char* name;
        juce::StringArray args;
        const char* mentions;
    };
    const Case cases[] = {
        { "missing input", { path ("nope.wav"), "-o", path ("existing.wav") }, "does not exist" },
        { "unreadable input", { path ("garbage.wav"), "-o", path ("existing.wav") }, "cannot read" },
        { "damaged header", { path ("damaged.wav"), "-o", path ("existing.wav") }, "damaged" },
        { "six channels", { path ("six.wav"), "-o", path ("existing.wav") }, "6 channels" },
        { "unknown id",
          { path ("in.wav"), "-o", path ("existing.wav"), "--set", "nosuch=3" },
          "unknown parameter id 'nosuch'" },
        { "malformed value", { path ("in.wav"), "-o", path ("existing.wav"), "--set", "hthr=-2x" }, "not a number" },
        { "out of range", { path ("in.wav"), "-o", path ("existing.wav"), "--set", "hpf=5000" }, "takes 20 to 500" },
        { "bad choice", { path ("in.wav"), "-o", path ("existing.wav"), "--set", "hratio=3:1" }, "not a choice" },
        { "missing equals", { path ("in.wav"), "-o", path ("existing.wav"), "--set", "hthr" }, "ID=VALUE" },
        { "bad block", { path ("in.wav"), "-o", path ("existing.wav"), "--block", "0" }, "--block" },
        { "unknown option", { path ("in.wav"), "--frobnicate" }, "unknown option" },
        { "output is input", { path ("in.wav"), "-o", path ("in.wav") }, "must not be the input" },
        { "output folder missing", { path ("in.wav"), "-o", path ("no/such/dir/out.wav") }, "does not exist" },
        // /proc refuses new files even to root
        { "output folder not writable", { path ("in.wav"), "-o", "/proc/amberbow-out.wav" }, "not writable" },
        { "output format unknown", { path ("in.wav"), "-o", path ("out.mp3") }, ".wav, .aiff or .flac" },
        { "state not ours",
          { path ("in.wav"), "-o", path ("existing.wav"), "--state", path ("state.bin") },
          "not an Amber Bow state" },
        { "state missing",
          { path ("in.wav"), "-o", path ("existing.wav"), "--state", path ("none.bin") },
          "cannot read state" },
    };

    // After all cases the folder must still hold just the six files made above: in, six, garbage,
    // damaged, existing and state.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = render (c.args);
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.startsWith ("amberbow-render: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.mentions)) << run.output;
        // The error must fit on one line, apart from a trailing newline.
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        EXPECT_EQ (inFile.loadFileAsString(), inBefore);
        EXPECT_EQ (existing.loadFileAsString(), "keep me");
        EXPECT_FALSE (dir.getChildFile ("out.mp3").exists());
    }
    // nothing half-written was left behind
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles), 6);
}

TEST_F (RenderTool, StateFilesRoundTripAndChoicesTakeNames)
{
    const auto input = impulses (2, 2000, { 10 });
    write ("in.wav", input, 48000.0);
    // The first run sets a choice by its name and saves state; the second restores that state and
    // adds body=6 on top.
    auto first = render ({ path ("in.wav"), "-o", path ("a.wav"), "--set", "hthr=-24", "--set", "hratio=12:1", "--set",
                           "fq2on=On", "--save-state", path ("s.bin") });
    ASSERT_EQ (first.exitCode, 0) << first.output;

    // the saved block restores, and --set applies on top of it
    auto second = render ({ path ("in.wav"), "-o", path ("b.wav"), "--state", path ("s.bin"), "--set", "body=6",
                            "--save-state", path ("t.bin") });
    ASSERT_EQ (second.exitCode, 0) << second.output;

    juce::MemoryBlock block;
    ASSERT_TRUE (dir.getChildFile ("t.bin").loadFileAsData (block));
    const auto xml = juce::parseXML (
        juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9));
    ASSERT_NE (xml, nullptr);
    auto value = [&] (const char* id) { return xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value"); };
    EXPECT_DOUBLE_EQ (value ("hthr"), -24.0);
    // Choices are stored by index, not by text: the choice named 12:1 comes back as 2 and "On" as
    // 1.
    EXPECT_DOUBLE_EQ (value ("hratio"), 2.0);
    EXPECT_DOUBLE_EQ (value ("fq2on"), 1.0);
    EXPECT_DOUBLE_EQ (value ("body"), 6.0);
}

TEST_F (RenderTool, WithoutInputRendersTheBuiltInPhrase)
{
    const auto run = render ({ "-o", path ("demo.wav"), "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    double rateIn = 0.0, rateOut = 0.0;
    // With no input, the tool writes the built-in phrase beside the output under this name.
    const auto dry = read (dir.getChildFile ("demo-input.wav"), rateIn);
    const auto wet = read (dir.getChildFile ("demo.wav"), rateOut);
    // The phrase must be longer than 48000 samples and exactly as long as the render.
    ASSERT_GT (dry.getNumSamples(), 48000);
    EXPECT_EQ (dry.getNumSamples(), wet.getNumSamples());
    EXPECT_EQ (rateIn, rateOut);
    EXPECT_GT (dry.getRMSLevel (0, 0, dry.getNumSamples()), 0.01f);
    EXPECT_GT (wet.getRMSLevel (0, 0, wet.getNumSamples()), 0.01f);
    EXPECT_TRUE (run.output.contains ("built-in bowed-string phrase")) << run.output;
    // the demonstration settings make every stage audible, and the summary says what they were
    EXPECT_TRUE (run.output.contains ("Demonstration settings")) << run.output;
    // A peak of 0.0 dB would mean that stage did nothing with the demonstration settings.
    EXPECT_FALSE (run.output.contains ("Harshness reduction peaked at 0.0 dB")) << run.output;
    EXPECT_FALSE (run.output.contains ("compressor reduction peaked at 0.0 dB")) << run.output;
}
