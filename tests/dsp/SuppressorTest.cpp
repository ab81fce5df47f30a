// The suppressor's sizes and settings, and what it reduces: peaks by ratio and range, the attack softener, the makeup,
// the enhancer's boost taken back, a harsh resonance.
#include "SuppressorRig.h"

#include <support/AllocationCounter.h>
#include <support/ProcessorHarness.h>

#include <DefaultPhrase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using qm::Suppressor;
using namespace qm::test::suppressor;

TEST (Suppressor, SizesAndCoefficientsFollowTheSampleRate)
{
    struct Case
    {
        double rate;
        int N, history;
    };
    for (const auto& c : { Case { 44100.0, 2048, 7 }, Case { 48000.0, 2048, 8 }, Case { 50000.0, 2048, 8 },
                           Case { 88200.0, 4096, 7 }, Case { 96000.0, 4096, 8 }, Case { 192000.0, 4096, 15 } })
    {
        SCOPED_TRACE (c.rate);
        auto stage = makeStage (c.rate, {});
        EXPECT_EQ (stage->frameSize(), c.N);
        EXPECT_EQ (Suppressor::frameSizeFor (c.rate), c.N);
        EXPECT_EQ (stage->hopSize(), c.N / 8);
        EXPECT_EQ (stage->numBins(), c.N / 2 + 1);
        EXPECT_EQ (stage->displaySize(), c.N / 2 + 1);
        EXPECT_FLOAT_EQ (stage->binWidthHz(), (float) (c.rate / c.N));
        EXPECT_EQ (stage->historyLength(), c.history);
        const double H = c.N / 8;
        EXPECT_FLOAT_EQ (stage->attackCoefficient(), (float) std::exp (-H / (0.004 * c.rate)));
        EXPECT_FLOAT_EQ (stage->releaseCoefficient(), (float) std::exp (-H / (0.05 * c.rate)));
        EXPECT_FLOAT_EQ (stage->onsetDecay(), (float) std::exp (-H / (0.06 * c.rate)));
    }
}

TEST (Suppressor, BlockValuesFromTheSettings)
{
    struct WidthCase
    {
        double rate;
        float widthHz;
        int h, m;
    };
    for (const auto& c : { WidthCase { 48000.0, 165.0f, 3, 2 }, WidthCase { 48000.0, 70.0f, 1, 1 },
                           WidthCase { 48000.0, 500.0f, 10, 7 }, WidthCase { 192000.0, 70.0f, 1, 1 },
                           WidthCase { 8000.0, 500.0f, 12, 8 } })
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, width " + std::to_string (c.widthHz));
        Suppressor::Settings s;
        s.widthHz = c.widthHz;
        auto stage = makeStage (c.rate, s);
        EXPECT_EQ (stage->blockValues().halfWidth, c.h);
        EXPECT_EQ (stage->blockValues().smoothWidth, c.m);
    }

    struct RatioCase
    {
        int index;
        float ratio, q;
    };
    for (const auto& c :
         { RatioCase { 0, 4.0f, 0.75f }, RatioCase { 1, 8.0f, 0.875f }, RatioCase { 2, 12.0f, 0.9166667f },
           RatioCase { -1, 4.0f, 0.75f }, RatioCase { 7, 12.0f, 0.9166667f } })
    {
        SCOPED_TRACE (c.index);
        Suppressor::Settings s;
        s.ratioIndex = c.index;
        auto stage = makeStage (48000.0, s);
        EXPECT_EQ (stage->blockValues().ratio, c.ratio);
        EXPECT_FLOAT_EQ (stage->blockValues().slope, c.q);
    }

    struct EdgeCase
    {
        float lo, hi, upper;
    };
    for (const auto& c : { EdgeCase { 2400.0f, 8000.0f, 8000.0f }, EdgeCase { 5000.0f, 4000.0f, 6000.0f },
                           EdgeCase { 4000.0f, 4500.0f, 4800.0f } })
    {
        Suppressor::Settings s;
        s.loHz = c.lo;
        s.hiHz = c.hi;
        auto stage = makeStage (48000.0, s);
        EXPECT_FLOAT_EQ (stage->blockValues().hiHz, c.upper);
    }

    Suppressor::Settings on, off = thresholdOff();
    on.thresholdDb = off.thresholdDb = -24.0f;
    EXPECT_EQ (makeStage (48000.0, on)->blockValues().thresholdDb, -24.0f);
    EXPECT_EQ (makeStage (48000.0, off)->blockValues().thresholdDb, 60.0f);
}

TEST (Suppressor, ThresholdOffIsTransparentAfterOneFrame)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, channels " + std::to_string (channels));
            auto stage = makeStage (rate, thresholdOff());
            const int N = stage->frameSize();
            auto input = harshNoise (rate, channels, 6 * N + 77, 21);
            auto output = input;
            float worstDisplay = 0.0f;
            runStage (*stage, output, 1.0f,
                      [&] (int) { worstDisplay = std::max (worstDisplay, stage->reductionDb.load()); });
            // residual below -100 dBFS
            EXPECT_LT (maxDelayError (input, output, N), 1.0e-5);
            EXPECT_EQ (worstDisplay, 0.0f);
            EXPECT_EQ (stage->makeupDb(), 0.0f);
        }
}

TEST (Suppressor, SineBelowTheBandIsNeverReduced)
{
    // a 1 kHz sine with "lo" at 2400 Hz lies where the band weight is 0: whatever its level and however
    // low the threshold, its bins get no reduction and its level comes out unchanged
    Suppressor::Settings s;
    s.thresholdDb = -60.0f;
    s.rangeDb = 18.0f;
    s.ratioIndex = 2;
    s.loHz = 2400.0f;
    const double rate = 48000.0;
    for (float amplitude : { 0.01f, 1.0f, 4.0f })
    {
        SCOPED_TRACE (amplitude);
        auto stage = makeStage (rate, s);
        auto input = qm::test::makeSine (rate, 2, 24000, 1000.0, amplitude);
        for (int i = 0; i < 4800; ++i) // a gentle start, so that no click splashes into the band
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, i, input.getSample (ch, i) * (float) (0.5 - 0.5 * std::cos (twoPi * i / 9600.0)));
        auto output = input;
        float worstAtTheSine = 0.0f;
        runStage (*stage, output, 1.0f,
                  [&] (int)
                  {
                      for (int k = 38; k <= 48; ++k)
                          worstAtTheSine = std::max (worstAtTheSine, stage->displayDb (k));
                  });
        EXPECT_EQ (worstAtTheSine, 0.0f);
        const double before = qm::test::toneLevelDb (input, 0, 9600, 9600, 1000.0, rate);
        const double after = qm::test::toneLevelDb (output, 0, 9600 + 2048, 9600, 1000.0, rate);
        EXPECT_NEAR (after, before, 0.001);
    }
}

TEST (Suppressor, UpperEdgeIsAtLeast1point2TimesLo)
{
    // lo 4000 and hi 4000: the band runs to 4800 Hz, so a peak at 4594 Hz is turned down and one at
    // 5391 Hz (beyond 1.1 x 4800) is not
    Suppressor::Settings s;
    s.thresholdDb = -40.0f;
    s.loHz = 4000.0f;
    s.hiHz = 4000.0f;
    for (const auto& [bin, reduced] : { std::pair { 196, true }, std::pair { 230, false } })
    {
        SCOPED_TRACE (bin);
        auto stage = makeStage (48000.0, s);
        auto input = qm::test::makeSine (48000.0, 1, 12 * 2048, bin * 23.4375, 0.5f);
        runStage (*stage, input);
        if (reduced)
            EXPECT_GT (stage->displayDb (bin), 3.0f);
        else
            EXPECT_EQ (stage->reductionDb.load(), 0.0f);
    }
}

TEST (Suppressor, StrongPeakAsksForRatioTimesExcessUpToTheRange)
{
    // a bin-centred sine at 3000 Hz, 20 dB above the threshold; 8:1 gives 17.5 dB, the range caps it
    struct Case
    {
        float rangeDb, expectedDb;
        int ratioIndex;
    };
    for (const auto& c :
         { Case { 18.0f, 17.5f, 1 }, Case { 9.0f, 9.0f, 1 }, Case { 18.0f, 15.0f, 0 }, Case { 18.0f, 18.0f, 2 } })
    {
        SCOPED_TRACE (std::to_string (c.rangeDb) + " dB range, ratio index " + std::to_string (c.ratioIndex));
        const int bin = 128;
        const float amplitude = 0.5f;
        Suppressor::Settings s;
        s.loHz = 2400.0f;
        s.rangeDb = c.rangeDb;
        s.ratioIndex = c.ratioIndex;
        s.softDb = 0.0f;
        s.makeup = false;
        auto stage = makeStage (48000.0, s);
        s.thresholdDb = peakLevelDb (amplitude, *stage, bin) - 20.0f;
        stage->update (s);

        auto input = qm::test::makeSine (48000.0, 2, 48000, bin * 23.4375, amplitude);
        auto output = input;
        runStage (*stage, output);

        EXPECT_NEAR (stage->displayDb (bin), c.expectedDb, 0.01f);
        EXPECT_NEAR (stage->reductionDb.load(), c.expectedDb, 0.01f);
        std::vector<float> copy ((size_t) stage->displaySize());
        EXPECT_EQ (stage->copyDisplay (copy.data(), (int) copy.size()), 1025);
        EXPECT_FLOAT_EQ (*std::max_element (copy.begin(), copy.end()), stage->reductionDb.load());
        // bins more than h + m away from the peak are not touched
        EXPECT_EQ (stage->displayDb (bin - 6), 0.0f);
        EXPECT_EQ (stage->displayDb (bin + 6), 0.0f);

        const double before = qm::test::toneLevelDb (input, 0, 24000, 19200, bin * 23.4375, 48000.0);
        const double after = qm::test::toneLevelDb (output, 0, 24000 + 2048, 19200, bin * 23.4375, 48000.0);
        EXPECT_NEAR (before - after, c.expectedDb, 0.5);
    }
}

TEST (Suppressor, AttackSoftenerAddsAcrossTheBandAndDecaysByEEvery60ms)
{
    // a 3 kHz line steps up (12 dB: the band level one history length later is 12 dB higher); the
    // amount is min (soft, ((step - 6) x 0.6 + 2) x soft x 0.2), and nothing when the peak stays below
    // the threshold
    struct Case
    {
        float softDb, thresholdDb, stepDb, expectedDb;
    };
    for (const auto& c :
         { Case { 5.0f, -30.0f, 12.0f, 5.0f }, Case { 2.0f, -30.0f, 12.0f, 2.0f }, Case { 10.0f, -30.0f, 9.0f, 7.6f },
           Case { 0.0f, -30.0f, 12.0f, 0.0f }, Case { 5.0f, 10.0f, 12.0f, 0.0f } })
    {
        SCOPED_TRACE (std::to_string (c.softDb) + " dB soft, threshold " + std::to_string (c.thresholdDb));
        Suppressor::Settings s;
        s.softDb = c.softDb;
        s.thresholdDb = c.thresholdDb;
        s.rangeDb = 0.0f; // isolates the softener from the threshold law
        s.makeup = false;
        const double rate = 48000.0;
        auto stage = makeStage (rate, s);
        auto input = qm::test::makeSine (rate, 1, 48000, 3000.0, 0.05f);
        for (int i = 24064; i < 48000; ++i) // on a hop boundary, so one frame sees all of the step
            input.setSample (0, i, std::pow (10.0f, c.stepDb / 20.0f) * input.getSample (0, i));

        std::vector<float> published;
        runStage (*stage, input, 1.0f, [&] (int) { published.push_back (stage->onsetDb.load()); });

        // the sine's own start from silence is an attack too: look at the frames after the step
        const auto peak = std::max_element (published.begin() + 24064 / 256, published.end());
        EXPECT_NEAR (*peak, c.expectedDb, 1.0e-3f);
        EXPECT_EQ (stage->reductionDb.load(), 0.0f); // the display shows the threshold law only
        if (c.expectedDb == 0.0f)
            continue;
        // it never grows again after the attack, and once the level history has moved past the step
        // (two history lengths later) every frame multiplies it by exp (-H / 60 ms)
        const auto peakIndex = (size_t) (peak - published.begin());
        for (size_t i = peakIndex + 1; i < published.size(); ++i)
            ASSERT_LE (published[i], published[i - 1]) << i;
        const float perFrame = (float) std::exp (-256.0 / (0.06 * rate));
        int decayFrames = 0;
        for (size_t i = peakIndex + 2 * (size_t) stage->historyLength();
             i < published.size() && published[i - 1] > 1.0e-3f; ++i, ++decayFrames)
            ASSERT_NEAR (published[i] / published[i - 1], perFrame, 1.0e-5f) << i;
        EXPECT_GT (decayFrames, 20);
        // 60 ms is 11.25 frames at 48 kHz: the amount falls by e
        EXPECT_NEAR (std::pow (perFrame, 0.06 * rate / 256.0), std::exp (-1.0), 1.0e-6);
    }
}

TEST (Suppressor, MakeupIsCappedAt6dBAndZeroWithoutReduction)
{
    struct Case
    {
        bool active;
        float rangeDb, expectedDb;
    };
    // a loud line alone in the band, cut by 18 dB, would want 18 dB back; the makeup stops at 6
    for (const auto& c : { Case { true, 18.0f, 6.0f }, Case { false, 18.0f, 0.0f }, Case { true, 0.0f, 0.0f } })
    {
        SCOPED_TRACE (std::to_string (c.active) + " " + std::to_string (c.rangeDb));
        Suppressor::Settings s;
        s.active = c.active;
        s.thresholdDb = -60.0f;
        s.rangeDb = c.rangeDb;
        s.softDb = 0.0f;
        s.makeup = true;
        auto stage = makeStage (48000.0, s);
        auto input = qm::test::makeSine (48000.0, 2, 96000, 3000.0, 0.5f);
        float largest = 0.0f;
        runStage (*stage, input, 1.0f, [&] (int) { largest = std::max (largest, stage->makeupDb()); });
        EXPECT_LE (largest, 6.0f);
        if (c.expectedDb == 0.0f)
            EXPECT_EQ (largest, 0.0f);
        else
            EXPECT_NEAR (stage->makeupDb(), c.expectedDb, 0.01f);
    }
}

TEST (Suppressor, EnhancerBoostIsTakenBackInTheBand)
{
    // the meter sees the enhancer raise the harsh band by 6 dB: the peak's reduction grows by as much
    const int bin = 128;
    Suppressor::Settings s;
    s.rangeDb = 9.0f;
    s.softDb = 0.0f;
    s.makeup = false;
    float withoutBoost = 0.0f;
    for (float boostFactor : { 1.0f, 2.0f, 8.0f })
    {
        SCOPED_TRACE (boostFactor);
        auto stage = makeStage (48000.0, s);
        s.thresholdDb = peakLevelDb (0.5f, *stage, bin) - 20.0f;
        stage->update (s);
        auto input = qm::test::makeSine (48000.0, 1, 48000, bin * 23.4375, 0.5f);
        runStage (*stage, input, boostFactor);
        const float expectedBoost = std::min (12.0f, 20.0f * std::log10 (boostFactor));
        EXPECT_NEAR (stage->boostDb(), expectedBoost, 0.01f);
        if (boostFactor == 1.0f)
            withoutBoost = stage->displayDb (bin);
        else
            EXPECT_NEAR (stage->displayDb (bin), withoutBoost + expectedBoost, 0.02f);
    }
    EXPECT_NEAR (withoutBoost, 9.0f, 0.01f);
}

TEST (Suppressor, HarshResonanceIsReducedAndTheOctaveBelowIsUntouched)
{
    // a bowed-string-like tone on 187.5 Hz (every partial on a bin centre) with a narrow +18 dB
    // resonance at 3 kHz, the 16th partial; 1500 Hz, the 8th, lies an octave below outside the band
    const double rate = 48000.0;
    const double f0 = 187.5, resonanceHz = 3000.0, belowHz = 1500.0;
    auto input = qm::makeBowedTone (rate, 2, 2.0, f0, resonanceHz, 18.0, 0.5f);

    for (const auto& [rangeDb, ratioIndex, expectedDb] :
         { std::tuple { 18.0f, 1, 17.5f }, std::tuple { 9.0f, 1, 9.0f }, std::tuple { 18.0f, 0, 15.0f } })
    {
        SCOPED_TRACE (std::to_string (rangeDb) + " dB range, ratio index " + std::to_string (ratioIndex));
        Suppressor::Settings s;
        s.loHz = 2400.0f;
        s.hiHz = 8000.0f;
        s.rangeDb = rangeDb;
        s.ratioIndex = ratioIndex;
        s.softDb = 0.0f;
        s.makeup = false;
        auto stage = makeStage (rate, s);
        // the loudest peak sits 20 dB above the threshold
        const int analysisStart = 48000, length = 38400; // whole periods of the fundamental
        const double resonanceDb = qm::test::toneLevelDb (input, 0, analysisStart, length, resonanceHz, rate);
        s.thresholdDb = peakLevelDb ((float) std::pow (10.0, resonanceDb / 20.0), *stage, 128) - 20.0f;
        stage->update (s);

        auto output = input;
        runStage (*stage, output);
        const int N = stage->frameSize();
        auto level = [&] (const juce::AudioBuffer<float>& b, int start, double f)
        { return qm::test::toneLevelDb (b, 1, start, length, f, rate); };
        EXPECT_NEAR (level (input, analysisStart, resonanceHz) - level (output, analysisStart + N, resonanceHz),
                     expectedDb, 0.5);
        EXPECT_NEAR (level (input, analysisStart, belowHz) - level (output, analysisStart + N, belowHz), 0.0, 0.5);
        EXPECT_NEAR (stage->displayDb (128), expectedDb, 0.05f);
    }
}
