#include <support/MessagePump.h>
#include <support/SharedFileSupport.h>

#include <engine/AmberBowProcessor.h>
#include <params/FreeEqIds.h>
#include <share/SpectrumShare.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>

#include <unistd.h>

using qm::SpectraTable;
using qm::SpectrumShare;
namespace L = qm::SpectraLayout;

namespace
{
juce::String currentTestName()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

float published (qm::test::SlotRef slot, int band, int valueIndex, int offset = L::published)
{
    return slot.floatAt (offset, band * L::valuesPerBand + valueIndex);
}

void setParam (AmberBowProcessor& p, const juce::String& id, float value)
{
    auto* param = p.getParameterStore().getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

float paramValue (AmberBowProcessor& p, const juce::String& id)
{
    return p.getParameterStore().getRawParameterValue (id)->load();
}

juce::String eq (int band, const char* suffix)
{
    return qm::FreeEq::pid (band, suffix, "fq");
}

/** Records which parameters were changed with host notification. */
struct HostListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.add (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    juce::Array<int> changed;
};

int parameterIndex (AmberBowProcessor& p, const juce::String& id)
{
    return p.getParameterStore().getParameter (id)->getParameterIndex();
}

/** One shared file per test, and instances over it. */
class SpectrumShareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = qm::test::freshTempDirectory (currentTestName());
        table = std::make_unique<SpectraTable> (dir);
        ASSERT_TRUE (table->isUsable());
    }

    std::unique_ptr<SpectrumShare> makeShare (const juce::String& product = "Amber Bow", const juce::String& track = {})
    {
        return std::make_unique<SpectrumShare> (scope, product, track, *table);
    }

    qm::test::SlotRef slot (int i) { return qm::test::slotOf (*table, i); }
    std::int32_t i32 (int i, int offset) { return qm::test::i32 (slot (i), offset).load(); }
    std::uint32_t u32 (int i, int offset) { return qm::test::u32 (slot (i), offset).load(); }
    juce::String name (int i) { return qm::test::nameOf (slot (i)); }

    juce::File dir;
    std::unique_ptr<SpectraTable> table;
    qm::Scope scope;
};
} // namespace

TEST_F (SpectrumShareTest, FirstInstanceTakesSlotZero)
{
    const auto before = juce::Time::getMillisecondCounter();
    auto share = makeShare();

    EXPECT_EQ (share->getSlot(), 0);
    EXPECT_NE (share->getId(), 0);
    EXPECT_EQ (i32 (0, L::ownerId), share->getId());
    EXPECT_LE (u32 (0, L::heartbeat) - before, 1000u);
    EXPECT_EQ (u32 (0, L::spectrumStamp), 0u);
    EXPECT_EQ (i32 (0, L::numBands), 0);
    EXPECT_EQ (name (0), "Amber Bow 1");
    EXPECT_TRUE (share->isTimerRunning());
    EXPECT_EQ (share->getTimerInterval(), 50);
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
    qm::test::i32 (slot (1), L::incomingCounter).store (41);
    auto third = makeShare();
    EXPECT_EQ (third->getSlot(), 1);
    EXPECT_EQ (name (1), "Amber Bow 2");
    EXPECT_EQ (i32 (1, L::ownerId), third->getId());
}

TEST_F (SpectrumShareTest, SecondInstanceInAnotherProcessTakesTheNextSlot)
{
    auto first = makeShare();
    const qm::test::ScopedTmpDir tmp (dir);
    qm::test::PeerProcess peer;
    ASSERT_TRUE (peer.started());

    ASSERT_TRUE (qm::test::pumpUntil ([&] { return qm::test::findLiveSlot (*table, "Amber Bow 2") == 1; }));
    EXPECT_NE (i32 (1, L::ownerId), first->getId());
    // the peer is prepared, so it publishes its eight bands
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return i32 (1, L::numBands) == 8; }));
    EXPECT_GE (i32 (1, L::publishedCounter), 1);
    EXPECT_EQ (published (slot (1), 0, 1), 1000.0f) << "band 1 starts at 1000 Hz";
}

TEST_F (SpectrumShareTest, TrackNameFromAnotherProcessIsShared)
{
    const qm::test::ScopedTmpDir tmp (dir);
    qm::test::PeerProcess peer ({ "--track", "Violin" });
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
        char stored[96] = {};
        slot (0).get (L::name, stored, 96);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (stored, 96)) << "cut at a character boundary";
        for (size_t i = expected.getNumBytesAsUTF8(); i < 96; ++i)
            EXPECT_EQ (stored[i], 0) << "no tail of an earlier name at " << i;
    }

    // a later instance still sees the product in the long name and counts it
    share->setTrackName (as (200));
    share->writeName();
    auto second = makeShare();
    EXPECT_EQ (second->getInstanceNumber(), 2);
    EXPECT_EQ (name (1), "Amber Bow 2");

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
    share->prepare (8, processor.getParameterStore(), 48000.0);
    share->timerCallback();
    EXPECT_EQ (i32 (0, L::numBands), 8);
    EXPECT_EQ (i32 (0, L::publishedCounter), 1);
    EXPECT_FLOAT_EQ (published (slot (0), 1, 2), 4.5f);
    EXPECT_FLOAT_EQ (published (slot (0), 4, 5), 3.0f);
    EXPECT_FLOAT_EQ (published (slot (0), 7, 3), 1.0f);
    for (int b = 8; b < 16; ++b)
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ (published (slot (0), b, k), 0.0f);

    for (int tick = 0; tick < 10; ++tick)
        share->timerCallback();
    EXPECT_EQ (i32 (0, L::publishedCounter), 1) << "nothing changed, nothing republished";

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
        for (int tick = 0; tick < 3; ++tick)
            share->timerCallback();
        const auto counter = i32 (0, L::publishedCounter);
        damage.cause();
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
    EXPECT_EQ (i32 (0, L::incomingCounter), 1);

    for (int b = 0; b < 8; ++b)
    {
        SCOPED_TRACE (b);
        EXPECT_EQ (paramValue (processor, eq (b, "on")), 0.0f);
        EXPECT_EQ (paramValue (processor, eq (b, "f")), b == 0 ? 2000.0f : 20.0f);
        EXPECT_NEAR (paramValue (processor, eq (b, "q")), 0.3f, 1e-6f);
        EXPECT_EQ (paramValue (processor, eq (b, "g")), 0.0f);
        EXPECT_EQ (paramValue (processor, eq (b, "byp")), 0.0f);
        EXPECT_EQ (paramValue (processor, eq (b, "t")), 0.0f) << "Bell";
    }
    EXPECT_EQ (i32 (0, L::publishedCounter), 2);
}

TEST_F (SpectrumShareTest, SettingsLeftForAPreviousOwnerAreNotAdopted)
{
    AmberBowProcessor processor;
    qm::test::i32 (slot (0), L::incomingCounter).store (7); // the zeroed block of an older owner
    auto share = makeShare();
    setParam (processor, eq (0, "on"), 1.0f);
    share->prepare (8, processor.getParameterStore(), 48000.0);
    share->timerCallback();
    EXPECT_EQ (paramValue (processor, eq (0, "on")), 1.0f);

    qm::test::i32 (slot (0), L::incomingCounter).fetch_add (1);
    share->timerCallback();
    EXPECT_EQ (paramValue (processor, eq (0, "on")), 0.0f) << "a new counter value is adopted";
}

TEST_F (SpectrumShareTest, DestroyingAnInstanceFreesItsSlotAtOnce)
{
    auto a = makeShare();
    auto b = makeShare();
    ASSERT_EQ (b->getSlot(), 1);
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
    qm::test::i32 (slot (0), L::ownerId).store (share->getId() ^ 0x5555);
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
    auto late = makeShare();
    EXPECT_EQ (late->getSlot(), -1);
    late->timerCallback();
    EXPECT_EQ (late->getSlot(), -1);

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
    EXPECT_TRUE (qm::test::isLive (slot (1), killedAt)) << "a dead owner still holds the slot at first";
    auto meanwhile = makeShare();
    EXPECT_EQ (meanwhile->getSlot(), 2);
    meanwhile.reset();

    // the rest of this process keeps beating; the dead peer's heartbeat ages out
    ASSERT_TRUE (
        qm::test::pumpUntil ([&] { return !qm::test::isLive (slot (1), juce::Time::getMillisecondCounter()); }, 15000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - killedAt, 4500u);
    EXPECT_TRUE (qm::test::isLive (slot (0), juce::Time::getMillisecondCounter()));

    auto successor = makeShare();
    EXPECT_EQ (successor->getSlot(), 1);
    EXPECT_EQ (name (1), "Amber Bow 2");
}

TEST_F (SpectrumShareTest, SpectrumOnlyWhileTheViewerStampIsFresh)
{
    auto share = makeShare();
    for (int tick = 0; tick < 3; ++tick)
        share->timerCallback();
    EXPECT_EQ (u32 (0, L::spectrumStamp), 0u);
    for (int p = 0; p < L::spectrumPoints; ++p)
        EXPECT_EQ (published (slot (0), 0, p, L::spectrum), 0.0f);

    qm::test::viewerStamp (*table).store (juce::Time::getMillisecondCounter() - 1900);
    share->timerCallback();
    const auto stamped = u32 (0, L::spectrumStamp);
    EXPECT_NE (stamped, 0u);

    qm::test::viewerStamp (*table).store (juce::Time::getMillisecondCounter() - 2100);
    qm::test::u32 (slot (0), L::spectrumStamp).store (1);
    share->timerCallback();
    EXPECT_EQ (u32 (0, L::spectrumStamp), 1u) << "a stale stamp means nobody looks";
}

namespace
{
double pointHz (int b)
{
    return 30.0 * std::pow (666.6666666666666, (double) b / 159.0);
}

// The spectrum point as defined, from a plain DFT of the windowed ring (oldest first).
double referencePoint (const std::vector<double>& windowed, double sampleRate, int b)
{
    const int n = (int) windowed.size();
    auto magnitude = [&] (int j)
    {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
            sum += windowed[(size_t) i] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * j * i / n);
        return std::abs (sum);
    };
    const double fb = pointHz (b), x = fb / (sampleRate / n), lo = x / 1.03, hi = x * 1.03;
    double power = 0.0;
    if (hi - lo < 1.5)
    {
        const int j = std::clamp ((int) std::floor (x), 1, 4094);
        const double t = std::clamp (x - j, 0.0, 1.0);
        const double p0 = std::pow (magnitude (j), 2.0), p1 = std::pow (magnitude (j + 1), 2.0);
        power = p0 + (p1 - p0) * t;
    }
    else
    {
        const int j0 = std::clamp ((int) std::floor (lo), 1, 4095), j1 = std::min (4095, (int) std::ceil (hi));
        for (int j = j0; j <= j1; ++j)
            power += std::pow (magnitude (j), 2.0);
        power /= (j1 - j0 + 1);
    }
    return 20.0 * std::log10 (std::sqrt (power) * 4.0 / n + 1e-9) + 3.0 * std::log2 (fb / 1000.0);
}
} // namespace

TEST_F (SpectrumShareTest, SpectrumPointsMatchTheirDefinition)
{
    AmberBowProcessor processor;
    auto share = makeShare();

    struct Case
    {
        double sampleRate;
        std::vector<double> toneHz;
        std::vector<int> points;
    };
    // a full-scale sine exactly on bin 8 at point 10 reads 0 dB plus the tilt
    const double onBinRate = pointHz (10) * 8192.0 / 8.0;
    const Case cases[] = {
        { 48000.0, { 45.0, 1000.0, 13000.0 }, { 10, 60, 86, 150 } },
        { 96000.0, { 300.0, 7000.0 }, { 30, 100, 159 } },
        { onBinRate, { pointHz (10) }, { 10 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        share->prepare (8, processor.getParameterStore(), c.sampleRate);

        const int start = 1234;
        scope.writeIndex.store (start);
        std::vector<double> windowed (8192);
        juce::Random random (3);
        for (int i = 0; i < 8192; ++i)
        {
            double x = 1.0e-4 * (random.nextDouble() - 0.5);
            for (double f : c.toneHz)
                x += std::sin (2.0 * juce::MathConstants<double>::pi * f * i / c.sampleRate) / (double) c.toneHz.size();
            scope.output[(size_t) ((start + i) % 8192)] = (float) x;
            const float w = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / 8192.0f);
            windowed[(size_t) i] = (double) w * (double) (float) x;
        }

        qm::test::viewerStamp (*table).store (juce::Time::getMillisecondCounter());
        share->timerCallback();

        for (int p : c.points)
        {
            SCOPED_TRACE (p);
            EXPECT_NEAR (published (slot (0), 0, p, L::spectrum), referencePoint (windowed, c.sampleRate, p), 0.05);
        }
        if (c.toneHz.size() == 1)
            EXPECT_NEAR (published (slot (0), 0, 10, L::spectrum), 3.0 * std::log2 (pointHz (10) / 1000.0), 0.05);
    }
}

TEST (SpectrumShareInProcessor, SharesNameSettingsAndAdoptsAViewersChange)
{
    // the processor uses the process-wide file under this test binary's TMPDIR, as the viewer does
    auto processor = std::make_unique<AmberBowProcessor>();
    auto& table = qm::spectraTable();
    ASSERT_TRUE (table.isUsable());
    const int index = processor->getSpectrumShare().getSlot();
    ASSERT_GE (index, 0);
    auto slot = qm::test::slotOf (table, index);
    EXPECT_EQ (qm::test::nameOf (slot), "Amber Bow 1");
    EXPECT_EQ (qm::test::i32 (slot, L::ownerId).load(), processor->getSpectrumShare().getId());

    juce::AudioProcessor::TrackProperties track;
    track.name = "Violin";
    processor->updateTrackProperties (track);
    EXPECT_EQ (qm::test::nameOf (slot), "Violin  (Amber Bow)");
    processor->updateTrackProperties ({});
    EXPECT_EQ (qm::test::nameOf (slot), "Violin  (Amber Bow)") << "no name keeps the last one";

    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    setParam (*processor, eq (1, "f"), 3500.0f);
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return qm::test::i32 (slot, L::numBands).load() == 8; }));
    const int counterBefore = qm::test::i32 (slot, L::publishedCounter).load();

    HostListener host;
    processor->addListener (&host);
    const auto run = qm::test::runViewerPumping ({ "--slot", juce::String (index), "--set", "1.f=2000" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    ASSERT_TRUE (qm::test::pumpUntil ([&] { return paramValue (*processor, eq (0, "f")) == 2000.0f; }));
    EXPECT_TRUE (host.changed.contains (parameterIndex (*processor, eq (0, "f")))) << "the host is told";
    EXPECT_EQ (host.changed.size(), 1) << "only the changed value is set";
    EXPECT_EQ (paramValue (*processor, eq (1, "f")), 3500.0f) << "the viewer carried the other values over";

    ASSERT_TRUE (qm::test::pumpUntil ([&] { return published (slot, 0, 1) == 2000.0f; }));
    EXPECT_EQ (qm::test::i32 (slot, L::publishedCounter).load(), counterBefore + 1);
    // a few more ticks with nothing changed keep the counter
    const auto beat = qm::test::u32 (slot, L::heartbeat).load();
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return qm::test::u32 (slot, L::heartbeat).load() - beat >= 150; }));
    EXPECT_EQ (qm::test::i32 (slot, L::publishedCounter).load(), counterBefore + 1);
    processor->removeListener (&host);

    const auto id = processor->getSpectrumShare().getId();
    processor.reset();
    EXPECT_EQ (qm::test::i32 (slot, L::ownerId).load(), 0) << "freed with the processor (was " << id << ")";
}

TEST_F (SpectrumShareTest, TicksSlowlyWhileNobodyLooksAndNothingChanges)
{
    AmberBowProcessor processor;
    auto share = makeShare();
    share->prepare (8, processor.getParameterStore(), 48000.0);
    const auto quietForAWhile = [&]
    {
        juce::Thread::sleep ((int) SpectrumShare::viewerFreshMs + 150);
        share->timerCallback();
    };

    share->timerCallback();
    EXPECT_EQ (share->getTimerInterval(), SpectrumShare::timerPeriodMs) << "the first settings were published";
    quietForAWhile();
    EXPECT_EQ (share->currentPeriodMs(), SpectrumShare::idlePeriodMs);
    EXPECT_FALSE (share->isTimerRunning()) << "idle: the process's heartbeat ticks it, not a timer of its own";
    EXPECT_TRUE (share->onIdleHeartbeat());
    EXPECT_LT (SpectrumShare::idlePeriodMs, 5000) << "the heartbeat keeps the slot";
    EXPECT_LE (juce::Time::getMillisecondCounter() - u32 (0, L::heartbeat), 1000u) << "an idle tick still beats";
    {
        // a second idle instance shares the heartbeat, and the heartbeat's own ticks keep both slots fresh
        auto second = makeShare();
        second->prepare (8, processor.getParameterStore(), 48000.0);
        second->timerCallback();
        juce::Thread::sleep ((int) SpectrumShare::viewerFreshMs + 150);
        second->timerCallback();
        ASSERT_TRUE (second->onIdleHeartbeat());
        const auto beats = [&] { return std::pair (u32 (0, L::heartbeat), u32 (second->getSlot(), L::heartbeat)); };
        const auto before = beats();
        EXPECT_TRUE (qm::test::pumpUntil (
            [&]
            {
                const auto now = beats();
                return now.first != before.first && now.second != before.second;
            },
            3 * SpectrumShare::idlePeriodMs));
    }
    EXPECT_TRUE (share->onIdleHeartbeat()) << "the other instance going leaves this one on the heartbeat";

    struct Wake
    {
        const char* what;
        std::function<void()> cause;
    };
    const Wake wakes[] = {
        { "a band setting changes", [&] { setParam (processor, eq (3, "g"), -5.0f); } },
        { "a viewer stamps the header",
          [&] { qm::test::viewerStamp (*table).store (juce::Time::getMillisecondCounter()); } },
        { "a viewer writes settings",
          [&]
          {
              std::array<std::uint8_t, L::settingsBytes> settings {};
              slot (0).get (L::published, settings.data(), L::settingsBytes);
              slot (0).put (L::incoming, settings.data(), L::settingsBytes);
              qm::test::i32 (slot (0), L::incomingCounter).fetch_add (1);
          } },
    };
    for (const auto& wake : wakes)
    {
        SCOPED_TRACE (wake.what);
        // stale again (a stamp 10 s old), and a quiet stretch
        qm::test::viewerStamp (*table).store (juce::Time::getMillisecondCounter() - 10000);
        quietForAWhile();
        ASSERT_EQ (share->currentPeriodMs(), SpectrumShare::idlePeriodMs);
        ASSERT_TRUE (share->onIdleHeartbeat());
        wake.cause();
        share->timerCallback();
        EXPECT_TRUE (share->isTimerRunning());
        EXPECT_EQ (share->getTimerInterval(), SpectrumShare::timerPeriodMs);
        EXPECT_EQ (share->currentPeriodMs(), SpectrumShare::timerPeriodMs);
        EXPECT_FALSE (share->onIdleHeartbeat());
    }
}

TEST_F (SpectrumShareTest, IncomingValuesThatAreNotNumbersNeverReachAParameter)
{
    AmberBowProcessor processor;
    auto share = makeShare();
    setParam (processor, eq (2, "on"), 1.0f);
    setParam (processor, eq (2, "f"), 640.0f);
    setParam (processor, eq (2, "g"), -4.0f);
    setParam (processor, eq (2, "q"), 2.5f);
    setParam (processor, eq (2, "t"), 2.0f);
    share->prepare (8, processor.getParameterStore(), 48000.0);
    share->timerCallback();
    share->timerCallback();

    const float notNumbers[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity() };
    float marker = -17.0f;
    for (int k = 0; k < L::valuesPerBand; ++k)
        for (float bad : notNumbers)
        {
            const auto id = eq (2, L::bandSuffixes[k]);
            SCOPED_TRACE (id + " = " + juce::String (bad));
            const float before = paramValue (processor, id);

            // the published block with one value broken, and band 1's gain moved so adoption shows
            std::array<float, L::settingsFloats> block {};
            slot (0).get (L::published, block.data(), sizeof (block));
            block[(size_t) (2 * L::valuesPerBand + k)] = bad;
            marker += 1.0f;
            block[2] = marker;
            slot (0).put (L::incoming, block.data(), sizeof (block));
            qm::test::i32 (slot (0), L::incomingCounter).fetch_add (1);
            share->timerCallback();

            EXPECT_EQ (paramValue (processor, eq (0, "g")), marker) << "the rest of the block is adopted";
            EXPECT_EQ (paramValue (processor, id), before) << "the broken value is skipped";
            EXPECT_TRUE (std::isfinite (published (slot (0), 2, k)));
        }
}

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
