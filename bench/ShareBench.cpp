// One tick of an instance's sharing on the message thread (every 50 ms). Every access to the shared file
// is a read or write on its descriptor, never a mapping another process could shrink; this shows what
// that costs: an idle tick (no viewer looking: heartbeat, name, settings) against the same accesses
// through a mapping of the file, and a tick that also computes the spectrum for a viewer.
#include <engine/AmberBowProcessor.h>
#include <share/SpectrumShare.h>

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace L = qm::SpectraLayout;

juce::File benchDirectory()
{
    std::string base = "/tmp/amberbow-share-bench-XXXXXX";
    if (mkdtemp (base.data()) == nullptr)
        std::abort();
    return juce::File (base);
}

struct Rig
{
    Rig() : table (directory), share (processor.getScope(), "Amber Bow", {}, table)
    {
        share.stopTimer();
        processor.setPlayConfigDetails (2, 2, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        share.prepare (8, processor.getParameterStore(), 48000.0);
        share.timerCallback();
    }
    ~Rig() { directory.deleteRecursively(); }

    juce::File directory = benchDirectory();
    qm::SpectraTable table;
    AmberBowProcessor processor;
    qm::SpectrumShare share;
};

void idleTick (benchmark::State& state)
{
    Rig rig;
    for (auto _ : state)
        rig.share.timerCallback();
}

void tickForAViewer (benchmark::State& state)
{
    Rig rig;
    for (auto _ : state)
    {
        rig.table.storeU32 (0, juce::Time::getMillisecondCounter());
        rig.share.timerCallback();
    }
}

// What an idle tick touches, through a shared mapping of the same file: the size and path checks, the
// owner, heartbeat, name and settings
void idleTickThroughAMapping (benchmark::State& state)
{
    Rig rig;
    const auto path = qm::SpectraTable::fileFor (rig.directory).getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDWR);
    auto* bytes =
        static_cast<std::uint8_t*> (::mmap (nullptr, (size_t) L::fileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    auto* slot = bytes + L::slotOffset (rig.share.getSlot());
    auto field = [] (std::uint8_t* p) { return std::atomic_ref<std::int32_t> (*reinterpret_cast<std::int32_t*> (p)); };
    std::array<std::uint8_t, L::settingsBytes> settings {};
    char name[L::nameBytes] = {};
    for (auto _ : state)
    {
        struct stat info
        {
        };
        ::fstat (fd, &info);
        ::lstat (path.toRawUTF8(), &info);
        benchmark::DoNotOptimize (field (slot + L::ownerId).load());
        field (slot + L::heartbeat).store ((std::int32_t) juce::Time::getMillisecondCounter());
        benchmark::DoNotOptimize (std::memcmp (slot + L::name, name, sizeof (name)));
        benchmark::DoNotOptimize (field (slot + L::incomingCounter).load());
        benchmark::DoNotOptimize (field (slot + L::numBands).load());
        benchmark::DoNotOptimize (std::memcmp (slot + L::published, settings.data(), settings.size()));
        benchmark::DoNotOptimize (field (bytes).load());
    }
    ::munmap (bytes, (size_t) L::fileBytes);
    ::close (fd);
}
} // namespace

BENCHMARK (idleTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (idleTickThroughAMapping)->Unit (benchmark::kMicrosecond);
BENCHMARK (tickForAViewer)->Unit (benchmark::kMicrosecond);
