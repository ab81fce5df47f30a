// The built LV2 bundle's presets, loaded and applied through lilv as a host does: every factory preset is one, sets its
// values and gives its golden figures.
#include "Lv2BundleRig.h"

using namespace qm::test::lv2;

namespace
{
/** The bundle's presets by label, their data loaded as a host loads it before applying one. */
std::map<std::string, const LilvNode*> bundlePresets (Bundle& bundle)
{
    std::map<std::string, const LilvNode*> presets;
    LilvNodes* related = lilv_plugin_get_related (bundle.plugin, bundle.node (LV2_PRESETS__Preset));
    LILV_FOREACH (nodes, it, related)
    {
        const LilvNode* preset = lilv_nodes_get (related, it);
        lilv_world_load_resource (bundle.world, preset);
        if (const LilvNode* label = bundle.get (preset, rdfsLabel))
        {
            auto* kept = lilv_node_duplicate (preset);
            bundle.owned.push_back (kept);
            presets[lilv_node_as_string (label)] = kept;
        }
    }
    lilv_nodes_free (related);
    return presets;
}

/** Applies a preset of the bundle to an instance as a host does, through lilv's state. */
bool applyPreset (Bundle& bundle, Lv2Instance& plugin, const LilvNode* preset)
{
    LilvState* state = lilv_state_new_from_world (bundle.world, &plugin.urids.feature, preset);
    if (state == nullptr)
        return false;
    const LV2_Feature* features[] = { &plugin.mapFeature, nullptr };
    lilv_state_restore (state, plugin.instance, nullptr, nullptr, 0, features);
    lilv_state_free (state);
    return true;
}
} // namespace

// Every factory preset is a preset of the bundle that lilv loads and the plug-in takes: after it the plug-in
// announces the preset's values; the one program's "Default" puts every parameter back to its default.
TEST (Lv2Bundle, FactoryPresetsAreBundlePresetsThatSetTheirValues)
{
    Bundle bundle;
    ASSERT_NE (bundle.plugin, nullptr);
    const auto presets = bundlePresets (bundle);
    std::vector<std::pair<std::string, qm::PresetValues>> expected { { "Default",
                                                                       qm::PresetLibrary::defaultValues() } };
    for (const auto& p : qm::factoryPresets())
        expected.emplace_back (p.name, *qm::PresetLibrary::factoryValues (p.name));
    EXPECT_EQ (presets.size(), expected.size());

    const auto declared = declaredProperties (bundle);
    for (const auto& [name, values] : expected)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (presets.count (name), 1u) << "the bundle has no preset with this label";
        Lv2Instance plugin (bundle);
        ASSERT_NE (plugin.instance, nullptr);
        // move away from the defaults first, so that "Default" has something to undo
        qm::test::ProcessorHarness other;
        other.set ({ { "hpf", 400.0f }, { "body", 11.0f }, { "hfocus", 1.0f } });
        juce::MemoryBlock block;
        other.processor().getStateInformation (block);
        ASSERT_EQ (plugin.restore (block.toBase64Encoding().toStdString()), LV2_STATE_SUCCESS);
        plugin.run();

        ASSERT_TRUE (applyPreset (bundle, plugin, presets.at (name)));
        const auto announced = plugin.run();
        for (const auto& [id, value] : values)
        {
            const auto property = pluginUri + ":" + id.toStdString();
            if (declared.count (property) == 0)
                continue; // the host's bypass
            // announced only when it changed since the last run: otherwise it is still the other state's
            const auto it = announced.find (property);
            const auto* previous = other.processor().getParameterStore().getParameter (id);
            const float before = previous->convertFrom0to1 (previous->getValue());
            EXPECT_NEAR (it != announced.end() ? it->second : before, value, 1e-3f * std::max (1.0f, std::abs (value)))
                << id;
        }
    }
}

// Through the bundle, each factory preset does to the recorded strings what the golden table says.
TEST (Lv2Bundle, FactoryPresetsGiveTheGoldenFigures)
{
    ASSERT_EQ (qm::test::presetMaterial().size(), 4u) << "fluidsynth or the FluidR3 sound font is missing";
    Bundle bundle;
    ASSERT_NE (bundle.plugin, nullptr);
    const auto presets = bundlePresets (bundle);
    const auto golden = qm::test::readPresetGolden (juce::File (AMBERBOW_GOLDEN_DIR).getChildFile ("presets.txt"));
    for (const auto& p : qm::factoryPresets())
        for (const auto& material : qm::test::presetMaterial())
        {
            const auto wanted = qm::test::materialFor (p.name);
            if (std::find (wanted.begin(), wanted.end(), material.name) == wanted.end())
                continue;
            SCOPED_TRACE (std::string (p.name) + " on " + material.name);
            ASSERT_EQ (presets.count (p.name), 1u);
            Lv2Instance plugin (bundle);
            ASSERT_NE (plugin.instance, nullptr);
            ASSERT_TRUE (applyPreset (bundle, plugin, presets.at (p.name)));
            const auto output =
                qm::test::renderThrough (material.audio, 2048, (int) Lv2Instance::blockSize,
                                         [&] (const float* const* in, float* const* out, int n)
                                         {
                                             for (int ch = 0; ch < 2; ++ch)
                                                 std::copy (in[ch], in[ch] + n, plugin.audioIn[(size_t) ch].begin());
                                             plugin.run();
                                             for (int ch = 0; ch < 2; ++ch)
                                                 std::copy (plugin.audioOut[(size_t) ch].begin(),
                                                            plugin.audioOut[(size_t) ch].begin() + n, out[ch]);
                                         });
            EXPECT_EQ (plugin.latency, 2048.0f);
            qm::test::expectGoldenFigures (golden, p.name, material.name, qm::test::measurePreset (material, output));
        }
}
