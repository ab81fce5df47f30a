// The state block as a host hands it over: setStateInformation with arbitrary bytes, then prepareToPlay and
// one block of audio, whose output must stay finite. A fresh processor per input keeps every run
// reproducible from its input alone. The fuzzer runs in its own TMPDIR and HOME, so the instances it makes
// never meet the user's shared spectra file.
#include <engine/AmberBowProcessor.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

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
            if (! std::isfinite (buffer.getSample (ch, i)))
                std::abort();
    return 0;
}
