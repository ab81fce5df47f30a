// The scaling wrapper: its sizes at 100, 85 and 75 %, following a content that resizes itself, and the
// per-user scale file (read like atoi, rewritten whole on every click, failures ignored).
#include <editor/ScaledEditor.h>

#include <support/ProcessorHarness.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// A bare editor with a fixed start size for the wrapper to scale; tests call setSize on it to
// resize the content.
struct Content : juce::AudioProcessorEditor
{
    Content (juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor (p) { setSize (w, h); }
};

/** A fresh scale-file folder for every test; HOME points at the suite's temporary folder. */
struct ScaleFile
{
    // Clearing the folder on entry and again on exit means each case starts without a scale file
    // and leaves none behind.
    ScaleFile() { folder().deleteRecursively(); }
    ~ScaleFile() { folder().deleteRecursively(); }
    // The folder is derived from the file's path, so the tests follow wherever uiScaleFile points.
    static juce::File folder() { return qm::uiScaleFile().getParentDirectory(); }
    static void write (const juce::String& text)
    {
        folder().createDirectory();
        // Writes 8-bit text with no byte-order mark and keeps "\n" as is, so read() returns
        // exactly the given text.
        qm::uiScaleFile().replaceWithText (text, false, false, "\n");
    }
    static juce::String read() { return qm::uiScaleFile().loadFileAsString(); }
};

struct Rig
{
    qm::test::ProcessorHarness harness;
    // Declared before the wrapper because members initialise in declaration order and the wrapper
    // takes this content in its constructor. At 1000 by 600 it sets every expected size below.
    Content* content = new Content (harness.processor(), 1000, 600);
    std::unique_ptr<qm::ScaledEditor> wrapper = std::make_unique<qm::ScaledEditor> (harness.processor(), content);

    // Calls the handler directly and skips mouse handling.
    void click() { wrapper->getScaleButton().onClick(); }
};
} // namespace

TEST (ScaledEditor, ScaleFileIsUnderTheTestHome)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    EXPECT_TRUE (qm::uiScaleFile().isAChildOf (home)) << qm::uiScaleFile().getFullPathName();
    EXPECT_TRUE (home.getFullPathName().contains ("amberbow-test")) << "the test main points HOME at a fresh folder";
    EXPECT_EQ (qm::uiScaleFile().getFileName(), "window-size.txt");
    EXPECT_EQ (qm::uiScaleFile().getParentDirectory().getFileName(), "Quillmere Audio");
    EXPECT_EQ (qm::uiScaleFile().getParentDirectory().getParentDirectory().getFileName(), "Application Support");
}

TEST (ScaledEditor, ScaleFileIsReadLikeAtoi)
{
    struct Case
    {
        const char* text;
        float scale;
        const char* button;
    };
    // Parsing stops at the first non-digit and skips leading whitespace: "85.9" and "75abc" give
    // 85 and 75, " 85 " gives 85, and "0085" gives 85. "90", "-85", "abc" and "" are not 100, 85
    // or 75, so they give full size.
    const Case cases[] = { { "85\n", 0.85f, "85%" }, { "75", 0.75f, "75%" },    { "100", 1.0f, "100%" },
                           { "90", 1.0f, "100%" },   { "", 1.0f, "100%" },      { " 85 ", 0.85f, "85%" },
                           { "85.9", 0.85f, "85%" }, { "75abc", 0.75f, "75%" }, { "abc", 1.0f, "100%" },
                           { "-85", 1.0f, "100%" },  { "0085", 0.85f, "85%" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.text).replace ("\n", "\\n"));
        ScaleFile file;
        ScaleFile::write (c.text);
        Rig rig;
        EXPECT_FLOAT_EQ (rig.wrapper->getScale(), c.scale);
        EXPECT_EQ (rig.wrapper->getScaleButton().getButtonText(), c.button);
        // Opening only reads: the file's text is unchanged afterwards.
        EXPECT_EQ (ScaleFile::read(), juce::String (c.text)) << "reading never rewrites the file";
    }

    // With no file at all, the editor opens at full size and creates nothing.
    ScaleFile missing;
    Rig rig;
    EXPECT_FLOAT_EQ (rig.wrapper->getScale(), 1.0f);
    EXPECT_FALSE (qm::uiScaleFile().exists()) << "opening creates nothing";
}

TEST (ScaledEditor, ScaleFileThatIsNoTextFileGivesFullSize)
{
    // What a user or a broken tool may leave in place of the file: none of it may block the opening, fill
    // the memory or wrap round into a valid scale. A writer thread unblocks a FIFO after three seconds, so
    // an editor that waits for it fails the test instead of hanging it.
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        float scale;
    };
    // Returns a maker that writes the given text as the scale file.
    const auto text = [] (const char* t)
    { return [t] (const juce::File& f) { ASSERT_TRUE (f.replaceWithText (t, false, false, "\n")); }; };
    // Expected results: the link to /dev/zero yields endless zeros; a FIFO blocks a reader until
    // someone writes; 4294967381 is 85 modulo 2^32, so a 32-bit wrap would wrongly give 85 %. The
    // 80 spaces put the digits beyond the 64-character bound checked below, whereas " 85 " is
    // read.
    const Case cases[] = {
        { "a link to /dev/zero",
          [] (const juce::File& f) { ASSERT_EQ (::symlink ("/dev/zero", f.getFullPathName().toRawUTF8()), 0); }, 1.0f },
        { "a FIFO nobody writes",
          [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); }, 1.0f },
        { "a directory", [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory().wasOk()); }, 1.0f },
        { "a 1 GB file that starts with 85",
          [] (const juce::File& f)
          {
              ASSERT_TRUE (f.replaceWithText ("85", false, false, "\n"));
              // Extends the file to 2^30 bytes (1073741824) without writing data. Although it
              // starts with 85, the case expects full size.
              ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t) 1 << 30), 0); // sparse
          },
          1.0f },
        { "2^32 + 85", text ("4294967381"), 1.0f },
        { "2^32 + 75", text ("4294967371"), 1.0f },
        { "2^64 + 85", text ("18446744073709551701"), 1.0f },
        { "-(2^32) + 85", text ("-4294967211"), 1.0f },
        { "twenty-three digits", text ("99999999999999999999985"), 1.0f },
        { "binary garbage",
          text ("\xff\xfe\x01"
                "85"),
          1.0f },
        { "85 under 80 spaces",
          text ("                                                                                85"), 1.0f },
        { "a link to a good file",
          [] (const juce::File& f)
          {
              const auto target = f.getSiblingFile ("elsewhere.txt");
              ASSERT_TRUE (target.replaceWithText ("75"));
              ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0);
          },
          0.75f },
        { "still read: 85 and a line break", text ("85\n"), 0.85f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScaleFile file;
        // Created here because symlink and mkfifo need the parent folder to exist, unlike
        // ScaleFile::write.
        ScaleFile::folder().createDirectory();
        c.make (qm::uiScaleFile());

        std::atomic<bool> opened { false };
        std::thread unblocker (
            [&opened]
            {
                // Polls at most 300 times for 10 ms each, about 3 s in total.
                for (int i = 0; i < 300 && !opened.load(); ++i)
                    juce::Thread::sleep (10);
                if (!opened.load() && qm::uiScaleFile().getFullPathName().isNotEmpty())
                {
                    // O_NONBLOCK keeps this open from waiting. Writing "85" releases a reader
                    // blocked on the FIFO; for paths that cannot be opened for writing, fd is
                    // negative and nothing happens.
                    const int fd = ::open (qm::uiScaleFile().getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                    {
                        [[maybe_unused]] const auto n = ::write (fd, "85", 2);
                        ::close (fd);
                    }
                }
            });
        const auto start = juce::Time::getMillisecondCounterHiRes();
        {
            Rig rig;
            // Set as soon as the editor exists, so the thread stops polling and leaves the file
            // alone.
            opened = true;
            // The 2000 ms bound is below the 3 s before the writer steps in, so an opening that
            // was released only by the writer still fails.
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0) << "the opening waited";
            EXPECT_FLOAT_EQ (rig.wrapper->getScale(), c.scale);
            // Even /dev/zero and the 1 GB file must yield at most 64 characters of text.
            EXPECT_LE (qm::readUiScaleText().length(), 64);
        }
        opened = true;
        // Joined within the iteration, before the ScaleFile destructor deletes the folder, so the
        // thread never touches a later case's file.
        unblocker.join();
    }
}

TEST (ScaledEditor, SizeIsTheScaledContentUnderTheStrip)
{
    struct Case
    {
        const char* file;
        int width, height;
    };
    // Width is 1000 times the scale; height is 600 times the scale plus the 26-pixel strip: at 85
    // %, 510 + 26 = 536, and at 75 %, 450 + 26 = 476.
    const Case cases[] = { { "100", 1000, 626 }, { "85", 850, 536 }, { "75", 750, 476 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        ScaleFile file;
        ScaleFile::write (c.file);
        Rig rig;
        EXPECT_EQ (rig.wrapper->getWidth(), c.width);
        EXPECT_EQ (rig.wrapper->getHeight(), c.height);
        // getPosition stays at the origin while getBoundsInParent, which applies the component's
        // transform, shows the content 26 pixels down and scaled, so the wrapper places the
        // content by transform alone.
        EXPECT_EQ (rig.content->getPosition(), juce::Point<int> (0, 0));
        EXPECT_EQ (rig.content->getBoundsInParent(), juce::Rectangle<int> (0, 26, c.width, c.height - 26));
        // The button sits 50 pixels in from the right edge: at 750 wide it starts at x 700.
        EXPECT_EQ (rig.wrapper->getScaleButton().getBounds(), juce::Rectangle<int> (c.width - 50, 4, 44, 18));
    }
}

TEST (ScaledEditor, FollowsTheContentWhenItResizes)
{
    // the drawer opening at 75 %: 324 more content pixels give 243 more wrapper pixels
    ScaleFile file;
    ScaleFile::write ("75");
    Rig rig;
    const int closed = rig.wrapper->getHeight();
    // The content grows from 600 to 924, which is 324 pixels; 324 × 0.75 = 243, and 476 + 243 =
    // 719.
    rig.content->setSize (1000, 924);
    EXPECT_EQ (rig.wrapper->getHeight() - closed, juce::roundToInt (324 * 0.75));
    EXPECT_EQ (rig.wrapper->getHeight(), 719);
    EXPECT_EQ (rig.wrapper->getWidth(), 750);
    // 1168 × 0.75 = 876; 385 × 0.75 = 288.75, which rounds to 289, plus the 26-pixel strip.
    rig.content->setSize (1168, 385);
    EXPECT_EQ (rig.wrapper->getWidth(), 876);
    EXPECT_EQ (rig.wrapper->getHeight(), 289 + 26);
}

TEST (ScaledEditor, CycleWritesEachNewScale)
{
    struct Step
    {
        float scale;
        const char* written;
        int width;
    };
    const Step steps[] = { { 0.85f, "85", 850 }, { 0.75f, "75", 750 }, { 1.0f, "100", 1000 }, { 0.85f, "85", 850 } };
    ScaleFile file;
    // "90" reads as full size, so the first click moves to 85 and the cycle runs 100, 85, 75, 100.
    ScaleFile::write ("90");
    Rig rig;
    for (const auto& s : steps)
    {
        rig.click();
        EXPECT_FLOAT_EQ (rig.wrapper->getScale(), s.scale);
        // The file holds only the digits.
        EXPECT_EQ (ScaleFile::read(), s.written) << "no line break, nothing else";
        EXPECT_EQ (rig.wrapper->getWidth(), s.width);
        EXPECT_EQ (rig.wrapper->getScaleButton().getButtonText(), juce::String (s.written) + "%");
    }
    // the replacement left no temporary file behind
    EXPECT_EQ (ScaleFile::folder().getNumberOfChildFiles (
                   juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
               1);
    // The count before this one skips hidden files and this one includes them, so no hidden
    // temporary file is left either.
    EXPECT_EQ (ScaleFile::folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // a new editor opens at the last size chosen; one that is already open keeps its own
    Rig second;
    // The new editor reads the last written 85; its click writes 75 while the first editor keeps
    // 0.85, because each editor uses the scale it read when it opened.
    EXPECT_FLOAT_EQ (second.wrapper->getScale(), 0.85f);
    second.click();
    EXPECT_FLOAT_EQ (rig.wrapper->getScale(), 0.85f);
    EXPECT_EQ (ScaleFile::read(), "75");
}

TEST (ScaledEditor, MissingOrUnwritableFolder)
{
    {
        // missing: the click creates the folder
        ScaleFile file;
        Rig rig;
        rig.click();
        EXPECT_EQ (ScaleFile::read(), "85");
    }
    {
        // a plain file where the folder should be: the write fails, the new scale still applies
        ScaleFile file;
        // The parent exists and a plain file sits at the folder path, so creating the folder
        // fails.
        ScaleFile::folder().getParentDirectory().createDirectory();
        ASSERT_TRUE (ScaleFile::folder().replaceWithText ("in the way"));
        Rig rig;
        rig.click();
        EXPECT_FLOAT_EQ (rig.wrapper->getScale(), 0.85f);
        EXPECT_EQ (rig.wrapper->getWidth(), 850);
        // writeUiScale reports the failure by returning false and leaves the plain file as it was.
        EXPECT_FALSE (qm::writeUiScale (75));
        EXPECT_EQ (ScaleFile::folder().loadFileAsString(), "in the way");
        ScaleFile::folder().deleteFile();
    }
    {
        // the scale file itself is a folder: it cannot be replaced, and the folder keeps its content
        ScaleFile file;
        // Creating a child makes the scale file's own path a directory that holds a file.
        ASSERT_TRUE (qm::uiScaleFile().getChildFile ("keep").create().wasOk());
        Rig rig;
        rig.click();
        EXPECT_FLOAT_EQ (rig.wrapper->getScale(), 0.85f);
        EXPECT_TRUE (qm::uiScaleFile().getChildFile ("keep").existsAsFile());
        // Only the directory at the scale file's path remains in the folder.
        EXPECT_EQ (ScaleFile::folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
            << "no temporary file left behind";
    }
}

TEST (ScaledEditor, ShowsTooltipsOverTheWindow)
{
    // without a tooltip window the framework never shows the tips the buttons carry
    ScaleFile file;
    Rig rig;
    juce::TooltipWindow* tips = nullptr;
    // Looks only at the wrapper's direct children; if several match, the last one is kept.
    for (auto* child : rig.wrapper->getChildren())
        if (auto* t = dynamic_cast<juce::TooltipWindow*> (child))
            tips = t;
    ASSERT_NE (tips, nullptr);
    EXPECT_TRUE (tips->isAlwaysOnTop()) << "above the content";
    EXPECT_EQ (rig.wrapper->getScaleButton().getTooltip(), "Window size");

    // The tip is shown at the button's centre, converted to screen coordinates.
    tips->displayTip (rig.wrapper->localPointToGlobal (rig.wrapper->getScaleButton().getBounds().getCentre()),
                      rig.wrapper->getScaleButton().getTooltip());
    EXPECT_TRUE (tips->isVisible());
    // The tooltip is a child of the wrapper, so its bounds are compared in the wrapper's
    // coordinates.
    EXPECT_TRUE (rig.wrapper->getLocalBounds().contains (tips->getBoundsInParent())) << "inside the window";
    EXPECT_GT (tips->getWidth(), 40);
    tips->hideTip();
    EXPECT_FALSE (tips->isVisible());
}

TEST (ScaledEditor, PaintsStripAndRule)
{
    ScaleFile file;
    Rig rig;
    // The wrapper's paint is called directly, so only its own drawing lands on the cleared image,
    // without children.
    juce::Image image (juce::Image::ARGB, rig.wrapper->getWidth(), rig.wrapper->getHeight(), true);
    {
        juce::Graphics g (image);
        rig.wrapper->paint (g);
    }
    EXPECT_EQ (image.getPixelAt (10, 10).getARGB(), 0xff10131cu);
    // Row 25 is the last row of the 26-pixel strip.
    const auto rule = image.getPixelAt (10, 25);
    EXPECT_NE (rule.getARGB(), 0xff10131cu);
    // The expected rule colour is the second colour at alpha 15 blended over the strip colour;
    // each channel allows a difference of 1 for rounding.
    const auto expected =
        juce::Colour (0xff10131c).overlaidWith (juce::Colour (0xfff7ecd2).withAlpha ((juce::uint8) 15));
    EXPECT_NEAR (rule.getRed(), expected.getRed(), 1);
    EXPECT_NEAR (rule.getGreen(), expected.getGreen(), 1);
    EXPECT_NEAR (rule.getBlue(), expected.getBlue(), 1);
    // Row 26 has the strip colour again, so the rule covers row 25 only.
    EXPECT_EQ (image.getPixelAt (10, 26).getARGB(), 0xff10131cu) << "one pixel high";
}
