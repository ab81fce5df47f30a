/*
 * Tests Enhancer, which adds a compressed parallel path of band-split signal to its input, scaled
 * by a wet amount and, when adaptive, by a gain that tracks the input level. The closed-form
 * anchors are the wet curve, the splitter corners, the linear path on quiet input and the adaptive
 * target. The rest pins equivalence: the fast per-sample path against processReference within
 * 0.001 dB, and processBlock and processPair, in both instruction builds and any block split,
 * against the per-sample path bit for bit. The last test reads the Lush scope of a full processor
 * to check the wet ramp after prepare.
 */
#include <dsp/Biquad.h>
#include <dsp/Enhancer.h>
#include <dsp/FastMath.h>
#include <DefaultPhrase.h>
#include <support/ProcessorHarness.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using qm::Enhancer;

namespace
{
constexpr double twoPi = 6.283185307179586;

// Seeded juce::Random, so each seed gives the same uniform noise in ±amplitude on every run.
std::vector<float> noise (int numSamples, int seed, float amplitude)
{
    juce::Random random (seed);
    std::vector<float> out ((size_t) numSamples);
    for (auto& x : out)
        x = (random.nextFloat() * 2.0f - 1.0f) * amplitude;
    return out;
}

// Magnitude of one section from its coefficients, with a0 taken as 1.
double gainDbAt (const qm::Biquad& f, double sampleRate, double freqHz)
{
    const std::complex<double> z = std::polar (1.0, -twoPi * freqHz / sampleRate);
    const auto h =
        ((double) f.b0 + (double) f.b1 * z + (double) f.b2 * z * z) / (1.0 + (double) f.a1 * z + (double) f.a2 * z * z);
    return 20.0 * std::log10 (std::abs (h));
}

bool sameCoefficients (const qm::Biquad& a, const qm::Biquad& b)
{
    // Coefficients only; the filter state s1 and s2 is not compared.
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}
} // namespace

TEST (Enhancer, WetFromPercentFollowsTheCurve)
{
    // Out-of-range percents clamp to 0 and 1; the midpoints 12.5 and 62.5 expect the mean of their
    // neighbours (0.0179 = 0.0358 / 2, 0.45175 = (0.2602 + 0.6433) / 2).
    const std::pair<float, float> table[] = { { 0.0f, 0.0f },      { 25.0f, 0.0358f }, { 50.0f, 0.2602f },
                                              { 62.5f, 0.45175f }, { 75.0f, 0.6433f }, { 100.0f, 1.0f },
                                              { -10.0f, 0.0f },    { 150.0f, 1.0f },   { 12.5f, 0.0179f } };
    for (const auto& [percent, wet] : table)
    {
        SCOPED_TRACE (percent);
        EXPECT_NEAR (Enhancer::wetFromPercent (percent), wet, 1.0e-6f);
    }
}

TEST (Enhancer, ZeroWetPassesExactlyWhileTheSplittersKeepRunning)
{
    for (bool adaptive : { true, false })
    {
        SCOPED_TRACE (adaptive);
        Enhancer e;
        e.setAdaptive (adaptive);
        e.prepare (48000.0);
        qm::Biquad air;
        // A separate high-pass built with the same corner and divisor as the enhancer's air band;
        // it runs the same samples so the two states can be compared.
        air.designHighPass (48000.0, 8783.4198, 1.41422);
        const auto input = noise (5000, 3, 0.9f);
        for (float x : input)
        {
            // Comparing bit patterns makes the pass exact: even a -0 in place of +0 would fail.
            ASSERT_EQ (std::bit_cast<std::uint32_t> (e.process (x, 0.0f)), std::bit_cast<std::uint32_t> (x));
            air.process (x);
        }
        EXPECT_EQ (e.airBand().s1, air.s1);
        EXPECT_EQ (e.airBand().s2, air.s2);
        // With wet 0 the level average must not move from -30 dB.
        EXPECT_EQ (e.levelAverageDb(), -30.0f);
    }
}

TEST (Enhancer, QuietInputGetsTheFullParallelPath)
{
    // every band far below its knee: output = x + 2.4137 (x + 0.5673 air(x)), 3.4137 x in the mid range
    for (bool adaptive : { true, false })
    {
        SCOPED_TRACE (adaptive);
        const double rate = 48000.0;
        Enhancer e;
        e.setAdaptive (adaptive);
        e.prepare (rate);
        qm::Biquad air;
        air.designHighPass (rate, 8783.4198, 1.41422);

        const int n = 48000;
        const auto input = noise (n, 5, 1.0e-4f);
        for (int i = 0; i < n; ++i)
        {
            const float x = input[(size_t) i];
            const float expected = x + 2.4137f * (x + 0.5673f * air.process (x));
            // The tolerance is 1e-5 relative to the 1e-4 input amplitude.
            ASSERT_NEAR (e.process (x, 1.0f), expected, 1.0e-5f * 1.0e-4f) << i;
        }

        juce::AudioBuffer<float> sine (1, 9600);
        Enhancer tone;
        tone.setAdaptive (adaptive);
        tone.prepare (rate);
        for (int i = 0; i < sine.getNumSamples(); ++i)
            sine.setSample (0, i, tone.process ((float) (1.0e-4 * std::sin (twoPi * 600.0 * i / rate)), 1.0f));
        // The input is 1e-4, i.e. -80 dB, so adding 80 turns the output level into the gain; only
        // the second 4800 samples are measured, after the filters settle; 20 log10(3.4137) is
        // about 10.66 dB.
        const double gainDb = qm::test::toneLevelDb (sine, 0, 4800, 4800, 600.0, rate) + 80.0;
        EXPECT_NEAR (gainDb, 20.0 * std::log10 (3.4137), 0.05);
    }
}

TEST (Enhancer, SplitterCornersFollowTheSampleRate)
{
    struct Case
    {
        double rate, upperHz, airHz;
    };
    // At 16 kHz the air corner drops to 7200 Hz, which is 45 % of the rate; the upper corner stays
    // the same at every rate.
    for (const auto& c : { Case { 16000.0, 3711.0172, 7200.0 }, Case { 48000.0, 3711.0172, 8783.4198 },
                           Case { 96000.0, 3711.0172, 8783.4198 } })
    {
        SCOPED_TRACE (c.rate);
        Enhancer e;
        e.prepare (c.rate);
        qm::Biquad upper, air;
        upper.designHighPass (c.rate, c.upperHz, 1.41422);
        air.designHighPass (c.rate, c.airHz, 1.41422);
        EXPECT_TRUE (sameCoefficients (e.upperBand(), upper));
        EXPECT_TRUE (sameCoefficients (e.airBand(), air));
        // the low band's corner is 600.7265507600101 rad/s, about 95.61 Hz, Butterworth
        EXPECT_NEAR (gainDbAt (e.lowBand(), c.rate, 600.7265507600101 / twoPi), -3.0103, 0.01);
        EXPECT_NEAR (gainDbAt (e.upperBand(), c.rate, c.upperHz), -3.0103, 0.01);
    }
}

TEST (Enhancer, AdaptiveGainBringsTheLevelToMinus16dB)
{
    struct Case
    {
        double rate;
        float levelDb, expectedGainDb;
    };
    // a steady input whose level envelope reads levelDb; the gain is limited to +-30 dB
    for (const auto& c : { Case { 48000.0, -36.0f, 20.0f }, Case { 44100.0, -36.0f, 20.0f },
                           Case { 96000.0, -6.0f, -10.0f }, Case { 48000.0, -55.0f, 30.0f } })
    {
        SCOPED_TRACE (c.rate);
        SCOPED_TRACE (c.levelDb);
        Enhancer e;
        e.setAdaptive (true);
        e.prepare (c.rate);
        const float x = std::pow (10.0f, c.levelDb / 20.0f);
        // Three seconds of a constant level let the level average settle to the input level.
        for (int i = 0; i < (int) (3.0 * c.rate); ++i)
            e.process (x, 1.0f);
        // The level average must read the steady input level within 0.01 dB.
        EXPECT_NEAR (e.levelAverageDb(), c.levelDb, 0.01f);
        EXPECT_NEAR (20.0f * std::log10 (e.adaptiveGain()), c.expectedGainDb, 0.01f);
    }
}

TEST (Enhancer, AdaptiveOffKeepsTheGainAtExactlyOne)
{
    Enhancer e;
    e.setAdaptive (false);
    e.prepare (48000.0);
    for (float x : noise (48000, 9, 0.8f))
    {
        e.process (x, 1.0f);
        ASSERT_EQ (e.adaptiveGain(), 1.0f);
    }
    // With the adaptive gain off, the level average also stays at -30 dB through a second of loud
    // noise.
    EXPECT_EQ (e.levelAverageDb(), -30.0f);

    // switched back on, it resumes from where the tracker stood
    e.setAdaptive (true);
    // One sample after switching back on, the gain already leaves 1.
    e.process (0.5f, 1.0f);
    EXPECT_NE (e.adaptiveGain(), 1.0f);
}

TEST (Enhancer, FastLogAndExpStayWithinAThousandthOfADecibel)
{
    // every 61st float from 1e-20 to 1e9: the whole range the gain laws feed the logarithm
    double worstLogDb = 0.0;
    // For positive floats the bit patterns order like the values, so stepping them by 61 samples
    // every binade evenly.
    const auto first = std::bit_cast<std::uint32_t> (1.0e-20f), last = std::bit_cast<std::uint32_t> (1.0e9f);
    for (std::uint32_t bits = first; bits <= last; bits += 61)
    {
        const float x = std::bit_cast<float> (bits);
        worstLogDb =
            std::max (worstLogDb, std::abs ((double) qm::fast::amplitudeToDb (x) - 20.0 * std::log10 ((double) x)));
    }
    EXPECT_LT (worstLogDb, 1.0e-4);

    // and the exponential over every gain the laws ask for, in dB of the result
    double worstExpDb = 0.0;
    // The exponential is judged against the float-rounded dB it was given, over -700 to 700 dB in
    // 0.0137 dB steps.
    for (double db = -700.0; db <= 700.0; db += 0.0137)
    {
        const double fast = qm::fast::dbToAmplitude ((float) db);
        worstExpDb = std::max (worstExpDb, std::abs (20.0 * std::log10 (fast) - (double) (float) db));
    }
    EXPECT_LT (worstExpDb, 1.0e-4);
    // 0 dB must map to exactly 1, so a unity gain adds no rounding.
    EXPECT_EQ (qm::fast::dbToAmplitude (0.0f), 1.0f);
    EXPECT_EQ (qm::fast::dbToPower (0.0f), 1.0f);
}

TEST (Enhancer, FastPathsMatchTheExactFormulaWithinAThousandthOfADecibel)
{
    // at levels from -100 to +20 dBFS, noise and a bowed-like sine mix, both adaptive settings: the
    // parallel path of the fast process and of the block path equals the exact one within 0.001 dB in
    // every 10 ms
    const double rate = 48000.0;
    // A 0.001 dB magnitude error is a relative error of about 1.15e-4; it is applied to the
    // parallel path (output minus input), not to the whole output.
    const double allowed = std::pow (10.0, 0.001 / 20.0) - 1.0;
    const int n = (int) rate;
    for (bool adaptive : { true, false })
        for (float levelDb : { -100.0f, -60.0f, -30.0f, -10.0f, 0.0f, 20.0f })
        {
            SCOPED_TRACE (std::string (adaptive ? "adaptive " : "fixed ") + std::to_string (levelDb));
            Enhancer perSample, block, exact;
            for (auto* e : { &perSample, &block, &exact })
            {
                e->setAdaptive (adaptive);
                e->prepare (rate);
            }
            const float amplitude = std::pow (10.0f, levelDb / 20.0f);
            const auto noiseIn = noise (n, 17, amplitude);
            std::vector<float> input ((size_t) n), yExact ((size_t) n), yPerSample ((size_t) n), yBlock ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                // a swell, so that every band compressor moves through its knee
                const float swell = (float) (0.5 - 0.5 * std::cos (twoPi * 1.5 * i / rate));
                // The input mixes half-level noise with a full-level 440 Hz sine, under a 1.5 Hz
                // raised-cosine swell from 0 to 1.
                input[(size_t) i] =
                    swell * (0.5f * noiseIn[(size_t) i] + amplitude * (float) std::sin (twoPi * 440.0 * i / rate));
                // processReference, process and (below) processBlock each run on a separate
                // enhancer fed the same input.
                yExact[(size_t) i] = exact.processReference (input[(size_t) i], 1.0f);
                yPerSample[(size_t) i] = perSample.process (input[(size_t) i], 1.0f);
            }
            const std::vector<float> wet ((size_t) n, 1.0f);
            // 333-sample blocks do not divide 48000, so the last block is shorter.
            for (int start = 0; start < n; start += 333)
                block.processBlock (input.data() + start, wet.data() + start, yBlock.data() + start,
                                    std::min (333, n - start));

            for (const auto* fast : { &yPerSample, &yBlock })
            {
                SCOPED_TRACE (fast == &yBlock ? "block" : "per sample");
                double errorSum = 0.0, pathSum = 0.0;
                for (int i = 0; i < n; ++i)
                {
                    // The error is the fast output minus the exact one; the path is the exact
                    // output minus the input, the part the enhancer adds.
                    const double error = (double) (*fast)[(size_t) i] - yExact[(size_t) i];
                    const double path = (double) yExact[(size_t) i] - input[(size_t) i];
                    errorSum += error * error;
                    pathSum += path * path;
                    // Every 480 samples, 10 ms at 48 kHz, the error energy is compared with the
                    // path energy, and both sums restart.
                    if ((i + 1) % 480 == 0)
                    {
                        // The 1e-30 lets a window where both the error and the path are zero pass.
                        ASSERT_LE (std::sqrt (errorSum), allowed * std::sqrt (pathSum) + 1.0e-30) << i;
                        errorSum = pathSum = 0.0;
                    }
                }
            }
        }
}

TEST (Enhancer, BlockPathEqualsThePerSamplePathBitForBitWhateverTheSplit)
{
    // a bowed-like tone with a loud passage, a pause and a quiet end; the wet amount ramps up, drops to
    // 0 for a while (the envelopes must hold) and comes back; the adaptive gain switches off and on
    // between blocks. Every split gives the per-sample path's output, gain and level, bit for bit.
    const double rate = 44100.0;
    const auto bowed = qm::makeBowedTone (rate, 1, 1.5, 196.0, 3000.0, 12.0, 0.7f);
    const int n = bowed.getNumSamples();
    std::vector<float> input ((size_t) n), wet ((size_t) n);
    const auto bow = noise (n, 23, 0.05f);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        // Loud until 0.6 s, silent to 0.8 s, then at 1e-3; wet ramps over 0.2 s, drops to 0
        // between 0.35 and 0.45 s and after 1.3 s.
        const float level = t < 0.6 ? 1.0f : (t < 0.8 ? 0.0f : 1.0e-3f);
        input[(size_t) i] = level * (bowed.getSample (0, i) + bow[(size_t) i]);
        wet[(size_t) i] = t < 0.2 ? (float) (t / 0.2) : ((t > 0.35 && t < 0.45) || t > 1.3 ? 0.0f : 0.8f);
    }
    const int adaptiveOffFrom = (int) (0.5 * rate), adaptiveOnFrom = (int) (1.0 * rate);

    struct Split
    {
        const char* name;
        std::vector<int> sizes; // repeated until the signal ends
    };
    // The mixed list includes a zero-length block, so an empty call must change nothing.
    const Split splits[] = { { "1", { 1 } },
                             { "7", { 7 } },
                             { "64", { 64 } },
                             { "65", { 65 } },
                             { "511", { 511 } },
                             { "4095", { 4095 } },
                             { "mixed", { 1, 300, 7, 2048, 65, 0, 511, 3 } } };
    for (bool adaptive : { true, false })
        for (const auto& split : splits)
        {
            SCOPED_TRACE (std::string (adaptive ? "adaptive, blocks of " : "fixed, blocks of ") + split.name);
            Enhancer perSample, block;
            for (auto* e : { &perSample, &block })
            {
                e->setAdaptive (adaptive);
                e->prepare (rate);
            }
            std::vector<float> out = input; // the block path runs in place
            size_t next = 0;
            for (int start = 0; start < n;)
            {
                // Sizes cycle through the split's list and the last block is clipped to what is
                // left; both enhancers get the same adaptive setting before each block, off for
                // blocks starting between 0.5 s and 1.0 s.
                const int size = std::min (split.sizes[next++ % split.sizes.size()], n - start);
                // the switch lands on the first block boundary at or after its sample
                if (adaptive)
                    for (auto* e : { &perSample, &block })
                        e->setAdaptive (!(start >= adaptiveOffFrom && start < adaptiveOnFrom));
                block.processBlock (out.data() + start, wet.data() + start, out.data() + start, size);
                for (int i = start; i < start + size; ++i)
                {
                    const float expected = perSample.process (input[(size_t) i], wet[(size_t) i]);
                    // The per-sample enhancer is fed the original input and the block one the
                    // in-place buffer; every output must match bit for bit.
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (out[(size_t) i]), std::bit_cast<std::uint32_t> (expected))
                        << i;
                }
                // The adaptive gains are compared as bit patterns after every block, so the two
                // paths must track the same value exactly.
                ASSERT_EQ (std::bit_cast<std::uint32_t> (block.adaptiveGain()),
                           std::bit_cast<std::uint32_t> (perSample.adaptiveGain()))
                    << start;
                ASSERT_EQ (block.levelAverageDb(), perSample.levelAverageDb()) << start;
                start += size;
            }
            // Splitter states are compared too, so equal outputs cannot hide diverging filters.
            EXPECT_EQ (block.airBand().s1, perSample.airBand().s1);
            EXPECT_EQ (block.lowBand().s2, perSample.lowBand().s2);
        }
}

TEST (Enhancer, PairAndBlockPathsInBothBuildsEqualThePerSamplePathBitForBit)
{
    // the built-in phrase in stereo, its right channel at a tenth of the level so that the two channels'
    // compressors and adaptive gains differ; the wet amount ramps in, holds, ramps down to 0 and stays
    // there (the envelopes must hold), then jumps back in steps. Mono through processBlock and stereo
    // through processPair, in the SSE2 and the AVX2 build, give every channel's per-sample output, gain,
    // level and splitter states bit for bit, whatever the split. One case switches the adaptive gain of
    // the right channel alone, so the pair runs with different settings.
    const double rate = 48000.0;
    const auto phrase = qm::makeDefaultPhrase (rate, 2, 2.0);
    const int n = phrase.getNumSamples();
    std::vector<float> input[2], wet ((size_t) n);
    for (int ch = 0; ch < 2; ++ch)
    {
        input[ch].resize ((size_t) n);
        for (int i = 0; i < n; ++i)
            input[ch][(size_t) i] = phrase.getSample (ch, i) * (ch == 0 ? 1.0f : 0.1f);
    }
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        // 0.6433 and 0.0358 are the wet values for 75 % and 25 % in the curve test.
        wet[(size_t) i] = t < 0.3 ? (float) (t / 0.3) * 0.6433f
                                  : (t < 0.8 ? 0.6433f
                                             : (t < 0.85 ? (float) ((0.85 - t) / 0.05) * 0.6433f
                                                         : (t < 1.1 ? 0.0f : (t < 1.5 ? 0.0358f : 1.0f))));
    }
    const int switchAt = (int) (0.6 * rate), switchBackAt = (int) (1.3 * rate);

    struct Case
    {
        const char* name;
        bool adaptive, rightSwitches;
    };
    const Case cases[] = { { "adaptive", true, false },
                           { "fixed", false, false },
                           { "right channel switches", true, true } };
    const std::vector<int> splits[] = {
        { 1 }, { 7 }, { 65 }, { 256 }, { 511 }, { 4095 }, { 1, 300, 7, 2048, 65, 0, 511, 3 }
    };
    std::vector<bool> builds { false };
    // The AVX2 build is exercised only when the CPU reports AVX2.
    if (qm::fast::cpuHasAvx2())
        builds.push_back (true);

    for (const auto& c : cases)
        for (bool avx2 : builds)
            for (int channels : { 1, 2 })
                for (const auto& sizes : splits)
                {
                    SCOPED_TRACE (std::string (c.name) + (avx2 ? ", AVX2" : ", SSE2")
                                  + (channels == 2 ? ", pair" : ", mono") + ", first block "
                                  + std::to_string (sizes.front()));
                    // Each channel has its own per-sample and block enhancer, all prepared
                    // identically.
                    Enhancer perSample[2], block[2];
                    for (int ch = 0; ch < 2; ++ch)
                        for (auto* e : { &perSample[ch], &block[ch] })
                        {
                            e->setAdaptive (c.adaptive);
                            e->prepare (rate);
                            e->setAvx2 (avx2);
                        }
                    // The block enhancer reports the build it was set to.
                    EXPECT_EQ (block[0].usesAvx2(), avx2);
                    std::vector<float> out[2] = { input[0], input[1] }; // the block paths run in place
                    size_t next = 0;
                    for (int start = 0; start < n;)
                    {
                        const int size = std::min (sizes[next++ % sizes.size()], n - start);
                        // Only the right channel's pair is switched, off for blocks starting
                        // between 0.6 s and 1.3 s.
                        if (c.rightSwitches)
                            for (auto* e : { &perSample[1], &block[1] })
                                e->setAdaptive (!(start >= switchAt && start < switchBackAt));
                        if (channels == 2)
                        {
                            // ins and outs point at the same buffers, so the pair runs in place
                            // like processBlock.
                            const float* const ins[2] = { out[0].data() + start, out[1].data() + start };
                            float* const outs[2] = { out[0].data() + start, out[1].data() + start };
                            Enhancer::processPair (block[0], block[1], ins, wet.data() + start, outs, size);
                        }
                        else
                        {
                            block[0].processBlock (out[0].data() + start, wet.data() + start, out[0].data() + start,
                                                   size);
                        }
                        for (int ch = 0; ch < channels; ++ch)
                        {
                            for (int i = start; i < start + size; ++i)
                            {
                                const float expected = perSample[ch].process (input[ch][(size_t) i], wet[(size_t) i]);
                                ASSERT_EQ (std::bit_cast<std::uint32_t> (out[ch][(size_t) i]),
                                           std::bit_cast<std::uint32_t> (expected))
                                    << "channel " << ch << ", sample " << i;
                            }
                            // Gain and level are checked after every block, not only at the end,
                            // so a block that diverges and later converges is caught.
                            ASSERT_EQ (std::bit_cast<std::uint32_t> (block[ch].adaptiveGain()),
                                       std::bit_cast<std::uint32_t> (perSample[ch].adaptiveGain()))
                                << ch << " " << start;
                            ASSERT_EQ (block[ch].levelAverageDb(), perSample[ch].levelAverageDb())
                                << ch << " " << start;
                        }
                        start += size;
                    }
                    // Each of the three splitters of each channel must end with the same state as
                    // the per-sample path.
                    for (int ch = 0; ch < channels; ++ch)
                        for (const auto& [a, b] : { std::pair { &block[ch].lowBand(), &perSample[ch].lowBand() },
                                                    std::pair { &block[ch].upperBand(), &perSample[ch].upperBand() },
                                                    std::pair { &block[ch].airBand(), &perSample[ch].airBand() } })
                        {
                            EXPECT_EQ (a->s1, b->s1);
                            EXPECT_EQ (a->s2, b->s2);
                        }
                    if (channels == 1)
                        EXPECT_EQ (out[1], input[1]); // the other channel untouched
                }
}

TEST (Enhancer, LushWetRampsFromFullToZeroAfterPrepareWithBypassOn)
{
    // two processors on the same quiet input (no band compresses, so the Lush signal is linear in the
    // wet value): one with "enhbyp" on, one off; the ratio of their Lush rings is the wet ramp
    const double rate = 48000.0;
    qm::test::ProcessorHarness ramped (rate, 1, 4096), full (rate, 1, 4096);
    for (auto* h : { &ramped, &full })
    {
        // Both start from neutral settings with enh at 100 and enhad at 1; only the ramped harness
        // also gets enhbyp on.
        h->neutral();
        h->set ({ { "enh", 100.0f }, { "enhad", 1.0f } });
    }
    ramped.set ("enhbyp", 1.0f);
    ramped.prepare();
    full.prepare();

    auto input = qm::test::makeSine (rate, 1, 4096, 3000.0, 1.0e-3f);
    auto a = input, b = input;
    // Both harnesses process one 4096-sample block of the same 3 kHz sine at 1e-3.
    ramped.process (a);
    full.process (b);

    std::vector<float> lushRamped (qm::Scope::size), lushFull (qm::Scope::size);
    ramped.processor().getScope().snapshot (ramped.processor().getScope().lush, lushRamped.data());
    full.processor().getScope().snapshot (full.processor().getScope().lush, lushFull.data());
    const int start = qm::Scope::size - 4096; // the block just written, oldest first
    // The ramp lasts floor(0.05 x 48000) = 2400 samples.
    const int ramp = (int) std::floor (0.05 * rate);
    int checked = 0;
    for (int s = 0; s < 4096; ++s)
    {
        const float r = lushRamped[(size_t) (start + s)], f = lushFull[(size_t) (start + s)];
        // From sample 2399 on, (s + 1) / ramp has reached 1, and the ramped Lush signal must be
        // exactly 0.
        if (s >= ramp - 1)
        {
            ASSERT_EQ (r, 0.0f) << s;
            continue;
        }
        // Samples where the full signal is nearly zero are skipped, since their ratio says
        // nothing.
        if (std::abs (f) < 1.0e-5f)
            continue;
        // Wet falls by 1/2400 per sample: 0.99958 at s = 0 and 0.5 at s = 1199.
        const float expectedWet = 1.0f - (float) (s + 1) / (float) ramp;
        ASSERT_NEAR (r / f, expectedWet, 1.0e-4f) << s;
        ++checked;
    }
    // More than half the ramp must actually be checked, so the skipping cannot empty the test.
    EXPECT_GT (checked, ramp / 2);
}
