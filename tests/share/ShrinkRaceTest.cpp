// The shared file emptied and given its size back over and over by a careless peer, while a prepared
// instance ticks over it (writing its spectrum for a watching viewer) and the viewer reads it: each in its
// own process, and none may die of it.
#include <support/SharedFileSupport.h>

#include <share/SpectraTable.h>

#include <gtest/gtest.h>

namespace L = qm::SpectraLayout;
using qm::SpectraTable;

namespace
{
constexpr int raceSeconds = 8;
} // namespace

TEST (SharedFileShrinkRace, InstanceAndWatchingViewerLiveThroughAPeerThatKeepsEmptyingTheFile)
{
    const auto dir = qm::test::freshTempDirectory ("shrink-race");
    const qm::test::ScopedTmpDir tmp (dir);
    const auto file = SpectraTable::fileFor (dir);

    qm::test::PeerProcess instance;
    ASSERT_TRUE (instance.started());
    SpectraTable table (dir, SpectraTable::Access::existingOnly);
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return qm::test::findLiveSlot (table, "Amber Bow 1") >= 0; }));

    qm::test::BackgroundViewer viewer ({ "--watch", juce::String (raceSeconds + 5) });
    // the instance answers the viewer's stamp with spectra: both sides touch the file on every tick
    ASSERT_TRUE (qm::test::pumpUntil (
        [&]
        {
            const int slot = qm::test::findLiveSlot (table, "Amber Bow 1");
            return slot >= 0 && qm::test::u32 (qm::test::slotOf (table, slot), L::spectrumStamp).load() != 0;
        }));

    juce::ChildProcess shrinker;
    ASSERT_TRUE (shrinker.start (juce::StringArray { AMBERBOW_SHRINK_PEER_PATH, file.getFullPathName(),
                                                     juce::String (L::fileBytes), juce::String (raceSeconds) },
                                 juce::ChildProcess::wantStdOut));
    bool instanceLived = true, viewerLived = true;
    while (shrinker.isRunning())
    {
        instanceLived = instanceLived && instance.isAlive();
        viewerLived = viewerLived && !viewer.finished();
        juce::Thread::sleep (100);
    }
    const auto cycles = shrinker.readAllProcessOutput().trim().getLargeIntValue();
    EXPECT_GT (cycles, 1000) << "the peer emptied the file often enough to hit the others mid-access";

    EXPECT_TRUE (instanceLived && instance.isAlive()) << "the instance's process died during the race";
    EXPECT_TRUE (viewerLived) << "the viewer ended during the race";
    // with the file left alone, the instance makes it sound again, and both go on sharing
    EXPECT_TRUE (qm::test::pumpUntil ([&] { return qm::test::findLiveSlot (table, "Amber Bow 1") >= 0; }, 10000));
    const auto run = viewer.finish();
    EXPECT_EQ (run.exitCode, 0) << "the viewer did not end by itself (128 + signal when killed): " << run.output;
    const int lastRound = run.output.lastIndexOf ("\n--- ");
    ASSERT_GE (lastRound, 0) << run.output;
    EXPECT_TRUE (run.output.substring (lastRound).contains ("\"Amber Bow 1\""))
        << "the last round lists the instance again: " << run.output.substring (lastRound);
    EXPECT_EQ (file.getSize(), (juce::int64) L::fileBytes);
    EXPECT_TRUE (instance.isAlive());
}
