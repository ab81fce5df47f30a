/*
 * Tests the gain-reduction reporter that the processor hands to the VST3 wrapper. The reporter's
 * value comes from a function it is given, and the tests check that value along with the
 * interfaces it answers for and the channel key and name it reads through a host's context
 * provider. FakeProvider and FakeHandler stand in for the host: the handler offers the provider
 * through queryInterface and adds a reference that the reporter must later release. Tests that
 * build a whole processor reach the reporter through getVST3ClientExtensions. They drive its
 * reading through the processor's reduction atomics, its bypass parameter, or real audio blocks.
 */
#include <support/MessagePump.h>

#include <engine/AmberBowProcessor.h>
#include <host/GainReductionInfo.h>

#include <gtest/gtest.h>

#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <cmath>
#include <cstring>
#include <optional>

using qm::GainReductionInfo;

namespace
{
// Compares every byte of the two interface ids, since a TUID is a plain byte array with no
// equality operator.
bool sameIid (const Steinberg::TUID a, const Steinberg::TUID b)
{
    return std::memcmp (a, b, sizeof (Steinberg::TUID)) == 0;
}

/** A host's context provider with scripted answers; nullopt makes the query fail. */
struct FakeProvider : Presonus::IContextInfoProvider
{
    // An empty optional makes the matching string query return kResultFalse; a set one is copied
    // out as UTF-16.
    std::optional<juce::String> id, name;
    std::optional<Steinberg::int32> index;
    // Counts addRef minus release, so a test can see whether the reporter gave back the one
    // reference the handler handed it.
    int references = 0;

    Steinberg::tresult PLUGIN_API getContextInfoValue (Steinberg::int32& value, Steinberg::FIDString key) override
    {
        // Only the "index" key answers; any other key, or an index left unset, fails the query.
        if (std::strcmp (key, "index") != 0 || !index)
            return Steinberg::kResultFalse;
        value = *index;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API getContextInfoString (Steinberg::Vst::TChar* text, Steinberg::int32 maxChars,
                                                        Steinberg::FIDString key) override
    {
        // Picks id or name by key; any other key selects the empty optional, so the query fails
        // below.
        const auto& source = std::strcmp (key, "id") == 0 ? id : std::strcmp (key, "name") == 0 ? name : std::nullopt;
        if (!source)
            return Steinberg::kResultFalse;
        const auto utf16 = source->toUTF16();
        int i = 0;
        // Copies at most maxChars units and writes a terminator only if room is left. A
        // 200-character name therefore fills every slot with none, so the reader has to bound the
        // string itself.
        for (; i < maxChars && utf16[i] != 0; ++i)
            text[i] = (Steinberg::Vst::TChar) utf16[i];
        if (i < maxChars)
            text[i] = 0;
        return Steinberg::kResultOk;
    }

    // The provider exposes nothing further and clears obj, as a declined query must.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Real counts, unlike the handler's, so the tests can check that the reporter balances them.
    Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --references; }
};

/** A component handler that offers the provider, or nothing. */
struct FakeHandler : Steinberg::FUnknown
{
    // Null models a host whose handler has no context provider to offer.
    FakeProvider* provider = nullptr;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        // Handing the provider out adds a reference, following COM rules; whoever receives it owns
        // that reference and must release it.
        if (provider != nullptr && sameIid (iid, Presonus::IContextInfoProvider_iid))
        {
            provider->addRef();
            *obj = provider;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // The handler lives on the test's stack, so its count is fixed and ignored.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

// Casts the processor's VST3 extensions down to the reporter; the tests rely on the two being the
// same object.
GainReductionInfo& reporterOf (AmberBowProcessor& processor)
{
    return *dynamic_cast<GainReductionInfo*> (processor.getVST3ClientExtensions());
}

// The key a test expects: the string's hash as a signed 32-bit value, with 0 moved to 1 so that 0
// is left to mean no channel.
std::int32_t keyFor (const char* id)
{
    const auto hash = (std::int32_t) juce::String (id).hashCode();
    return hash == 0 ? 1 : hash;
}
} // namespace

// The reported value is the reduction negated, and only once it exceeds 0.05 dB. So 0.05 reports 0
// and 0.06 reports -0.06, and an empty function also reports 0.
TEST (GainReductionInfo, ReportsReductionsAboveFiveHundredthsOfADecibelNegated)
{
    struct Case
    {
        const char* what;
        std::optional<float> valueDb; // nullopt: no value function
        double expected;
    };
    const Case cases[] = {
        { "no reduction", 0.0f, 0.0 }, { "exactly 0.05 dB", 0.05f, 0.0 },
        { "0.06 dB", 0.06f, -0.06 },   { "3 dB", 3.0f, -3.0 },
        { "18 dB", 18.0f, -18.0 },     { "missing value function", std::nullopt, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Cases with no value build an empty std::function, which the reporter must not call.
        GainReductionInfo info (c.valueDb ? std::function<float()> ([v = *c.valueDb] { return v; })
                                          : std::function<float()> {});
        EXPECT_NEAR (info.getGainReductionValueInDb(), c.expected, 1e-6);
        // Whatever the input, the reported value is never above zero.
        EXPECT_LE (info.getGainReductionValueInDb(), 0.0);
    }
}

// The processor reports the larger of its two reductions in either order, and 0 while bypassed.
// For example, 3 and 1.5 give -3, and 0.05 alone stays under the threshold and gives 0.
TEST (GainReductionInfo, ProcessorReportsTheLargerReductionAndNothingUnderBypass)
{
    struct Case
    {
        bool bypass;
        float harshDb, compDb;
        double expected;
    };
    const Case cases[] = {
        { false, 3.0f, 1.5f, -3.0 }, { false, 1.5f, 3.0f, -3.0 },   { true, 3.0f, 1.5f, 0.0 },
        { false, 0.05f, 0.0f, 0.0 }, { false, 0.0f, 0.06f, -0.06 }, { false, 0.0f, 0.0f, 0.0 },
    };
    AmberBowProcessor processor;
    auto& info = reporterOf (processor);
    // One processor serves every case, so each case sets bypass and both reductions afresh.
    auto* bypass = processor.getParameterStore().getParameter ("bypass");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.harshDb) + " / " + juce::String (c.compDb) + (c.bypass ? " bypassed" : ""));
        // The bypass parameter takes 0 or 1 as its normalised value.
        bypass->setValueNotifyingHost (c.bypass ? 1.0f : 0.0f);
        processor.hostReductionDb.store (c.harshDb);
        processor.compReductionDb.store (c.compDb);
        EXPECT_NEAR (info.getGainReductionValueInDb(), c.expected, 1e-6);
    }
}

// The two query paths differ only on FUnknown: queryInterface answers it with the reduction
// interface, while queryIEditController declines it. The provider, handler2 and edit-controller
// ids are declined on both paths.
TEST (GainReductionInfo, AnswersForItsOwnInterfacesOnly)
{
    GainReductionInfo info ([] { return 0.0f; });
    auto* reduction = static_cast<Presonus::IGainReductionInfo*> (&info);
    auto* handler = static_cast<Presonus::IContextInfoHandler*> (&info);

    struct Case
    {
        const char* what;
        const Steinberg::TUID& iid;
        void* viaQueryInterface;
        void* viaEditController;
    };
    const Case cases[] = {
        { "FUnknown", Steinberg::FUnknown_iid, reduction, nullptr }, // the wrapper's controller answers that itself
        { "IGainReductionInfo", Presonus::IGainReductionInfo_iid, reduction, reduction },
        { "IContextInfoHandler", Presonus::IContextInfoHandler_iid, handler, handler },
        { "IContextInfoProvider", Presonus::IContextInfoProvider_iid, nullptr, nullptr },
        { "IContextInfoHandler2", Presonus::IContextInfoHandler2_iid, nullptr, nullptr },
        { "IEditController", Steinberg::Vst::IEditController_iid, nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // obj starts non-null, so the test can see a declined query write nullptr back.
        void* obj = &info;
        EXPECT_EQ (info.queryInterface (c.iid, &obj),
                   c.viaQueryInterface != nullptr ? Steinberg::kResultOk : Steinberg::kNoInterface);
        EXPECT_EQ (obj, c.viaQueryInterface);

        obj = &info;
        EXPECT_EQ (info.queryIEditController (c.iid, &obj),
                   c.viaEditController != nullptr ? Steinberg::kResultOk : Steinberg::kNoInterface);
        EXPECT_EQ (obj, c.viaEditController);
    }

    // Reference counting returns a fixed 1000 and counts nothing, so repeated releases never
    // destroy the reporter.
    EXPECT_EQ (info.addRef(), 1000u);
    EXPECT_EQ (info.release(), 1000u);
    EXPECT_EQ (info.release(), 1000u) << "not counted: the processor owns it";
}

// Reaches the extensions through the cross-cast from AudioProcessor, then checks that the reporter
// is offered only on the controller side. It also checks that setting a handler there reaches the
// reporter, which reads its key and starts its timer.
TEST (GainReductionInfo, ProcessorHandsTheWrapperItsReporter)
{
    AmberBowProcessor processor;
    // how JUCE 7's VST3 wrapper finds the extensions
    auto* extensions = dynamic_cast<juce::VST3ClientExtensions*> (static_cast<juce::AudioProcessor*> (&processor));
    ASSERT_NE (extensions, nullptr);

    void* obj = nullptr;
    EXPECT_EQ (extensions->queryIEditController (Presonus::IGainReductionInfo_iid, &obj), Steinberg::kResultOk);
    EXPECT_EQ (obj, static_cast<Presonus::IGainReductionInfo*> (&reporterOf (processor)));
    // obj was filled by the previous query, so this also shows that the declined audio-processor
    // query overwrites it with nullptr.
    EXPECT_EQ (extensions->queryIAudioProcessor (Presonus::IGainReductionInfo_iid, &obj), Steinberg::kNoInterface);
    EXPECT_EQ (obj, nullptr);
    EXPECT_TRUE (extensions->getPluginHasMainInput());

    FakeProvider provider;
    provider.id = "bus-9";
    FakeHandler handler;
    handler.provider = &provider;
    extensions->setIComponentHandler (&handler);
    // "bus-9" is a non-empty id, so the key is its hash.
    EXPECT_EQ (reporterOf (processor).getChannelKey(), keyFor ("bus-9"));
    EXPECT_TRUE (reporterOf (processor).isTimerRunning());
    // hosts let go of their handler before they terminate; the provider here dies before the processor
    extensions->setIComponentHandler (nullptr);
}

// Rules for reading the channel. A non-empty id gives the key from its hash; an empty or missing
// id falls back to "#" plus the index; a negative index, or no answers at all, gives 0. A failed
// name query gives an empty name, and a 200-character name comes back as 159 characters.
TEST (GainReductionInfo, ReadsTheHostChannelFromTheContextProvider)
{
    struct Case
    {
        const char* what;
        std::optional<juce::String> id, name;
        std::optional<Steinberg::int32> index;
        std::int32_t key;
        juce::String expectedName;
    };
    // For example, an empty id with index 2 yields keyFor ("#2"), the same key an id of "#2" would
    // give.
    const Case cases[] = {
        { "id and name", juce::String ("track-17"), juce::String ("Violin"), 4, keyFor ("track-17"), "Violin" },
        { "empty id, index 2", juce::String(), juce::String ("Cello"), 2, keyFor ("#2"), "Cello" },
        { "no id, index 0", std::nullopt, std::nullopt, 0, keyFor ("#0"), "" },
        { "negative index", juce::String(), juce::String ("Viola"), -1, 0, "Viola" },
        { "every query fails", std::nullopt, std::nullopt, std::nullopt, 0, "" },
        { "name of 200 characters", juce::String ("x"), juce::String::repeatedString ("n", 200), std::nullopt,
          keyFor ("x"), juce::String::repeatedString ("n", 159) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeProvider provider;
        provider.id = c.id;
        provider.name = c.name;
        provider.index = c.index;
        FakeHandler handler;
        handler.provider = &provider;

        GainReductionInfo info ([] { return 0.0f; });
        info.setIComponentHandler (&handler);
        EXPECT_EQ (info.getChannelKey(), c.key);
        EXPECT_EQ (info.getChannelName(), c.expectedName);
    }
}

// Walks one reporter through attaching a handler with a provider, refreshing the name, detaching,
// attaching a handler without a provider, and reattaching. It checks the provider's reference
// count at each stage and after destruction.
TEST (GainReductionInfo, FollowsTheHostsHandlerAndRefreshesEverySecond)
{
    FakeProvider provider;
    provider.id = "a";
    provider.name = "Violin";
    FakeHandler withProvider, withoutProvider;
    withProvider.provider = &provider;

    {
        GainReductionInfo info ([] { return 0.0f; });
        EXPECT_FALSE (info.isTimerRunning());
        EXPECT_EQ (info.getChannelKey(), 0);

        // Attaching a provider reads it at once, starts a 1000 ms timer and holds exactly one
        // reference.
        info.setIComponentHandler (&withProvider);
        EXPECT_TRUE (info.isTimerRunning());
        EXPECT_EQ (info.getTimerInterval(), 1000);
        EXPECT_EQ (provider.references, 1);

        // the host says something changed
        provider.name = "Viola";
        // An explicit notification re-reads the name straight away, with no timer involved.
        info.notifyContextInfoChange();
        EXPECT_EQ (info.getChannelName(), "Viola");

        // or nobody says so and the timer finds out
        provider.name = "Cello";
        // Nothing notifies here, so only the timer's refresh can pick up "Cello"; the wait allows
        // up to 5000 ms against a 1000 ms interval.
        ASSERT_TRUE (qm::test::pumpUntil ([&] { return info.getChannelName() == "Cello"; }, 5000));

        // A null handler stops the timer and releases the provider, but keeps the last name read.
        info.setIComponentHandler (nullptr);
        EXPECT_FALSE (info.isTimerRunning());
        EXPECT_EQ (provider.references, 0) << "the provider is released";
        provider.name = "Bass";
        info.notifyContextInfoChange();
        EXPECT_EQ (info.getChannelName(), "Cello") << "without a provider nothing is read";

        // A handler that offers no provider leaves the timer off.
        info.setIComponentHandler (&withoutProvider);
        EXPECT_FALSE (info.isTimerRunning());

        info.setIComponentHandler (&withProvider);
        EXPECT_TRUE (info.isTimerRunning());
        EXPECT_EQ (info.getTimerInterval(), 1000);
        // Reattaching reads again at once, picking up "Bass", which was set while detached.
        EXPECT_EQ (info.getChannelName(), "Bass");
        EXPECT_EQ (provider.references, 1);
    }
    // The reporter's destructor gives back the reference taken at the last attach.
    EXPECT_EQ (provider.references, 0) << "released on destruction";
}

TEST (GainReductionInfo, NothingWhileTheHostBypassesThroughProcessBlockBypassed)
{
    // the compressor at its lowest threshold squeezes a loud tone; a host that bypasses by calling
    // processBlockBypassed must see no reduction, and the reduction again once it processes normally
    AmberBowProcessor processor;
    auto& info = reporterOf (processor);
    // Sets cthr to -50 and cbyp to 0 in plain units, converted to normalised values first.
    for (const auto& [id, value] : { std::pair { "cthr", -50.0f }, std::pair { "cbyp", 0.0f } })
    {
        auto* param = processor.getParameterStore().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // A 0.8-amplitude sine advancing 0.05 radians per sample, about 382 Hz at 48 kHz. It is
    // rewritten before each block because processing changes the buffer in place.
    auto loud = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.8f * (float) std::sin (0.05 * i));
    };
    // Twenty blocks of 512 samples make 10240 samples, about 213 ms at 48 kHz, after which the
    // reduction must be past -1 dB.
    for (int k = 0; k < 20; ++k)
    {
        loud();
        processor.processBlock (buffer, midi);
    }
    ASSERT_LT (info.getGainReductionValueInDb(), -1.0);
    loud();
    // A single bypassed block must drop the report to exactly 0.
    processor.processBlockBypassed (buffer, midi);
    EXPECT_EQ (info.getGainReductionValueInDb(), 0.0);
    loud();
    // A single normal block brings the reduction back past -1 dB.
    processor.processBlock (buffer, midi);
    EXPECT_LT (info.getGainReductionValueInDb(), -1.0);
}
