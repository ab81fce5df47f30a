// Several files rendered side by side (-j): the same files, summaries, error lines and exit status as one
// after another, in the order the files were given.
#include "RenderToolFixture.h"

#include <DefaultPhrase.h>

using namespace rendertest;

namespace
{
// Keeps the lines of text that begin with prefix, in their order. The test uses it to pick out
// error lines ("amberbow-render:") and summaries ("Rendered ").
juce::StringArray linesStartingWith (const juce::String& text, const juce::String& prefix)
{
    juce::StringArray lines, found;
    lines.addLines (text);
    for (const auto& line : lines)
        if (line.startsWith (prefix))
            found.add (line);
    return found;
}
} // namespace

TEST_F (RenderTool, FilesRenderedSideBySideComeOutAsOneAfterAnother)
{
    // the first file is the longest, so that side by side the later ones finish before it
    write ("a.wav", qm::makeDefaultPhrase (48000.0, 2, 3.0), 48000.0);
    // b.wav holds plain text, so it cannot be read as audio. With missing.wav, that makes two of
    // the five inputs fail.
    dir.getChildFile ("b.wav").replaceWithText ("not audio");
    // c.flac differs from the others: it is mono, 44.1 kHz and 24-bit.
    write ("c.flac", impulses (1, 9600, { 100 }), 44100.0, 24);
    write ("d.wav", qm::makeDefaultPhrase (48000.0, 1, 1.0), 48000.0);

    struct Result
    {
        rendertest::Run run;
        juce::MemoryBlock a, c, d;
    };
    // Renders all five inputs into its own folder, "out-<jobs>", with the same settings. An empty
    // jobs string leaves -j off, so the tool picks its own count.
    auto renderWith = [&] (const juce::String& jobs)
    {
        const auto out = dir.getChildFile ("out-" + jobs);
        EXPECT_TRUE (out.createDirectory());
        auto args = juce::StringArray {
            path ("a.wav"), path ("b.wav"),        path ("c.flac"), path ("missing.wav"), path ("d.wav"),
            "-O",           out.getFullPathName(), "--set",         "hthr=-30",           "--set",
            "body=6"
        };
        if (jobs.isNotEmpty())
            args.addArray ({ "-j", jobs });
        // The three output files are read back as raw bytes for a bit-for-bit comparison.
        Result r { render (args), {}, {}, {} };
        out.getChildFile ("a-amberbow.wav").loadFileAsData (r.a);
        out.getChildFile ("c-amberbow.wav").loadFileAsData (r.c);
        out.getChildFile ("d-amberbow.wav").loadFileAsData (r.d);
        return r;
    };

    // -j 1 is the reference run, one file after another.
    const auto one = renderWith ("1");
    EXPECT_NE (one.run.exitCode, 0);
    const auto errors = linesStartingWith (one.run.output, "amberbow-render:");
    ASSERT_EQ (errors.size(), 2) << one.run.output;
    // The error lines follow the input order: b.wav before missing.wav.
    EXPECT_TRUE (errors[0].startsWith ("amberbow-render: b.wav: ")) << errors[0];
    EXPECT_TRUE (errors[1].startsWith ("amberbow-render: missing.wav: ")) << errors[1];
    const auto summaries = linesStartingWith (one.run.output, "Rendered ");
    ASSERT_EQ (summaries.size(), 3) << one.run.output;
    EXPECT_TRUE (one.run.output.contains ("3 of 5 files rendered, 2 failed")) << one.run.output;
    EXPECT_GT (one.a.getSize(), 0u);

    // For 2 jobs, 4 jobs and the default count, the exit code, error lines, summaries and output
    // bytes must all match the reference.
    for (const juce::String jobs : { "2", "4", "" })
    {
        SCOPED_TRACE ("-j " + jobs);
        const auto many = renderWith (jobs);
        EXPECT_EQ (many.run.exitCode, one.run.exitCode);
        EXPECT_EQ (linesStartingWith (many.run.output, "amberbow-render:"), errors) << many.run.output;
        auto sameSummaries = linesStartingWith (many.run.output, "Rendered ");
        ASSERT_EQ (sameSummaries.size(), summaries.size()) << many.run.output;
        for (int i = 0; i < summaries.size(); ++i)
            EXPECT_EQ (sameSummaries[i].replace ("out-" + jobs, "out-1"), summaries[i]);
        EXPECT_TRUE (many.run.output.contains ("3 of 5 files rendered, 2 failed")) << many.run.output;
        // the audio itself, bit for bit
        EXPECT_TRUE (many.a == one.a);
        EXPECT_TRUE (many.c == one.c);
        EXPECT_TRUE (many.d == one.d);
        // No file whose name contains "partial" may be left in the output folder once the run
        // ends.
        EXPECT_EQ (dir.getChildFile ("out-" + jobs).getNumberOfChildFiles (juce::File::findFiles, "*partial*"), 0);
    }

    // Job counts that are not positive whole numbers are refused: zero, negative, non-numeric,
    // fractional and empty. Each gets exit code 2 and exactly one error line.
    for (const char* bad : { "0", "-1", "x", "2.5", "" })
    {
        SCOPED_TRACE (bad);
        const auto refused = render ({ path ("a.wav"), "-O", dir.getFullPathName(), "-j", bad });
        EXPECT_EQ (refused.exitCode, 2);
        EXPECT_EQ (linesStartingWith (refused.output, "amberbow-render:").size(), 1) << refused.output;
    }
}
