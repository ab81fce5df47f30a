// The built LV2 bundle read and run through lilv, the LV2 host library, beside the processor in this
// process that says what the bundle must describe.
#include <support/ProcessorHarness.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
const std::string pluginUri = AMBERBOW_LV2_URI;

/** URIDs as a host hands them out, and back. */
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris { "" };

    LV2_URID map (const char* uri)
    {
        const auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size());
        if (added)
            uris.emplace_back (uri);
        return it->second;
    }
    const std::string& unmap (LV2_URID id) const { return uris[id < uris.size() ? id : 0]; }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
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
    EXPECT_EQ (lilv_nodes_size (writable), 133u);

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

        LilvNodes* points = lilv_world_find_nodes (bundle.world, parameter, bundle.node (LV2_CORE__scalePoint), nullptr);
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
            EXPECT_EQ (juce::String (lilv_node_as_string (label)), param->getText (param->convertTo0to1 (v), 1024)) << "at " << v;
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
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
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
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (bundle.plugin, lilv_plugin_get_port_by_index (bundle.plugin, i)));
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
        state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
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

    /** Runs one block of silence and returns what the plug-in announced: property URI to value. */
    std::map<std::string, float> run()
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
        in->atom.type = urids.map (LV2_ATOM__Sequence);
        in->atom.size = sizeof (LV2_Atom_Sequence_Body);
        in->body.unit = 0;
        in->body.pad = 0;
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        out->atom.type = urids.map (LV2_ATOM__Chunk);
        out->atom.size = atomCapacity - sizeof (LV2_Atom);

        lilv_instance_run (instance, blockSize);

        std::map<std::string, float> announced;
        if (out->atom.type != urids.map (LV2_ATOM__Sequence))
            return announced;
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (event->body.type != urids.map (LV2_ATOM__Object) || object->body.otype != urids.map (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value, 0);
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
        auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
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
