// The shared file's slots: which slot an instance takes and frees, its number and track name, and the settings it
// publishes and writes back.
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

// A fresh instance takes slot 0 at construction, before any tick. It writes its id and a
// heartbeat, leaves the spectrum stamp and band count at zero, and starts a 50 ms timer.
TEST_F (SpectrumShareTest, FirstInstanceTakesSlotZero)
{
    const auto before = juce::Time::getMillisecondCounter();
    auto share = makeShare();

    EXPECT_EQ (share->getSlot(), 0);
    EXPECT_NE (share->getId(), 0);
    EXPECT_EQ (i32 (0, L::ownerId), share->getId());
    // The subtraction is unsigned, so the heartbeat must be taken at or after the counter read
    // just before construction, and within a second of it. An earlier value would wrap to a huge
    // number and fail.
    EXPECT_LE (u32 (0, L::heartbeat) - before, 1000u);
    EXPECT_EQ (u32 (0, L::spectrumStamp), 0u);
    EXPECT_EQ (i32 (0, L::numBands), 0);
    EXPECT_EQ (name (0), "Amber Bow 1");
    EXPECT_TRUE (share->isTimerRunning());
    EXPECT_EQ (share->getTimerInterval(), 50);
    // An owner id of zero marks a free slot, so every other slot must remain untaken.
    for (int i = 1; i < L::numSlots; ++i)
        EXPECT_EQ (i32 (i, L::ownerId), 0) << "slot " << i;
}

TEST_F (SpectrumShareTest, NumberingCountsLiveInstancesOfTheSameProduct)
{
    auto other = makeShare ("Quill Verb");
    auto first = makeShare();
    auto second = makeShare();
    EXPECT_EQ (name (0), "Quill Verb 1");
    EXPECT_EQ (name (1), "Amber Bow 1") << "another product's instance is not counted";
    EXPECT_EQ (name (2), "Amber Bow 2");
    EXPECT_EQ (second->getSlot(), 2);

    // a slot whose heartbeat is older than 5 s is free again, and its name no longer counts
    qm::test::u32 (slot (1), L::heartbeat).store (juce::Time::getMillisecondCounter() - 5001);
    // The stale owner's incoming counter is left behind in the slot; the new owner claims the slot
    // regardless.
    qm::test::i32 (slot (1), L::incomingCounter).store (41);
    auto third = makeShare();
    EXPECT_EQ (third->getSlot(), 1);
    // Numbering counts live instances rather than picking an unused number. Only slot 2's "Amber
    // Bow 2" is live and of this product, so 1 + 1 gives 2 again, the same as slot 2.
    EXPECT_EQ (name (1), "Amber Bow 2");
    EXPECT_EQ (i32 (1, L::ownerId), third->getId());
}

TEST_F (SpectrumShareTest, SecondInstanceInAnotherProcessTakesTheNextSlot)
{
    auto first = makeShare();
    // Scoped to the peer's lifetime, so the child process opens the same table that the rig reads.
    const qm::test::ScopedTmpDir tmp (dir);
    qm::test::PeerProcess peer;
    ASSERT_TRUE (peer.started());

    // The peer is numbered 2 because this process's instance in slot 0 is live and of the same
    // product.
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return qm::test::findLiveSlot (*table, "Amber Bow 2") == 1; }));
    EXPECT_NE (i32 (1, L::ownerId), first->getId());
    // the peer is prepared, so it publishes its eight bands
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return i32 (1, L::numBands) == 8; }));
    EXPECT_GE (i32 (1, L::publishedCounter), 1);
    // Value index 1 of a band is its frequency, as the settings test pairs eq (b, "f") with index
    // 1.
    EXPECT_EQ (published (slot (1), 0, 1), 1000.0f) << "band 1 starts at 1000 Hz";
}

TEST_F (SpectrumShareTest, TrackNameFromAnotherProcessIsShared)
{
    const qm::test::ScopedTmpDir tmp (dir);
    qm::test::PeerProcess peer ({ "--track", "Violin" });
    // With a track name, the stored name is the track, two spaces and the product in parentheses,
    // and there is no instance number.
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return qm::test::findLiveSlot (*table, "Violin  (Amber Bow)") == 0; }));
}

TEST_F (SpectrumShareTest, LongTrackNamesGiveWaySoTheProductSuffixAlwaysFits)
{
    auto share = makeShare();
    const juce::String e = juce::String::fromUTF8 ("\xc3\xa9");            // 2 bytes
    const juce::String clef = juce::String::fromUTF8 ("\xf0\x9d\x84\x9e"); // 4 bytes
    const auto as = [] (int n) { return juce::String::repeatedString ("a", n); };

    // 95 bytes hold "  (Amber Bow)" (13 bytes) and 82 bytes of track name
    struct Case
    {
        const char* what;
        juce::String track;
        juce::String storedTrack;
    };
    // Each stored track is the longest prefix of whole characters within 82 bytes. 81 a's plus a
    // two-byte character make 83 bytes, so the character goes; 80 a's plus it make exactly 82, so
    // it stays; 60 two-byte characters make 120 bytes, of which 41 whole ones fit.
    const Case cases[] = {
        { "fits", as (82), as (82) },
        { "one byte over", as (83), as (82) },
        { "far over", juce::String::repeatedString ("abcdefghij", 12),
          juce::String::repeatedString ("abcdefghij", 12).substring (0, 82) },
        { "two-byte character across the cut", as (81) + e + "tail", as (81) },
        { "two-byte character ending at the cut", as (80) + e + "tail", as (80) + e },
        { "four-byte character across the cut", as (80) + clef, as (80) },
        { "all multi-byte", juce::String::repeatedString (e, 60), juce::String::repeatedString (e, 41) },
        { "short", "Viola", "Viola" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        share->setTrackName (c.track);
        share->writeName();
        const auto expected = c.storedTrack + "  (Amber Bow)";
        EXPECT_EQ (name (0), expected);
        EXPECT_LE (expected.getNumBytesAsUTF8(), 95u);
        // One byte more than the 95 the name may use, so the check also covers the byte right
        // after the longest name.
        char stored[96] = {};
        slot (0).get (L::name, stored, 96);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (stored, 96)) << "cut at a character boundary";
        // The cases run in order on one slot, so a shorter name written after a longer one, such
        // as "short" after "all multi-byte", must zero every byte the old one used.
        for (size_t i = expected.getNumBytesAsUTF8(); i < 96; ++i)
            EXPECT_EQ (stored[i], 0) << "no tail of an earlier name at " << i;
    }

    // a later instance still sees the product in the long name and counts it
    share->setTrackName (as (200));
    // The 200-byte track is cut to 82 bytes while the product suffix stays whole.
    share->writeName();
    auto second = makeShare();
    EXPECT_EQ (second->getInstanceNumber(), 2);
    EXPECT_EQ (name (1), "Amber Bow 2");

    // An empty track name set directly clears the track, so the name falls back to the numbered
    // form. The processor's host path instead keeps the last name.
    share->setTrackName ({});
    share->writeName();
    EXPECT_EQ (name (0), "Amber Bow 1");
}

TEST_F (SpectrumShareTest, PublishesSettingsOnceAndOnlyWhenTheyChange)
{
    AmberBowProcessor processor;
    auto share = makeShare();
    share->timerCallback();
    EXPECT_EQ (i32 (0, L::numBands), 0) << "not prepared yet";
    EXPECT_EQ (i32 (0, L::publishedCounter), 0);

    setParam (processor, eq (1, "g"), 4.5f);
    setParam (processor, eq (4, "t"), 3.0f);
    // prepare supplies the band count (8), the parameter store to read and the sample rate; the
    // next tick publishes.
    share->prepare (8, processor.getParameterStore(), 48000.0);
    share->timerCallback();
    EXPECT_EQ (i32 (0, L::numBands), 8);
    EXPECT_EQ (i32 (0, L::publishedCounter), 1);
    // published (slot, band, k) reads value k of a band. These checks pair k = 2 with gain, k = 5
    // with type and k = 1 with frequency.
    EXPECT_FLOAT_EQ (published (slot (0), 1, 2), 4.5f);
    EXPECT_FLOAT_EQ (published (slot (0), 4, 5), 3.0f);
    // A value this test never sets still reads 1.0, so the block carries every current value, not
    // just changed ones.
    EXPECT_FLOAT_EQ (published (slot (0), 7, 3), 1.0f);
    // The test reads up to band 15 with six values each; the bands past the prepared 8 stay zero.
    for (int b = 8; b < 16; ++b)
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ (published (slot (0), b, k), 0.0f);

    for (int tick = 0; tick < 10; ++tick)
        share->timerCallback();
    EXPECT_EQ (i32 (0, L::publishedCounter), 1) << "nothing changed, nothing republished";

    // Two ticks follow the change, and across them the counter must rise by exactly one, not once
    // per tick.
    setParam (processor, eq (2, "f"), 250.0f);
    share->timerCallback();
    share->timerCallback();
    EXPECT_EQ (i32 (0, L::publishedCounter), 2);
    EXPECT_FLOAT_EQ (published (slot (0), 2, 1), 250.0f);
}

TEST_F (SpectrumShareTest, WhatTheSlotShouldHoldIsWrittenBackWhereSomethingElseOverwroteIt)
{
    // A tick that finds its band parameters where they were converts nothing, but still goes by what the
    // file holds: settings, band count or name that something else overwrote come back at the next tick.
    AmberBowProcessor processor;
    setParam (processor, eq (2, "f"), 250.0f);
    auto share = makeShare ("Amber Bow", "Violin 1");
    share->prepare (8, processor.getParameterStore(), 48000.0);
    share->timerCallback();
    ASSERT_FLOAT_EQ (published (slot (0), 2, 1), 250.0f);
    const auto wantedName = name (0);
    ASSERT_TRUE (wantedName.startsWith ("Violin 1"));

    struct Damage
    {
        const char* what;
        std::function<void()> cause;
        bool republishes;
    };
    // Damage to the settings or to the band count republishes, raising the counter by one. A
    // damaged name is rewritten without counting as a publication.
    const Damage damages[] = {
        { "the published settings zeroed",
          [&]
          {
              std::array<std::uint8_t, L::settingsBytes> zeros {};
              slot (0).put (L::published, zeros.data(), L::settingsBytes);
          },
          true },
        { "the band count zeroed", [&] { qm::test::i32 (slot (0), L::numBands).store (0); }, true },
        { "the name overwritten",
          [&]
          {
              const char other[L::nameBytes] = "Someone else";
              slot (0).put (L::name, other, L::nameBytes);
          },
          false },
    };
    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.what);
        // Three undamaged ticks settle the slot first, so the counter read next is a baseline that
        // only the damage may move.
        for (int tick = 0; tick < 3; ++tick)
            share->timerCallback();
        const auto counter = i32 (0, L::publishedCounter);
        damage.cause();
        // A single tick must repair each kind of damage.
        share->timerCallback();
        EXPECT_FLOAT_EQ (published (slot (0), 2, 1), 250.0f);
        EXPECT_EQ (i32 (0, L::numBands), 8);
        EXPECT_EQ (name (0), wantedName);
        EXPECT_EQ (i32 (0, L::publishedCounter), counter + (damage.republishes ? 1 : 0));
    }
}

TEST_F (SpectrumShareTest, ZeroedIncomingBlockSwitchesEveryBandOff)
{
    AmberBowProcessor processor;
    auto share = makeShare();
    for (int b = 0; b < 8; ++b)
    {
        setParam (processor, eq (b, "on"), 1.0f);
        setParam (processor, eq (b, "g"), 6.0f);
        setParam (processor, eq (b, "t"), 2.0f);
    }
    share->prepare (8, processor.getParameterStore(), 48000.0);
    share->timerCallback();

    {
        const qm::test::ScopedTmpDir tmp (dir);
        // the viewer waits for the instance, whose timer runs while the message loop is pumped
        const auto run = qm::test::runViewerPumping ({ "--slot", "0", "--from-zero", "--set", "1.f=2000" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
    }
    // The viewer bumps the incoming counter exactly once.
    EXPECT_EQ (i32 (0, L::incomingCounter), 1);

    for (int b = 0; b < 8; ++b)
    {
        SCOPED_TRACE (b);
        EXPECT_EQ (paramValue (processor, eq (b, "on")), 0.0f);
        // A zero frequency comes back as 20 and a zero q as 0.3, while on, gain, bypass and type
        // take zero.
        EXPECT_EQ (paramValue (processor, eq (b, "f")), b == 0 ? 2000.0f : 20.0f);
        EXPECT_NEAR (paramValue (processor, eq (b, "q")), 0.3f, 1e-6f);
        EXPECT_EQ (paramValue (processor, eq (b, "g")), 0.0f);
        EXPECT_EQ (paramValue (processor, eq (b, "byp")), 0.0f);
        EXPECT_EQ (paramValue (processor, eq (b, "t")), 0.0f) << "Bell";
    }
    // One publication happens at the first tick and one after adopting the viewer's block.
    EXPECT_EQ (i32 (0, L::publishedCounter), 2);
}

TEST_F (SpectrumShareTest, SettingsLeftForAPreviousOwnerAreNotAdopted)
{
    AmberBowProcessor processor;
    // Stored before the instance exists, so it becomes the instance's baseline and value 7 is not
    // treated as news.
    qm::test::i32 (slot (0), L::incomingCounter).store (7); // the zeroed block of an older owner
    auto share = makeShare();
    setParam (processor, eq (0, "on"), 1.0f);
    share->prepare (8, processor.getParameterStore(), 48000.0);
    share->timerCallback();
    EXPECT_EQ (paramValue (processor, eq (0, "on")), 1.0f);

    // Only a counter moving past the value seen at claim time makes the instance adopt the
    // incoming block. That block is zero, which switches band 0 off.
    qm::test::i32 (slot (0), L::incomingCounter).fetch_add (1);
    share->timerCallback();
    EXPECT_EQ (paramValue (processor, eq (0, "on")), 0.0f) << "a new counter value is adopted";
}

TEST_F (SpectrumShareTest, DestroyingAnInstanceFreesItsSlotAtOnce)
{
    auto a = makeShare();
    auto b = makeShare();
    ASSERT_EQ (b->getSlot(), 1);
    // The destructor clears the owner id at once, without waiting 5 s for the heartbeat to age.
    a.reset();
    EXPECT_EQ (i32 (0, L::ownerId), 0);
    EXPECT_EQ (name (0), "Amber Bow 1") << "the rest of the slot stays as it was";

    // a slot another instance has taken over is not freed by its former owner
    qm::test::i32 (slot (1), L::ownerId).store (b->getId() + 1);
    b.reset();
    EXPECT_NE (i32 (1, L::ownerId), 0);
}

TEST_F (SpectrumShareTest, InstanceWhoseSlotWasTakenClaimsAnother)
{
    auto share = makeShare();
    // XOR with a nonzero constant always changes the id, so slot 0 now reads as taken by someone
    // else.
    qm::test::i32 (slot (0), L::ownerId).store (share->getId() ^ 0x5555);
    // The tick notices the foreign owner and claims the next free slot.
    share->timerCallback();
    EXPECT_EQ (share->getSlot(), 1);
    EXPECT_EQ (i32 (1, L::ownerId), share->getId());
    EXPECT_EQ (name (1), "Amber Bow 2") << "the usurper of slot 0 still shows this product's name, so it counts";
}

TEST_F (SpectrumShareTest, AllSlotsLiveLeavesTheInstanceWithoutOneUntilASlotFrees)
{
    std::vector<std::unique_ptr<SpectrumShare>> shares;
    for (int i = 0; i < L::numSlots; ++i)
        shares.push_back (makeShare ("Filler"));
    // With every slot live, the instance runs with slot -1 and retries at each tick.
    auto late = makeShare();
    EXPECT_EQ (late->getSlot(), -1);
    late->timerCallback();
    EXPECT_EQ (late->getSlot(), -1);

    // Destroying a filler frees slot 5 at once, so the next tick claims it. The number is 1
    // because the fillers are another product.
    shares[5].reset();
    late->timerCallback();
    EXPECT_EQ (late->getSlot(), 5);
    EXPECT_EQ (name (5), "Amber Bow 1");
}

TEST_F (SpectrumShareTest, KillingAPeerFreesItsSlotAfterFiveSeconds)
{
    auto first = makeShare();
    const qm::test::ScopedTmpDir tmp (dir);
    qm::test::PeerProcess peer;
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return qm::test::findLiveSlot (*table, "Amber Bow 2") == 1; }));

    peer.kill();
    const auto killedAt = juce::Time::getMillisecondCounter();
    // A killed peer cannot clear its owner id, so its slot stays live until the heartbeat ages.
    EXPECT_TRUE (qm::test::isLive (slot (1), killedAt)) << "a dead owner still holds the slot at first";
    auto meanwhile = makeShare();
    // This instance skips the dead peer's slot 1, takes slot 2, and then frees it again.
    EXPECT_EQ (meanwhile->getSlot(), 2);
    meanwhile.reset();

    // the rest of this process keeps beating; the dead peer's heartbeat ages out
    ASSERT_TRUE (
        qm::test::pumpUntil ([&] { return !qm::test::isLive (slot (1), juce::Time::getMillisecondCounter()); }, 15000));
    // The bound is 4500 rather than 5000 because the peer's last beat came before killedAt, so the
    // slot can age out a little sooner than 5 s after the kill.
    EXPECT_GE (juce::Time::getMillisecondCounter() - killedAt, 4500u);
    // Slot 0's instance keeps beating through its own timer while the loop is pumped.
    EXPECT_TRUE (qm::test::isLive (slot (0), juce::Time::getMillisecondCounter()));

    auto successor = makeShare();
    // The number is 2 because slot 0's "Amber Bow 1" is live and the dead peer no longer counts.
    EXPECT_EQ (successor->getSlot(), 1);
    EXPECT_EQ (name (1), "Amber Bow 2");
}
