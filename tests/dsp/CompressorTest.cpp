/*
 * Tests Compressor's static soft-knee curve and its running detector, which is fed one peak level
 * per process call after prepare and update(threshold, enabled). settle holds a constant level and
 * returns the last gain; beginBlock restarts the per-block maximum that blockReductionDb reports.
 */
#include <dsp/Compressor.h>

#include <gtest/gtest.h>

#include <cmath>

using qm::Compressor;

namespace
{
// Runs the compressor for a second on a constant peak level and returns the last gain.
float settle (Compressor& c, float levelDb, int samples = 48000)
{
    const float level = std::pow (10.0f, levelDb / 20.0f);
    float gain = 0.0f;
    for (int i = 0; i < samples; ++i)
        gain = c.process (level);
    return gain;
}
} // namespace

TEST (Compressor, SoftKneeCurve)
{
    const struct
    {
        // The knee spans -4 to +4 dB of excess with slope 2/3: at -2 the reduction is 2/3 x 2
        // squared / 16, at 0 it is 2/3, and from 4 on it is 2/3 of the excess.
        float excessDb, reductionDb;
    } cases[] = {
        { -30.0f, 0.0f },        { -4.0f, 0.0f },       { -2.0f, 2.0f / 3.0f * 4.0f / 16.0f },
        { 0.0f, 2.0f / 3.0f },   { 4.0f, 8.0f / 3.0f }, { 4.001f, 4.001f * 2.0f / 3.0f },
        { 20.0f, 40.0f / 3.0f }, { 60.0f, 40.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (Compressor::reductionDb (c.excessDb), c.reductionDb, 1e-5) << c.excessDb;
}

TEST (Compressor, ThirtyBelowThresholdAtMinusTen)
{
    Compressor c;
    c.prepare (48000.0);
    c.update (-30.0f, true);
    c.beginBlock();
    const float gain = settle (c, -10.0f);
    EXPECT_NEAR (c.levelDb(), -10.0f, 1e-3);
    EXPECT_NEAR (c.makeupDb(), 10.0f, 1e-4);
    // An excess of 20 dB gives 40/3 = 13.333 dB of reduction; with 10 dB of makeup the net gain is
    // -3.333 dB.
    EXPECT_NEAR (c.blockReductionDb(), 13.333f, 2e-3);
    EXPECT_NEAR (20.0f * std::log10 (gain), -3.333f, 2e-3);
}

TEST (Compressor, DetectorTimeConstants)
{
    // the attack reaches 1 - 1/e of a step in 4 ms, the release in 150 ms
    for (double sr : { 44100.0, 96000.0 })
    {
        Compressor c;
        c.prepare (sr);
        c.update (0.0f, true);
        settle (c, -60.0f, (int) sr);
        settle (c, -20.0f, (int) std::lround (0.004 * sr));
        // After 4 ms of a 40 dB step the level is -60 + 40 x 0.632 = -34.72 dB.
        EXPECT_NEAR (c.levelDb(), -60.0f + 40.0f * (1.0f - std::exp (-1.0f)), 0.05f) << sr;
        settle (c, -20.0f, (int) sr);
        settle (c, -60.0f, (int) std::lround (0.15 * sr));
        EXPECT_NEAR (c.levelDb(), -20.0f - 40.0f * (1.0f - std::exp (-1.0f)), 0.05f) << sr;
    }
}

TEST (Compressor, ZeroThresholdIsUnityBelowTheKnee)
{
    Compressor c;
    c.prepare (48000.0);
    c.update (0.0f, true);
    c.beginBlock();
    for (float levelDb : { -60.0f, -20.0f, -6.0f, -4.01f })
    {
        const float level = std::pow (10.0f, levelDb / 20.0f);
        for (int i = 0; i < 48000; ++i)
            ASSERT_EQ (c.process (level), 1.0f) << levelDb;
    }
    EXPECT_EQ (c.blockReductionDb(), 0.0f);
    // silence sits at the -120 dB floor (a float detector creeps the last tenth of a dB no further)
    settle (c, -200.0f, 10 * 48000);
    EXPECT_EQ (c.process (0.0f), 1.0f);
    EXPECT_NEAR (c.levelDb(), -120.0f, 0.1);
}

TEST (Compressor, BypassIsExactlyUnityWhileTheDetectorRuns)
{
    Compressor c;
    c.prepare (48000.0);
    c.update (-50.0f, false);
    c.beginBlock();
    for (int i = 0; i < 48000; ++i)
        ASSERT_EQ (c.process (0.9f), 1.0f);
    EXPECT_EQ (c.blockReductionDb(), 0.0f);
    EXPECT_NEAR (c.levelDb(), 20.0f * std::log10 (0.9f), 1e-3);
    // switching it on finds the detector already at the level: full reduction at once
    c.update (-50.0f, true);
    const float gain = c.process (0.9f);
    // Expected net gain: makeup 50/3 dB minus 2/3 of the excess over -50 dB, where 0.9 is about
    // -0.92 dB.
    EXPECT_NEAR (20.0f * std::log10 (gain), 50.0f / 3.0f - (50.0f + 20.0f * std::log10 (0.9f)) * 2.0f / 3.0f, 1e-3);
}

TEST (Compressor, BlockMaximumRestartsEachBlock)
{
    Compressor c;
    c.prepare (48000.0);
    c.update (-30.0f, true);
    c.beginBlock();
    settle (c, -10.0f, 4800);
    const float loud = c.blockReductionDb();
    EXPECT_GT (loud, 13.0f);
    c.beginBlock();
    // A new block starts its maximum at 0 dB.
    EXPECT_EQ (c.blockReductionDb(), 0.0f);
    settle (c, -60.0f, 48000);
    c.beginBlock();
    settle (c, -60.0f, 16);
    // At -60 dB, 30 dB under the threshold, a fresh 16-sample block shows almost no reduction.
    EXPECT_LT (c.blockReductionDb(), 0.01f);
}
