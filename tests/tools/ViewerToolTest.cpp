/*
 * Drives the amberbow viewer against a real shared spectra file: an AmberBowProcessor published
 * through a SpectrumShare in slot 0. The viewer runs as a child process, in the background, or
 * through a direct call to writeSettings. A run with --set writes the slot's published settings,
 * with its edits, into the incoming block and raises the incoming counter. The instance adopts
 * them only when its timerCallback runs, which the tests drive by hand or by pumping. Tests check
 * exit codes and one-line messages, that failed runs leave the file's bytes unchanged, and that
 * concurrent or interfering writes lose no edit.
 */
#include <support/SharedFileSupport.h>

#include <engine/AmberBowProcessor.h>
#include <params/FreeEqIds.h>
#include <share/SpectrumShare.h>

#include <SettingsWriter.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>

using qm::SpectraTable;
namespace L = qm::SpectraLayout;

namespace
{
// Reads one float from a raw copy of a slot. Values are stored per band, valuesPerBand floats
// each, so band b, index k sits 4 * (b * valuesPerBand + k) bytes past the block's offset. memcpy
// avoids an unaligned or type-punned read from the byte buffer.
float settingsValue (const std::uint8_t* slot, int offset, int band, int valueIndex)
{
    float v = 0.0f;
    std::memcpy (&v, slot + offset + 4 * (band * L::valuesPerBand + valueIndex), 4);
    return v;
}

// The same lookup on the live slot, for comparing what is there now with a copy taken earlier.
float settingsValue (qm::test::SlotRef slot, int offset, int band, int valueIndex)
{
    return slot.floatAt (offset, band * L::valuesPerBand + valueIndex);
}

// Sets a band parameter in its own units; convertTo0to1 first maps the plain value to the
// normalized range the host call takes. band is 0-based here, so band 0 is 1.* on the command
// line.
void setParam (AmberBowProcessor& p, int band, const char* suffix, float value)
{
    auto* param = p.getParameterStore().getParameter (qm::FreeEq::pid (band, suffix, "fq"));
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Reads the current plain value of a band parameter, so a viewer edit shows here once the instance
// has adopted it.
float paramValue (AmberBowProcessor& p, int band, const char* suffix)
{
    return p.getParameterStore().getRawParameterValue (qm::FreeEq::pid (band, suffix, "fq"))->load();
}

/** A shared file in its own directory with one prepared instance in slot 0; the viewer runs against it. */
class ViewerTool : public ::testing::Test
{
protected:
    // The table must exist and be usable before the share is built on it. One prepare plus one
    // timerCallback publishes slot 0, so every test starts with a live instance there.
    void SetUp() override
    {
        // The directory is named after the running test.
        dir = qm::test::freshTempDirectory (::testing::UnitTest::GetInstance()->current_test_info()->name());
        table = std::make_unique<SpectraTable> (dir);
        ASSERT_TRUE (table->isUsable());
        tmp = std::make_unique<qm::test::ScopedTmpDir> (dir);
        share = std::make_unique<qm::SpectrumShare> (scope, "Amber Bow", juce::String(), *table);
        share->prepare (8, processor.getParameterStore(), 48000.0);
        share->timerCallback();
    }

    // A copy of the whole shared file's bytes, compared before and after runs that must write
    // nothing.
    juce::MemoryBlock fileNow() { return qm::test::fileBytes (SpectraTable::fileFor (dir)); }

    juce::File dir;
    std::unique_ptr<SpectraTable> table;
    std::unique_ptr<qm::test::ScopedTmpDir> tmp;
    qm::Scope scope;
    AmberBowProcessor processor;
    // Declared last, the share is destroyed first, before the processor, scope and table it was
    // built with. Tests that reset it early free slot 0.
    std::unique_ptr<qm::SpectrumShare> share;
};
} // namespace

// Each malformed command line exits with status 2 and prints a single line that names the tool and
// ends with (see --help), pointing at the help exactly once. The shared file must stay byte for
// byte as it was. Slots -1 and 48 are rejected as arguments, as are --set without --slot, --slot
// without --set, and --list mixed with --set.
TEST_F (ViewerTool, BadArgumentsGiveOneLineAndWriteNothing)
{
    const juce::StringArray cases[] = {
        { "--bogus" },
        { "--slot" },
        { "--slot", "x", "--set", "1.f=2" },
        { "--slot", "-1", "--set", "1.f=2" },
        { "--slot", "48", "--set", "1.f=2" },
        { "--slot", "0", "--set", "1.z=2" },
        { "--slot", "0", "--set", "0.f=2" },
        { "--slot", "0", "--set", "9.f=2" },
        { "--slot", "0", "--set", "1.on=maybe" },
        { "--slot", "0", "--set", "1.t=flat" },
        { "--slot", "0", "--set", "1.f=abc" },
        { "--slot", "0", "--set", "1.f=inf" },
        { "--slot", "0", "--set", "1.f" },
        { "--slot", "0", "--set" },
        { "--set", "1.f=2" },
        { "--slot", "0" },
        { "--watch", "0" },
        { "--list", "--slot", "0", "--set", "1.f=1" },
    };
    const auto before = fileNow();
    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto run = qm::test::runViewer (args);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.output.startsWith ("amberbow-viewer: ")) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << run.output;
        EXPECT_TRUE (run.output.trimEnd().endsWith ("(see --help)")) << run.output;
        EXPECT_EQ (run.output.indexOf ("see --help"), run.output.lastIndexOf ("see --help"))
            << "pointed at the help once: " << run.output;
        EXPECT_EQ (fileNow(), before);
    }
}

// Runs that parse but cannot be delivered exit with status 1 and change nothing. The cases are an
// empty slot, a slot whose instance was never prepared, a band beyond the bands the slot
// publishes, and a live instance that never adopts.
TEST_F (ViewerTool, RefusesSlotsItCannotWriteAndWritesNothing)
{
    qm::Scope otherScope;
    qm::SpectrumShare unprepared (otherScope, "Amber Bow", {}, *table); // slot 1, never prepared
    unprepared.timerCallback();
    // Storing 4 in slot 0's band count makes band 5 out of range for that slot, while bands 1 to 4
    // still pass.
    qm::test::i32 (qm::test::slotOf (*table, 0), L::numBands).store (4); // as an instance of fewer bands publishes

    struct Case
    {
        juce::StringArray args;
        const char* says;
    };
    const Case cases[] = {
        { { "--slot", "5", "--set", "1.f=2000" }, "slot 5 has no live instance" },
        { { "--slot", "1", "--set", "1.f=2000" }, "not running yet" },
        { { "--slot", "1", "--from-zero" }, "not running yet" },
        { { "--slot", "0", "--set", "5.f=2000" }, "slot 0 has 4 bands, not 5" },
        // nothing pumps this process's message loop here, so the instance in slot 0 never ticks
        { { "--slot", "0", "--set", "1.f=2000" }, "did not answer within 3000 ms (stalled?); nothing written" },
    };
    const auto before = fileNow();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = qm::test::runViewer (c.args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.output.startsWith ("amberbow-viewer: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << run.output;
        EXPECT_EQ (fileNow(), before);
    }
}

// The edits must land on top of what the instance last published. The incoming block must equal
// the published block from before the run, except for band 1's f and band 3's on, and parameters
// set beforehand keep their values.
TEST_F (ViewerTool, SetCopiesThePublishedSettingsThenRaisesTheCounter)
{
    // Band 1's gain and band 5's on are set in the processor and published by the tick. This lets
    // the check below tell a copy of the published settings from defaults.
    setParam (processor, 1, "g", 4.0f);
    setParam (processor, 5, "on", 1.0f);
    share->timerCallback();
    auto slot = qm::test::slotOf (*table, 0);
    // One run raises the incoming counter by exactly one.
    const int counterBefore = qm::test::i32 (slot, L::incomingCounter).load();
    const auto publishedBefore = qm::test::fileBytes (SpectraTable::fileFor (dir));

    const auto run = qm::test::runViewerPumping ({ "--slot", "0", "--set", "1.f=2000", "--set", "3.on=on" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (qm::test::i32 (slot, L::incomingCounter).load(), counterBefore + 1);
    EXPECT_TRUE (run.output.startsWith ("slot 0: adopted (settings #")) << run.output;
    EXPECT_TRUE (run.output.contains ("\n  1.f = 2000 Hz\n  3.on = on\n")) << run.output;

    const auto* before = static_cast<const std::uint8_t*> (publishedBefore.getData()) + L::slotOffset (0);
    for (int b = 0; b < L::maxBands; ++b)
        for (int k = 0; k < L::valuesPerBand; ++k)
        {
            // Band index 0, value 1 is 1.f, and band index 2, value 0 is 3.on; every other float
            // must match the earlier published copy.
            const float expected = b == 0 && k == 1   ? 2000.0f
                                   : b == 2 && k == 0 ? 1.0f
                                                      : settingsValue (before, L::published, b, k);
            EXPECT_EQ (settingsValue (slot, L::incoming, b, k), expected) << b << "/" << k;
        }

    EXPECT_EQ (paramValue (processor, 0, "f"), 2000.0f);
    EXPECT_EQ (paramValue (processor, 2, "on"), 1.0f);
    EXPECT_EQ (paramValue (processor, 1, "g"), 4.0f) << "carried over, not reset";
    EXPECT_EQ (paramValue (processor, 5, "on"), 1.0f);
}

// Ten runs one after another, each on another key. Clamped asks are reported beside what was
// taken: 40 dB becomes 18, and 5 Hz becomes 20.
TEST_F (ViewerTool, TenSuccessiveRunsAllLandAndEachPrintsWhatWasAdopted)
{
    struct Case
    {
        const char* set;
        int band;
        const char* suffix;
        float expected;
        const char* printed;
    };
    const Case cases[] = {
        { "1.f=2000", 0, "f", 2000.0f, "1.f = 2000 Hz" },
        { "1.g=-3", 0, "g", -3.0f, "1.g = -3 dB" },
        { "2.on=on", 1, "on", 1.0f, "2.on = on" },
        { "2.t=Low Shelf", 1, "t", 1.0f, "2.t = low shelf" },
        { "3.q=4.5", 2, "q", 4.5f, "3.q = 4.5" },
        { "3.byp=1", 2, "byp", 1.0f, "3.byp = on" },
        { "4.g=40", 3, "g", 18.0f, "4.g = 18 dB (asked 40 dB)" },
        { "5.f=5", 4, "f", 20.0f, "5.f = 20 Hz (asked 5 Hz)" },
        { "6.t=AIR", 5, "t", 5.0f, "6.t = air" },
        { "8.on=ON", 7, "on", 1.0f, "8.on = on" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.set);
        const auto run = qm::test::runViewerPumping ({ "--slot", "0", "--set", c.set });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains (juce::String ("  ") + c.printed + "\n")) << run.output;
        EXPECT_NEAR (paramValue (processor, c.band, c.suffix), c.expected, 1e-4f);
    }
    // every edit is still there at the end: no run started from settings older than the previous run's
    for (const auto& c : cases)
        EXPECT_NEAR (paramValue (processor, c.band, c.suffix), c.expected, 1e-4f) << c.set;
}

// writeSettings is called in this process with custom timing, so the test chooses when the
// instance ticks.
TEST_F (ViewerTool, BlockOfARunThatTimedOutIsCarriedOverByTheNextRun)
{
    // the instance stalls right after the first run wrote its block, so that run ends in an error
    qm::ViewerOptions first, second;
    juce::String error;
    first = *qm::ViewerOptions::parse ({ "--slot", "0", "--set", "1.f=2000" }, error);
    second = *qm::ViewerOptions::parse ({ "--slot", "0", "--set", "1.g=-3" }, error);
    auto slot = qm::test::slotOf (*table, 0);
    const int counterBefore = qm::test::i32 (slot, L::incomingCounter).load();

    // idle runs while writeSettings waits. It ticks the instance only while the counter still
    // holds its starting value, so once the run raises it no tick follows, and the run gives up
    // after 300 ms, returning 1.
    qm::viewer::WriteTiming stallsAfterWrite;
    stallsAfterWrite.deadlineMs = 300;
    stallsAfterWrite.idle = [&]
    {
        juce::Thread::sleep (2);
        if (qm::test::i32 (slot, L::incomingCounter).load() == counterBefore)
            share->timerCallback();
    };
    juce::String report;
    EXPECT_EQ (qm::viewer::writeSettings (*table, first, report, error, stallsAfterWrite), 1);
    EXPECT_TRUE (error.contains ("did not adopt the settings within 300 ms")) << error;
    // f still has the value it had before, so the block was written but not taken.
    EXPECT_EQ (paramValue (processor, 0, "f"), 1000.0f) << "not adopted yet";

    // This timing ticks on every idle call, so the instance adopts a block that holds both the
    // first run's pending f=2000 and this run's g=-3.
    qm::viewer::WriteTiming running;
    running.idle = [&]
    {
        juce::Thread::sleep (2);
        share->timerCallback();
    };
    report.clear();
    ASSERT_EQ (qm::viewer::writeSettings (*table, second, report, error, running), 0) << error;
    EXPECT_EQ (paramValue (processor, 0, "f"), 2000.0f) << "the first run's edit was not lost";
    EXPECT_EQ (paramValue (processor, 0, "g"), -3.0f);
    EXPECT_TRUE (report.contains ("1.g = -3 dB")) << report;
}

// With slot 0 freed and a never-prepared instance publishing, the plain listing shows 0 bands and
// "not running yet", and offers no --from-zero hint for it.
TEST_F (ViewerTool, UnpreparedInstanceIsShownAsNotRunningYet)
{
    share.reset();
    qm::Scope otherScope;
    qm::SpectrumShare unprepared (otherScope, "Amber Bow", {}, *table);
    unprepared.timerCallback();
    const auto run = qm::test::runViewer ({});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("bands 0")) << run.output;
    EXPECT_TRUE (run.output.contains ("not running yet")) << run.output;
    EXPECT_FALSE (run.output.contains ("--from-zero")) << run.output;
}

// Without a shared file, the viewer only reports that nothing has been shared yet. Listing,
// watching and even --set, which exits 1, must not create the folder or the file.
TEST (ViewerToolWithoutFile, PlainListingCreatesNothing)
{
    const auto dir = qm::test::freshTempDirectory ("no-file");
    const qm::test::ScopedTmpDir tmp (dir);
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        { {}, 0, "no instance has shared anything yet" },
        { { "--list" }, 0, "no instance has shared anything yet" },
        { { "--watch", "1" }, 0, "no instance has shared anything yet" },
        { { "--slot", "0", "--set", "1.f=100" }, 1, "no instance has shared anything yet" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = qm::test::runViewer (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_FALSE (SpectraTable::folderFor (dir).exists()) << "neither the folder nor the file is made";
    }

    // a folder without the file is left as it is too
    ASSERT_TRUE (SpectraTable::folderFor (dir).createDirectory());
    // Even when the folder exists, a plain listing does not create the file in it.
    const auto run = qm::test::runViewer ({});
    EXPECT_TRUE (run.output.contains ("no instance has shared anything yet")) << run.output;
    EXPECT_FALSE (SpectraTable::fileFor (dir).exists());
}

// A listing stamps the file header with the viewer's time. A live instance answers the stamp by
// publishing a spectrum, which the listing draws with its frequency scale.
TEST_F (ViewerTool, ListsLiveInstancesAndStampsTheHeaderSoTheyPublishSpectra)
{
    share->setTrackName ("Violin");
    share->writeName();
    share.reset(); // leaves slot 0 to the peer
    // A separate process takes slot 0 under the track name Cello; pumpUntil waits for it to show
    // as live.
    qm::test::PeerProcess peer ({ "--track", "Cello" });
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return qm::test::findLiveSlot (*table, "Cello  (Amber Bow)") == 0; }));
    auto slot = qm::test::slotOf (*table, 0);
    ASSERT_EQ (qm::test::u32 (slot, L::spectrumStamp).load(), 0u) << "nobody has looked yet";

    const auto run = qm::test::runViewer ({ "--list" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("slot 0  \"Cello  (Amber Bow)\"  heartbeat ")) << run.output;
    EXPECT_FALSE (run.output.contains ("Violin")) << "a freed slot is not listed";
    EXPECT_TRUE (run.output.contains ("bands 8")) << run.output;

    const auto now = juce::Time::getMillisecondCounter();
    // An unsigned difference of millisecond counters: the stamp must be no more than 2 s older
    // than now.
    EXPECT_LE (now - qm::test::viewerStamp (*table).load(), 2000u) << "the viewer stamped the header";
    // the peer answered the stamp with a spectrum, and the viewer drew it
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return qm::test::u32 (slot, L::spectrumStamp).load() != 0; }));
    EXPECT_TRUE (run.output.contains ("\n    |")) << run.output;
    EXPECT_TRUE (run.output.contains ("\nspectra: 30 Hz to 20 kHz")) << "drawn, with its scale: " << run.output;

    peer.kill();
    const auto after = qm::test::runViewer ({});
    EXPECT_EQ (after.exitCode, 0);
    EXPECT_TRUE (after.output.contains ("slot 0  \"Cello"))
        << "a killed instance stays listed until its heartbeat ages";
}

// Once the fixture's share is gone no slot is live, so --list prints only "no live instances".
// --help still works and names the set form.
TEST_F (ViewerTool, EmptyFileListsNoInstances)
{
    share.reset();
    const auto run = qm::test::runViewer ({ "--list" });
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.output.trim(), "no live instances");

    const auto help = qm::test::runViewer ({ "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_TRUE (help.output.contains ("--slot N --set B.KEY=VALUE"));
}

// A watching viewer in the background must cope with the file being cut to 10 bytes. It reports
// the wrong length, keeps running, lists slot 0 again once the instance restores the file, and
// ends with exit code 0.
TEST_F (ViewerTool, WatchingViewerSurvivesTheFileShrinkingAndListsAgainOnceItIsSound)
{
    const auto file = SpectraTable::fileFor (dir);
    qm::test::BackgroundViewer viewer ({ "--watch", "6" });
    // its first round has begun once the header carries its stamp; the instance here answers meanwhile
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return table->refresh() && qm::test::viewerStamp (*table).load() != 0; }));
    // A predicate that never holds just pumps the message loop for 1.5 s, giving the watcher
    // rounds with a sound file first.
    qm::test::pumpUntil ([] { return false; }, 1500);

    // shrunk for two rounds, with nobody here to mend it: the viewer must not touch the lost pages
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 10), 0);
    // A plain sleep with no pumping, so the instance cannot tick and restore the file during these
    // 2.5 s.
    juce::Thread::sleep (2500);
    // the instance's next tick makes a sound file again, and the viewer finds it
    const auto run = viewer.finish();

    EXPECT_EQ (run.exitCode, 0) << run.output;
    const int shortAt = run.output.indexOf ("is not 73348 bytes long");
    ASSERT_GE (shortAt, 0) << run.output;
    EXPECT_GE (run.output.indexOf ("slot 0  \"Amber Bow 1\""), 0) << "listed before the shrink: " << run.output;
    // Searching from shortAt checks that the listing appears again after the length message.
    EXPECT_GE (run.output.indexOf (shortAt, "slot 0  \"Amber Bow 1\""), 0) << "and after it: " << run.output;
    // At the end the file is back at its full layout size.
    EXPECT_EQ (file.getSize(), (juce::int64) L::fileBytes);
}

// Two background viewers edit different keys of band 1 at once. Both must report their value
// unclamped, and both values must end up in the processor, so neither run overwrote the other with
// stale settings.
TEST_F (ViewerTool, TwoRunsAtOnceOnOneInstanceBothLand)
{
    struct Case
    {
        const char* gain;
        float gainDb;
        const char* freq;
        float freqHz;
    };
    const Case cases[] = { { "-3", -3.0f, "1010", 1010.0f },
                           { "4.5", 4.5f, "250", 250.0f },
                           { "-12", -12.0f, "8000", 8000.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.gain) + " / " + c.freq);
        // two users at the same moment, each editing one value of band 1
        qm::test::BackgroundViewer first ({ "--slot", "0", "--set", juce::String ("1.g=") + c.gain });
        qm::test::BackgroundViewer second ({ "--slot", "0", "--set", juce::String ("1.f=") + c.freq });
        const auto firstRun = first.finish();
        const auto secondRun = second.finish();

        EXPECT_EQ (firstRun.exitCode, 0) << firstRun.output;
        EXPECT_EQ (secondRun.exitCode, 0) << secondRun.output;
        EXPECT_TRUE (firstRun.output.contains (juce::String ("  1.g = ") + c.gain + " dB\n")) << firstRun.output;
        EXPECT_TRUE (secondRun.output.contains (juce::String ("  1.f = ") + c.freq + " Hz\n")) << secondRun.output;
        EXPECT_FALSE ((firstRun.output + secondRun.output).contains ("asked")) << "both values were in range";
        EXPECT_EQ (paramValue (processor, 0, "g"), c.gainDb) << "neither edit is lost";
        EXPECT_EQ (paramValue (processor, 0, "f"), c.freqHz) << "neither edit is lost";
    }
}

// writeSettings runs in this process while idle plays a second writer that ignores turns. Whenever
// the counter moves, it writes the earlier settings with f=3000 over the incoming block and raises
// the counter itself.
TEST_F (ViewerTool, BlockReplacedByAWriterThatDoesNotTakeTurnsIsWrittenAgain)
{
    // another program writes its own block (its edit of 1.f, from the settings before this run's edit) over
    // this run's block just before the instance ticks
    struct Case
    {
        const char* name;
        int interferences; // how many of this run's blocks the other writer replaces
        int result;
    };
    const Case cases[] = { { "once", 1, 0 }, { "every time", 100, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setParam (processor, 0, "g", 0.0f);
        setParam (processor, 0, "f", 1000.0f);
        share->timerCallback();
        const auto slot = qm::test::slotOf (*table, 0);
        // base is the published block with g=0 and f=1000; index 1 is band 1's f.
        std::array<float, L::settingsFloats> base {};
        slot.get (L::published, base.data(), sizeof (base));
        auto counter = qm::test::i32 (slot, L::incomingCounter).load();
        int replaced = 0;

        qm::viewer::WriteTiming timing;
        timing.deadlineMs = 1000;
        timing.idle = [&]
        {
            juce::Thread::sleep (2);
            // now differs from counter when the run has just raised it; the interfering write then
            // bumps it to now + 1.
            if (const auto now = qm::test::i32 (slot, L::incomingCounter).load();
                now != counter && replaced < c.interferences)
            {
                auto theirs = base;
                theirs[1] = 3000.0f;
                slot.put (L::incoming, theirs.data(), sizeof (theirs));
                qm::test::i32 (slot, L::incomingCounter).store (now + 1);
                ++replaced;
            }
            // counter is read again after any interference, so the other writer's own bump is not
            // taken for a new write by the run.
            counter = qm::test::i32 (slot, L::incomingCounter).load();
            share->timerCallback();
        };

        juce::String error;
        const auto options = *qm::ViewerOptions::parse ({ "--slot", "0", "--set", "1.g=-6" }, error);
        juce::String report;
        // With one interference, the run sees that its -6 dB is not shown and writes again from
        // the settings left, so f stays 3000. With interference every time, it stops after 4
        // attempts and returns 1.
        EXPECT_EQ (qm::viewer::writeSettings (*table, options, report, error, timing), c.result) << error;
        EXPECT_GE (replaced, 1);
        if (c.result == 0)
        {
            EXPECT_TRUE (report.contains ("  1.g = -6 dB\n")) << report;
            EXPECT_FALSE (report.contains ("asked")) << report;
            EXPECT_EQ (paramValue (processor, 0, "g"), -6.0f) << "written again after the other block";
            EXPECT_EQ (paramValue (processor, 0, "f"), 3000.0f) << "from the settings the other writer left";
        }
        else
        {
            EXPECT_TRUE (error.contains ("shows 1.g = 0 dB, not the -6 dB asked, after 4 attempts")) << error;
            EXPECT_EQ (error.indexOfChar ('\n'), -1);
        }
    }
}

// wasAdopted counts a shown value as adopted when it equals the ask, or is the ask clamped to its
// range (f 20 to 20000, g -18 to 18, q from 0.3), or is the ask rounded to its step (1010.4 to
// 1010, g 0.04 to 0). A shown 1000 for an ask of 30000 is neither, and NaN never counts.
TEST (ViewerAdoption, ClampedAndSteppedValuesCountAsAdoptedOthersDoNot)
{
    struct Case
    {
        int valueIndex;
        float asked, shown;
        bool adopted;
    };
    const Case cases[] = {
        { 1, 2000.0f, 2000.0f, true }, { 1, 30000.0f, 20000.0f, true }, { 1, 5.0f, 20.0f, true },
        { 1, 1010.4f, 1010.0f, true }, { 1, 1010.0f, 1000.0f, false },  { 1, 30000.0f, 1000.0f, false },
        { 2, 40.0f, 18.0f, true },     { 2, -3.0f, -3.0f, true },       { 2, -3.0f, 0.0f, false },
        { 2, 0.04f, 0.0f, true },      { 3, 0.1f, 0.3f, true },         { 3, 4.5f, 1.0f, false },
        { 0, 1.0f, 1.0f, true },       { 0, 1.0f, 0.0f, false },        { 4, 0.0f, 0.0f, true },
        { 5, 5.0f, 5.0f, true },       { 5, 5.0f, 1.0f, false },        { 2, 5.0f, std::nanf (""), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.valueIndex) + ": " + juce::String (c.asked) + " -> " + juce::String (c.shown));
        qm::ViewerOptions::Change change;
        change.valueIndex = c.valueIndex;
        change.value = c.asked;
        EXPECT_EQ (qm::viewer::wasAdopted (change, c.shown), c.adopted);
    }
}
