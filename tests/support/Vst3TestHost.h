#pragma once

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <string>
#include <vector>

namespace qm::test
{

/** A minimal VST3 host on the SDK's interface headers alone: loads a built module with dlopen, creates its
    audio component and edit controller, connects them and runs stereo 32-bit blocks. Main thread only. */
class Vst3TestHost
{
public:
    /** handler becomes the controller's component handler before the two halves are connected. */
    Vst3TestHost (const std::string& modulePath, Steinberg::FUnknown* handler);
    ~Vst3TestHost();

    /** Empty when everything loaded; otherwise what failed. */
    const std::string& error() const noexcept { return failure; }

    Steinberg::Vst::IEditController* controller() const noexcept { return editController; }

    /** Sets a parameter, found by its display title, through the controller (normalised 0..1). */
    bool setParameter (const std::u16string& title, double normalised);

    /** Restores a saved state as a host does when it opens a project: the component's state, then the same
        bytes to the controller as the component's state. */
    bool setState (const void* data, size_t size);

    /** setupProcessing, setActive and setProcessing for stereo in and out. */
    bool startProcessing (double sampleRate, int maxBlockSize);

    /** Processes one block of two channels; the output replaces the input. */
    bool process (std::vector<float>& left, std::vector<float>& right);

    /** A parameter's id, found by its display title; -1 if there is none. */
    long parameterId (const std::u16string& title) const;

    /** One parameter change handed to the processor with a block, at its first sample. */
    struct Change
    {
        Steinberg::Vst::ParamID id;
        double normalised;
    };
    static constexpr int maxChanges = 16;

    /** Processes one block of two channels from in to out, with up to maxChanges parameter changes in the
        block's input parameter changes, as a host sends automation. Allocates nothing. */
    bool process (const float* const* in, float* const* out, int numSamples, const Change* changes, int numChanges);

private:
    void fail (const std::string& what)
    {
        if (failure.empty())
            failure = what;
    }

    void* library = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* editController = nullptr;
    Steinberg::Vst::IAudioProcessor* audioProcessor = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    bool separateController = false;
    bool processing = false;
    double rate = 0.0;
    std::string failure;
};

} // namespace qm::test
