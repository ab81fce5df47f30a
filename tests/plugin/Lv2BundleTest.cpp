// The built LV2 bundle read and run through lilv, the LV2 host library, beside the processor in this process that says
// what the bundle must describe: its parameters' descriptions and the values it announces to the host.
#include "Lv2BundleRig.h"

using namespace qm::test::lv2;

TEST (Lv2Bundle, ChoicesAreDescribedInTheParametersOwnUnits)
{
    Bundle bundle;
    ASSERT_NE (bundle.plugin, nullptr);
    AmberBowProcessor processor;
    auto& store = processor.getParameterStore();

    LilvNodes* writable = lilv_world_find_nodes (bundle.world, bundle.uri, bundle.node (LV2_PATCH__writable), nullptr);
    ASSERT_NE (writable, nullptr);
    // "bypass" is the host's own bypass, the lv2:enabled port, and no parameter beside it
    EXPECT_EQ ((int) lilv_nodes_size (writable), processor.getParameters().size() - 1);

    int choices = 0;
    LILV_FOREACH (nodes, it, writable)
    {
        const LilvNode* parameter = lilv_nodes_get (writable, it);
        const auto id = idOf (parameter);
        SCOPED_TRACE (id);
        EXPECT_NE (id, "bypass");
        auto* param = store.getParameter (id);
        ASSERT_NE (param, nullptr);

        const auto* minimum = bundle.get (parameter, LV2_CORE__minimum);
        const auto* maximum = bundle.get (parameter, LV2_CORE__maximum);
        const auto* fallback = bundle.get (parameter, LV2_CORE__default);
        ASSERT_TRUE (minimum != nullptr && maximum != nullptr && fallback != nullptr);
        const float low = lilv_node_as_float (minimum), high = lilv_node_as_float (maximum);
        EXPECT_EQ (low, param->getNormalisableRange().start);
        EXPECT_EQ (high, param->getNormalisableRange().end);

        LilvNodes* points =
            lilv_world_find_nodes (bundle.world, parameter, bundle.node (LV2_CORE__scalePoint), nullptr);
        const int count = points != nullptr ? (int) lilv_nodes_size (points) : 0;
        if (param->isDiscrete())
        {
            ++choices;
            EXPECT_EQ (count, param->getNumSteps());
        }
        std::vector<float> seen;
        LILV_FOREACH (nodes, p, points)
        {
            const LilvNode* point = lilv_nodes_get (points, p);
            const auto* value = bundle.get (point, rdfValue);
            const auto* label = bundle.get (point, rdfsLabel);
            ASSERT_TRUE (value != nullptr && label != nullptr);
            const float v = lilv_node_as_float (value);
            EXPECT_GE (v, low);
            EXPECT_LE (v, high);
            EXPECT_EQ (juce::String (lilv_node_as_string (label)), param->getText (param->convertTo0to1 (v), 1024))
                << "at " << v;
            for (float other : seen)
                EXPECT_NE (v, other);
            seen.push_back (v);
        }
        lilv_nodes_free (points);

        // what a generic host shows for the default: the label of the scale point at the default value
        if (id == "hratio")
            EXPECT_EQ (param->getText (param->convertTo0to1 (lilv_node_as_float (fallback)), 1024), "8:1");
    }
    lilv_nodes_free (writable);
    int discrete = 0;
    for (auto* param : processor.getParameters())
        discrete += param->isDiscrete() && param != processor.getBypassParameter() ? 1 : 0;
    EXPECT_EQ (choices, discrete) << "every switch and selector of the set has its scale points";
}

TEST (Lv2Bundle, RestoredStateIsAnnouncedToTheHostOnTheNextRun)
{
    Bundle bundle;
    ASSERT_NE (bundle.plugin, nullptr);
    Lv2Instance plugin (bundle);
    ASSERT_NE (plugin.instance, nullptr);
    ASSERT_NE (plugin.state, nullptr);
    plugin.run();
    plugin.run();

    // the state a saved project holds, made by the processor in this process
    qm::test::ProcessorHarness saved;
    saved.set ({ { "hpf", 300.0f }, { "hratio", 2.0f }, { "fq3f", 4000.0f } });
    juce::MemoryBlock block;
    saved.processor().getStateInformation (block);
    ASSERT_EQ (plugin.restore (block.toBase64Encoding().toStdString()), LV2_STATE_SUCCESS);

    const auto announced = plugin.run();
    const std::pair<const char*, float> expected[] = { { "hpf", 300.0f }, { "hratio", 2.0f }, { "fq3f", 4000.0f } };
    for (const auto& [id, value] : expected)
    {
        SCOPED_TRACE (id);
        const auto it = announced.find (pluginUri + ":" + id);
        ASSERT_NE (it, announced.end()) << "no patch:Set for the restored value";
        EXPECT_NEAR (it->second, value, 1.0e-3f);
    }
    EXPECT_EQ (announced.count (pluginUri + ":lo"), 0u) << "an unchanged value needs no announcement";

    // once said, said: the next run announces none of them again
    const auto later = plugin.run();
    EXPECT_EQ (later.count (pluginUri + ":hpf"), 0u);
}

// A host shows a value only once the plug-in has sent it: all of them after the first run, then nothing
// until something changes; never the host's bypass, which is the lv2:enabled port and no property.
TEST (Lv2Bundle, FirstRunAnnouncesEveryDeclaredValueThenNothingWithoutAChange)
{
    Bundle bundle;
    ASSERT_NE (bundle.plugin, nullptr);
    const auto declared = declaredProperties (bundle);
    AmberBowProcessor fresh;
    const auto defaults = valuesOf (fresh);
    ASSERT_EQ ((int) declared.size(), fresh.getParameters().size() - 1);

    Lv2Instance plugin (bundle);
    ASSERT_NE (plugin.instance, nullptr);
    const auto first = plugin.run();
    EXPECT_EQ (first.size(), declared.size()) << "every declared property, once";
    EXPECT_EQ (plugin.lastSets, (int) first.size()) << "every value is a float";
    for (const auto& property : declared)
        EXPECT_EQ (first.count (property), 1u) << property;
    expectAnnounced (first, defaults, declared);
    EXPECT_NEAR (first.at (pluginUri + ":hratio"), 1.0f, 1.0e-6f) << "the ratio's default, 8:1, as its index";

    // the host runs on with nothing changing, its bypass switched off and on again between runs
    int events = 0;
    int allocations = 0;
    for (int i = 0; i < 200; ++i)
    {
        plugin.enabled = (i / 50) % 2 == 0 ? 1.0f : 0.0f;
        plugin.run();
        events += plugin.lastEvents;
        allocations += plugin.lastAllocations;
    }
    EXPECT_EQ (events, 0) << "nothing changed, nothing to say";
    EXPECT_EQ (allocations, 0) << "running allocates nothing";
}

// Ardour's editor asks with a patch:Get when it opens, long after the first run; a generic host may ask for
// one property.
TEST (Lv2Bundle, PatchGetIsAnsweredWithTheValuesAskedFor)
{
    Bundle bundle;
    ASSERT_NE (bundle.plugin, nullptr);
    const auto declared = declaredProperties (bundle);
    Lv2Instance plugin (bundle);
    ASSERT_NE (plugin.instance, nullptr);
    for (int i = 0; i < 3; ++i)
        plugin.run();

    qm::test::ProcessorHarness saved;
    saved.set ({ { "hthr", -24.0f }, { "fq5on", 1.0f }, { "out", -3.5f } });
    juce::MemoryBlock block;
    saved.processor().getStateInformation (block);
    ASSERT_EQ (plugin.restore (block.toBase64Encoding().toStdString()), LV2_STATE_SUCCESS);
    plugin.run();
    const auto expected = valuesOf (saved.processor());

    plugin.askFor();
    const auto all = plugin.run();
    EXPECT_EQ (plugin.lastAllocations, 0) << "answering allocates nothing";
    EXPECT_EQ (all.size(), declared.size());
    expectAnnounced (all, expected, declared);
    EXPECT_NEAR (all.at (pluginUri + ":hthr"), -24.0f, 1.0e-4f);

    plugin.askFor (pluginUri + ":out");
    const auto one = plugin.run();
    ASSERT_EQ (one.size(), 1u);
    EXPECT_NEAR (one.at (pluginUri + ":out"), -3.5f, 1.0e-4f);

    // the host's bypass and names the plug-in does not have get no answer
    plugin.askFor (pluginUri + ":bypass");
    plugin.askFor (pluginUri + ":nothing");
    EXPECT_TRUE (plugin.run().empty());
    EXPECT_EQ (plugin.lastEvents, 0);
}

// A host that restores a saved project does so before the first run: the first announcement carries the
// restored values, not the defaults.
TEST (Lv2Bundle, StateRestoredBeforeTheFirstRunIsWhatTheHostHears)
{
    Bundle bundle;
    ASSERT_NE (bundle.plugin, nullptr);
    const auto declared = declaredProperties (bundle);
    Lv2Instance plugin (bundle);
    ASSERT_NE (plugin.instance, nullptr);

    qm::test::ProcessorHarness saved;
    saved.set ({ { "hpf", 300.0f }, { "hratio", 0.0f }, { "fq3f", 4000.0f }, { "bypass", 1.0f } });
    juce::MemoryBlock block;
    saved.processor().getStateInformation (block);
    ASSERT_EQ (plugin.restore (block.toBase64Encoding().toStdString()), LV2_STATE_SUCCESS);

    const auto announced = plugin.run();
    EXPECT_EQ (announced.size(), declared.size());
    expectAnnounced (announced, valuesOf (saved.processor()), declared);
    EXPECT_NEAR (announced.at (pluginUri + ":hpf"), 300.0f, 1.0e-3f);
    EXPECT_NEAR (announced.at (pluginUri + ":hratio"), 0.0f, 1.0e-6f);
    plugin.run();
    EXPECT_EQ (plugin.lastEvents, 0);
}
