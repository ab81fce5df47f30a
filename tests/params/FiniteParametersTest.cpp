// No parameter takes a non-finite value, whichever way it comes: a state block, the host's normalised
// interface, or a value in the parameter's own units (the LV2 wrapper and the shared file convert those with
// convertTo0to1 first). Audio runs throughout, with every stage and every EQ band engaged, so a value that got
// through would show in the output.
#include <params/FiniteParameters.h>
#include <params/StateBlock.h>
#include <support/ProcessorHarness.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using qm::test::ProcessorHarness;

// The spelling a state block uses for a value, paired with the float it stands for.
struct NonFinite
{
    const char* text;
    float value;
};

constexpr NonFinite nonFinite[] = { { "nan", std::numeric_limits<float>::quiet_NaN() },
                                    { "inf", std::numeric_limits<float>::infinity() },
                                    { "-inf", -std::numeric_limits<float>::infinity() } };

// Builds the same layout as a saved state: magic and byte count, the XML, then one zero byte.
juce::MemoryBlock blockFromText (const juce::String& xml)
{
    juce::MemoryBlock block;
    const auto bytes = xml.getNumBytesAsUTF8();
    block.setSize (8 + bytes + 1, true);
    auto* data = static_cast<char*> (block.getData());
    const juce::uint32 header[2] = { qm::StateBlock::magic, (juce::uint32) bytes };
    std::memcpy (data, header, 8);
    std::memcpy (data + 8, xml.toRawUTF8(), bytes);
    return block;
}

// Skips the 8-byte header and the trailing zero: a block of 8 + n + 1 bytes gives n bytes of text.
juce::String savedText (AmberBowProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// Every stage on and every band on, dynamic, boosting: the settings under which the NaNs reached
// the output.
void engageEverything (ProcessorHarness& h)
{
    h.set ({ { "hthr", -30 }, { "cthr", -20 }, { "body", 6 }, { "enh", 40 }, { "out", 3 }, { "hpf", 60 } });
    // Bands 1 to 8 sit at 200 to 1600 Hz with 3 dB gain and dynamics on. Their type is band % 6,
    // giving 1, 2, 3, 4, 5, 0, 1, 2.
    for (int band = 1; band <= 8; ++band)
    {
        const auto id = [band] (const char* suffix) { return juce::String ("fq") + juce::String (band) + suffix; };
        h.set (id ("on").toRawUTF8(), 1);
        h.set (id ("dyn").toRawUTF8(), 1);
        h.set (id ("f").toRawUTF8(), 200.0f * (float) band);
        h.set (id ("g").toRawUTF8(), 3);
        h.set (id ("t").toRawUTF8(), (float) (band % 6));
    }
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

// Each of the three non-finite values reaches each parameter by three routes, nine attempts per
// parameter, each followed by a block of noise. The parameter's plain value must not move, its
// normalised value must stay finite, and the output must stay finite.
TEST (FiniteParameters, EveryParameterIgnoresNonFiniteValuesWhileAudioRuns)
{
    ProcessorHarness h;
    engageEverything (h);
    auto& processor = h.processor();
    auto noise = qm::test::makeNoise (2, h.blockSize, 1);
    h.process (noise);

    int checked = 0;
    for (auto* param : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();
        // Read once after engaging everything; every attempt on this parameter must leave exactly
        // this value.
        const auto before = h.get (id.toRawUTF8());

        for (const auto& bad : nonFinite)
        {
            // each way a value comes in, followed by a block of audio (and, for the state, a prepare)
            const std::pair<const char*, std::function<void()>> ways[] = {
                { "state block",
                  [&]
                  {
                      const auto block =
                          blockFromText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QMAmberBow><PARAM id=\"" + id
                                         + "\" value=\"" + bad.text + "\"/></QMAmberBow>");
                      processor.setStateInformation (block.getData(), (int) block.getSize());
                      // A state load is followed by a prepare, as a host would do before playing
                      // again.
                      h.prepare();
                  } },
                { "normalised", [&] { ranged->setValueNotifyingHost (bad.value); } },
                { "own units", [&] { ranged->setValueNotifyingHost (ranged->convertTo0to1 (bad.value)); } },
            };

            for (const auto& [way, apply] : ways)
            {
                SCOPED_TRACE (id + " = " + bad.text + " through " + way);
                apply();
                auto buffer = qm::test::makeNoise (2, h.blockSize, 2 + checked);
                h.process (buffer);

                // Compared exactly, not approximately: a rejected value must leave no trace at
                // all.
                EXPECT_EQ (h.get (id.toRawUTF8()), before);
                EXPECT_TRUE (std::isfinite (ranged->getValue()));
                EXPECT_TRUE (allFinite (buffer));
            }
        }

        // After all nine attempts, the saved text must carry no non-finite spelling.
        const auto saved = savedText (processor);
        EXPECT_FALSE (saved.containsIgnoreCase ("nan") || saved.containsIgnoreCase ("inf")) << id;
        ++checked;
    }
    // Every parameter is counted, so adding or removing one changes this total.
    EXPECT_EQ (checked, 134);
}

// One state block mixing a value too large for a float, a huge negative one, an unknown id with
// NaN and an ordinary value. hpf keeps its 120, hthr reads 0, the unknown id is dropped, out
// becomes -3, and the save spells none of them back.
TEST (FiniteParameters, StateValuesBeyondFloatAndUnknownIdsAreNotKept)
{
    AmberBowProcessor processor;
    auto* hpf = processor.getParameterStore().getParameter ("hpf");
    hpf->setValueNotifyingHost (hpf->convertTo0to1 (120.0f));

    const auto block =
        blockFromText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QMAmberBow>"
                       "<PARAM id=\"hpf\" value=\"1e39\"/><PARAM id=\"hthr\" value=\"-1e300\"/>"
                       "<PARAM id=\"noSuchId\" value=\"nan\"/><PARAM id=\"out\" value=\"-3\"/></QMAmberBow>");
    processor.setStateInformation (block.getData(), (int) block.getSize());

    const auto* store = &processor.getParameterStore();
    EXPECT_EQ (store->getRawParameterValue ("hpf")->load(), 120.0f);
    EXPECT_EQ (store->getRawParameterValue ("hthr")->load(), 0.0f);
    EXPECT_FLOAT_EQ (store->getRawParameterValue ("out")->load(), -3.0f);

    const auto saved = savedText (processor);
    EXPECT_FALSE (saved.containsIgnoreCase ("nan") || saved.contains ("e39") || saved.contains ("e300")) << saved;
}

// The guard must leave finite values exactly as the framework's own classes treat them.
TEST (FiniteParameters, FiniteValuesMapAsInTheFramework)
{
    // A skewed range with a step of 1, probed below and above its ends, between steps, and near
    // the float maximum.
    const juce::NormalisableRange<float> range (20.0f, 20000.0f, 1.0f, 0.25f);
    qm::FiniteFloatParameter guarded (juce::ParameterID { "f", 1 }, "F", range, 1000.0f,
                                      juce::AudioParameterFloatAttributes {});
    juce::AudioParameterFloat plain (juce::ParameterID { "f", 1 }, "F", range, 1000.0f,
                                     juce::AudioParameterFloatAttributes {});
    qm::FiniteChoiceParameter guardedChoice (juce::ParameterID { "t", 1 }, "T", { "a", "b", "c", "d" }, 1);
    juce::AudioParameterChoice plainChoice (juce::ParameterID { "t", 1 }, "T", { "a", "b", "c", "d" }, 1);

    juce::AudioProcessorParameter& g = guarded;
    juce::AudioProcessorParameter& p = plain;
    juce::AudioProcessorParameter& gc = guardedChoice;
    juce::AudioProcessorParameter& pc = plainChoice;

    for (float v : { -1.0e30f, -5.0f, 0.0f, 10.0f, 19.5f, 20.0f, 440.4f, 999.5f, 19999.6f, 25000.0f, 3.0e38f })
    {
        SCOPED_TRACE (v);
        EXPECT_EQ (guarded.convertTo0to1 (v), plain.convertTo0to1 (v));
        EXPECT_EQ (guardedChoice.convertTo0to1 (v), plainChoice.convertTo0to1 (v));
    }
    // Normalised inputs include -3 and 7, outside 0 to 1, so clamping must match the framework as
    // well.
    for (float n : { -3.0f, 0.0f, 1.0e-7f, 0.1f, 0.33f, 0.5f, 0.99f, 1.0f, 7.0f })
    {
        SCOPED_TRACE (n);
        g.setValue (n);
        p.setValue (n);
        gc.setValue (n);
        pc.setValue (n);
        EXPECT_EQ (guarded.get(), plain.get());
        EXPECT_EQ (g.getValue(), p.getValue());
        EXPECT_EQ (g.getText (n, 0), p.getText (n, 0));
        EXPECT_EQ (guardedChoice.getIndex(), plainChoice.getIndex());
        EXPECT_EQ (gc.getValue(), pc.getValue());
    }
    EXPECT_EQ (guarded.getNormalisableRange().interval, plain.getNormalisableRange().interval);
    EXPECT_EQ (guarded.getNormalisableRange().skew, plain.getNormalisableRange().skew);
}
