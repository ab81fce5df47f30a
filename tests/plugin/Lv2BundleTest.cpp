// The built LV2 bundle read and run through lilv, the LV2 host library, beside the processor in this
// process that says what the bundle must describe.
#include <presets/FactoryPresets.h>
#include <presets/PresetLibrary.h>
#include <support/AllocationCounter.h>
#include <support/PresetFigures.h>
#include <support/ProcessorHarness.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{
const std::string pluginUri = AMBERBOW_LV2_URI;

/** URIDs as a host hands them out, and back. */
struct UridMap
{
    std::map<std::string, LV2_URID, std::less<>> ids;
    std::vector<std::string> uris { "" };

    // a URI mapped before is found without allocating, so a host's run allocates nothing of its own
    LV2_URID map (const char* uri)
    {
        if (const auto it = ids.find (std::string_view (uri)); it != ids.end())
            return it->second;
        ids.emplace (uri, (LV2_URID) uris.size());
        uris.emplace_back (uri);
        return (LV2_URID) uris.size() - 1;
    }
    const std::string& unmap (LV2_URID id) const { return uris[id < uris.size() ? id : 0]; }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                           { return static_cast<UridMap*> (h)->map (uri); } };
};

/** The world with the built bundle loaded. */
struct Bundle
{
    Bundle()
    {
        const std::string folder = std::string (AMBERBOW_LV2_BUNDLE) + "/";
        LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, folder.c_str());
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);
        uri = lilv_new_uri (world, pluginUri.c_str());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        if (plugin != nullptr)
            lilv_world_load_resource (world, uri);
    }

    ~Bundle()
    {
        for (auto* node : owned)
            lilv_node_free (node);
        lilv_node_free (uri);
        lilv_world_free (world);
    }

    LilvNode* node (const char* u)
    {
        owned.push_back (lilv_new_uri (world, u));
        return owned.back();
    }

    /** A single value of subject's property, or null. Freed with the bundle. */
    const LilvNode* get (const LilvNode* subject, const char* property)
    {
        auto* value = lilv_world_get (world, subject, node (property), nullptr);
        if (value != nullptr)
            owned.push_back (value);
        return value;
    }

    LilvWorld* world = lilv_world_new();
    LilvNode* uri = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> owned;
};

constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";

std::string idOf (const LilvNode* parameter)
{
    const std::string u = lilv_node_as_uri (parameter);
    return u.substr (pluginUri.size() + 1); // "<plug-in URI>:<parameter id>"
}
} // namespace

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

namespace
{
/** One instance of the bundle's plug-in, run the way an LV2 host runs it. */
struct Lv2Instance
{
    static constexpr uint32_t blockSize = 256;
    static constexpr uint32_t atomCapacity = 1 << 16;

    explicit Lv2Instance (Bundle& b) : bundle (b)
    {
        options[0] = { LV2_OPTIONS_INSTANCE,      0,        urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                       urids.map (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        mapFeature = { LV2_URID__map, &urids.feature };
        optionsFeature = { LV2_OPTIONS__options, options };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        instance = lilv_plugin_instantiate (bundle.plugin, 48000.0, features);
        if (instance == nullptr)
            return;

        for (uint32_t i = 0; i < lilv_plugin_get_num_ports (bundle.plugin); ++i)
        {
            const std::string symbol = lilv_node_as_string (
                lilv_port_get_symbol (bundle.plugin, lilv_plugin_get_port_by_index (bundle.plugin, i)));
            void* where = nullptr;
            if (symbol.rfind ("audio_in_", 0) == 0)
                where = audioIn[(size_t) (symbol.back() - '1')].data();
            else if (symbol.rfind ("audio_out_", 0) == 0)
                where = audioOut[(size_t) (symbol.back() - '1')].data();
            else if (symbol == "in")
                where = atomIn.data();
            else if (symbol == "out")
                where = atomOut.data();
            else if (symbol == "enabled")
                where = &enabled;
            else if (symbol == "latency")
                where = &latency;
            else if (symbol == "freeWheeling")
                where = &freeWheeling;
            lilv_instance_connect_port (instance, i, where);
        }
        state =
            static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        lilv_instance_activate (instance);
    }

    ~Lv2Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    /** Sends a patch:Get with the next run, as a host's editor asks for values: for one property, or
        for all when property is empty. */
    void askFor (const std::string& property = {})
    {
        if (pendingGets.empty())
        {
            lv2_atom_forge_init (&forge, &urids.feature);
            lv2_atom_forge_set_buffer (&forge, atomIn.data(), atomIn.size());
            lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
        }
        pendingGets.push_back (property);
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object (&forge, &frame, 0, urids.map (LV2_PATCH__Get));
        if (!property.empty())
        {
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map (property.c_str()));
        }
        lv2_atom_forge_pop (&forge, &frame);
    }

    /** Runs one block of silence and returns what the plug-in announced: property URI to value. */
    std::map<std::string, float> run()
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
        if (pendingGets.empty())
        {
            in->atom.type = urids.map (LV2_ATOM__Sequence);
            in->atom.size = sizeof (LV2_Atom_Sequence_Body);
            in->body.unit = 0;
            in->body.pad = 0;
        }
        else
            lv2_atom_forge_pop (&forge, &sequenceFrame);
        pendingGets.clear();
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        out->atom.type = urids.map (LV2_ATOM__Chunk);
        out->atom.size = atomCapacity - sizeof (LV2_Atom);

        {
            qm::test::AllocationCounter counter;
            lilv_instance_run (instance, blockSize);
            lastAllocations = counter.count();
        }

        std::map<std::string, float> announced;
        lastEvents = 0;
        lastSets = 0;
        if (out->atom.type != urids.map (LV2_ATOM__Sequence))
            return announced;
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            ++lastEvents;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (event->body.type != urids.map (LV2_ATOM__Object) || object->body.otype != urids.map (LV2_PATCH__Set))
                continue;
            ++lastSets;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value),
                                 &value, 0);
            if (property != nullptr && value != nullptr && value->type == urids.map (LV2_ATOM__Float))
                announced[urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body)] =
                    reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
        return announced;
    }

    /** Restores a state as a host does: the plug-in asks for its one state string. */
    LV2_State_Status restore (const std::string& text)
    {
        struct Source
        {
            Lv2Instance* self;
            const std::string* text;
        } source { this, &text };
        auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                            uint32_t* flags) -> const void*
        {
            auto* s = static_cast<Source*> (handle);
            if (s->self->urids.unmap (key) != pluginUri + ":StateString")
                return nullptr;
            *size = s->text->size() + 1;
            *type = s->self->urids.map (LV2_ATOM__String);
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return s->text->c_str();
        };
        const LV2_Feature* none[] = { nullptr };
        return state->restore (lilv_instance_get_handle (instance), retrieve, &source, 0, none);
    }

    Bundle& bundle;
    UridMap urids;
    int32_t maxBlock = (int32_t) blockSize;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature {}, optionsFeature {}, boundedFeature {};
    const LV2_Feature* features[4] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };
    LilvInstance* instance = nullptr;
    const LV2_State_Interface* state = nullptr;

    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequenceFrame {};
    std::vector<std::string> pendingGets;
    int lastEvents = 0;      // every event of the last run's output
    int lastSets = 0;        // the patch:Set messages among them, whatever their value's type
    int lastAllocations = 0; // made by the plug-in in the last run

    std::array<std::array<float, blockSize>, 2> audioIn {}, audioOut {};
    alignas (8) std::array<std::uint8_t, atomCapacity> atomIn {}, atomOut {};
    float enabled = 1.0f, latency = 0.0f, freeWheeling = 0.0f;
};
} // namespace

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

namespace
{
/** The properties the bundle's description declares, as URIs. */
std::set<std::string> declaredProperties (Bundle& bundle)
{
    std::set<std::string> declared;
    LilvNodes* writable = lilv_world_find_nodes (bundle.world, bundle.uri, bundle.node (LV2_PATCH__writable), nullptr);
    LILV_FOREACH (nodes, it, writable)
    declared.insert (lilv_node_as_uri (lilv_nodes_get (writable, it)));
    lilv_nodes_free (writable);
    return declared;
}

/** Each parameter's value in its own units, by property URI, as the processor holds it. */
std::map<std::string, float> valuesOf (juce::AudioProcessor& processor)
{
    std::map<std::string, float> values;
    for (auto* param : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            values[pluginUri + ":" + ranged->getParameterID().toStdString()] =
                ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

/** Every announced property is declared, and its value is the expected one. */
void expectAnnounced (const std::map<std::string, float>& announced, const std::map<std::string, float>& expected,
                      const std::set<std::string>& declared)
{
    for (const auto& [property, value] : announced)
    {
        SCOPED_TRACE (property);
        EXPECT_EQ (declared.count (property), 1u) << "a host knows only the properties the description declares";
        const auto it = expected.find (property);
        ASSERT_NE (it, expected.end());
        EXPECT_NEAR (value, it->second, 1.0e-4f * std::max (1.0f, std::abs (it->second)));
    }
}
} // namespace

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
