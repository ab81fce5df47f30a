// The equaliser's dynamic bands: how far and how fast a band moves with its detector, its automatic threshold and
// release, and switching dynamics without a step.
#include "DynEqRig.h"

#include <params/StoreOnlyProcessor.h>

#include <DefaultPhrase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using qm::test::makeNoise;
using qm::test::ProcessorHarness;
using namespace qm::test::dyneq;

// Going by these checks, the dynamicBell arguments act as frequency, static gain, range and
// threshold. The amount is the overshoot divided by 10 dB: 5 dB over gives 0.5 of the -6 dB range.
TEST (DynEq, DynamicBellSettlesAtHalfItsRangeFiveDbOverTheThreshold)
{
    // detector level -25 dB, threshold -30 dB: half of the range, so g - 3 dB
    for (float gainDb : { 0.0f, 4.0f })
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE ("g " + juce::String (gainDb) + ", channels " + juce::String (channels));
            EqRig rig;
            rig.dynamicBell (3000.0f, gainDb, -6.0f, -30.0f);
            const auto input = tone (channels, 48000, 3000.0, -25.0);
            auto output = input;
            rig.run (output, 512);

            EXPECT_NEAR (rig.eq.levelDb (0), -25.0f, 0.02f);
            EXPECT_EQ (rig.eq.thresholdDb (0), -30.0f);
            EXPECT_NEAR (rig.eq.gainOffsetDb (0), -3.0f, 0.02f);
            for (int ch = 0; ch < channels; ++ch)
            {
                // Tone levels are read over 4800 samples starting at sample 40000, after the
                // detector has settled.
                const double in = qm::test::toneLevelDb (input, ch, 40000, 4800, 3000.0, rate);
                const double out = qm::test::toneLevelDb (output, ch, 40000, 4800, 3000.0, rate);
                EXPECT_NEAR (out - in, gainDb - 3.0, 0.05) << "channel " << ch;
            }
        }

    {
        SCOPED_TRACE ("the detector hears the louder channel");
        EqRig rig;
        rig.dynamicBell (3000.0f, 0.0f, -6.0f, -30.0f);
        auto input = tone (2, 24000, 3000.0, -25.0);
        // With the left channel silent, the detector still reads the right channel's -25 dB;
        // averaging the two channels' power would read about -28 dB.
        input.clear (0, 0, input.getNumSamples());
        rig.run (input, 512);
        EXPECT_NEAR (rig.eq.levelDb (0), -25.0f, 0.02f);
    }
}

TEST (DynEq, AttackAndReleaseTimes)
{
    struct Case
    {
        float freqHz;
        bool autoAttack;
        float attackParamMs;
        bool autoRelease;
        float releaseParamMs;
        double attackMs, releaseMs;
    };
    // Automatic attack follows 2000/f ms held between 1 and 20 ms, and automatic release follows
    // 8000/f ms held at 40 ms or more. So 100 Hz gives 20 and 80 ms, and 20 Hz gives 20 and 400
    // ms. Manual times pass through unchanged.
    const Case cases[] = {
        { 3000.0f, true, 10.0f, true, 150.0f, 1.0, 40.0 }, // 2000/3000 and 8000/3000, clamped
        { 1000.0f, true, 10.0f, true, 150.0f, 2.0, 40.0 }, { 100.0f, true, 10.0f, true, 150.0f, 20.0, 80.0 },
        { 20.0f, true, 10.0f, true, 150.0f, 20.0, 400.0 }, { 3000.0f, false, 5.0f, false, 100.0f, 5.0, 100.0 },
    };

    // One update per 16-sample block, so every published value shows one step of the amount.
    auto amountAfter = [] (EqRig& rig, juce::AudioBuffer<float>& signal, int& pos)
    {
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 1, pos, 16);
        pos += 16;
        rig.eq.process (view);
        // Dividing the published offset by the -6 dB range gives the amount as a fraction from 0
        // to 1.
        return rig.eq.gainOffsetDb (0) / -6.0f;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("f " + juce::String (c.freqHz) + (c.autoAttack ? " auto" : " manual"));
        auto signal = tone (1, 96000, c.freqHz, -25.0);

        // attack: from rest, the target jumps to 1 when the threshold drops far below the level
        {
            EqRig rig;
            rig.dynamicBell (c.freqHz, 0.0f, -6.0f, 0.0f);
            rig.set (0, "aatt", c.autoAttack ? 1.0f : 0.0f);
            rig.set (0, "att", c.attackParamMs);
            int pos = 0;
            for (int k = 0; k < 1500; ++k) // the detector settles; the level stays under the threshold
                ASSERT_EQ (amountAfter (rig, signal, pos), 0.0f);
            // -70 dB puts the level 45 dB over, past the 10 dB that gives a target of 1.
            rig.set (0, "thr", -70.0f);
            // After this many updates, at least one, the amount is 1 - e^(-steps·updateMs/τ).
            // Solving that for τ gives the measured time. After exactly τ the amount is 1 - e^-1 ≈
            // 0.632.
            const int steps = std::max (1, (int) std::lround (c.attackMs / updateMs));
            float amount = 0.0f;
            for (int k = 0; k < steps; ++k)
                amount = amountAfter (rig, signal, pos);
            const double measuredMs = steps * updateMs / -std::log (1.0 - amount);
            EXPECT_NEAR (measuredMs, c.attackMs, c.attackMs * 0.01);
        }

        // release: a fast rise to nearly 1, then the target falls to 0; the first steps show the time
        // constant before the automatic release memory has built up
        {
            EqRig rig;
            rig.dynamicBell (c.freqHz, 0.0f, -6.0f, 0.0f);
            rig.set (0, "aatt", 0);
            // A 0.1 ms manual attack lifts the amount past 0.9 in a single update, so the release
            // starts from nearly full.
            rig.set (0, "att", 0.1f);
            rig.set (0, "arel", c.autoRelease ? 1.0f : 0.0f);
            rig.set (0, "rel", c.releaseParamMs);
            int pos = 0;
            for (int k = 0; k < 1500; ++k)
                amountAfter (rig, signal, pos);
            rig.set (0, "thr", -70.0f);
            const float peak = amountAfter (rig, signal, pos);
            ASSERT_GT (peak, 0.9f);
            rig.set (0, "thr", 0.0f);
            float amount = peak;
            for (int k = 0; k < 3; ++k)
                amount = amountAfter (rig, signal, pos);
            // Three updates of exponential fall leave peak·e^(-3·updateMs/τ), so τ = 3·updateMs /
            // ln(peak/amount).
            const double measuredMs = 3 * updateMs / std::log ((double) peak / amount);
            EXPECT_NEAR (measuredMs, c.releaseMs, c.releaseMs * 0.02);
        }
    }
}

TEST (DynEq, AutomaticThresholdIsTheMeanLevelPlus3Db)
{
    EqRig rig;
    rig.dynamicBell (3000.0f, 0.0f, -6.0f, -30.0f);
    rig.set (0, "athr", 1);

    // silence, a level under -70 dB, then steps up and down and back to silence
    const std::pair<double, int> segments[] = { { -200.0, 4800 }, { -80.0, 4800 }, { -40.0, 9600 },
                                                { -20.0, 4800 },  { -55.0, 9600 }, { -200.0, 9600 } };
    // sum and count track the mean of published levels above -70 dB; the threshold is that mean
    // plus 3 dB, and 0 before any such level.
    double sum = 0.0;
    int count = 0;
    int blocks = 0;
    for (const auto& [levelDb, samples] : segments)
    {
        // Silent segments are a plain buffer cleared by hand, since a newly sized JUCE buffer's
        // contents are undefined.
        auto signal = levelDb < -150.0 ? juce::AudioBuffer<float> (1, samples) : tone (1, samples, 3000.0, levelDb);
        if (levelDb < -150.0)
            signal.clear();
        for (int pos = 0; pos < samples; pos += 16, ++blocks)
        {
            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 1, pos, 16);
            rig.eq.process (view);
            const float level = rig.eq.levelDb (0);
            if (level > -70.0f)
            {
                sum += level;
                ++count;
            }
            // For example, once only -40 dB levels have counted, the threshold is -37 dB.
            const double expected = count == 0 ? 0.0 : sum / count + 3.0;
            ASSERT_NEAR (rig.eq.thresholdDb (0), expected, 0.01) << "block " << blocks << " at " << levelDb << " dB";
        }
        if (levelDb == -80.0)
            EXPECT_EQ (count, 0) << "no level above -70 dB yet";
    }
    EXPECT_GT (count, 1000);

    // after enough values the mean turns into a 3-second exponential average
    EqRig slow;
    slow.dynamicBell (3000.0f, 0.0f, -6.0f, -30.0f);
    slow.set (0, "athr", 1);
    // 12000 updates at -40 dB settle the threshold at -37 dB, enough values for the mean to become
    // the exponential average.
    auto quiet = tone (1, 16 * 12000, 3000.0, -40.0);
    slow.run (quiet, 512);
    EXPECT_NEAR (slow.eq.thresholdDb (0), -37.0f, 0.01f);
    auto loud = tone (1, (int) (3.0 * rate), 3000.0, -20.0);
    slow.run (loud, 16);
    const double alpha = 1.0 - std::exp (-updateMs / 3000.0);
    // The loud stretch is 3·rate/16 updates of updateMs each, 3000 ms in all, so the power is e^-1
    // ≈ 0.368. The average moves from -40 toward -20 dB, landing near -27.36 dB, which gives a
    // threshold near -24.36 dB.
    const double expected = -20.0 - 20.0 * std::pow (1.0 - alpha, 3.0 * rate / 16.0) + 3.0;
    EXPECT_NEAR (slow.eq.thresholdDb (0), expected, 0.05);
}

TEST (DynEq, SwitchingDynamicsOffReturnsToThePlainGainNextBlock)
{
    EqRig rig;
    // level -25 dB, threshold -32 dB: an amount of 0.7
    rig.dynamicBell (3000.0f, 2.0f, -6.0f, -32.0f);
    auto signal = tone (2, 48000, 3000.0, -25.0);
    juce::AudioBuffer<float> head (signal.getArrayOfWritePointers(), 2, 0, 24000);
    rig.run (head, 512);
    ASSERT_NEAR (rig.eq.gainOffsetDb (0), -4.2f, 0.05f);
    // The band's first section on channel 0, as the dynamics left it.
    const auto dynamicSection = rig.eq.section (0, 0, 0);

    rig.set (0, "dyn", 0);
    juce::AudioBuffer<float> first (signal.getArrayOfWritePointers(), 2, 24000, 512);
    // In the block where the switch is heard, the published offset is already 0 but the section
    // still holds the dynamic coefficients.
    rig.eq.process (first);
    EXPECT_EQ (rig.eq.gainOffsetDb (0), 0.0f);
    EXPECT_TRUE (sameCoefficients (rig.eq.section (0, 0, 0), dynamicSection));

    juce::AudioBuffer<float> next (signal.getArrayOfWritePointers(), 2, 24512, 512);
    rig.eq.process (next);
    qm::Biquad plain;
    // From the next block both channels carry the plain 3 kHz Bell at Q 1 and +2 dB.
    qm::FreeEq::design (&plain, qm::FreeEq::bell, rate, 3000.0, 1.0, 2.0);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE (sameCoefficients (rig.eq.section (0, ch, 0), plain)) << ch;
    EXPECT_EQ (rig.eq.gainOffsetDb (0), 0.0f);

    // signal was processed in place, so a fresh copy of the same tone stands as the input.
    const auto input = tone (2, 48000, 3000.0, -25.0);
    juce::AudioBuffer<float> tail (signal.getArrayOfWritePointers(), 2, 25024, 48000 - 25024);
    rig.run (tail, 512);
    EXPECT_NEAR (qm::test::toneLevelDb (signal, 0, 40000, 4800, 3000.0, rate)
                     - qm::test::toneLevelDb (input, 0, 40000, 4800, 3000.0, rate),
                 2.0, 0.02);
}

TEST (DynEq, PreparationResetsThePublishedValuesAndPlacementStaysStereo)
{
    EqRig rig;
    rig.dynamicBell (3000.0f, 0.0f, -6.0f, -40.0f);
    // Before any block, every band publishes offset 0, level -100 dB and threshold -30 dB,
    // whatever threshold is set.
    for (int b = 0; b < 8; ++b)
    {
        EXPECT_EQ (rig.eq.gainOffsetDb (b), 0.0f);
        EXPECT_EQ (rig.eq.levelDb (b), -100.0f);
        EXPECT_EQ (rig.eq.thresholdDb (b), -30.0f);
        EXPECT_EQ (rig.eq.binding (b, qm::DynEq::st), nullptr) << "no parameter selects a placement";
    }
    auto signal = tone (2, 4800, 3000.0, -20.0);
    rig.run (signal, 512);
    ASSERT_LT (rig.eq.gainOffsetDb (0), -1.0f);
    ASSERT_EQ (rig.eq.thresholdDb (0), -40.0f);

    // prepare() restores those starting values and empties the detector and section state, here at
    // a new rate.
    rig.eq.prepare (44100.0);
    EXPECT_EQ (rig.eq.gainOffsetDb (0), 0.0f);
    EXPECT_EQ (rig.eq.levelDb (0), -100.0f);
    EXPECT_EQ (rig.eq.thresholdDb (0), -30.0f);
    EXPECT_EQ (rig.eq.detector (0, 0).s1, 0.0f);
    EXPECT_EQ (rig.eq.section (0, 1, 0).s2, 0.0f);
}

TEST (DynEq, AutomaticReleaseRemembersSustainedMovement)
{
    // Target 1 for two seconds, then 0: the published amount follows the attack, release and memory laws
    // (memory rises over 200 ms and falls over four release times; the automatic release holds at
    // 0.6 x memory), checked against a plain double-precision model of the same laws.
    for (bool autoRelease : { true, false })
    {
        SCOPED_TRACE (autoRelease ? "auto release" : "manual release");
        EqRig rig;
        rig.dynamicBell (3000.0f, 0.0f, -6.0f, 0.0f);
        rig.set (0, "arel", autoRelease ? 1.0f : 0.0f);
        rig.set (0, "rel", 40.0f);
        auto signal = tone (1, 16 * 12000, 3000.0, -25.0);
        juce::AudioBuffer<float> warm (signal.getArrayOfWritePointers(), 1, 0, 16 * 1000);
        // 1000 warm-up updates with the threshold at 0 dB, above the -25 dB level, leave the
        // amount at rest.
        rig.run (warm, 16);

        // The model uses a 1 ms attack, the automatic value at 3 kHz, and the 40 ms release.
        // Memory rises with a 200 ms time constant and falls by pow(release, 0.25), a time
        // constant four times the release.
        const double attack = std::exp (-updateMs / 1.0), release = std::exp (-updateMs / 40.0);
        const double rise = std::exp (-updateMs / 200.0);
        double amount = 0.0, memory = 0.0, after100ms = 0.0;
        for (int k = 1000; k < 12000; ++k)
        {
            const double target = k < 7000 ? 1.0 : 0.0;
            rig.set (0, "thr", target > 0.0 ? -70.0f : 0.0f);
            if (target > amount)
                amount = target + (amount - target) * attack;
            else
            {
                // The automatic release aims at 0.6 × memory, held no higher than the current
                // amount and no lower than the target.
                const double goal = autoRelease ? std::max (target, std::min (amount, 0.6 * memory)) : target;
                amount = goal + (amount - goal) * release;
            }
            memory = amount > memory ? rise * memory + (1.0 - rise) * amount
                                     : memory + (amount - memory) * (1.0 - std::pow (release, 0.25));

            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 1, k * 16, 16);
            rig.eq.process (view);
            // A tolerance of 2e-4 covers the engine's single precision against the
            // double-precision model.
            ASSERT_NEAR (rig.eq.gainOffsetDb (0) / -6.0, amount, 2.0e-4) << "update " << k;
            // Update 7300 is 300 updates after the drop; by then a 40 ms release has fallen to
            // e^-2.5 ≈ 0.082.
            if (k == 7000 + 300)
                after100ms = rig.eq.gainOffsetDb (0) / -6.0;
        }
        // 100 ms after the drop the remembered movement still holds a good part of the gain; a plain
        // 40 ms release has let go of all but e^-2.5
        if (autoRelease)
            EXPECT_GT (after100ms, 0.4);
        else
            EXPECT_NEAR (after100ms, std::exp (-2.5), 0.01);
    }
}

TEST (DynEq, DetectionFiltersListenToTheBandsRegion)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int type;
        float freqHz, q;
        std::function<void (qm::Biquad&)> expected;
    };
    // A Bell's detection band pass takes twice its Q, so Q 4 gives 8, and a Bell at Q 0.3 is heard
    // at 0.7, giving 1.4. At 32 kHz a 20 kHz Bell is centred at 0.45 × 32000 = 14400 Hz.
    const Case cases[] = {
        { "Bell", rate, qm::FreeEq::bell, 2000.0f, 4.0f, [] (qm::Biquad& b) { b.designBandPass (rate, 2000.0, 8.0); } },
        { "wide Bell hears Q 0.7", rate, qm::FreeEq::bell, 2000.0f, 0.3f,
          [] (qm::Biquad& b) { b.designBandPass (rate, 2000.0, 1.4); } },
        { "Low Shelf", rate, qm::FreeEq::lowShelf, 150.0f, 5.0f,
          [] (qm::Biquad& b) { b.designLowPass (rate, 150.0, 1.4142); } },
        { "High Shelf", rate, qm::FreeEq::highShelf, 7000.0f, 5.0f,
          [] (qm::Biquad& b) { b.designHighPass (rate, 7000.0, 1.4142); } },
        { "Air", rate, qm::FreeEq::air, 12000.0f, 1.0f,
          [] (qm::Biquad& b) { b.designHighPass (rate, 12000.0, 1.4142); } },
        { "Bell above 0.45 of the rate", 32000.0, qm::FreeEq::bell, 20000.0f, 1.0f,
          [] (qm::Biquad& b) { b.designBandPass (32000.0, 14400.0, 2.0); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EqRig rig;
        // prepare runs at the case's rate before the bands are set, so the coefficients are
        // designed for that rate.
        rig.eq.prepare (c.sampleRate);
        rig.dynamicBell (c.freqHz, 0.0f, -6.0f, -30.0f);
        rig.set (0, "t", (float) c.type);
        rig.set (0, "q", c.q);
        auto signal = makeNoise (2, 64, 2);
        rig.run (signal, 64);
        qm::Biquad expected;
        c.expected (expected);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (sameCoefficients (rig.eq.detector (0, ch), expected)) << ch;
    }
}

TEST (DynEq, PublishesTheFirstUpdateOfEachBlock)
{
    EqRig rig;
    rig.dynamicBell (3000.0f, 0.0f, -6.0f, -30.0f);
    auto signal = tone (2, 512, 3000.0, -10.0);
    signal.clear (0, 0, 16);
    signal.clear (1, 0, 16);
    rig.eq.process (signal);
    // The published level comes from the block's first update, so the silent 16 samples show as
    // -120 dB though the rest of the block is at -10 dB.
    EXPECT_EQ (rig.eq.levelDb (0), -120.0f) << "the first 16 samples were silent";
    EXPECT_EQ (rig.eq.gainOffsetDb (0), 0.0f);
    auto more = tone (2, 512, 3000.0, -10.0);
    rig.eq.process (more);
    EXPECT_NEAR (rig.eq.levelDb (0), -10.0f, 0.05f);
}

TEST (DynEq, TimeConstantsDoNotDependOnTheBlockSize)
{
    // Loud and quiet stretches of a bowed-like tone through two dynamic bands (one with a 150 ms manual
    // release, one fully automatic) and a static one: every block size hears the same dynamics.
    const int samples = (int) (1.5 * rate);
    // The left channel is a 3 kHz plus a 220 Hz sine, and the right is the 3 kHz sine plus low
    // noise.
    auto input = qm::test::makeSine (rate, 2, samples, 3000.0, 0.3f);
    input.addFrom (0, 0, qm::test::makeSine (rate, 1, samples, 220.0, 0.3f), 0, 0, samples);
    input.addFrom (1, 0, makeNoise (1, samples, 5, 0.05f), 0, 0, samples);
    // Every second 12000-sample stretch, such as 12000–23999 or 36000–47999, is scaled by 0.01, 40
    // dB down.
    for (int i = 0; i < samples; ++i)
        if ((i / 12000) % 2 == 1)
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, i, input.getSample (ch, i) * 0.01f);

    auto render = [&] (int blockSize)
    {
        EqRig rig;
        // Band 0 is a dynamic Bell with a -12 dB range and manual times. Band 1 is a dynamic low
        // shelf with +6 dB range and automatic threshold. Band 2 is a static +3 dB high shelf.
        rig.dynamicBell (3000.0f, 0.0f, -12.0f, -30.0f);
        rig.set (0, "aatt", 0);
        rig.set (0, "att", 10.0f);
        rig.set (0, "arel", 0);
        rig.set (0, "rel", 150.0f);
        rig.set (1, "on", 1);
        rig.set (1, "t", (float) qm::FreeEq::lowShelf);
        rig.set (1, "f", 300.0f);
        rig.set (1, "dyn", 1);
        rig.set (1, "rng", 6.0f);
        rig.set (1, "athr", 1);
        rig.set (2, "on", 1);
        rig.set (2, "t", (float) qm::FreeEq::highShelf);
        rig.set (2, "f", 8000.0f);
        rig.set (2, "g", 3.0f);
        auto output = input;
        rig.run (output, blockSize);
        return output;
    };

    // the dynamics must actually move: the Bell cuts the resonance of the loud stretches, and lets go in
    // the quiet ones
    const auto reference = render (16);
    auto cutDb = [&] (int start)
    {
        return qm::test::toneLevelDb (reference, 0, start, 4800, 3000.0, rate)
               - qm::test::toneLevelDb (input, 0, start, 4800, 3000.0, rate);
    };
    // Sample 26000 lies in the loud stretch 24000–35999; 43200 lies in the quiet stretch
    // 36000–47999 and must be cut at least 3 dB less.
    EXPECT_LT (cutDb (26000), -6.0);
    EXPECT_GT (cutDb (48000 - 4800), cutDb (26000) + 3.0);
    // The reference uses blocks of 16, one update each. Size 1 is smaller than an update, 17
    // leaves a remainder and 4096 spans many updates; all must match to the bit.
    for (int blockSize : { 1, 17, 64, 512, 4096 })
    {
        SCOPED_TRACE (blockSize);
        const auto output = render (blockSize);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples; ++i)
                worst = std::max (worst, std::abs (output.getSample (ch, i) - reference.getSample (ch, i)));
        EXPECT_EQ (worst, 0.0f);
    }
}

namespace
{
/** The largest sample-to-sample change of a channel over [from, to). */
float largestStep (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    float worst = 0.0f;
    // Starting at 1 or later keeps i - 1 inside the buffer.
    for (int i = std::max (1, from); i < to; ++i)
        worst = std::max (worst, std::abs (b.getSample (channel, i) - b.getSample (channel, i - 1)));
    return worst;
}
} // namespace

TEST (DynEq, SwitchesFadeWithoutAStep)
{
    // A full-scale 1 kHz sine through a +6 dB Bell at 1 kHz; at the switch no step may exceed the signal's
    // own sample-to-sample change before or after it. The fade itself adds at most the difference between
    // the two settings over its length, about 2 % here.
    struct Case
    {
        const char* name;
        std::function<void (EqRig&)> before, after;
    };
    auto bell = [] (EqRig& rig)
    {
        rig.set (0, "on", 1);
        rig.set (0, "f", 1000.0f);
        rig.set (0, "g", 6.0f);
    };
    // Each case renders with before applied, switches with after at switchAt and runs on.
    // "equaliser back" starts with the Bell behind a bypassed equaliser.
    const Case cases[] = {
        { "band on", [] (EqRig&) {}, bell },
        { "band off", bell, [] (EqRig& rig) { rig.set (0, "on", 0); } },
        { "band bypassed", bell, [] (EqRig& rig) { rig.set (0, "byp", 1); } },
        { "equaliser bypassed", bell, [] (EqRig& rig) { rig.harness.set ("fqbyp", 1); } },
        { "equaliser back",
          [&] (EqRig& rig)
          {
              bell (rig);
              rig.harness.set ("fqbyp", 1);
          },
          [] (EqRig& rig) { rig.harness.set ("fqbyp", 0); } },
        { "type changed", bell, [] (EqRig& rig) { rig.set (0, "t", (float) qm::FreeEq::highShelf); } },
        { "pass type", bell, [] (EqRig& rig) { rig.set (0, "t", (float) qm::FreeEq::lowPass); } },
    };
    const int switchAt = 4812, samples = 9600; // the switch lands on a crest of the sine
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EqRig rig;
        c.before (rig);
        auto signal = tone (2, samples, 1000.0, 0.0);
        juce::AudioBuffer<float> head (signal.getArrayOfWritePointers(), 2, 0, switchAt);
        juce::AudioBuffer<float> tail (signal.getArrayOfWritePointers(), 2, switchAt, samples - switchAt);
        rig.run (head, 64);
        c.after (rig);
        rig.run (tail, 64);
        for (int ch = 0; ch < 2; ++ch)
        {
            // The signal's own largest step is taken before the switch and over the last 2400
            // samples, after any fade.
            const float own =
                std::max (largestStep (signal, ch, 0, switchAt), largestStep (signal, ch, samples - 2400, samples));
            // The window opens 16 samples before the switch and ends where those last 2400 samples
            // begin, so the whole fade falls inside it.
            const float atSwitch = largestStep (signal, ch, switchAt - 16, samples - 2400);
            // A 3 % margin leaves room for the roughly 2 % the fade adds.
            EXPECT_LE (atSwitch, own * 1.03f) << "channel " << ch << ", own " << own;
        }
    }
}
