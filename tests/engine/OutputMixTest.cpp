// The output gain and what the processor offers other threads: the analysis rings and the published
// readings.
#include <support/ProcessorHarness.h>

#include <params/FreeEqIds.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using qm::test::makeNoise;
using qm::test::ProcessorHarness;

namespace
{
std::vector<float> ring (const qm::Scope& scope, const std::array<float, qm::Scope::size>& which)
{
    std::vector<float> out (qm::Scope::size);
    scope.snapshot (which, out.data());
    return out;
}

/** Runs one block of numSamples through the processor. */
juce::AudioBuffer<float> runBlock (ProcessorHarness& h, const juce::AudioBuffer<float>& input)
{
    auto buffer = input;
    juce::MidiBuffer midi;
    h.processor().processBlock (buffer, midi);
    return buffer;
}
} // namespace

TEST (OutputMix, OutputGainScalesTheProcessedPathAfterA50msRamp)
{
    const std::pair<float, double> cases[] = { { 6.0f, 1.9952623 }, { -12.0f, 0.2511886 } };
    const int ramp = (int) std::floor (0.05 * 48000.0);
    for (const auto& [outDb, factor] : cases)
    {
        SCOPED_TRACE (outDb);
        ProcessorHarness unity, scaled;
        unity.neutral();
        scaled.neutral();
        auto warmA = makeNoise (2, 9600, 1), warmB = warmA;
        unity.process (warmA);
        scaled.process (warmB);

        scaled.set ("out", outDb);
        auto a = makeNoise (2, 9600, 2), b = a;
        unity.process (a);
        scaled.process (b);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
            {
                // the linear ramp: one step per sample, landing on the target after 50 ms
                const double g = i + 1 >= ramp ? factor : 1.0 + (factor - 1.0) * (i + 1) / ramp;
                // the smoother adds its step in float, so its error grows along the ramp; the last step
                // lands exactly on the target
                const double tolerance = i + 1 < ramp ? 1.0e-4 : 2.0e-6;
                ASSERT_NEAR (b.getSample (ch, i), g * a.getSample (ch, i), tolerance) << ch << ", " << i;
            }
    }
}

TEST (OutputMix, RingsUnderBypassAndListen)
{
    const int ramp = (int) std::floor (0.03 * 48000.0);
    const int block = 4800;
    struct Case
    {
        const char* id;
        bool lushSilent;
    };
    for (const auto& c : { Case { "bypass", true }, Case { "listen", false } })
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (c.id) + ", channels " + juce::String (channels));
            ProcessorHarness h (48000.0, channels, 512);
            h.set ({ { "enh", 100.0f }, { "body", 12.0f }, { "out", 3.0f } });
            auto warm = makeNoise (channels, 24000, 3);
            h.process (warm);
            {
                // while active, both rings carry what the body and the Lush stages add
                const auto& scope = h.processor().getScope();
                const auto lush = ring (scope, scope.lush), body = ring (scope, scope.body);
                EXPECT_GT (juce::FloatVectorOperations::findMaximum (lush.data(), (int) lush.size()), 1e-3f);
                EXPECT_GT (juce::FloatVectorOperations::findMaximum (body.data(), (int) body.size()), 1e-4f);
            }

            h.set (c.id, 1.0f);
            const auto out = runBlock (h, makeNoise (channels, block, 4));
            const auto& scope = h.processor().getScope();
            const auto output = ring (scope, scope.output), lush = ring (scope, scope.lush),
                       body = ring (scope, scope.body);

            const int first = qm::Scope::size - block;
            if (!c.lushSilent)
                EXPECT_GT (juce::FloatVectorOperations::findMaximum (lush.data() + first + ramp, block - ramp), 1e-3f)
                    << "listen keeps the Lush ring";
            for (int i = 0; i < block; ++i)
            {
                float sum = 0.0f;
                for (int ch = 0; ch < channels; ++ch)
                    sum += out.getSample (ch, i);
                ASSERT_EQ (output[(size_t) (first + i)], sum * (1.0f / (float) channels)) << i;
                if (i >= ramp)
                {
                    ASSERT_EQ (body[(size_t) (first + i)], 0.0f) << i;
                    if (c.lushSilent)
                        ASSERT_EQ (lush[(size_t) (first + i)], 0.0f) << i;
                }
            }
        }
}

TEST (OutputMix, WriteIndexMovesByEveryBlock)
{
    ProcessorHarness h;
    auto& scope = h.processor().getScope();
    int expected = scope.writeIndex.load();
    for (int samples : { 100, 8192, 0, 5000, 5000, 1, 16384 })
    {
        runBlock (h, makeNoise (2, samples, samples));
        expected = (expected + samples) % qm::Scope::size;
        EXPECT_EQ (scope.writeIndex.load(), expected) << "after a block of " << samples;
    }
    // preparing again keeps the rings running
    h.prepare();
    EXPECT_EQ (scope.writeIndex.load(), expected);
}

TEST (OutputMix, PublishedReadings)
{
    ProcessorHarness h;
    h.set ({ { "hthr", -50.0f }, { "hbyp", 0.0f }, { "bypass", 0.0f } });
    const std::string b1 = qm::FreeEq::pid (0, "", "fq").toStdString();
    for (auto [suffix, value] :
         { std::pair { "on", 1.0f }, { "dyn", 1.0f }, { "f", 3000.0f }, { "athr", 0.0f }, { "thr", -40.0f } })
        h.set ((b1 + suffix).c_str(), value);

    auto signal = qm::test::makeSine (48000.0, 2, 48000, 3000.0, 0.5f);
    h.process (signal);
    const auto& eq = h.processor().getDynEq();
    EXPECT_LT (eq.gainOffsetDb (0), -5.0f);
    EXPECT_EQ (eq.thresholdDb (0), -40.0f);
    EXPECT_EQ (h.processor().hostReductionDb.load(), h.processor().getSuppressor().reductionDb.load());
    EXPECT_EQ (h.processor().compReductionDb.load(), 0.0f) << "compressor off";

    // under bypass the host hears of no reduction; the equaliser keeps running (what is heard when bypass
    // ends must have been equalised) and keeps publishing
    h.set ("fq1thr", 0.0f);
    h.set ("bypass", 1.0f);
    const float cutBefore = eq.gainOffsetDb (0);
    auto more = qm::test::makeSine (48000.0, 2, 9600, 3000.0, 0.5f);
    h.process (more);
    EXPECT_EQ (h.processor().hostReductionDb.load(), 0.0f);
    EXPECT_EQ (eq.thresholdDb (0), 0.0f);
    EXPECT_GT (eq.gainOffsetDb (0), cutBefore + 2.0f) << "a -6 dB sine under a 0 dB threshold releases the cut";

    // an empty block reports no compressor reduction, even right after one that reduced
    h.set ({ { "bypass", 0.0f }, { "cbyp", 0.0f }, { "cthr", -40.0f } });
    auto loud = qm::test::makeSine (48000.0, 2, 4800, 440.0, 0.5f);
    h.process (loud);
    ASSERT_GT (h.processor().compReductionDb.load(), 1.0f);
    runBlock (h, juce::AudioBuffer<float> (2, 0));
    EXPECT_EQ (h.processor().compReductionDb.load(), 0.0f);

    h.prepare();
    EXPECT_EQ (eq.gainOffsetDb (0), 0.0f);
    EXPECT_EQ (eq.levelDb (0), -100.0f);
    EXPECT_EQ (eq.thresholdDb (0), -30.0f);
}
