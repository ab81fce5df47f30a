/*
 * Loads the built VST3 module through Vst3TestHost and drives it as a host would, checking what
 * the plug-in offers and reports against the processor run directly in this process. The fixture
 * loads the module with a ContextHandler as its component handler, takes the controller's
 * IGainReductionInfo and starts processing before each test. runPlugin feeds a loud tone through
 * the host and reads the reported reduction, and runInProcess puts the same samples and settings
 * through a ProcessorHarness to get the value the host must see. The other tests build their own
 * hosts to check allocation during automated processing, the program list and factory preset
 * states against golden figures.
 */
#include <presets/FactoryPresets.h>
#include <presets/PresetLibrary.h>
#include <support/AllocationCounter.h>
#include <support/PresetFigures.h>
#include <support/ProcessorHarness.h>
#include <support/Vst3TestHost.h>

#include <host/GainReductionInfo.h>

#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using qm::test::Vst3TestHost;

namespace
{
// TUIDs are fixed 16-byte arrays, so interface ids are equal only when every byte matches.
bool sameIid (const Steinberg::TUID a, const Steinberg::TUID b)
{
    return std::memcmp (a, b, sizeof (Steinberg::TUID)) == 0;
}

/** A host's component handler that also offers channel context, counting what the plug-in asks. */
struct ContextHandler : Steinberg::Vst::IComponentHandler, Presonus::IContextInfoProvider
{
    // Read by the extension test: a count above zero shows the plug-in asked the host for the
    // channel's text.
    int stringQueries = 0;

    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override
    {
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32) override { return Steinberg::kResultOk; }

    // Answers 3 whatever the id asked for; the value itself is never checked.
    Steinberg::tresult PLUGIN_API getContextInfoValue (Steinberg::int32& value, Steinberg::FIDString) override
    {
        value = 3;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API getContextInfoString (Steinberg::Vst::TChar* text, Steinberg::int32,
                                                        Steinberg::FIDString) override
    {
        ++stringQueries;
        // Writes only the terminator, so every string the plug-in reads is empty.
        text[0] = 0;
        return Steinberg::kResultOk;
    }

    // FUnknown is answered with the IComponentHandler base, so both queries give the same pointer
    // for the object's identity.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        if (sameIid (iid, Steinberg::FUnknown_iid) || sameIid (iid, Steinberg::Vst::IComponentHandler_iid))
            *obj = static_cast<Steinberg::Vst::IComponentHandler*> (this);
        else if (sameIid (iid, Presonus::IContextInfoProvider_iid))
            *obj = static_cast<Presonus::IContextInfoProvider*> (this);
        else
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        return Steinberg::kResultOk;
    }
    // Counting is a no-op: the handler is a member of the fixture and lives as long as the test,
    // not as long as its references.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

// 60 blocks of 512 samples at 48 kHz are 30720 samples, about 0.64 s, for the stages to settle.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBlocks = 60;

// A loud bowed tone with a sharp resonance at 3 kHz: what the harshness stage turns down and what a
// compressor at its lowest threshold squeezes.
float loudResonantSample (int i)
{
    // A 440 Hz sawtooth at 0.3 plus a 3 kHz sine at 0.6, peaking near 0.9. At i = 0 the phase is
    // 0, so the sample is 0.3 * -1 + 0 = -0.3.
    const double t = i / sampleRate;
    const double phase = std::fmod (440.0 * t, 1.0);
    return (float) (0.3 * (2.0 * phase - 1.0) + 0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 3000.0 * t));
}

// Normalised values as the host sets them. runInProcess passes the same numbers as the processor's
// own values.
struct Settings
{
    double bypass;           // normalised
    double compBypass = 0.0; // normalised: 1 leaves the harshness stage alone to reduce
};

// Sets the parameters by their host titles; a missing title fails the calling test here.
void setUp (Vst3TestHost& host, const Settings& s)
{
    ASSERT_TRUE (host.setParameter (u"Bypass", s.bypass));
    ASSERT_TRUE (host.setParameter (u"Threshold", 0.0)); // "hthr" at -60 dB
    ASSERT_TRUE (host.setParameter (u"Comp", 0.0));      // "cthr" at -50 dB
    ASSERT_TRUE (host.setParameter (u"Comp (bypass)", s.compBypass));
}

// The sample index runs on from block to block, so the tone is continuous. The value is read once,
// after the last block.
double runPlugin (Vst3TestHost& host, Presonus::IGainReductionInfo& info)
{
    std::vector<float> left (blockSize), right (blockSize);
    for (int b = 0; b < numBlocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
            left[(size_t) i] = right[(size_t) i] = loudResonantSample (b * blockSize + i);
        EXPECT_TRUE (host.process (left, right));
    }
    return info.getGainReductionValueInDb();
}

// The same signal and settings through the processor in this process: what the plug-in must report.
double runInProcess (const Settings& s)
{
    // Same rate, channel count and block size as the host, so the processor sees the same block
    // size in both runs.
    qm::test::ProcessorHarness h (sampleRate, 2, blockSize);
    h.set (
        { { "bypass", (float) s.bypass }, { "hthr", -60.0f }, { "cthr", -50.0f }, { "cbyp", (float) s.compBypass } });
    juce::AudioBuffer<float> buffer (2, blockSize * numBlocks);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, loudResonantSample (i)), buffer.setSample (1, i, loudResonantSample (i));
    // The whole signal goes in one buffer, which the harness processes in its own blocks.
    h.process (buffer);
    // The processor's VST3 client extensions are the object that publishes the reduction, so it is
    // read here directly.
    auto* info = dynamic_cast<qm::GainReductionInfo*> (h.processor().getVST3ClientExtensions());
    return info->getGainReductionValueInDb();
}
} // namespace

/** The plug-in loaded and processing, with the controller's gain-reduction face. */
class Vst3Plugin : public ::testing::Test
{
protected:
    // The handler goes in before the plug-in starts, because the reporter reads the channel
    // through it while the test is being set up.
    void SetUp() override
    {
        host = std::make_unique<Vst3TestHost> (AMBERBOW_VST3_MODULE,
                                               static_cast<Steinberg::Vst::IComponentHandler*> (&handler));
        ASSERT_EQ (host->error(), "");
        void* obj = nullptr;
        // Asked of the controller, not the component: that is the face that offers the
        // gain-reduction extension.
        ASSERT_EQ (host->controller()->queryInterface (Presonus::IGainReductionInfo_iid, &obj), Steinberg::kResultOk);
        ASSERT_NE (obj, nullptr);
        info = static_cast<Presonus::IGainReductionInfo*> (obj);
        // Processing must be started before any test calls process; a failed assertion here ends
        // the test.
        ASSERT_TRUE (host->startProcessing (sampleRate, blockSize));
    }

    ContextHandler handler;
    std::unique_ptr<Vst3TestHost> host;
    Presonus::IGainReductionInfo* info = nullptr;
};

TEST_F (Vst3Plugin, EditControllerOffersTheExtensionAndReadsTheChannel)
{
    void* obj = nullptr;
    EXPECT_EQ (host->controller()->queryInterface (Presonus::IContextInfoHandler_iid, &obj), Steinberg::kResultOk);
    EXPECT_NE (obj, nullptr);
    EXPECT_GT (handler.stringQueries, 0) << "the reporter read the channel through the host's handler";
    // A reading of exactly zero before any block shows nothing is carried over from loading.
    EXPECT_EQ (info->getGainReductionValueInDb(), 0.0) << "nothing processed yet";
}

TEST_F (Vst3Plugin, TheHostsBypassIsThePluginsOwnParameter)
{
    auto* controller = host->controller();
    // Equal counts mean the wrapper adds no bypass parameter of its own: the flagged one must be
    // one of the processor's parameters.
    ASSERT_EQ (controller->getParameterCount(), AmberBowProcessor().getParameters().size());
    int flagged = 0;
    for (Steinberg::int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info {};
        ASSERT_EQ (controller->getParameterInfo (i, info), Steinberg::kResultOk);
        if ((info.flags & Steinberg::Vst::ParameterInfo::kIsBypass) == 0)
            continue;
        ++flagged;
        EXPECT_EQ (std::u16string (info.title), u"Bypass");
        EXPECT_EQ (info.stepCount, 1) << "a two-way switch";
        EXPECT_EQ (i, 0) << "the first parameter of the set";
    }
    EXPECT_EQ (flagged, 1);
}

TEST_F (Vst3Plugin, BypassReportsNothingAndActiveReportsWhatTheProcessorPublishes)
{
    // Bypass at normalised 1 must report exactly 0 dB, even though the threshold and compressor
    // are set to work hard.
    setUp (*host, { 1.0 });
    EXPECT_EQ (runPlugin (*host, *info), 0.0) << "bypass reports nothing, whatever the stages do";

    setUp (*host, { 0.0 });
    const double reported = runPlugin (*host, *info);
    EXPECT_LE (reported, 0.0);
    // The two readings may differ by at most 0.01 dB.
    EXPECT_NEAR (reported, runInProcess ({ 0.0 }), 0.01) << "the host hears what the processor publishes";
}

TEST_F (Vst3Plugin, ReportsANegativeValueWhileALoudResonanceIsReduced)
{
    // the compressor is bypassed: what the host reads is the harshness stage's reduction of the resonance
    setUp (*host, { 0.0, 1.0 });
    const double reported = runPlugin (*host, *info);
    // More than 1 dB of reduction shows the harshness stage is really acting on the 3 kHz
    // resonance.
    EXPECT_LT (reported, -1.0);
    EXPECT_NEAR (reported, runInProcess ({ 0.0, 1.0 }), 0.01);
}

// The wrapper between the host and the processor must not allocate on the audio thread either: each process
// call, with automation arriving in the block's parameter changes, at a host's usual block sizes.
TEST (Vst3PluginRealtime, ProcessingAllocatesNothingWhileParametersChange)
{
    // Without counting C allocations, malloc inside the module would go unseen, so the test would
    // pass without checking anything.
    if (!qm::test::AllocationCounter::countsCAllocations())
        GTEST_SKIP() << "the sanitizer's allocator hides the module's C allocations";

    // what a host automates: levels, frequencies, choices and switches, the host's bypass among them
    const std::u16string automated[] = { u"Threshold", u"Output",  u"Body",      u"Lush",      u"Ratio",  u"Comp",
                                         u"High Pass", u"EQ 3 On", u"EQ 3 Gain", u"EQ 3 Freq", u"Listen", u"Bypass" };
    // From a single sample to 4096, including 480, which is not a power of two.
    for (int blockSize : { 1, 64, 480, 4096 })
    {
        SCOPED_TRACE ("block size " + std::to_string (blockSize));
        Vst3TestHost host (AMBERBOW_VST3_MODULE, nullptr);
        ASSERT_EQ (host.error(), "");
        ASSERT_TRUE (host.startProcessing (sampleRate, blockSize));

        std::vector<Vst3TestHost::Change> changes;
        for (const auto& title : automated)
        {
            // parameterId is negative for an unknown title, which the next line catches.
            const long id = host.parameterId (title);
            ASSERT_GE (id, 0);
            changes.push_back ({ (Steinberg::Vst::ParamID) id, 0.0 });
        }
        // The host holds at most maxChanges queued changes per block.
        ASSERT_LE ((int) changes.size(), Vst3TestHost::maxChanges);

        std::vector<float> inLeft ((size_t) blockSize), inRight ((size_t) blockSize);
        std::vector<float> outLeft ((size_t) blockSize), outRight ((size_t) blockSize);
        const float* in[] = { inLeft.data(), inRight.data() };
        float* out[] = { outLeft.data(), outRight.data() };

        int sample = 0;
        auto processBlock = [&] (int block)
        {
            for (int i = 0; i < blockSize; ++i, ++sample)
                inLeft[(size_t) i] = inRight[(size_t) i] = loudResonantSample (sample);
            // every parameter moves every block, switches flip every few blocks
            for (size_t c = 0; c < changes.size(); ++c)
                changes[c].normalised = 0.5 + 0.45 * std::sin (0.37 * block + (double) c);
            // Blocks 0 to 6 give 0, blocks 7 to 13 give 1, and so on, so the bypass changes every
            // seven blocks.
            changes.back().normalised = (block / 7) % 2 == 0 ? 0.0 : 1.0; // the bypass crossfades in and out
            return host.process (in, out, blockSize, changes.data(), (int) changes.size());
        };

        // the first blocks may set things up; from then on nothing may allocate
        for (int b = 0; b < 8; ++b)
            ASSERT_TRUE (processBlock (b));
        // Two seconds is 96000 samples divided by the block size: 96000 blocks at size 1, 1500 at
        // 64, 200 at 480. At 4096 the quotient is 23, so the floor of 64 applies.
        const int blocks = std::max (64, 2 * (int) sampleRate / blockSize); // two seconds of audio
        int allocations = 0;
        {
            // Only what happens while the counter exists is counted, so setup and the first eight
            // blocks are left out.
            qm::test::AllocationCounter counter;
            for (int b = 8; b < 8 + blocks; ++b)
                if (!processBlock (b))
                    ADD_FAILURE() << "block " << b << " failed";
            allocations = counter.count();
        }
        EXPECT_EQ (allocations, 0) << "over " << blocks << " process calls";
        // The output buffers hold only the last block's output, so only that block's left channel
        // is checked.
        EXPECT_TRUE (std::all_of (outLeft.begin(), outLeft.end(), [] (float v) { return std::isfinite (v); }));
    }
}

// The one program is "Default" in the program list the controller's unit info offers (Steinberg's
// validator fails an empty name), and no parameter changes programs.
TEST (Vst3PluginPresets, TheOneProgramIsCalledDefault)
{
    Vst3TestHost host (AMBERBOW_VST3_MODULE, nullptr);
    ASSERT_EQ (host.error(), "");
    void* obj = nullptr;
    // A successful query adds a reference, which the release below gives back.
    ASSERT_EQ (host.controller()->queryInterface (Steinberg::Vst::IUnitInfo_iid, &obj), Steinberg::kResultOk);
    auto* units = static_cast<Steinberg::Vst::IUnitInfo*> (obj);
    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    EXPECT_EQ (list.programCount, 1);
    Steinberg::Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    // The buffer is cast so its 16-bit characters can be compared as a u16string.
    EXPECT_EQ (std::u16string (reinterpret_cast<const char16_t*> (name)), u"Default");
    units->release();

    for (Steinberg::int32 i = 0; i < host.controller()->getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info {};
        ASSERT_EQ (host.controller()->getParameterInfo (i, info), Steinberg::kResultOk);
        // Each index is streamed so a failure names the parameter that carries the flag.
        EXPECT_EQ (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange, 0) << i;
    }
}

// A factory preset's state block, restored as a host restores a project, does to the recorded strings what
// the golden table says.
TEST (Vst3PluginPresets, FactoryPresetStatesGiveTheGoldenFigures)
{
    // All four recordings are needed; without them every pair below would be skipped unchecked.
    ASSERT_EQ (qm::test::presetMaterial().size(), 4u) << "fluidsynth or the FluidR3 sound font is missing";
    const auto golden = qm::test::readPresetGolden (juce::File (AMBERBOW_GOLDEN_DIR).getChildFile ("presets.txt"));
    constexpr int block = 512;
    for (const auto& p : qm::factoryPresets())
        for (const auto& material : qm::test::presetMaterial())
        {
            // Only the pairings listed for the preset are measured. The other recordings are
            // skipped.
            const auto wanted = qm::test::materialFor (p.name);
            if (std::find (wanted.begin(), wanted.end(), material.name) == wanted.end())
                continue;
            SCOPED_TRACE (std::string (p.name) + " on " + material.name);
            // A new host for each pair, so no state or filter memory carries over from the pair
            // before.
            Vst3TestHost host (AMBERBOW_VST3_MODULE, nullptr);
            ASSERT_EQ (host.error(), "");
            const auto state = qm::PresetLibrary::stateBlock (*qm::PresetLibrary::factoryValues (p.name));
            // The state goes in before processing starts, as a host does when it restores a
            // project.
            ASSERT_TRUE (host.setState (state.getData(), state.getSize()));
            ASSERT_TRUE (host.startProcessing (48000.0, block));
            const auto output = qm::test::renderThrough (material.audio, 2048, block,
                                                         [&] (const float* const* in, float* const* out, int n)
                                                         { EXPECT_TRUE (host.process (in, out, n, nullptr, 0)); });
            qm::test::expectGoldenFigures (golden, p.name, material.name, qm::test::measurePreset (material, output));
        }
}
