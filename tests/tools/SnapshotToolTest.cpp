// The snapshot tool as a user runs it: a child process writing a PNG of the knob panel.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
struct Run
{
    int exitCode;
    juce::String output;
};

Run snapshot (const juce::StringArray& args)
{
    juce::StringArray command{AMBERBOW_SNAPSHOT_EXE};
    command.addArray (args);
    juce::ChildProcess child;
    if (!child.start (command))
        return {-1, "could not start"};
    const auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    return {(int)child.getExitCode(), text};
}

struct SnapshotTool : ::testing::Test
{
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("snapshot", "");
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }
    juce::File dir;
};
} // namespace

TEST_F (SnapshotTool, WritesThePanelAtEveryScale)
{
    struct Case
    {
        const char* scale;
        int width, height;
    };
    const Case cases[] = {{"100", 1168, 385}, {"85", 993, 327}, {"75", 876, 289}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        const auto file = dir.getChildFile (juce::String ("panel-") + c.scale + ".png");
        const auto run = snapshot ({"-o", file.getFullPathName(), "--scale", c.scale});
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
    }
}

TEST_F (SnapshotTool, SettingsAndNeonShowInThePicture)
{
    const auto plain = dir.getChildFile ("plain.png");
    const auto neon = dir.getChildFile ("neon.png");
    const auto bypassed = dir.getChildFile ("bypassed.png");
    ASSERT_EQ (snapshot ({"-o", plain.getFullPathName()}).exitCode, 0);
    ASSERT_EQ (snapshot ({"-o", neon.getFullPathName(), "--neon"}).exitCode, 0);
    ASSERT_EQ (
        snapshot ({"-o", bypassed.getFullPathName(), "--set", "bypass=1", "--set", "hthr=-30"}).exitCode, 0);
    const auto a = juce::ImageFileFormat::loadFrom (plain);
    const auto b = juce::ImageFileFormat::loadFrom (neon);
    const auto c = juce::ImageFileFormat::loadFrom (bypassed);
    // bottom left corner: the backdrop's violet glow
    EXPECT_EQ (a.getPixelAt (4, 320).getARGB(), 0xff10131cu);
    EXPECT_NE (b.getPixelAt (4, 320).getARGB(), 0xff10131cu);
    // the header "BYPASS" button at (916, 11, 98, 24) lit blue only when bypassed
    const auto lit = c.getPixelAt (1000, 23);
    EXPECT_GT (lit.getBlue(), lit.getRed() + 80);
    EXPECT_LT (a.getPixelAt (1000, 23).getBlue(), 100);
}

TEST_F (SnapshotTool, RejectsMalformedCommandLinesAndKeepsTheOldFile)
{
    const auto file = dir.getChildFile ("keep.png");
    ASSERT_TRUE (file.replaceWithText ("old"));
    const std::vector<juce::StringArray> cases = {
        {"--scale", "50"},    {"--scale"},
        {"--set", "nope=1"},  {"--set", "hthr=loud"},
        {"--set", "hthr=99"}, {"--set", "listen=Maybe"},
        {"--set", "=3"},      {"-o", "panel.jpg"},
        {"--frobnicate"},     {"extra"},
    };
    for (auto args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        if (!args.contains ("-o"))
            args.addArray ({"-o", file.getFullPathName()});
        const auto run = snapshot (args);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.output.startsWith ("amberbow-snapshot: "));
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1); // one line
        EXPECT_EQ (file.loadFileAsString(), "old");
    }
}
