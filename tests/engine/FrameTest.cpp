#include <support/ProcessorHarness.h>

#include <dsp/Biquad.h>
#include <dsp/Enhancer.h>

#include <DefaultPhrase.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

using qm::test::makeNoise;
using qm::test::ProcessorHarness;
using qm::test::rms;

namespace
{
// What the neutral chain does to a channel: the fourth-order high-pass on "hpf", then N samples of delay.
std::vector<float> neutralReference (const float* input, int numSamples, double sampleRate, float hpfHz, int latency)
{
    qm::Biquad a, b;
    a.designHighPass (sampleRate, hpfHz, 1.0824);
    b.designHighPass (sampleRate, hpfHz, 2.6132);
    std::vector<float> out ((size_t) numSamples, 0.0f);
    for (int i = 0; i < numSamples; ++i)
    {
        const float y = b.process (a.process (input[i]));
        if (i + latency < numSamples)
            out[(size_t) (i + latency)] = y;
    }
    return out;
}

struct Automation
{
    int atSample;
    const char* id;
    float value;
};

// Runs input through an engaged chain in blocks of the given sizes (repeated), cut where a parameter
// moves so that every run sees each move at the same sample. Returns the output and the Lush ring.
std::pair<juce::AudioBuffer<float>, std::vector<float>>
runInBlocks (const juce::AudioBuffer<float>& input, const std::vector<int>& sizes, const std::vector<Automation>& moves)
{
    ProcessorHarness h (48000.0, input.getNumChannels(), 512);
    h.set ({ { "cthr", -20.0f }, { "hthr", -30.0f }, { "body", 6.0f }, { "enh", 60.0f } });
    // a dynamic Bell on the resonance with a manual threshold and a dynamic Low Shelf with an automatic one
    h.set ({ { "fq1on", 1.0f },
             { "fq1f", 3000.0f },
             { "fq1dyn", 1.0f },
             { "fq1rng", -9.0f },
             { "fq1athr", 0.0f },
             { "fq1thr", -30.0f },
             { "fq1arel", 0.0f },
             { "fq1rel", 150.0f },
             { "fq2on", 1.0f },
             { "fq2t", 1.0f },
             { "fq2f", 250.0f },
             { "fq2dyn", 1.0f },
             { "fq2rng", 4.0f } });
    h.prepare();
    auto buffer = input;
    juce::MidiBuffer midi;
    size_t nextMove = 0, nextSize = 0;
    for (int pos = 0; pos < buffer.getNumSamples();)
    {
        for (; nextMove < moves.size() && moves[nextMove].atSample <= pos; ++nextMove)
            h.set (moves[nextMove].id, moves[nextMove].value);
        int size = std::min (sizes[nextSize++ % sizes.size()], buffer.getNumSamples() - pos);
        if (nextMove < moves.size())
            size = std::min (size, moves[nextMove].atSample - pos);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, size);
        h.processor().processBlock (view, midi);
        pos += size;
    }
    std::vector<float> lush (qm::Scope::size);
    h.processor().getScope().snapshot (h.processor().getScope().lush, lush.data());
    return { buffer, lush };
}
} // namespace

TEST (Frame, FixedAnswersToTheHost)
{
    AmberBowProcessor processor;
    EXPECT_EQ (processor.getName(), "QM Amber Bow");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default"); // an empty name fails the VST3 validator
    // the host's bypass is "bypass" itself, so hosts add none of their own
    ASSERT_NE (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getBypassParameter(), processor.getParameterStore().getParameter ("bypass"));
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (Frame, BusLayouts)
{
    AmberBowProcessor processor;
    using Set = juce::AudioChannelSet;
    auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::disabled(), Set::disabled())));
}

TEST (Frame, LatencyBySampleRateAndImpulseTruth)
{
    const std::pair<double, int> table[] = { { 44100.0, 2048 }, { 48000.0, 2048 }, { 50000.0, 2048 },
                                             { 88200.0, 4096 }, { 96000.0, 4096 }, { 192000.0, 4096 } };
    for (const auto& [rate, expected] : table)
    {
        SCOPED_TRACE (rate);
        ProcessorHarness h (rate, 2, 256);
        h.neutral();
        EXPECT_EQ (h.latency(), expected);

        juce::AudioBuffer<float> buffer (2, expected * 3);
        buffer.clear();
        buffer.setSample (0, 100, 1.0f);
        buffer.setSample (1, 100, 1.0f);
        h.process (buffer);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* data = buffer.getReadPointer (ch);
            const auto peak = std::max_element (data, data + buffer.getNumSamples(),
                                                [] (float a, float b) { return std::abs (a) < std::abs (b); });
            EXPECT_EQ (peak - data, 100 + expected);
        }
    }
}

TEST (Frame, NeutralChainIsHighPassedAndDelayedInMonoAndStereo)
{
    for (int channels : { 1, 2 })
    {
        for (int block : { 1, 64, 65, 511, 4095 })
        {
            SCOPED_TRACE ("channels " + std::to_string (channels) + " block " + std::to_string (block));
            ProcessorHarness h (48000.0, channels, block);
            h.neutral();
            h.set ("hpf", 120.0f);
            h.prepare();
            auto input = makeNoise (channels, 12000, 7);
            auto buffer = input;
            h.process (buffer);
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto ref =
                    neutralReference (input.getReadPointer (ch), input.getNumSamples(), 48000.0, 120.0f, h.latency());
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    ASSERT_NEAR (buffer.getSample (ch, i), ref[(size_t) i], 1e-5f) << "sample " << i;
            }
        }
    }
}

TEST (Frame, BypassCrossfadesToTheDelayedInputIn30ms)
{
    // "bypass" as a parameter and a host calling processBlockBypassed both fade the whole chain, equaliser
    // included, to the input delayed by N within 30 ms, and back to exactly what a processor that was never
    // bypassed plays: the chain keeps running underneath, so nothing stale comes back.
    struct Case
    {
        const char* name;
        bool activeBand, hostCall;
    };
    const Case cases[] = { { "neutral chain", false, false },
                           { "+12 dB Bell", true, false },
                           { "host's bypass call with a +12 dB Bell", true, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness h (48000.0, 2, 480), never (48000.0, 2, 480);
        for (auto* p : { &h, &never })
        {
            p->neutral();
            p->set ("out", 6.0f); // wet differs from dry by a factor of about two
            if (c.activeBand)
                p->set ({ { "fq1on", 1.0f }, { "fq1f", 1000.0f }, { "fq1g", 12.0f } });
        }
        const int N = h.latency();
        const int ramp = (int) std::floor (0.03 * 48000.0);

        const auto input = makeNoise (2, 4 * N, 3);
        auto warm = input, warmNever = input;
        h.process (warm); // fill the delays and let the output ramp settle
        never.process (warmNever);

        juce::MidiBuffer midi;
        auto run = [&] (juce::AudioBuffer<float>& buffer, bool bypassed)
        {
            if (!c.hostCall)
                h.set ("bypass", bypassed ? 1.0f : 0.0f);
            for (int pos = 0; pos < buffer.getNumSamples(); pos += h.blockSize)
            {
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos,
                                               std::min (h.blockSize, buffer.getNumSamples() - pos));
                if (c.hostCall && bypassed)
                    h.processor().processBlockBypassed (view, midi);
                else
                    h.processor().processBlock (view, midi);
            }
        };

        auto buffer = input;
        run (buffer, true);
        // from the ramp's end on, the output is the input N samples earlier, bit for bit
        for (int i = ramp; i < buffer.getNumSamples(); ++i)
        {
            const int from = i - N;
            const float expected =
                from >= 0 ? input.getSample (0, from) : input.getSample (0, input.getNumSamples() + from);
            ASSERT_EQ (buffer.getSample (0, i), expected) << i;
        }
        // during the ramp both paths are heard
        const float mid = buffer.getSample (0, ramp / 2);
        const float dryMid = input.getSample (0, input.getNumSamples() + ramp / 2 - N);
        EXPECT_GT (std::abs (mid - dryMid), 0.0f);

        // back on: within 30 ms the output is what the never-bypassed processor plays
        auto back = input, reference = input;
        run (back, false);
        auto underBypass = input;
        never.process (underBypass);
        never.process (reference);
        for (int i = ramp; i < back.getNumSamples(); ++i)
            ASSERT_EQ (back.getSample (0, i), reference.getSample (0, i)) << i;

        if (!c.activeBand)
        {
            // and that is the high-passed input, delayed, times two
            const int L = input.getNumSamples();
            std::vector<float> stream ((size_t) (3 * L));
            for (int k = 0; k < 3; ++k)
                std::copy (input.getReadPointer (0), input.getReadPointer (0) + L, stream.begin() + k * L);
            const auto ref = neutralReference (stream.data(), 3 * L, 48000.0, 20.0f, N);
            double err = 0.0;
            for (int i = ramp; i < L; ++i)
                err =
                    std::max (err, (double) std::abs (back.getSample (0, i) - 1.9952623f * ref[(size_t) (2 * L + i)]));
            EXPECT_LT (err, 1e-5);
        }
    }
}

TEST (Frame, ListenCrossfadesToTheRemovedSignalIn30ms)
{
    ProcessorHarness h (48000.0, 2, 512);
    h.neutral();
    const int ramp = (int) std::floor (0.03 * 48000.0);
    auto input = makeNoise (2, 3 * h.latency(), 5);
    auto warm = input;
    h.process (warm);

    h.set ("listen", 1.0f);
    auto buffer = input;
    h.process (buffer);
    // the suppressor is off, so it removes nothing: listen fades to silence
    for (int i = ramp; i < buffer.getNumSamples(); ++i)
        ASSERT_NEAR (buffer.getSample (0, i), 0.0f, 1e-5f) << i;
    EXPECT_GT (rms (buffer, 0, 0, ramp / 2), 0.01f);
}

TEST (Frame, ListenIsTheEnhancerOutputMinusTheSuppressorOutputWithLushOn)
{
    // With Lush on, the suppressor takes back part of what the enhancer added, so listen is not silent;
    // listen plus the processed output must be the enhancer's output N samples late. A listen delay fed
    // from the enhancer's input instead would miss the whole Lush signal.
    const double rate = 48000.0;
    const auto input = qm::makeBowedTone (rate, 1, 1.0, 196.0, 3000.0, 12.0, 0.5f);
    ProcessorHarness processed (rate, 1, 512), listening (rate, 1, 512);
    for (auto* h : { &processed, &listening })
    {
        h->neutral();
        h->set ({ { "enh", 100.0f }, { "bodybyp", 1.0f } });
        h->prepare();
    }
    listening.set ("listen", 1.0f);
    listening.prepare();
    auto out = input, listen = input;
    processed.process (out);
    listening.process (listen);

    // the enhancer's output, made here: the neutral high-pass, no compressor, the enhancer at full wet
    qm::Biquad a, b;
    a.designHighPass (rate, 20.0, 1.0824);
    b.designHighPass (rate, 20.0, 2.6132);
    qm::Enhancer enhancer;
    enhancer.setAdaptive (processed.get ("enhad") < 0.5f);
    enhancer.prepare (rate);
    const int n = input.getNumSamples();
    std::vector<float> enhanced ((size_t) n), wet ((size_t) n, qm::Enhancer::wetFromPercent (100.0f));
    for (int i = 0; i < n; ++i)
        enhanced[(size_t) i] = b.process (a.process (input.getSample (0, i)));
    for (int pos = 0; pos < n; pos += qm::Enhancer::chunkSize)
        enhancer.processBlock (enhanced.data() + pos, wet.data() + pos, enhanced.data() + pos,
                               std::min (qm::Enhancer::chunkSize, n - pos));

    const int N = processed.latency();
    double worst = 0.0, lush = 0.0;
    for (int i = N; i < n; ++i)
    {
        worst = std::max (
            worst, (double) std::abs (listen.getSample (0, i) + out.getSample (0, i) - enhanced[(size_t) (i - N)]));
        lush = std::max (lush, (double) std::abs (enhanced[(size_t) (i - N)] - input.getSample (0, i - N)));
    }
    EXPECT_LT (worst, 1.0e-4);
    EXPECT_GT (lush, 0.05) << "the enhancer must change the signal for this to mean anything";
    EXPECT_GT (rms (listen, 0, N, n - N), 1.0e-3f) << "the suppressor takes back part of the Lush signal";
}

TEST (Frame, OutputGainRampsOver50ms)
{
    for (const auto& [db, factor] : { std::pair { 6.0f, 1.9952623f }, std::pair { -12.0f, 0.25118864f } })
    {
        SCOPED_TRACE (db);
        ProcessorHarness h (48000.0, 1, 512);
        h.neutral();
        const int N = h.latency();
        const int ramp = (int) std::floor (0.05 * 48000.0);
        auto input = qm::test::makeSine (48000.0, 1, 4 * N + ramp, 1000.0, 0.5f);

        auto warm = input;
        h.process (warm);
        h.set ("out", db);
        auto buffer = input;
        h.process (buffer);

        auto unity = input;
        ProcessorHarness r (48000.0, 1, 512);
        r.neutral();
        auto warmR = input;
        r.process (warmR);
        r.process (unity);

        // the ramp starts with the block and ends 50 ms later
        for (int i = ramp; i < buffer.getNumSamples(); ++i)
            ASSERT_NEAR (buffer.getSample (0, i), factor * unity.getSample (0, i), 1e-5f) << i;
        const int half = ramp / 2;
        const float midFactor = 1.0f + (factor - 1.0f) * (float) (half + 1) / (float) ramp;
        EXPECT_NEAR (buffer.getSample (0, half), midFactor * unity.getSample (0, half), 1e-4f);
    }
}

TEST (Frame, ExtraChannelsAreSilentAndEmptyBlocksAreHarmless)
{
    ProcessorHarness h (48000.0, 2, 512);
    h.neutral();
    juce::AudioBuffer<float> three (3, 512);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 512; ++i)
            three.setSample (ch, i, 0.5f);
    juce::MidiBuffer midi;
    h.processor().processBlock (three, midi);
    EXPECT_EQ (three.getMagnitude (2, 0, 512), 0.0f);

    // a block of 0 samples between two blocks changes nothing in the stream
    auto input = makeNoise (2, 6000, 11);
    ProcessorHarness a (48000.0, 2, 1000), b (48000.0, 2, 1000);
    a.neutral();
    b.neutral();
    auto outA = input, outB = input;
    a.process (outA);
    for (int pos = 0; pos < 6000; pos += 1000)
    {
        juce::AudioBuffer<float> empty (2, 0);
        b.processor().processBlock (empty, midi);
        EXPECT_EQ (b.processor().compReductionDb.load(), 0.0f);
        juce::AudioBuffer<float> view (outB.getArrayOfWritePointers(), 2, pos, 1000);
        b.processor().processBlock (view, midi);
    }
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ (outA.getSample (1, i), outB.getSample (1, i));
}

TEST (Frame, NonFiniteInputCostsOnlyThoseSamples)
{
    ProcessorHarness h (48000.0, 2, 256);
    ProcessorHarness ref (48000.0, 2, 256);
    h.neutral();
    ref.neutral();
    h.set ("out", 6.0f);
    ref.set ("out", 6.0f);

    auto clean = makeNoise (2, 5 * h.latency(), 13);
    auto poisoned = clean;
    for (int i = 1000; i < 1064; ++i)
    {
        poisoned.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
        poisoned.setSample (
            1, i, i % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
        clean.setSample (0, i, 0.0f);
        clean.setSample (1, i, 0.0f);
    }
    h.process (poisoned);
    ref.process (clean);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < poisoned.getNumSamples(); ++i)
        {
            ASSERT_TRUE (std::isfinite (poisoned.getSample (ch, i))) << i;
            ASSERT_EQ (poisoned.getSample (ch, i), clean.getSample (ch, i)) << i;
        }
    EXPECT_GT (rms (poisoned, 0, poisoned.getNumSamples() - 2000, 2000), 0.05f);
}

TEST (Frame, OutputDoesNotDependOnTheBlockSplitWhileLushMoves)
{
    // Blocks of one sample run every stage strictly sample by sample; any other split must give the same
    // output and Lush ring, bit for bit, with two dynamic EQ bands working and while "enh", "enhbyp",
    // "enhad", "out" and "listen" move.
    const double rate = 48000.0;
    const std::vector<Automation> moves = { { 7200, "enh", 100.0f },   { 14400, "enhbyp", 1.0f },
                                            { 21600, "enhbyp", 0.0f }, { 26400, "enhad", 1.0f },
                                            { 33600, "enh", 25.0f },   { 33600, "enhad", 0.0f },
                                            { 40800, "out", -6.0f },   { 44000, "listen", 1.0f } };
    const std::vector<std::vector<int>> splits = {
        { 7 }, { 64 }, { 65 }, { 511 }, { 4095 }, { 300, 1, 0, 2049, 7, 65 }
    };
    for (int channels : { 1, 2 })
    {
        auto input = qm::makeBowedTone (rate, channels, 1.0, 196.0, 3000.0, 12.0, 0.5f);
        input.addFrom (channels - 1, 0, makeNoise (1, input.getNumSamples(), 29, 0.02f), 0, 0, input.getNumSamples());
        const auto [reference, referenceLush] = runInBlocks (input, { 1 }, moves);
        ASSERT_GT (rms (reference, 0, 16000, 16000), 0.01f);
        for (const auto& sizes : splits)
        {
            SCOPED_TRACE ("channels " + std::to_string (channels) + ", first block " + std::to_string (sizes.front()));
            const auto [output, lush] = runInBlocks (input, sizes, moves);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < output.getNumSamples(); ++i)
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (output.getSample (ch, i)),
                               std::bit_cast<std::uint32_t> (reference.getSample (ch, i)))
                        << "channel " << ch << ", sample " << i;
            for (size_t i = 0; i < lush.size(); ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (lush[i]), std::bit_cast<std::uint32_t> (referenceLush[i]))
                    << i;
        }
    }
}
