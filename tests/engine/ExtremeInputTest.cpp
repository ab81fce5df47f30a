// No finite input makes the output non-finite: samples beyond the processor's input limit enter the chain as
// silence, as non-finite ones do, and everything up to the limit passes through every stage, at its hottest
// settings, without overflowing.
#include <support/ProcessorHarness.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using qm::test::makeNoise;
using qm::test::ProcessorHarness;
using qm::test::rms;

namespace
{
struct Settings
{
    const char* name;
    std::vector<std::pair<const char*, float>> values;
};

// Every stage engaged, each at the settings that give it the most gain.
std::vector<Settings> hotSettings()
{
    std::vector<Settings> result;
    for (bool stacked : { false, true })
    {
        Settings s { stacked ? "eight bands stacked" : "eight bands spread",
                     { { "hthr", -60 },
                       { "rng", 18 },
                       { "cthr", -50 },
                       { "body", 12 },
                       { "enh", 100 },
                       { "enhad", 1 },
                       { "out", 24 },
                       { "hpf", 20 },
                       { "lo", 1000 },
                       { "hi", 16000 },
                       { "width", 70 } } };
        static const std::vector<std::string> ids = []
        {
            std::vector<std::string> v;
            for (int band = 1; band <= 8; ++band)
                for (const char* suffix : { "on", "f", "g", "q", "t", "dyn", "rng", "thr", "athr", "att", "rel" })
                    v.push_back ("fq" + std::to_string (band) + suffix);
            return v;
        }();
        for (int band = 0; band < 8; ++band)
        {
            const float values[] = { 1,  stacked ? 1000.0f : 60.0f * std::pow (2.0f, (float) band),
                                     18, stacked ? 30.0f : 4.0f,
                                     0,  1,
                                     18, -70,
                                     0,  0.1f,
                                     10 };
            for (int k = 0; k < 11; ++k)
                s.values.emplace_back (ids[(size_t) (band * 11 + k)].c_str(), values[k]);
        }
        result.push_back (s);
    }
    return result;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}
} // namespace

// Bursts of absurd samples cost only those samples: the output equals that of the same input with the
// burst replaced by silence, and stays finite.
TEST (ExtremeInput, SamplesBeyondTheLimitAreSilence)
{
    constexpr float limit = AmberBowProcessor::inputLimit;
    const float beyond[] = {
        std::numeric_limits<float>::max(),    std::numeric_limits<float>::lowest(), 3.0e38f, 1.0e37f, -1.0e37f,
        std::nextafter (limit, 2.0f * limit), -std::nextafter (limit, 2.0f * limit)
    };
    for (const auto& settings : hotSettings())
        for (float value : beyond)
        {
            SCOPED_TRACE (std::string (settings.name) + ", burst of " + std::to_string (value));
            ProcessorHarness h (48000.0, 2, 256);
            ProcessorHarness ref (48000.0, 2, 256);
            for (auto* p : { &h, &ref })
            {
                for (const auto& [id, v] : settings.values)
                    p->set (id, v);
                p->prepare();
            }

            auto clean = makeNoise (2, 4 * h.latency(), 5, 0.3f);
            auto burst = clean;
            for (int i = 1000; i < 1200; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    burst.setSample (ch, i, (i + ch) % 3 == 0 ? value : clean.getSample (ch, i));
                    if ((i + ch) % 3 == 0)
                        clean.setSample (ch, i, 0.0f);
                }
            h.process (burst);
            ref.process (clean);

            ASSERT_TRUE (allFinite (burst));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < burst.getNumSamples(); ++i)
                    ASSERT_EQ (burst.getSample (ch, i), clean.getSample (ch, i)) << ch << " " << i;
        }
}

// Everything up to the limit is processed, and whatever it does to the chain, the output stays finite and the
// chain still passes the signal that follows. (How soon its level is back to normal is up to the stages' own
// memories; the adaptive ones remember such a second for a while.)
TEST (ExtremeInput, InputUpToTheLimitKeepsTheOutputFinite)
{
    constexpr float limit = AmberBowProcessor::inputLimit;
    const float within[] = { limit,
                             -limit,
                             0.5f * limit,
                             std::numeric_limits<float>::denorm_min(),
                             -std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::min() };
    const int second = 48000;
    for (const auto& settings : hotSettings())
    {
        ProcessorHarness ref (48000.0, 2, 256);
        for (const auto& [id, v] : settings.values)
            ref.set (id, v);
        ref.prepare();
        auto quiet = makeNoise (2, 3 * second, 9, 0.1f);
        for (int i = 0; i < 2 * second; ++i)
            for (int ch = 0; ch < 2; ++ch)
                quiet.setSample (ch, i, 0.0f);
        ref.process (quiet);
        const float expectedRms = rms (quiet, 0, quiet.getNumSamples() - second / 4, second / 4);
        // (eight bands stacked at +36 dB each leave the chain nearly silent even for ordinary noise)
        if (std::string (settings.name) == "eight bands spread")
            ASSERT_GT (expectedRms, 0.1f);

        for (float value : within)
        {
            SCOPED_TRACE (std::string (settings.name) + ", burst of " + std::to_string (value));
            ProcessorHarness h (48000.0, 2, 256);
            for (const auto& [id, v] : settings.values)
                h.set (id, v);
            h.prepare();

            // a second of the extreme value as a square wave, a second of it as DC, then a second of noise
            auto input = makeNoise (2, 3 * second, 9, 0.1f);
            for (int i = 0; i < 2 * second; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    input.setSample (ch, i, i < second && (i / 24) % 2 == 1 ? -value : value);
            h.process (input);

            ASSERT_TRUE (allFinite (input));
            const float tailRms = rms (input, 0, input.getNumSamples() - second / 4, second / 4);
            EXPECT_GE (tailRms, 0.1f * expectedRms);
        }
    }
}
