#include <dsp/FastMath.h>
#include <dsp/Suppressor.h>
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

namespace
{
constexpr double twoPi = 6.283185307179586;

Suppressor::Settings thresholdOff()
{
    Suppressor::Settings s;
    s.active = false;
    return s;
}

std::unique_ptr<Suppressor> makeStage (double rate, const Suppressor::Settings& settings)
{
    auto stage = std::make_unique<Suppressor>();
    stage->prepare (rate);
    stage->prepareMeter (rate);
    stage->update (settings);
    return stage;
}

// Runs a buffer through the stage in place, as the processor does per sample. The meter sees the
// input as the enhancer input and boostFactor x input as its output. onFrame runs after every frame.
void runStage (Suppressor& stage, juce::AudioBuffer<float>& buffer, float boostFactor = 1.0f,
               const std::function<void (int)>& onFrame = {})
{
    const int channels = buffer.getNumChannels();
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float x[2] = {};
        for (int ch = 0; ch < channels; ++ch)
            x[ch] = buffer.getSample (ch, i);
        stage.meter (x[0] + x[1], boostFactor * (x[0] + x[1]), boostFactor > 1.0f ? 1.0f : 0.0f);
        stage.process (x, channels);
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, x[ch]);
        if (onFrame && (i + 1) % stage.hopSize() == 0)
            onFrame (i + 1);
    }
}

juce::AudioBuffer<float> harshNoise (double rate, int channels, int samples, int seed)
{
    // loud noise with a louder 3 kHz line: a stress test for transparency
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i,
                              (random.nextFloat() * 2.0f - 1.0f) * 0.5f
                                  + 0.45f * (float) std::sin (twoPi * 3000.0 * i / rate + ch));
    return buffer;
}

double maxDelayError (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delay)
{
    double worst = 0.0;
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const float expected = i >= delay ? input.getSample (ch, i - delay) : 0.0f;
            worst = std::max (worst, (double) std::abs (output.getSample (ch, i) - expected));
        }
    return worst;
}

// Settings that move the band, the width and the makeup every half second, so that bins enter and leave
// the band and the reductions of the old band release while the new band works.
Suppressor::Settings movingSettings (int halfSecond)
{
    struct Step
    {
        float thresholdDb, loHz, hiHz, widthHz;
        bool makeup;
    };
    static const Step steps[] = { { -30.0f, 2400.0f, 8000.0f, 165.0f, true },
                                  { -45.0f, 1000.0f, 3000.0f, 70.0f, false },
                                  { -60.0f, 6000.0f, 30000.0f, 500.0f, true },
                                  { -50.0f, 30.0f, 200.0f, 1000.0f, true },
                                  { -40.0f, 5000.0f, 5500.0f, 300.0f, false } };
    const Step& step = steps[halfSecond % 5];
    Suppressor::Settings s;
    s.thresholdDb = step.thresholdDb;
    s.loHz = step.loHz;
    s.hiHz = step.hiHz;
    s.widthHz = step.widthHz;
    s.makeup = step.makeup;
    s.rangeDb = 18.0f;
    return s;
}

// Everything a frame leaves behind that a caller can read.
void expectSameState (const Suppressor& a, const Suppressor& b)
{
    ASSERT_EQ (a.reductionDb.load(), b.reductionDb.load());
    ASSERT_EQ (a.onsetDb.load(), b.onsetDb.load());
    ASSERT_EQ (a.makeupDb(), b.makeupDb());
    ASSERT_EQ (a.onsetAmountDb(), b.onsetAmountDb());
    ASSERT_EQ (a.boostDb(), b.boostDb());
    for (int k = 0; k < a.numBins(); ++k)
    {
        ASSERT_EQ (a.displayDb (k), b.displayDb (k)) << "bin " << k;
        ASSERT_EQ (a.binReductionDb (k), b.binReductionDb (k)) << "bin " << k;
    }
}

// The level the stage gives a bin-centred sine of amplitude A at bin k: 20 log10 A plus the tilt of the
// loudest bin in its neighbourhood, k + h.
float peakLevelDb (float amplitude, const Suppressor& stage, int bin)
{
    const float lo = stage.blockValues().loHz;
    const float f = (float) (bin + stage.blockValues().halfWidth) * stage.binWidthHz();
    return 20.0f * std::log10 (amplitude) + 8.0f * std::log2 (std::max (lo, f) / lo);
}
} // namespace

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

TEST (Suppressor, ListenPlaysExactlyWhatTheStageRemoved)
{
    // three processors on the same harsh tone: suppressing, suppressing with listen on, and with the
    // threshold off (which is transparent, so its output is the stage's aligned input)
    const double rate = 48000.0;
    auto input = qm::makeBowedTone (rate, 2, 1.0, 187.5, 3000.0, 18.0, 0.5f);
    qm::test::ProcessorHarness suppressing (rate, 2, 480), listening (rate, 2, 480), aligned (rate, 2, 480);
    for (auto* h : { &suppressing, &listening, &aligned })
    {
        h->neutral();
        h->set ({ { "hbyp", 0.0f }, { "hthr", -40.0f }, { "rng", 18.0f }, { "bodybyp", 1.0f } });
    }
    aligned.set ("hbyp", 1.0f);
    listening.set ("listen", 1.0f);
    for (auto* h : { &suppressing, &listening, &aligned })
        h->prepare();

    auto out = input, listen = input, reference = input;
    suppressing.process (out);
    listening.process (listen);
    aligned.process (reference);

    EXPECT_GT (suppressing.processor().hostReductionDb.load(), 6.0f);
    double worst = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            worst = std::max (worst, (double) std::abs (listen.getSample (ch, i)
                                                        - (reference.getSample (ch, i) - out.getSample (ch, i))));
    EXPECT_LT (worst, 1.0e-5);
    EXPECT_GT (qm::test::rms (listen, 0, 24000, 24000), 0.01f);
}

TEST (Suppressor, SmoothingAcrossBinsRepeatsTheEdgeBins)
{
    // at 32 kHz the band (to 16 kHz) reaches Nyquist, so the top bins carry a reduction and the mean across
    // bins runs past both ends of the spectrum: there the edge bins repeat
    Suppressor::Settings s;
    s.thresholdDb = -60.0f;
    s.rangeDb = 18.0f;
    s.softDb = 0.0f;
    s.loHz = 6000.0f;
    s.hiHz = 16000.0f;
    auto stage = makeStage (32000.0, s);
    auto input = qm::test::makeNoise (1, 64000, 9, 0.9f);
    runStage (*stage, input);

    const int K = stage->displaySize();
    const int m = stage->blockValues().smoothWidth;
    ASSERT_EQ (K, 1025);
    ASSERT_GE (m, 1);
    EXPECT_GT (stage->binReductionDb (K - 1), 1.0f);
    for (int k = K - 2 * m - 2; k < K; ++k)
    {
        double sum = 0.0;
        for (int j = k - m; j <= k + m; ++j)
            sum += stage->binReductionDb (std::clamp (j, 0, K - 1));
        EXPECT_NEAR (stage->displayDb (k), sum / (2 * m + 1), 1e-3) << "bin " << k;
    }
}

TEST (Suppressor, Avx2AndSse2BuildsGiveTheSameOutputBitForBit)
{
    if (!qm::fast::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";

    struct Case
    {
        double rate;
        float thresholdDb;
        bool makeup, moving;
        int channels;
    };
    for (const Case c : { Case { 48000.0, -30.0f, true, false, 2 }, Case { 48000.0, -45.0f, false, false, 2 },
                          Case { 96000.0, -30.0f, true, false, 2 }, Case { 44100.0, 0.0f, true, true, 2 },
                          Case { 48000.0, 0.0f, true, true, 1 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.thresholdDb << " dB, moving " << c.moving << ", "
                                         << c.channels << " channels");
        Suppressor::Settings settings = c.moving ? movingSettings (0) : Suppressor::Settings {};
        if (!c.moving)
        {
            settings.thresholdDb = c.thresholdDb;
            settings.makeup = c.makeup;
        }
        auto sse2 = makeStage (c.rate, settings);
        auto avx2 = makeStage (c.rate, settings);
        sse2->setAvx2 (false);
        avx2->setAvx2 (true);
        ASSERT_FALSE (sse2->usesAvx2());
        ASSERT_TRUE (avx2->usesAvx2());

        const auto phrase = qm::makeDefaultPhrase (c.rate, 2, c.moving ? 2.5 : 2.0);
        const int halfSecond = (int) (c.rate / 2);
        float largest = 0.0f;
        for (int i = 0; i < phrase.getNumSamples(); ++i)
        {
            if (c.moving && i % halfSecond == 0)
                for (auto* stage : { sse2.get(), avx2.get() })
                    stage->update (movingSettings (i / halfSecond));
            float a[2] = { phrase.getSample (0, i), c.channels > 1 ? phrase.getSample (1, i) : 0.0f };
            float b[2] = { a[0], a[1] };
            for (auto* stage : { sse2.get(), avx2.get() })
                stage->meter (0.8f * (a[0] + a[1]), a[0] + a[1], 0.3f);
            sse2->process (a, c.channels);
            avx2->process (b, c.channels);
            ASSERT_EQ (a[0], b[0]) << "sample " << i;
            ASSERT_EQ (a[1], b[1]) << "sample " << i;
            largest = std::max (largest, sse2->reductionDb.load());
            ASSERT_EQ (sse2->reductionDb.load(), avx2->reductionDb.load()) << "sample " << i;
        }
        EXPECT_GT (largest, 1.0f); // the frames did reduce, so the gain laws ran
        expectSameState (*sse2, *avx2);
    }
}

TEST (Suppressor, BlockEntryGivesThePerSampleResultsBitForBit)
{
    // blocks of any length, mono and stereo, in place or not, with the band moving and the Lush wet value
    // switching on and off: the block entry meters, fills the rings and runs the frames exactly as the
    // per-sample calls do, and allocates nothing
    struct Case
    {
        double rate;
        int channels, blockLength;
        bool inPlace;
    };
    for (const Case c :
         { Case { 48000.0, 2, 256, false }, Case { 48000.0, 2, 97, true }, Case { 44100.0, 1, 300, false },
           Case { 96000.0, 2, 1, false }, Case { 48000.0, 1, 4096, true } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels, blocks of " << c.blockLength
                                         << (c.inPlace ? ", in place" : ""));
        auto perSample = makeStage (c.rate, movingSettings (0));
        auto blocks = makeStage (c.rate, movingSettings (0));
        blocks->setAvx2 (perSample->usesAvx2());

        const auto phrase = qm::makeDefaultPhrase (c.rate, 2, 2.5);
        const int total = phrase.getNumSamples();
        const int halfSecond = (int) (c.rate / 2);
        // the enhancer input: the phrase a little quieter, and louder from channel to channel
        std::vector<float> enhancerIn[2], enhancerOut[2], output[2];
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < total; ++i)
            {
                enhancerOut[ch].push_back (phrase.getSample (ch, i));
                enhancerIn[ch].push_back ((ch == 0 ? 0.8f : 0.6f) * phrase.getSample (ch, i));
            }
        std::vector<float> wet ((size_t) total);
        for (int i = 0; i < total; ++i)
            wet[(size_t) i] = (i / 3000) % 3 == 0 ? 0.0f : 0.4f;
        for (int ch = 0; ch < 2; ++ch)
            output[ch] = c.inPlace ? enhancerOut[ch] : std::vector<float> ((size_t) total, 0.0f);

        float largest = 0.0f, largestBoost = 0.0f;
        for (int start = 0; start < total;)
        {
            // a settings change starts a block, as the processor reads the settings once per block
            const int halfSecondsDone = start / halfSecond;
            const int n = std::min ({ c.blockLength, total - start, (halfSecondsDone + 1) * halfSecond - start });
            if (start % halfSecond == 0)
                for (auto* stage : { perSample.get(), blocks.get() })
                    stage->update (movingSettings (halfSecondsDone));

            std::vector<float> expected[2];
            for (int i = start; i < start + n; ++i)
            {
                float in[2] = {}, out[2] = {};
                for (int ch = 0; ch < c.channels; ++ch)
                {
                    in[ch] = enhancerIn[ch][(size_t) i];
                    out[ch] = enhancerOut[ch][(size_t) i];
                }
                perSample->meter (in[0] + in[1], out[0] + out[1], wet[(size_t) i]);
                perSample->process (out, c.channels);
                for (int ch = 0; ch < c.channels; ++ch)
                    expected[ch].push_back (out[ch]);
            }

            const float* meterInput[2] = { enhancerIn[0].data() + start, enhancerIn[1].data() + start };
            const float* input[2] = { (c.inPlace ? output[0] : enhancerOut[0]).data() + start,
                                      (c.inPlace ? output[1] : enhancerOut[1]).data() + start };
            float* out[2] = { output[0].data() + start, output[1].data() + start };
            qm::test::AllocationCounter counter;
            blocks->processBlock (meterInput, input, wet.data() + start, out, c.channels, n);
            ASSERT_EQ (counter.count(), 0);

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (output[ch][(size_t) (start + i)], expected[ch][(size_t) i])
                        << "channel " << ch << ", sample " << start + i;
            ASSERT_NO_FATAL_FAILURE (expectSameState (*perSample, *blocks)) << "after sample " << start + n;
            largest = std::max (largest, blocks->reductionDb.load());
            largestBoost = std::max (largestBoost, blocks->boostDb());
            start += n;
        }
        EXPECT_GT (largest, 1.0f);      // the frames did reduce
        EXPECT_GT (largestBoost, 1.0f); // and the meter measured the enhancer's boost
    }
}

TEST (Suppressor, BinsLeftBehindByAMovedBandReleaseToZero)
{
    // a 3 kHz line is reduced, then the band moves above it: its bins are no longer worked on as band
    // bins, but their reduction keeps releasing by the release coefficient every frame until it is 0
    // (with denormals flushed, as the processor runs the stage; otherwise it would rest on the smallest
    // denormals)
    const juce::ScopedNoDenormals noDenormals;
    Suppressor::Settings s;
    s.thresholdDb = -40.0f;
    s.softDb = 0.0f;
    s.makeup = false;
    auto stage = makeStage (48000.0, s);
    const int bin = 128;
    auto input = qm::test::makeSine (48000.0, 2, 48000 * 8, bin * 23.4375, 0.5f);
    juce::AudioBuffer<float> part (input.getArrayOfWritePointers(), 2, 0, 48000);
    runStage (*stage, part);
    const float reduced = stage->binReductionDb (bin);
    ASSERT_GT (reduced, 3.0f);
    ASSERT_GT (stage->displayDb (bin), 3.0f);

    s.loHz = 10000.0f;
    s.hiHz = 15000.0f;
    stage->update (s);
    float previous = reduced;
    int frames = 0;
    juce::AudioBuffer<float> rest (input.getArrayOfWritePointers(), 2, 48000, 48000 * 7);
    runStage (*stage, rest, 1.0f,
              [&] (int)
              {
                  const float now = stage->binReductionDb (bin);
                  if (previous > 0.0f)
                  {
                      ASSERT_EQ (now, stage->releaseCoefficient() * previous) << "frame " << frames;
                      ++frames;
                  }
                  previous = now;
              });
    EXPECT_GT (frames, 100);
    EXPECT_EQ (stage->binReductionDb (bin), 0.0f);
    EXPECT_EQ (stage->displayDb (bin), 0.0f);
    EXPECT_EQ (stage->reductionDb.load(), 0.0f);
}
