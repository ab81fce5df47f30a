// The shared file going wrong: shrunk or not to be had, written before preparation, stamps ahead of the clock and
// heartbeats just ahead.
#include "SpectrumShareRig.h"

#include <support/MessagePump.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>

#include <unistd.h>

using qm::SpectraTable;
using qm::SpectrumShare;
using namespace qm::test::share;
namespace L = qm::SpectraLayout;

namespace
{
void truncateFile (const juce::File& file, off_t size)
{
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), size), 0);
}
} // namespace

TEST_F (SpectrumShareTest, FileShrunkBetweenTicksIsDroppedAndSharingResumesWithASoundFile)
{
    AmberBowProcessor processor;
    auto share = makeShare();
    share->prepare (8, processor.getParameterStore(), 48000.0);
    share->timerCallback();
    const auto file = SpectraTable::fileFor (dir);

    struct Case
    {
        const char* name;
        std::function<void()> shrink;
    };
    const Case cases[] = {
        { "emptied", [&] { truncateFile (file, 0); } },
        { "cut inside the slots", [&] { truncateFile (file, 5000); } },
        { "cut by a byte", [&] { truncateFile (file, L::fileBytes - 1); } },
        { "cut, then grown back in place",
          [&]
          {
              truncateFile (file, 100);
              truncateFile (file, L::fileBytes);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (i32 (0, L::ownerId), share->getId());
        c.shrink();

        // a host thread naming the track between the shrink and the next tick touches nothing
        share->setTrackName ("Violin");
        share->writeName();
        share->setTrackName ({});

        share->timerCallback();
        ASSERT_TRUE (table->isUsable());
        EXPECT_EQ (file.getSize(), (juce::int64) L::fileBytes);
        EXPECT_EQ (share->getSlot(), 0);
        EXPECT_EQ (i32 (0, L::ownerId), share->getId()) << "the emptied slot is claimed again";
        EXPECT_EQ (name (0), "Amber Bow 1");
        EXPECT_EQ (i32 (0, L::numBands), 8) << "and the settings published again";
        EXPECT_EQ (published (slot (0), 0, 1), 1000.0f);
        EXPECT_EQ (qm::test::findLiveSlot (*table, "Amber Bow 1"), 0);
    }
}

TEST_F (SpectrumShareTest, WhileNoSoundFileCanBeHadNothingIsShared)
{
    auto share = makeShare();
    share->timerCallback();
    const auto file = SpectraTable::fileFor (dir);

    // shrunk, and a link planted in its place: the instance may neither use the old file nor the link
    const auto elsewhere = dir.getChildFile ("elsewhere.bin");
    juce::MemoryBlock other ((size_t) L::fileBytes);
    other.fillWith (0x5a);
    ASSERT_TRUE (elsewhere.replaceWithData (other.getData(), other.getSize()));
    truncateFile (file, 10);
    ASSERT_TRUE (file.deleteFile());
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);

    for (int tick = 0; tick < 3; ++tick)
    {
        share->timerCallback();
        share->writeName();
    }
    EXPECT_FALSE (table->isUsable());
    EXPECT_EQ (table->getStatus(), SpectraTable::Status::foreign);
    EXPECT_EQ (qm::test::fileBytes (elsewhere), other) << "the link's target is never written";

    // once the link is gone the next tick makes a sound file and shares again
    ASSERT_TRUE (file.deleteFile());
    share->timerCallback();
    ASSERT_TRUE (table->isUsable());
    EXPECT_EQ (i32 (0, L::ownerId), share->getId());
    EXPECT_EQ (name (0), "Amber Bow 1");
}

TEST_F (SpectrumShareTest, LiveInstanceInAnotherProcessSurvivesItsFileShrinking)
{
    const qm::test::ScopedTmpDir tmp (dir);
    qm::test::PeerProcess peer;
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return qm::test::findLiveSlot (*table, "Amber Bow 1") == 0; }));
    const auto file = SpectraTable::fileFor (dir);

    for (off_t size : { (off_t) 0, (off_t) 3000, (off_t) (L::fileBytes - 4) })
    {
        SCOPED_TRACE (size);
        truncateFile (file, size);
        // the peer finds its file short at its next tick, makes a sound one and claims a slot in it
        EXPECT_TRUE (qm::test::pumpUntil ([&] { return qm::test::findLiveSlot (*table, "Amber Bow 1") == 0; }));
        EXPECT_TRUE (peer.isAlive());
        EXPECT_EQ (file.getSize(), (juce::int64) L::fileBytes);
    }
}

TEST_F (SpectrumShareTest, BlockWrittenBeforePreparationNeverChangesTheParameters)
{
    // hosts restore a project's state before they prepare: a block that came before must not wipe it
    struct Case
    {
        const char* when;
        int unpreparedTicksAfterWrite; // ticks between the block and preparation
    };
    const Case cases[] = { { "seen by an unprepared tick", 2 }, { "arriving just before preparation", 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.when);
        AmberBowProcessor processor;
        auto share = makeShare();
        setParam (processor, eq (0, "on"), 1.0f);
        setParam (processor, eq (0, "g"), 5.0f);
        setParam (processor, eq (3, "f"), 440.0f);
        share->timerCallback();
        const auto index = share->getSlot();
        ASSERT_GE (index, 0);

        // a writer's whole block from zeros, as a viewer's --from-zero would write it
        std::array<float, L::settingsFloats> zeros {};
        zeros[1] = 2000.0f;
        slot (index).put (L::incoming, zeros.data(), sizeof (zeros));
        qm::test::i32 (slot (index), L::incomingCounter).fetch_add (1);

        for (int tick = 0; tick < c.unpreparedTicksAfterWrite; ++tick)
            share->timerCallback();
        share->prepare (8, processor.getParameterStore(), 48000.0);
        for (int tick = 0; tick < 3; ++tick)
            share->timerCallback();

        EXPECT_EQ (paramValue (processor, eq (0, "on")), 1.0f);
        EXPECT_EQ (paramValue (processor, eq (0, "g")), 5.0f);
        EXPECT_EQ (paramValue (processor, eq (0, "f")), 1000.0f);
        EXPECT_EQ (paramValue (processor, eq (3, "f")), 440.0f);
        EXPECT_EQ (i32 (index, L::numBands), 8);
        EXPECT_EQ (published (slot (index), 0, 2), 5.0f) << "it publishes its own settings";

        // a block written once its settings are published is adopted as usual
        std::array<float, L::settingsFloats> block {};
        slot (index).get (L::published, block.data(), sizeof (block));
        block[2] = -2.0f;
        slot (index).put (L::incoming, block.data(), sizeof (block));
        qm::test::i32 (slot (index), L::incomingCounter).fetch_add (1);
        share->timerCallback();
        EXPECT_EQ (paramValue (processor, eq (0, "g")), -2.0f);
        EXPECT_EQ (paramValue (processor, eq (3, "f")), 440.0f);
    }
}

TEST (SpectraTableAges, StampsAheadOfTheReadersClockAreZeroOld)
{
    struct Case
    {
        std::uint32_t now, stamp, age;
    };
    const Case cases[] = {
        { 1000, 1000, 0 },
        { 1000, 400, 600 },
        { 1000, 1001, 0 },        // another process read the clock just after this one
        { 1000, 1000 + 2000, 0 }, // well ahead still counts as now
        { 5, 0xfffffff0u, 21 },   // the counter itself wrapped: a genuine age
        { 0x80000000u, 0, 0 },    // half the range or more: taken as ahead
        { 0x7fffffffu, 0, 0x7fffffffu },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.now) + " - " + juce::String (c.stamp));
        EXPECT_EQ (SpectraTable::ageMs (c.now, c.stamp), c.age);
    }
}

TEST_F (SpectrumShareTest, LiveSlotWithAHeartbeatJustAheadIsNeitherTakenNorHidden)
{
    const auto now = juce::Time::getMillisecondCounter();
    qm::test::i32 (slot (0), L::ownerId).store (1234);
    qm::test::u32 (slot (0), L::heartbeat).store (now + 40);
    slot (0).put (L::name, "Amber Bow 1", 11);

    EXPECT_TRUE (qm::test::isLive (slot (0), now));
    auto share = makeShare();
    EXPECT_EQ (share->getSlot(), 1) << "the live slot is not taken";
    EXPECT_EQ (name (1), "Amber Bow 2") << "and it is counted";
}
