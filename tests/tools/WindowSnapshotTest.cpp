// amberbow-snapshot --view window: the window as the host shows it, at every scale, with the drawer open or
// closed and a selected band's dynamics panel; bad window arguments are one-line errors that keep the file.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
// Result of one run of the tool: its exit code and everything it printed.
struct Run
{
    int exitCode;
    juce::String output;
};

// Starts the tool with the given arguments after its path, collects its output, then waits up to
// 120 seconds for it to end. A launch failure gives exit code -1, which fails every exit-code
// check below.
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

struct WindowSnapshot : ::testing::Test
{
    void SetUp() override
    {
        // Each test gets a fresh folder under the temporary directory that did not exist before,
        // so runs never see one another's images. TearDown removes it with everything in it.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("window", "");
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }
    juce::File dir;
};
} // namespace

TEST_F (WindowSnapshot, SizesAsTheHostShowsThem)
{
    struct Case
    {
        juce::StringArray args;
        int width, height;
    };
    // Each expected size is the window plus a 26-pixel strip that does not scale. Open is
    // 709+26=735 and closed is 385+26=411. At 85 % the width 1168 becomes 993 (992.8) and 709
    // becomes 603 (602.65), plus 26 gives 629. At 75 % closed is 289+26=315. A selected band
    // leaves the drawer open, giving 532+26=558.
    const Case cases[] = { { {}, 1168, 735 },
                           { { "--drawer", "closed" }, 1168, 411 },
                           { { "--scale", "85" }, 993, 629 },
                           { { "--scale", "75", "--drawer", "closed" }, 876, 315 },
                           { { "--band", "3", "--scale", "75" }, 876, 558 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        // Every case writes the same file, so each run overwrites the previous image; loading it
        // also checks that the tool wrote a decodable image.
        const auto file = dir.getChildFile ("w.png");
        auto args = c.args;
        args.addArray ({ "--view", "window", "-o", file.getFullPathName() });
        const auto run = snapshot (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
    }
}

TEST_F (WindowSnapshot, SelectedBandShowsItsPanelInsteadOfTheHint)
{
    const auto plain = dir.getChildFile ("plain.png");
    const auto band = dir.getChildFile ("band.png");
    ASSERT_EQ (snapshot ({ "--view", "window", "-o", plain.getFullPathName() }).exitCode, 0);
    ASSERT_EQ (snapshot ({ "--view", "window", "--band", "3", "-o", band.getFullPathName() }).exitCode, 0);
    const auto a = juce::ImageFileFormat::loadFrom (plain);
    const auto b = juce::ImageFileFormat::loadFrom (band);
    ASSERT_TRUE (a.isValid() && b.isValid());

    // band 3 of the demonstration set is a dynamic bell at 2.6 kHz: its 830-pixel panel sits at the right
    // edge, 10 pixels in, under the graph (26 strip + 385 panel + 254)
    const int x = 1168 - 830 - 10 + 4, y = 26 + 385 + 254 + 31;
    // The comparisons are exact, so the two images must differ at this one point.
    EXPECT_EQ (b.getPixelAt (x, y).getARGB(), 0xff181d2au) << "the panel's body";
    EXPECT_EQ (a.getPixelAt (x, y).getARGB(), 0xff10131cu) << "the window's background around the hint";
}

TEST_F (WindowSnapshot, PresetNameAndItsMarkShowInTheHeader)
{
    struct Case
    {
        juce::StringArray args;
        bool marked;
    };
    // the demonstration settings come from no preset: "Default" with the mark
    const Case cases[] = { { { "--preset", "Violin Piezo Pickup" }, false },
                           { { "--preset", "Cello", "--set", "hthr=-10" }, true },
                           { {}, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto file = dir.getChildFile ("p.png");
        auto args = c.args;
        args.addArray ({ "--view", "window", "--drawer", "closed", "-o", file.getFullPathName() });
        const auto run = snapshot (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid());
        // the name box (under the 26-pixel strip): text in cream, the mark in the dynamic orange
        int orange = 0, cream = 0;
        // The scanned box spans rows 41 to 56 and columns 480 to 711, below the strip. Counting
        // pixels over an area keeps the check from depending on exactly where the text falls.
        for (int y = 26 + 11 + 4; y < 26 + 11 + 20; ++y)
            for (int x = 446 + 26 + 8; x < 446 + 26 + 240; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                // A pixel counts as orange when red lies within 40 of 0xff, green within 40 of
                // 0x9f and blue is under 0x80. Cream needs all three channels high. Each bool adds
                // 0 or 1.
                orange +=
                    std::abs (p.getRed() - 0xff) < 40 && std::abs (p.getGreen() - 0x9f) < 40 && p.getBlue() < 0x80;
                cream += p.getRed() > 0xc0 && p.getGreen() > 0xc0 && p.getBlue() > 0xa0;
            }
        EXPECT_GT (cream, 20) << "the name";
        // The name needs more than twenty cream pixels, and the mark counts as shown only above
        // four orange ones.
        EXPECT_EQ (orange > 4, c.marked) << orange << " orange pixels";
    }
}

TEST_F (WindowSnapshot, RejectsBadWindowArgumentsAndKeepsTheOldFile)
{
    const auto file = dir.getChildFile ("keep.png");
    // The file holds text, not an image, before every case; a rejected run must leave exactly
    // "old" in it.
    ASSERT_TRUE (file.replaceWithText ("old"));
    // These are rejected: band numbers 0, 6 and 9 and a non-number; an unknown drawer state; a
    // band with the drawer closed; band, drawer or preset options without the window view; a hover
    // option on the window; a band flag with no value; and an empty or unknown preset name.
    const std::vector<juce::StringArray> cases = {
        { "--view", "window", "--band", "0" },
        { "--view", "window", "--band", "9" },
        { "--view", "window", "--band", "x" },
        { "--view", "window", "--drawer", "ajar" },
        { "--view", "window", "--band", "3", "--drawer", "closed" },
        { "--band", "3" },
        { "--drawer", "open" },
        { "--view", "window", "--band", "6" },
        { "--view", "window", "--hover", "3" },
        { "--view", "window", "--band" },
        { "--preset", "Cello" },
        { "--view", "window", "--preset", "" },
        { "--view", "window", "--preset", "No Such Preset" },
    };
    // args is copied for each case so the output path can be appended to it.
    for (auto args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        args.addArray ({ "-o", file.getFullPathName() });
        const auto run = snapshot (args);
        // A rejection exits with 2 and prints a message that starts with the tool's name and, once
        // trailing whitespace is trimmed, contains no line break.
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.output.startsWith ("amberbow-snapshot: "));
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "one line";
        EXPECT_EQ (file.loadFileAsString(), "old");
    }
}
