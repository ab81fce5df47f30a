// The snapshot tool as a user runs it: a child process writing a PNG of the knob panel.
#include "RenderToolFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
// Exit status and everything the child printed, as snapshot() collects them.
struct Run
{
    int exitCode;
    juce::String output;
};

// Runs the snapshot executable with the given arguments and reads its output until it closes, then
// waits up to 120 s for it to end, so the exit code is the finished child's. If the process cannot
// start, the result carries exit code -1 and the text "could not start", which no case here
// expects.
Run snapshot (const juce::StringArray& args)
{
    juce::StringArray command { AMBERBOW_SNAPSHOT_EXE };
    command.addArray (args);
    juce::ChildProcess child;
    if (!child.start (command))
        return { -1, "could not start" };
    const auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    return { (int) child.getExitCode(), text };
}

// Gives each test its own new directory under the system temp folder and removes it, with
// everything in it, afterwards, so pictures from one test never meet another's.
struct SnapshotTool : ::testing::Test
{
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("snapshot", "");
        // A failed ASSERT here ends SetUp, and the test body then does not run.
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }
    juce::File dir;
};
} // namespace

// Checks the PNG size at each --scale. The smaller sizes are the 100 size scaled and rounded: 1168
// x 0.85 = 992.8 gives 993, and 385 x 0.75 = 288.75 gives 289.
TEST_F (SnapshotTool, WritesThePanelAtEveryScale)
{
    struct Case
    {
        const char* scale;
        int width, height;
    };
    const Case cases[] = { { "100", 1168, 385 }, { "85", 993, 327 }, { "75", 876, 289 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        const auto file = dir.getChildFile (juce::String ("panel-") + c.scale + ".png");
        const auto run = snapshot ({ "-o", file.getFullPathName(), "--scale", c.scale });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
    }
}

// Renders three pictures: the default, one with --neon, and one with bypass set and hthr moved.
// --set may be given several times in one run.
TEST_F (SnapshotTool, SettingsAndNeonShowInThePicture)
{
    const auto plain = dir.getChildFile ("plain.png");
    const auto neon = dir.getChildFile ("neon.png");
    const auto bypassed = dir.getChildFile ("bypassed.png");
    ASSERT_EQ (snapshot ({ "-o", plain.getFullPathName() }).exitCode, 0);
    ASSERT_EQ (snapshot ({ "-o", neon.getFullPathName(), "--neon" }).exitCode, 0);
    ASSERT_EQ (snapshot ({ "-o", bypassed.getFullPathName(), "--set", "bypass=1", "--set", "hthr=-30" }).exitCode, 0);
    const auto a = juce::ImageFileFormat::loadFrom (plain);
    const auto b = juce::ImageFileFormat::loadFrom (neon);
    const auto c = juce::ImageFileFormat::loadFrom (bypassed);
    // bottom left corner: the backdrop's violet glow
    EXPECT_EQ (a.getPixelAt (4, 320).getARGB(), 0xff10131cu);
    // The neon picture only has to differ from the plain one at that pixel; no colour is fixed for
    // it.
    EXPECT_NE (b.getPixelAt (4, 320).getARGB(), 0xff10131cu);
    // the header "BYPASS" button at (916, 11, 98, 24) lit blue only when bypassed
    const auto lit = c.getPixelAt (1000, 23);
    EXPECT_GT (lit.getBlue(), lit.getRed() + 80);
    EXPECT_LT (a.getPixelAt (1000, 23).getBlue(), 100);
}

// 635 is the panel's 385 plus the graph's 250, and at 75 it is 635 x 0.75 = 476.25, rounded to
// 476.
TEST_F (SnapshotTool, DrawsTheEqGraphAloneOrUnderThePanel)
{
    const struct
    {
        const char* view;
        const char* scale;
        int width, height;
    } cases[] = { { "graph", "100", 1168, 250 }, { "both", "100", 1168, 635 }, { "both", "75", 876, 476 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.view) + " " + c.scale);
        const auto file = dir.getChildFile (juce::String (c.view) + c.scale + ".png");
        const auto run = snapshot ({ "-o", file.getFullPathName(), "--view", c.view, "--scale", c.scale });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
    }

    // bands from --set; hovering band 1 adds its chips and readout around its handle at 1 kHz, +6 dB
    const auto plain = dir.getChildFile ("plain.png");
    const auto hover = dir.getChildFile ("hover.png");
    // Band 1 is turned on at 1000 Hz and +6 dB. The two runs differ only in --hover 1 and the
    // output file, so any pixel that differs comes from hovering.
    const juce::StringArray band { "--view", "graph", "--set", "fq1on=On", "--set", "fq1f=1000", "--set", "fq1g=6" };
    auto args = band;
    args.addArray ({ "-o", plain.getFullPathName() });
    ASSERT_EQ (snapshot (args).exitCode, 0);
    // Assigning from band again drops the first run's -o before the hover run adds its own.
    args = band;
    args.addArray ({ "-o", hover.getFullPathName(), "--hover", "1" });
    ASSERT_EQ (snapshot (args).exitCode, 0);
    const auto a = juce::ImageFileFormat::loadFrom (plain);
    const auto b = juce::ImageFileFormat::loadFrom (hover);
    // handle at x = 46 + 1098 ln(1000/30)/ln(20000/30) = 638, y = 16 + 186 * 12/36 = 78: readout above, chips right
    int readout = 0, chips = 0, elsewhere = 0;
    // Compares every pixel of the 1168 x 250 graph and sorts each difference into one of three
    // places: the readout box (300 wide, centred on x 638, above the handle), the chip strip right
    // of the handle, or elsewhere. Differences within 9 pixels of the handle itself are not
    // counted, so the handle may change when hovered.
    for (int y = 0; y < 250; ++y)
        for (int x = 0; x < 1168; ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
            {
                if (y >= 50 && y < 66 && x >= 488 && x < 788)
                    ++readout;
                else if (y >= 70 && y < 86 && x >= 649 && x < 698) // with the outlines' antialiasing
                    ++chips;
                else if (std::abs (x - 638) > 9 || std::abs (y - 78) > 9)
                    ++elsewhere;
            }
    // Readout and chips need only to have been drawn, but elsewhere must be exactly zero: hovering
    // may change nothing beyond them and the handle.
    EXPECT_GT (readout, 100);
    EXPECT_GT (chips, 50);
    EXPECT_EQ (elsewhere, 0);
}

// Each malformed command line must exit with status 2 and print a single line starting with the
// tool's name, leaving the existing keep.png with its text "old".
TEST_F (SnapshotTool, RejectsMalformedCommandLinesAndKeepsTheOldFile)
{
    const auto file = dir.getChildFile ("keep.png");
    ASSERT_TRUE (file.replaceWithText ("old"));
    const std::vector<juce::StringArray> cases = {
        { "--scale", "50" },
        { "--scale" },
        { "--set", "nope=1" },
        { "--set", "hthr=loud" },
        { "--set", "hthr=99" },
        { "--set", "listen=Maybe" },
        { "--set", "=3" },
        { "-o", "panel.jpg" },
        { "--frobnicate" },
        { "extra" },
        { "--view", "drawer" },
        { "--view" },
        { "--view", "graph", "--hover", "0" },
        { "--view", "graph", "--hover", "9" },
        { "--view", "graph", "--drag", "1x" },
        { "--hover", "1" },
        { "--view", "both", "--hover", "1", "--drag", "2" },
        { "--view", "graph", "--set", "fq1on=On", "--hover", "2" }, // band 2 is not on
    };
    for (auto args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        // Cases without -o get one pointing at keep.png, so a run that wrongly succeeded would
        // overwrite it. The "-o panel.jpg" case keeps its own path.
        if (!args.contains ("-o"))
            args.addArray ({ "-o", file.getFullPathName() });
        const auto run = snapshot (args);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.output.startsWith ("amberbow-snapshot: "));
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1); // one line
        EXPECT_EQ (file.loadFileAsString(), "old");
    }
}

// Runs the tool under each file-size limit, all below the size of a good picture. It expects
// failure with a "cannot write" message, while the earlier picture stays byte for byte.
TEST_F (SnapshotTool, AFullDiskKeepsTheOldPictureAndFails)
{
    // A file-size limit makes every write past it fail as on a full disk, without privileges.
    const auto file = dir.getChildFile ("panel.png");
    ASSERT_EQ (snapshot ({ "-o", file.getFullPathName() }).exitCode, 0);
    juce::MemoryBlock good;
    ASSERT_TRUE (file.loadFileAsData (good));
    // The picture must exceed 32 KiB so the 8 KiB limit cuts it short. The last limit, one byte
    // under its size, stops only the final byte of a picture the same size.
    ASSERT_GT (good.getSize(), 32u * 1024u);

    for (const rlim_t limit : { (rlim_t) 0, (rlim_t) 8 * 1024, (rlim_t) good.getSize() - 1 })
    {
        SCOPED_TRACE ((juce::int64) limit);
        rendertest::Child child (
            rendertest::Child::withProgram (AMBERBOW_SNAPSHOT_EXE, { "-o", file.getFullPathName() }), limit);
        ASSERT_GT (child.pid, 0);
        const int status = child.finish();
        // A death by signal fails this check; only an ordinary exit with a nonzero status passes.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) != 0) << status << " " << child.output;
        EXPECT_TRUE (child.output.startsWith ("amberbow-snapshot: cannot write")) << child.output;
        EXPECT_FALSE (child.output.contains ("wrote")) << child.output;
        juce::MemoryBlock now;
        file.loadFileAsData (now);
        EXPECT_TRUE (now == good) << "the picture was replaced by " << (int) now.getSize() << " bytes";
        // After a failed write, the directory must hold no partial file, as hasPartialFiles judges
        // it.
        EXPECT_FALSE (rendertest::hasPartialFiles (dir));
    }
}
