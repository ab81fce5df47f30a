// The CPU an idle session costs: a process hosting many instances of the built VST3 through JUCE's own
// hosting, prepared but not processing, with no editor open and no viewer looking. Prints the process's
// CPU time (user and system) per second of wall time over the measured stretch, and how much of it the
// host's own threads took (its message thread, where JUCE's hosting flushes every instance's parameter
// cache 60 times a second, and its timer thread) and the plug-in's threads the rest.
//
//     amberbow_idle_bench [instances (20)] [seconds (10)] [VST3 bundle (the one built beside it)]
//
// With 0 instances it measures the host alone, the floor that every figure with instances stands on.
//
// It runs in a fresh temporary folder (TMPDIR and HOME), so the instances share a spectra file of their own.
#include <juce_audio_processors/juce_audio_processors.h>

#include "MeasuredStretch.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

namespace
{
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    auto seconds = [] (const timeval& t) { return (double) t.tv_sec + 1.0e-6 * (double) t.tv_usec; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

// the threads the host had before it loaded a plug-in
std::set<int> hostThreads;

std::set<int> threadsNow()
{
    std::set<int> ids;
    for (const auto& entry : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ids.insert (entry.getFileName().getIntValue());
    return ids;
}

double hostThreadsCpuSeconds()
{
    // the scheduler's running time of each thread, in nanoseconds (the clock ticks of stat are too coarse)
    double seconds = 0.0;
    for (const int id : hostThreads)
    {
        std::ifstream in ("/proc/self/task/" + std::to_string (id) + "/schedstat");
        double ns = 0.0;
        if (in >> ns)
            seconds += 1.0e-9 * ns;
    }
    return seconds;
}

} // namespace

int main (int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi (argv[1]) : 20;
    const int seconds = argc > 2 ? std::atoi (argv[2]) : 10;
    if (count < 0 || count > 200 || seconds < 1 || seconds > 600)
    {
        std::fprintf (stderr, "amberbow_idle_bench: instances must be 0 to 200 and seconds 1 to 600\n");
        return 2;
    }

    const auto folder = juce::File::createTempFile ("amberbow-idle");
    folder.createDirectory();
    setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);

    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        // the host's timer thread starts with its first timer: start one and let it run, so that every
        // thread the host will have is there before the plug-in's are
        juce::Timer::callAfterDelay (1, [] {});
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        hostThreads = threadsNow();
        juce::VST3PluginFormat format;
        // the binary sits in <bundle>.vst3/Contents/<arch>/; another build's bundle may be named to compare
        const auto bundle =
            argc > 3 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[3])
                     : juce::File (AMBERBOW_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
        juce::OwnedArray<juce::PluginDescription> found;
        if (count > 0)
            format.findAllTypesForFile (found, bundle.getFullPathName());
        if (count > 0 && found.isEmpty())
        {
            std::fprintf (stderr, "amberbow_idle_bench: no plug-in in %s\n", bundle.getFullPathName().toRawUTF8());
            status = 1;
        }

        std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
        for (int i = 0; i < count && status == 0; ++i)
        {
            juce::String error;
            auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
            if (instance == nullptr)
            {
                std::fprintf (stderr, "amberbow_idle_bench: %s\n", error.toRawUTF8());
                status = 1;
                break;
            }
            instance->prepareToPlay (48000.0, 512);
            instances.push_back (std::move (instance));
        }

        if (status == 0)
        {
            // measured past the start, while the instances still publish their first settings
            const qm::bench::MeasuredStretch stretch (processCpuSeconds, 3000, 1000 * seconds, hostThreadsCpuSeconds);
            std::printf ("%d idle instances: %.3f ms CPU per second of wall time (%.3f s CPU over %.2f s); the host's "
                         "%zu threads %.3f ms/s, the plug-in's %zu threads %.3f ms/s\n",
                         count, 1000.0 * stretch.cpu / stretch.wall, stretch.cpu, stretch.wall, hostThreads.size(),
                         1000.0 * stretch.part / stretch.wall, threadsNow().size() - hostThreads.size(),
                         1000.0 * (stretch.cpu - stretch.part) / stretch.wall);
        }
        instances.clear();
    }
    folder.deleteRecursively();
    return status;
}
