/*
 * Loads the built LV2 bundle into a lilv world and runs its plug-in with the features a host
 * gives, one block at a time. Bundle owns the world and every node it creates or fetches, and
 * frees them together; an Lv2Instance keeps a reference to its Bundle, so it must not outlive it.
 * A test may queue patch:Get messages with askFor; run then closes that sequence, runs a 256-frame
 * block while counting allocations, and reads back the patch:Set floats. restore gives the plug-in
 * its one state string. The helper functions key properties by the same "<plug-in URI>:<id>" URIs,
 * so expectAnnounced can compare what was announced with what was declared and expected.
 */
#pragma once

// The LV2 tests' rig: the built bundle read through lilv, and an instance of its plug-in run as a host runs it.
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

namespace qm::test::lv2
{
inline const std::string pluginUri = AMBERBOW_LV2_URI;

/** URIDs as a host hands them out, and back. */
struct UridMap
{
    // std::less<> lets map look up a std::string_view without building a temporary std::string.
    std::map<std::string, LV2_URID, std::less<>> ids;
    // Index 0 holds the empty string, so the first mapped URI gets 1 and the ids that are handed
    // out are never 0.
    std::vector<std::string> uris { "" };

    // a URI mapped before is found without allocating, so a host's run allocates nothing of its own
    LV2_URID map (const char* uri)
    {
        if (const auto it = ids.find (std::string_view (uri)); it != ids.end())
            return it->second;
        // The new id is the current length of uris. With only "" present, the first URI gets 1,
        // which is its index after the emplace_back below.
        ids.emplace (uri, (LV2_URID) uris.size());
        uris.emplace_back (uri);
        return (LV2_URID) uris.size() - 1;
    }
    // Ids out of range fall back to index 0, so they unmap to the empty string.
    const std::string& unmap (LV2_URID id) const { return uris[id < uris.size() ? id : 0]; }

    // The handle is this object's address, so the map must stay where it is once a plug-in holds
    // the feature.
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                           { return static_cast<UridMap*> (h)->map (uri); } };
};

/** The world with the built bundle loaded. */
struct Bundle
{
    Bundle()
    {
        // The bundle is a directory, and its file URI is built with a trailing slash.
        const std::string folder = std::string (AMBERBOW_LV2_BUNDLE) + "/";
        LilvNode* bundleUri = lilv_new_file_uri (world, nullptr, folder.c_str());
        lilv_world_load_bundle (world, bundleUri);
        lilv_node_free (bundleUri);
        uri = lilv_new_uri (world, pluginUri.c_str());
        // plugin stays null if the bundle has no plug-in with this URI; every test asserts on that
        // first.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        if (plugin != nullptr)
            lilv_world_load_resource (world, uri);
    }

    ~Bundle()
    {
        // Owned nodes are freed before the world that made them.
        for (auto* node : owned)
            lilv_node_free (node);
        lilv_node_free (uri);
        lilv_world_free (world);
    }

    // Each call makes a new node, even for a URI asked for before; all of them live until the
    // Bundle is destroyed.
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

    // Declared first and initialised in place, so the world exists before the constructor body
    // uses it.
    LilvWorld* world = lilv_world_new();
    LilvNode* uri = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> owned;
};

constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";
constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";

// Strips the plug-in URI and one separator, e.g. "<plug-in URI>:gain" gives "gain"; the
// parameter's URI must start that way.
inline std::string idOf (const LilvNode* parameter)
{
    const std::string u = lilv_node_as_uri (parameter);
    return u.substr (pluginUri.size() + 1); // "<plug-in URI>:<parameter id>"
}

/** One instance of the bundle's plug-in, run the way an LV2 host runs it. */
struct Lv2Instance
{
    // Also sets the maxBlockLength option and the length of each audio buffer.
    static constexpr uint32_t blockSize = 256;
    static constexpr uint32_t atomCapacity = 1 << 16;

    explicit Lv2Instance (Bundle& b) : bundle (b)
    {
        // Announces maxBlockLength as an atom Int pointing at maxBlock; options[1] is the all-zero
        // terminator.
        options[0] = { LV2_OPTIONS_INSTANCE,      0,        urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                       urids.map (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        mapFeature = { LV2_URID__map, &urids.feature };
        optionsFeature = { LV2_OPTIONS__options, options };
        // boundedBlockLength carries no data: it only promises that no block exceeds the maximum.
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        instance = lilv_plugin_instantiate (bundle.plugin, 48000.0, features);
        // On failure instance stays null; the destructor and the tests check for that.
        if (instance == nullptr)
            return;

        for (uint32_t i = 0; i < lilv_plugin_get_num_ports (bundle.plugin); ++i)
        {
            const std::string symbol = lilv_node_as_string (
                lilv_port_get_symbol (bundle.plugin, lilv_plugin_get_port_by_index (bundle.plugin, i)));
            void* where = nullptr;
            // The last character picks the channel: "audio_in_1" goes to 0 and "audio_in_2" to 1.
            // A port with any other symbol is connected to null.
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
        // restore calls through this pointer, so it needs a plug-in that offers the state
        // interface.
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
        // The first queued Get starts a new sequence in atomIn; later ones append to it until run
        // closes it.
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
        // With nothing queued the input is an empty sequence: its size covers only the body
        // header, so it holds no events.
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
        // The output is handed over as a Chunk whose size is the free space after the atom header;
        // the plug-in replaces it with a Sequence.
        out->atom.type = urids.map (LV2_ATOM__Chunk);
        out->atom.size = atomCapacity - sizeof (LV2_Atom);

        {
            // The counter is scoped to the run call alone, so the host's own parsing afterwards is
            // not counted.
            qm::test::AllocationCounter counter;
            lilv_instance_run (instance, blockSize);
            lastAllocations = counter.count();
        }

        std::map<std::string, float> announced;
        lastEvents = 0;
        lastSets = 0;
        // If the plug-in left the Chunk in place, nothing is announced and both counters stay 0.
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
            // A Set whose value is not a Float counts in lastSets but is left out of the map.
            if (property != nullptr && value != nullptr && value->type == urids.map (LV2_ATOM__Float))
                announced[urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body)] =
                    reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
        return announced;
    }

    /** Restores a state as a host does: the plug-in asks for its one state string. */
    LV2_State_Status restore (const std::string& text)
    {
        // Puts the instance and the text behind one handle for the C callback.
        struct Source
        {
            Lv2Instance* self;
            const std::string* text;
        } source { this, &text };
        auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                            uint32_t* flags) -> const void*
        {
            auto* s = static_cast<Source*> (handle);
            // Only the key "<plug-in URI>:StateString" is answered; any other key gets null.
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
    // options[0] points here, and features points at the members below, so an instance must stay
    // at its address.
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
    // Aligned to 8 bytes, the alignment that atoms are laid out on.
    alignas (8) std::array<std::uint8_t, atomCapacity> atomIn {}, atomOut {};
    // latency is an output that the plug-in writes during run; the presets test expects 2048
    // there.
    float enabled = 1.0f, latency = 0.0f, freeWheeling = 0.0f;
};

/** The properties the bundle's description declares, as URIs. */
inline std::set<std::string> declaredProperties (Bundle& bundle)
{
    std::set<std::string> declared;
    // The declared properties are the plug-in's patch:writable values.
    LilvNodes* writable = lilv_world_find_nodes (bundle.world, bundle.uri, bundle.node (LV2_PATCH__writable), nullptr);
    LILV_FOREACH (nodes, it, writable)
    declared.insert (lilv_node_as_uri (lilv_nodes_get (writable, it)));
    lilv_nodes_free (writable);
    return declared;
}

/** Each parameter's value in its own units, by property URI, as the processor holds it. */
inline std::map<std::string, float> valuesOf (juce::AudioProcessor& processor)
{
    std::map<std::string, float> values;
    // Parameters that are not ranged have no units to convert to, so they are skipped.
    for (auto* param : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            values[pluginUri + ":" + ranged->getParameterID().toStdString()] =
                ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

/** Every announced property is declared, and its value is the expected one. */
inline void expectAnnounced (const std::map<std::string, float>& announced,
                             const std::map<std::string, float>& expected, const std::set<std::string>& declared)
{
    // Only announced properties are checked; an expected value that was never announced passes
    // unnoticed.
    for (const auto& [property, value] : announced)
    {
        SCOPED_TRACE (property);
        EXPECT_EQ (declared.count (property), 1u) << "a host knows only the properties the description declares";
        const auto it = expected.find (property);
        // ASSERT_NE leaves this function on the first property that has no expected value.
        ASSERT_NE (it, expected.end());
        EXPECT_NEAR (value, it->second, 1.0e-4f * std::max (1.0f, std::abs (it->second)));
    }
}
} // namespace qm::test::lv2
