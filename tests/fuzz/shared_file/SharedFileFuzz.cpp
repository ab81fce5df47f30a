// Fuzz target for the shared spectra file's contents: the input is copied into a table, then an instance
// ticks over it (adopting what it finds in its slot) and the viewer reads and prints every slot. Any other
// process of the user can write anything into that file, so neither side may crash, read out of bounds or
// let a value that is not a number reach a parameter.
//
// Built for libFuzzer when the fuzzing build is on (seeds in tests/fuzz/corpus/shared_file_fuzz); every build
// also makes a replay program that runs the seeds (or files named on its command line) once, as a test.
#include <InstanceListing.h>

#include <engine/AmberBowProcessor.h>
#include <params/FreeEqIds.h>
#include <share/SpectrumShare.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
namespace L = qm::SpectraLayout;

// Never the user's own shared file: a folder of this run's own, named in TMPDIR for every table the run
// opens, removed when the run ends.
class PrivateFolder
{
public:
    PrivateFolder()
    {
        std::string base = "/tmp/amberbow-fuzz-XXXXXX";
        if (const char* tmp = std::getenv ("TMPDIR"); tmp != nullptr && *tmp != 0)
            base = std::string (tmp) + "/amberbow-fuzz-XXXXXX";
        if (mkdtemp (base.data()) == nullptr)
            std::abort();
        folder = juce::File (base);
        setenv ("TMPDIR", base.c_str(), 1);
    }
    ~PrivateFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

struct Fixture
{
    explicit Fixture (const juce::File& directory)
        : table (directory), share (processor.getScope(), "Amber Bow", {}, table)
    {
        share.stopTimer(); // ticks are driven by the inputs
        processor.setPlayConfigDetails (2, 2, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        share.prepare (8, processor.getParameterStore(), 48000.0);
        share.timerCallback();
        share.timerCallback();
    }

    qm::SpectraTable table;
    AmberBowProcessor processor;
    qm::SpectrumShare share;
};

PrivateFolder& privateFolder()
{
    static PrivateFolder folder;
    return folder;
}

// made once, after the folder and the message manager, and never destroyed: a run may end anywhere
Fixture& fixture()
{
    static auto* f = new Fixture (privateFolder().folder);
    return *f;
}

// Times in the file are only meaningful against the reader's clock; random ones would almost never be
// live or fresh. They are moved to between 2 s ahead of the clock and 8 s behind it, so every branch
// (live, stale, fresh, wrapped) is reachable from the bytes.
void rebaseTime (std::uint8_t* image, int offset, std::uint32_t nowMs)
{
    std::uint32_t field;
    std::memcpy (&field, image + offset, 4);
    field = nowMs + (field % 10000u) - 8000u;
    std::memcpy (image + offset, &field, 4);
}

void checkParametersAreNumbers (AmberBowProcessor& processor)
{
    for (int b = 0; b < 8; ++b)
        for (const auto* suffix : L::bandSuffixes)
        {
            const auto* value = processor.getParameterStore().getRawParameterValue (qm::FreeEq::pid (b, suffix, "fq"));
            if (value != nullptr && !std::isfinite (value->load()))
                std::abort();
        }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // the folder first: the message manager and the instances come after it. Like the instances, the
    // message manager is never shut down: a run ends with exit() at any point, and shutting the framework
    // down under live instances and their timers would crash
    privateFolder();
    static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInit);
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& f = fixture();
    if (!f.table.refresh())
        return 0;

    // the input becomes the file's contents, prepared in memory and written in one go
    static std::vector<std::uint8_t> image ((std::size_t) L::fileBytes);
    const auto copied = std::min (size, (std::size_t) L::fileBytes);
    std::fill (image.begin(), image.end(), (std::uint8_t) 0);
    if (copied > 0)
        std::memcpy (image.data(), data, copied);

    const auto now = juce::Time::getMillisecondCounter();
    rebaseTime (image.data(), 0, now);
    for (int i = 0; i < L::numSlots; ++i)
    {
        rebaseTime (image.data(), L::slotOffset (i) + L::heartbeat, now);
        rebaseTime (image.data(), L::slotOffset (i) + L::spectrumStamp, now);
    }

    // the instance keeps its slot when the input leaves it alone; odd inputs hand it a new incoming block
    if (const int own = f.share.getSlot(); own >= 0 && size > 0 && (data[0] & 1) != 0)
    {
        auto* slot = image.data() + L::slotOffset (own);
        const std::int32_t id = f.share.getId();
        std::memcpy (slot + L::ownerId, &id, 4);
        const auto counter = qm::SpectraTable::u32 (slot, L::incomingCounter) + 1u;
        std::memcpy (slot + L::incomingCounter, &counter, 4);
    }
    if (!f.table.write (0, image.data(), L::fileBytes))
        std::abort();

    f.share.timerCallback();
    f.share.timerCallback();
    checkParametersAreNumbers (f.processor);

    juce::String text;
    for (int i = 0; i < L::numSlots; ++i)
        if (const auto view = qm::viewer::readInstance (f.table, i, now))
            text << qm::viewer::formatListing ({ *view });
    if (const auto live = qm::viewer::readLiveInstances (f.table, now))
        text << qm::viewer::formatListing (*live);
    if (text.isEmpty())
        std::abort();
    return 0;
}

#ifdef AMBERBOW_FUZZ_REPLAY_MAIN
#include "../CorpusReplay.h"

int main (int argc, char* argv[])
{
    LLVMFuzzerInitialize (&argc, &argv);
    return qm::fuzz::replayCorpus (argc, argv, "*", LLVMFuzzerTestOneInput);
}
#endif
