// The suppressor's listen output and bin smoothing, and its fast paths (AVX2, the block entry) against the plain one
// bit for bit, and bins a moved band left behind.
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
