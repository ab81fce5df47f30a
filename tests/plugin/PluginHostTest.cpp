// Loads the built bundles the way a DAW does and checks what a host sees.
#include <juce_audio_processors/juce_audio_processors.h>

#include "BuiltFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using Format = qm::test::BuiltFormat;

const std::vector<Format>& formats()
{
    return qm::test::builtFormats();
}

std::unique_ptr<juce::AudioPluginInstance> load (const Format& f, double rate = 48000.0, int block = 512)
{
    auto format = f.make();
    const auto where = f.locate (*format);
    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, where);
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format->createInstanceFromDescription (*found[0], rate, block, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// Names of the 134 parameters in host order.
std::vector<juce::String> expectedNames()
{
    std::vector<juce::String> names { "Bypass",      "High Pass",     "Threshold", "Threshold (off)",
                                      "Ratio",       "Makeup",        "Width",     "Range",
                                      "Soft Attack", "From",          "To",        "Listen",
                                      "Body",        "Body (bypass)", "Comp",      "Comp (bypass)",
                                      "Lush",        "Lush (bypass)", "Adaptive",  "Output",
                                      "EQ Bypass" };
    for (int b = 1; b <= 8; ++b)
        for (auto* s : { "On", "Freq", "Gain", "Q", "Bypass", "Type" })
            names.push_back ("EQ " + juce::String (b) + " " + s);
    for (int b = 1; b <= 8; ++b)
        for (auto* s :
             { "Dynamic", "Range", "Threshold", "Auto Threshold", "Attack", "Release", "Auto Release", "Auto Attack" })
            names.push_back ("EQ " + juce::String (b) + " " + s);
    names.push_back ("Focus");
    return names;
}

juce::AudioProcessorParameter* byName (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    return nullptr;
}

// Hosts hear of latency and parameter changes asynchronously: keep the message loop turning until the
// condition holds or a generous deadline passes.
bool pumpUntil (const std::function<bool()>& condition, int deadlineMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

void processSilence (juce::AudioPluginInstance& plugin, int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
}

class PluginHost : public ::testing::TestWithParam<int>
{
protected:
    const Format& format() const
    {
        static const auto all = formats();
        return all[(size_t) GetParam()];
    }
};
} // namespace

TEST_P (PluginHost, IdentityAndParameterList)
{
    auto plugin = load (format());
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "QM Amber Bow");
    EXPECT_FALSE (plugin->acceptsMidi());

    // "bypass" is the host's bypass (LV2 carries it on its lv2:enabled port), so the wrappers add none
    auto params = plugin->getParameters();
    ASSERT_EQ (params.size(), 134);
    const int first = 0;
    const auto names = expectedNames();
    if (juce::String (format().name) == "VST3")
    {
        for (int i = 0; i < 134; ++i)
            EXPECT_EQ (params[first + i]->getName (100), names[(size_t) i]) << "parameter " << i + 1;
    }
    else
    {
        // LV2 parameters are properties without an index: the host lists them by URI, so only the set is fixed
        juce::StringArray seen, expected;
        for (int i = 0; i < 134; ++i)
        {
            seen.add (params[first + i]->getName (100));
            expected.add (names[(size_t) i]);
        }
        seen.sort (false);
        expected.sort (false);
        EXPECT_EQ (seen, expected);
    }

    const std::pair<const char*, const char*> texts[] = {
        { "High Pass", "80" },         { "Ratio", "8:1" },  { "Makeup", "On" },
        { "Adaptive", "On" },          { "Listen", "Off" }, { "EQ 1 Type", "Bell" },
        { "EQ 8 Auto Attack", "Auto" }
    };
    for (const auto& [name, text] : texts)
    {
        auto* param = byName (*plugin, name);
        ASSERT_NE (param, nullptr) << name;
        EXPECT_TRUE (param->getCurrentValueAsText().startsWith (text))
            << name << ": " << param->getCurrentValueAsText();
    }
}

TEST_P (PluginHost, LatencyLayoutsAndAudio)
{
    for (const auto& [rate, latency] : { std::pair { 48000.0, 2048 }, std::pair { 96000.0, 4096 } })
    {
        SCOPED_TRACE (rate);
        auto plugin = load (format(), rate, 256);
        ASSERT_NE (plugin, nullptr);

        using Set = juce::AudioChannelSet;
        juce::AudioProcessor::BusesLayout mono, monoStereo;
        mono.inputBuses.add (Set::mono());
        mono.outputBuses.add (Set::mono());
        monoStereo.inputBuses.add (Set::mono());
        monoStereo.outputBuses.add (Set::stereo());
        EXPECT_FALSE (plugin->checkBusesLayoutSupported (monoStereo));

        // LV2 ports are fixed when the bundle is written: the stereo layout only
        const bool monoToo = juce::String (format().name) == "VST3";
        for (int channels : { 2, 1 })
        {
            if (channels == 1 && !monoToo)
                continue;
            if (channels == 1)
                ASSERT_TRUE (plugin->setBusesLayout (mono));
            plugin->prepareToPlay (rate, 256);
            processSilence (*plugin, channels, 256);
            // clang 14 cannot capture a structured binding, so the lambda gets a copy
            EXPECT_TRUE (pumpUntil ([&, expected = latency] { return plugin->getLatencySamples() == expected; }))
                << "latency " << plugin->getLatencySamples();

            // a 1 kHz tone comes out, delayed by the latency
            juce::AudioBuffer<float> buffer (channels, 256);
            juce::MidiBuffer midi;
            double energyBefore = 0.0, energyAfter = 0.0;
            int written = 256; // after the silent block, so the tone enters at sample 256
            for (int b = 0; b < (latency * 3) / 256; ++b)
            {
                for (int i = 0; i < 256; ++i, ++written)
                    for (int ch = 0; ch < channels; ++ch)
                        buffer.setSample (
                            ch, i,
                            0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * written / rate));
                plugin->processBlock (buffer, midi);
                for (int i = 0; i < 256; ++i)
                {
                    const double v = buffer.getSample (0, i);
                    ((written - 256 + i) < latency + 255 ? energyBefore : energyAfter) += v * v;
                }
            }
            EXPECT_LT (energyBefore, 1e-6);
            EXPECT_GT (energyAfter, 10.0);
            plugin->releaseResources();
        }
    }
}

TEST_P (PluginHost, HostBypassIsThePluginsOwnAndKeepsEveryImpulseInPlace)
{
    const double rate = 48000.0;
    const int block = 256;
    auto plugin = load (format(), rate, block);
    ASSERT_NE (plugin, nullptr);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_TRUE (plugin->getParameters().contains (bypass)) << "the host's bypass is one of the 134";

    plugin->prepareToPlay (rate, block);
    processSilence (*plugin, 2, block);
    ASSERT_TRUE (pumpUntil ([&] { return plugin->getLatencySamples() > 0; }));
    const int latency = plugin->getLatencySamples();

    // impulses every 4096 samples, the first at 1000, through the active chain and then through the
    // host's bypass, which takes effect in the next run
    const int total = 24 * 4096, bypassFrom = 12 * 4096;
    std::vector<float> in ((size_t) total, 0.0f), out ((size_t) total, 0.0f);
    for (int t = 1000; t < total; t += 4096)
        in[(size_t) t] = 0.5f;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += block)
    {
        if (pos == bypassFrom)
            bypass->setValueNotifyingHost (1.0f);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, in.data() + pos, block);
        plugin->processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + block, out.begin() + pos);
    }

    // active: every impulse's response peaks exactly the latency later
    for (int t = 1000; t + latency + 2000 < bypassFrom; t += 4096)
    {
        SCOPED_TRACE (t);
        const auto from = out.begin() + t, to = out.begin() + t + latency + 2000;
        const auto peak = std::max_element (from, to, [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - out.begin(), t + latency);
    }
    // bypassed, once the 30 ms fade is over: the input, delayed by the latency, sample for sample
    const int faded = bypassFrom + block + (int) (0.03 * rate);
    for (int i = faded; i < total; ++i)
        ASSERT_EQ (out[(size_t) i], in[(size_t) (i - latency)]) << i;
}

TEST_P (PluginHost, StateSavedByOneInstanceRestoresInAnother)
{
    auto a = load (format());
    auto b = load (format());
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);

    byName (*a, "High Pass")->setValueNotifyingHost (0.75f);
    byName (*a, "Ratio")->setValueNotifyingHost (1.0f);
    byName (*a, "EQ 3 Freq")->setValueNotifyingHost (0.3f);
    byName (*a, "Focus")->setValueNotifyingHost (1.0f);

    // an LV2 plug-in hears of host-side changes in its next run
    a->prepareToPlay (48000.0, 256);
    processSilence (*a, 2, 256);

    juce::MemoryBlock state, fresh;
    a->getStateInformation (state);
    b->getStateInformation (fresh);
    ASSERT_GT (state.getSize(), 9u);
    ASSERT_NE (state, fresh);
    b->setStateInformation (state.getData(), (int) state.getSize());

    if (juce::String (format().name) == "LV2")
    {
        // the restored plug-in saves exactly what the first one saved
        juce::MemoryBlock again;
        b->getStateInformation (again);
        EXPECT_EQ (again, state);
        // An LV2 host learns restored values only from the plug-in's patch:Set messages, which go out on
        // the next run (the bundle tests read them with lilv); JUCE's host keeps its own view until then.
        b->prepareToPlay (48000.0, 256);
        processSilence (*b, 2, 256);
    }

    for (auto* name : { "High Pass", "Ratio", "EQ 3 Freq", "Threshold", "Focus" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (byName (*b, name)->getCurrentValueAsText(), byName (*a, name)->getCurrentValueAsText());
    }
    EXPECT_EQ (byName (*b, "Ratio")->getCurrentValueAsText(), "12:1");
    EXPECT_EQ (byName (*b, "Focus")->getCurrentValueAsText(), "Resonance");
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, ::testing::Values (0, 1),
                          [] (const auto& info) { return std::string (info.param == 0 ? "VST3" : "LV2"); });

// The factory presets are no programs of the VST3: JUCE's host finds programs through a program-change
// parameter, which the wrapper adds only for more than one program, and there is none (the one program's
// name, "Default", is read through the unit info in Vst3PluginTest). An LV2 host lists the bundle's presets,
// which JUCE's host offers as programs: "Default" and the factory presets, each setting its values.
TEST (PluginHostPrograms, Vst3OffersNoProgramsAndNoProgramParameter)
{
    auto plugin = load (formats()[0]);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getNumPrograms(), 0) << "programs show up only through a program-change parameter";
    EXPECT_EQ (plugin->getParameters().size(), 134);
    EXPECT_EQ (byName (*plugin, "Program"), nullptr);
}

TEST (PluginHostPrograms, Lv2HostsListTheFactoryPresetsAndLoadThem)
{
    auto plugin = load (formats()[1]);
    ASSERT_NE (plugin, nullptr);
    juce::StringArray names;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        names.add (plugin->getProgramName (i));
    for (auto* name : { "Default", "Violin Close Mic", "Violin in a Room", "Violin Piezo Pickup", "Viola", "Cello",
                        "String Section", "Gentle Polish" })
        EXPECT_TRUE (names.contains (name)) << name << " among " << names.joinIntoString (", ");
    EXPECT_EQ (names.size(), 8);

    plugin->prepareToPlay (48000.0, 256);
    const int cello = names.indexOf ("Cello");
    ASSERT_GE (cello, 0);
    plugin->setCurrentProgram (cello);
    processSilence (*plugin, 2, 256);
    EXPECT_TRUE (pumpUntil ([&] { return byName (*plugin, "High Pass")->getCurrentValueAsText().startsWith ("35"); }))
        << byName (*plugin, "High Pass")->getCurrentValueAsText();
    EXPECT_EQ (byName (*plugin, "Focus")->getCurrentValueAsText(), "Resonance");

    plugin->setCurrentProgram (names.indexOf ("Default"));
    processSilence (*plugin, 2, 256);
    EXPECT_TRUE (pumpUntil ([&] { return byName (*plugin, "High Pass")->getCurrentValueAsText().startsWith ("80"); }))
        << byName (*plugin, "High Pass")->getCurrentValueAsText();
    EXPECT_EQ (byName (*plugin, "Focus")->getCurrentValueAsText(), "Band");
}
