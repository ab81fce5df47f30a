// The shared file over time: spectra while a viewer looks, the processor's sharing of its name and settings, the pace
// of the ticks, and incoming values that are not numbers.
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

TEST_F (SpectrumShareTest, SpectrumOnlyWhileTheViewerStampIsFresh)
{
    auto share = makeShare();
    // With no viewer stamp in the header, ticks leave the spectrum stamp at zero and every
    // spectrum point at 0.
    for (int tick = 0; tick < 3; ++tick)
        share->timerCallback();
    EXPECT_EQ (u32 (0, L::spectrumStamp), 0u);
    for (int p = 0; p < L::spectrumPoints; ++p)
        EXPECT_EQ (published (slot (0), 0, p, L::spectrum), 0.0f);

    // A stamp 1900 ms old still counts as fresh, so this tick computes and stamps a spectrum.
    qm::test::viewerStamp (*table).store (juce::Time::getMillisecondCounter() - 1900);
    share->timerCallback();
    const auto stamped = u32 (0, L::spectrumStamp);
    EXPECT_NE (stamped, 0u);

    qm::test::viewerStamp (*table).store (juce::Time::getMillisecondCounter() - 2100);
    // Preset to 1 so a tick that writes nothing can be seen. With the 1900 ms check above, this
    // puts the freshness limit between 1900 and 2100 ms.
    qm::test::u32 (slot (0), L::spectrumStamp).store (1);
    share->timerCallback();
    EXPECT_EQ (u32 (0, L::spectrumStamp), 1u) << "a stale stamp means nobody looks";
}

namespace
{
double pointHz (int b)
{
    // Spaces the points logarithmically: point 0 is 30 Hz and point 159 is 30 × 666.67 = 20000 Hz.
    return 30.0 * std::pow (666.6666666666666, (double) b / 159.0);
}

// The spectrum point as defined, from a plain DFT of the windowed ring (oldest first).
double referencePoint (const std::vector<double>& windowed, double sampleRate, int b)
{
    // n is the ring length, 8192 in the test below.
    const int n = (int) windowed.size();
    // Computes one DFT bin directly in O(n). This is slow, but it is independent of any FFT code.
    auto magnitude = [&] (int j)
    {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
            sum += windowed[(size_t) i] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * j * i / n);
        return std::abs (sum);
    };
    // x is the point's frequency measured in bins; lo and hi lie 3 % below and above it.
    const double fb = pointHz (b), x = fb / (sampleRate / n), lo = x / 1.03, hi = x * 1.03;
    double power = 0.0;
    // When that span is under 1.5 bins, power is interpolated between the two bins around x. For
    // point 10 at the on-bin rate, x is exactly 8, the span is about 0.47 bins, and the power is
    // bin 8's alone.
    if (hi - lo < 1.5)
    {
        // Clamping keeps both j and j + 1 within bins 1 to 4095.
        const int j = std::clamp ((int) std::floor (x), 1, 4094);
        const double t = std::clamp (x - j, 0.0, 1.0);
        const double p0 = std::pow (magnitude (j), 2.0), p1 = std::pow (magnitude (j + 1), 2.0);
        power = p0 + (p1 - p0) * t;
    }
    else
    {
        // Wider spans average the power of every bin from floor (lo) to ceil (hi), clamped to
        // 1..4095.
        const int j0 = std::clamp ((int) std::floor (lo), 1, 4095), j1 = std::min (4095, (int) std::ceil (hi));
        for (int j = j0; j <= j1; ++j)
            power += std::pow (magnitude (j), 2.0);
        power /= (j1 - j0 + 1);
    }
    // Under the Hann window a full-scale sine peaks at about n / 4, so the 4 / n scale reads it as
    // 1, which is 0 dB. The 1e-9 keeps log10 finite on silence, and the tilt adds 3 dB per octave
    // relative to 1000 Hz.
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

        // Sample i lands at (1234 + i) mod 8192, so the oldest sample sits where the write index
        // points.
        const int start = 1234;
        scope.writeIndex.store (start);
        std::vector<double> windowed (8192);
        juce::Random random (3);
        for (int i = 0; i < 8192; ++i)
        {
            // Noise of up to ±5e-5 keeps bins away from exact silence.
            double x = 1.0e-4 * (random.nextDouble() - 0.5);
            for (double f : c.toneHz)
                x += std::sin (2.0 * juce::MathConstants<double>::pi * f * i / c.sampleRate) / (double) c.toneHz.size();
            scope.output[(size_t) ((start + i) % 8192)] = (float) x;
            // The windowed copy uses the float-rounded sample, so the reference and the ring start
            // from identical values.
            const float w = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / 8192.0f);
            windowed[(size_t) i] = (double) w * (double) (float) x;
        }

        // A fresh viewer stamp makes the next tick compute the spectrum.
        qm::test::viewerStamp (*table).store (juce::Time::getMillisecondCounter());
        share->timerCallback();

        for (int p : c.points)
        {
            SCOPED_TRACE (p);
            EXPECT_NEAR (published (slot (0), 0, p, L::spectrum), referencePoint (windowed, c.sampleRate, p), 0.05);
        }
        // Checks the single on-bin tone against the closed form as well, not only against
        // referencePoint.
        if (c.toneHz.size() == 1)
            EXPECT_NEAR (published (slot (0), 0, 10, L::spectrum), 3.0 * std::log2 (pointHz (10) / 1000.0), 0.05);
    }
}

TEST (SpectrumShareInProcessor, SharesNameSettingsAndAdoptsAViewersChange)
{
    // the processor uses the process-wide file under this test binary's TMPDIR, as the viewer does
    auto processor = std::make_unique<AmberBowProcessor>();
    // The process-wide table, not the rig's table; the processor built above already holds a slot
    // in it.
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
    // Once prepared, the processor's share publishes 8 bands; pumping lets its timer run.
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return qm::test::i32 (slot, L::numBands).load() == 8; }));
    const int counterBefore = qm::test::i32 (slot, L::publishedCounter).load();

    HostListener host;
    processor->addListener (&host);
    // The viewer changes band 0's frequency and writes the block back to the processor's slot.
    const auto run = qm::test::runViewerPumping ({ "--slot", juce::String (index), "--set", "1.f=2000" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    ASSERT_TRUE (qm::test::pumpUntil ([&] { return paramValue (*processor, eq (0, "f")) == 2000.0f; }));
    EXPECT_TRUE (host.changed.contains (parameterIndex (*processor, eq (0, "f")))) << "the host is told";
    EXPECT_EQ (host.changed.size(), 1) << "only the changed value is set";
    EXPECT_EQ (paramValue (*processor, eq (1, "f")), 3500.0f) << "the viewer carried the other values over";

    ASSERT_TRUE (qm::test::pumpUntil ([&] { return published (slot, 0, 1) == 2000.0f; }));
    // Adopting the viewer's change republishes exactly once.
    EXPECT_EQ (qm::test::i32 (slot, L::publishedCounter).load(), counterBefore + 1);
    // a few more ticks with nothing changed keep the counter
    const auto beat = qm::test::u32 (slot, L::heartbeat).load();
    // At the 50 ms period the first test expects, 150 ms of heartbeat spans about three ticks.
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return qm::test::u32 (slot, L::heartbeat).load() - beat >= 150; }));
    EXPECT_EQ (qm::test::i32 (slot, L::publishedCounter).load(), counterBefore + 1);
    processor->removeListener (&host);

    const auto id = processor->getSpectrumShare().getId();
    // Destroying the processor destroys its share, which clears the owner id.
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
        // Sleeping past viewerFreshMs makes any viewer stamp stale, so the next tick sees neither
        // a viewer nor a change.
        juce::Thread::sleep ((int) SpectrumShare::viewerFreshMs + 150);
        share->timerCallback();
    };

    share->timerCallback();
    EXPECT_EQ (share->getTimerInterval(), SpectrumShare::timerPeriodMs) << "the first settings were published";
    quietForAWhile();
    // One quiet tick is enough to drop the instance to the idle period.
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
        // The second instance goes idle the same way, joining the shared heartbeat.
        second->timerCallback();
        ASSERT_TRUE (second->onIdleHeartbeat());
        const auto beats = [&] { return std::pair (u32 (0, L::heartbeat), u32 (second->getSlot(), L::heartbeat)); };
        const auto before = beats();
        // Waiting up to three idle periods for both heartbeats to move shows that ticks arrive
        // without either instance's own timer.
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
    // Each cause must bring the instance back to its own timer at timerPeriodMs within one tick.
    const Wake wakes[] = {
        { "a band setting changes", [&] { setParam (processor, eq (3, "g"), -5.0f); } },
        { "a viewer stamps the header",
          [&] { qm::test::viewerStamp (*table).store (juce::Time::getMillisecondCounter()); } },
        { "a viewer writes settings",
          [&]
          {
              // Copying the published block into incoming and bumping the counter is a viewer
              // write with no changed value; the counter alone must wake the instance.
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
        // An ASSERT, so a case that fails to settle back to idle stops the loop instead of
        // spoiling the next case.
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
    // These ticks publish the block that each case below copies.
    share->timerCallback();
    share->timerCallback();

    const float notNumbers[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity() };
    // The marker moves by one per case (-16, -15, …), so each adoption of band 0's gain can be
    // told apart from the previous one.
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
            // The flat index is band × valuesPerBand + k, which here is band 2, value k.
            block[(size_t) (2 * L::valuesPerBand + k)] = bad;
            marker += 1.0f;
            // Index 2 is band 0's gain.
            block[2] = marker;
            slot (0).put (L::incoming, block.data(), sizeof (block));
            qm::test::i32 (slot (0), L::incomingCounter).fetch_add (1);
            share->timerCallback();

            EXPECT_EQ (paramValue (processor, eq (0, "g")), marker) << "the rest of the block is adopted";
            EXPECT_EQ (paramValue (processor, id), before) << "the broken value is skipped";
            // A non-number must not be echoed into the published block either.
            EXPECT_TRUE (std::isfinite (published (slot (0), 2, k)));
        }
}
