// The state block as a host hands it over: setStateInformation with arbitrary bytes, then prepareToPlay and
// one block of audio, whose output must stay finite. Whatever the processor then saves it accepts again: a
// fresh processor reads the saved block with the same values, the same drawer flag and the same properties
// and children beyond the parameters, so a block the plug-in writes is never one it refuses or reads
// otherwise. A fresh processor per input keeps every run reproducible from its input alone. The fuzzer runs
// in its own TMPDIR and HOME, so the instances it makes never meet the user's shared spectra file.
#include <engine/AmberBowProcessor.h>
#include <params/StateBlock.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
class PrivateEnvironment
{
public:
    PrivateEnvironment()
    {
        std::string base = "/tmp/amberbow-fuzz-XXXXXX";
        if (const char* tmp = std::getenv ("TMPDIR"); tmp != nullptr && *tmp != 0)
            base = std::string (tmp) + "/amberbow-fuzz-XXXXXX";
        if (mkdtemp (base.data()) == nullptr)
            std::abort();
        folder = base;
        std::filesystem::create_directory (folder / "home");
        std::filesystem::create_directory (folder / "tmp");
        setenv ("HOME", (folder / "home").c_str(), 1);
        setenv ("TMPDIR", (folder / "tmp").c_str(), 1);
    }

    // runs at exit, after JUCE's own statics may be gone, so it uses none of them
    ~PrivateEnvironment()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

private:
    std::filesystem::path folder;
};

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

juce::MemoryBlock save (AmberBowProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// What a tree holds beyond the parameters' values: its own properties and the children that name no
// parameter, in order. (A parameter's value may be held as the block's number or as the float it became,
// which are equal as values but not always as text, so values are compared through the parameters.)
bool sameBeyondParameters (const juce::ValueTree& a, const juce::ValueTree& b, AmberBowProcessor& processor)
{
    // "eqOpen" is compared as the flag: the live tree holds it only after a block was restored
    auto properties = [] (const juce::ValueTree& tree)
    {
        std::vector<std::pair<juce::String, juce::String>> list;
        for (int i = 0; i < tree.getNumProperties(); ++i)
            if (const auto name = tree.getPropertyName (i); name.toString() != "eqOpen")
                list.emplace_back (name.toString(), tree[name].toString());
        return list;
    };
    if (properties (a) != properties (b))
        return false;
    auto others = [&processor] (const juce::ValueTree& tree)
    {
        std::vector<juce::ValueTree> children;
        for (const auto& child : tree)
            if (processor.getParameterStore().getParameter (child["id"].toString()) == nullptr)
                children.push_back (child);
        return children;
    };
    const auto inA = others (a);
    const auto inB = others (b);
    return inA.size() == inB.size()
           && std::equal (inA.begin(), inA.end(), inB.begin(),
                          [] (const auto& x, const auto& y) { return x.isEquivalentTo (y); });
}

// stops the run, saying which check failed
void require (bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf (stderr, "state block fuzz: %s\n", what);
    std::abort();
}

void checkSavedStateReadsBack (AmberBowProcessor& processor)
{
    const auto saved = save (processor);
    require (qm::StateBlock::read (saved.getData(), (int) saved.getSize()).has_value(), "the saved block is refused");

    AmberBowProcessor again;
    // starts from the other flag and other values, so a block it ignored cannot pass for one it read
    again.drawerOpen = !processor.drawerOpen.load();
    for (auto* param : again.getParameters())
        param->setValueNotifyingHost (param->getValue() < 0.5f ? 1.0f : 0.0f);

    again.setStateInformation (saved.getData(), (int) saved.getSize());

    require (again.drawerOpen.load() == processor.drawerOpen.load(), "the saved block gives another drawer flag");
    const auto& params = processor.getParameters();
    const auto& otherParams = again.getParameters();
    for (int i = 0; i < params.size(); ++i)
        require (otherParams[i]->getValue() == params[i]->getValue(), "the saved block gives another parameter value");
    require (sameBeyondParameters (processor.getParameterStore().copyState(), again.getParameterStore().copyState(),
                                   processor),
             "the saved block keeps other properties or children");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static PrivateEnvironment environment;
    // Never shut down: libFuzzer leaves through exit(), where JUCE's shutdown would run after some of the
    // statics it needs are destroyed.
    static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    AmberBowProcessor processor;
    processor.setStateInformation (data, (int) size);
    checkSavedStateReadsBack (processor);
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, 0.5f * (float) std::sin (0.07 * (i + 31 * ch)));
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            if (!std::isfinite (buffer.getSample (ch, i)))
                std::abort();
    return 0;
}

#ifdef AMBERBOW_FUZZ_REPLAY_MAIN
#include "CorpusReplay.h"

int main (int argc, char* argv[])
{
    LLVMFuzzerInitialize (&argc, &argv);
    return qm::fuzz::replayCorpus (argc, argv, "*.bin", LLVMFuzzerTestOneInput);
}
#endif
