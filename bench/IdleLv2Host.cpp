// What idle LV2 instances cost the process that hosts them: loads a bundle through lilv, instantiates the
// plug-in N times, runs one block on each, then leaves them alone and measures the process's CPU time (every
// thread: the plug-in's message thread and timers included) over a stretch of wall time.
//
//   amberbow_idle_lv2_host <bundle folder> [instances=2] [seconds=10]
//
// Not a timed test: the figure is for comparing builds run one after another on the same machine.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The loaded bundle must declare a plug-in with this URI; if none matches, the program exits with
// 1.
constexpr const char* pluginUri = "https://quillmere-audio.example/plugins/amber-bow";
// This size is used for the audio buffers, for the maxBlockLength option and for the single run,
// so the plug-in never gets more frames than it was told about.
constexpr uint32_t blockSize = 512;
// The size in bytes of each atom port buffer: 65536.
constexpr uint32_t atomCapacity = 1 << 16;

// Gives each new URI the next id, starting at 1, because LV2 keeps 0 to mean no id. ids.size() is
// evaluated before the insert, and emplace keeps an existing entry, so mapping "a", then "b", then
// "a" again gives 1, 2 and 1.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;

    LV2_URID map (const char* uri) { return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second; }

    // The feature handed to the plug-in carries this object as its handle, so the map must stay in
    // place for as long as any instance can call it.
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                           { return static_cast<UridMap*> (h)->map (uri); } };
};

// Per-instance port buffers. Instances are held through unique_ptr so that the addresses given to
// the ports stay valid when the vector grows.
struct Instance
{
    std::array<std::array<float, blockSize>, 2> audioIn {}, audioOut {};
    // LV2 atoms must be 64-bit aligned.
    alignas (8) std::array<std::uint8_t, atomCapacity> atomIn {}, atomOut {};
    // Control ports: enabled is on and freeWheeling is off. latency is an output that the plug-in
    // writes.
    float enabled = 1.0f, latency = 0.0f, freeWheeling = 0.0f;
    LilvInstance* instance = nullptr;
};

// User plus system CPU time of the whole process, across all of its threads, in seconds.
double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2 || argc > 4)
    {
        std::fprintf (stderr, "usage: amberbow_idle_lv2_host <bundle folder> [instances=2] [seconds=10]\n");
        return 2;
    }
    const int count = argc > 2 ? std::atoi (argv[2]) : 2;
    const int seconds = argc > 3 ? std::atoi (argv[3]) : 10;
    if (count < 1 || count > 64 || seconds < 1 || seconds > 600)
    {
        std::fprintf (stderr, "amberbow_idle_lv2_host: instances must be 1 to 64 and seconds 1 to 600\n");
        return 2;
    }

    LilvWorld* world = lilv_world_new();
    // The trailing slash makes the file URI name a directory, which lilv expects of a bundle.
    const std::string folder = std::string (argv[1]) + "/";
    LilvNode* bundle = lilv_new_file_uri (world, nullptr, folder.c_str());
    lilv_world_load_bundle (world, bundle);
    LilvNode* uri = lilv_new_uri (world, pluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "amberbow_idle_lv2_host: no plug-in %s in %s\n", pluginUri, argv[1]);
        return 1;
    }
    lilv_world_load_resource (world, uri);

    UridMap urids;
    int32_t maxBlock = (int32_t) blockSize;
    // A single option, maxBlockLength given as an Int, followed by an all-zero entry that ends the
    // list.
    LV2_Options_Option options[] = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength),
                                       sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlock },
                                     { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    // This feature carries no data; it declares that blocks never exceed maxBlockLength.
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    std::vector<std::unique_ptr<Instance>> instances;
    for (int n = 0; n < count; ++n)
    {
        auto i = std::make_unique<Instance>();
        i->instance = lilv_plugin_instantiate (plugin, 48000.0, features);
        if (i->instance == nullptr)
        {
            std::fprintf (stderr, "amberbow_idle_lv2_host: instantiation failed\n");
            return 1;
        }
        // Ports are connected by symbol. The digit at the end of an audio symbol picks the
        // channel: audio_in_1 goes to index 0. A port with any other symbol is connected to null.
        for (uint32_t p = 0; p < lilv_plugin_get_num_ports (plugin); ++p)
        {
            const std::string symbol =
                lilv_node_as_string (lilv_port_get_symbol (plugin, lilv_plugin_get_port_by_index (plugin, p)));
            void* where = nullptr;
            if (symbol.rfind ("audio_in_", 0) == 0)
                where = i->audioIn[(size_t) (symbol.back() - '1')].data();
            else if (symbol.rfind ("audio_out_", 0) == 0)
                where = i->audioOut[(size_t) (symbol.back() - '1')].data();
            else if (symbol == "in")
                where = i->atomIn.data();
            else if (symbol == "out")
                where = i->atomOut.data();
            else if (symbol == "enabled")
                where = &i->enabled;
            else if (symbol == "latency")
                where = &i->latency;
            else if (symbol == "freeWheeling")
                where = &i->freeWheeling;
            lilv_instance_connect_port (i->instance, p, where);
        }
        lilv_instance_activate (i->instance);

        // The input sequence's size covers only the sequence body header, so it holds no events.
        // The output is typed Chunk, and its size gives the room the plug-in may write into: the
        // whole buffer minus the atom header.
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (i->atomIn.data());
        in->atom.type = urids.map (LV2_ATOM__Sequence);
        in->atom.size = sizeof (LV2_Atom_Sequence_Body);
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (i->atomOut.data());
        out->atom.type = urids.map (LV2_ATOM__Chunk);
        out->atom.size = atomCapacity - sizeof (LV2_Atom);
        // Each instance runs one block before the measurement, so its first processing falls
        // outside the measured stretch.
        lilv_instance_run (i->instance, blockSize);
        instances.push_back (std::move (i));
    }

    // let start-up work settle before measuring: the message thread's set-up, and the first settings each
    // instance publishes, after which it ticks every 50 ms for two seconds (as the VST3 bench, which starts
    // after three seconds too)
    std::this_thread::sleep_for (std::chrono::seconds (3));
    // The main thread sleeps while this runs, so the CPU measured is almost all from the plug-in's
    // threads, with the wall time taken from a steady clock.
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    std::printf ("%d idle instances: %.3f ms of CPU per second of wall time (%.1f ms over %.1f s)\n", count,
                 1000.0 * cpu / wall, 1000.0 * cpu, wall);

    // Each instance is deactivated before it is freed; the nodes and the world are freed after all
    // instances.
    for (auto& i : instances)
    {
        lilv_instance_deactivate (i->instance);
        lilv_instance_free (i->instance);
    }
    lilv_node_free (uri);
    lilv_node_free (bundle);
    lilv_world_free (world);
    return 0;
}
