/*
 * A minimal VST3 host for tests that loads a plug-in module with dlopen, calls ModuleEntry, takes
 * the first audio-effect class from its factory and builds the component, a separate edit
 * controller when the component is not one itself, their connection and the audio processor
 * interface. The constructor stops at the first failing step by calling fail with a reason and
 * returning, leaving the later pointers null; the destructor deactivates and releases whatever was
 * obtained, in reverse order. The host's own interface objects are statics or stack objects whose
 * addRef and release always return 1, so nothing is ever freed through them. Parameter changes for
 * a block go through one shared FixedParameterChanges object, so process calls must not overlap.
 */
#include "Vst3TestHost.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace qm::test
{

namespace
{
using namespace Steinberg;

// TUIDs are 16-byte arrays, compared byte for byte.
bool sameIid (const TUID a, const TUID b)
{
    return std::memcmp (a, b, sizeof (TUID)) == 0;
}

/** The host's application object: a name and no object factory. */
struct HostApplication : Vst::IHostApplication
{
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char16_t text[] = u"AmberBow test host";
        // Copies the literal with its terminating zero (19 UTF-16 units), well inside String128.
        std::memcpy (name, text, sizeof (text));
        return kResultOk;
    }
    // The host creates no objects for the plug-in; obj is set to null and kNotImplemented
    // returned.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, Vst::IHostApplication_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The application object is a static that lives as long as the program, so reference counts
    // are not kept.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// The one application object handed to both the component and the controller in initialize.
HostApplication hostApplication;

/** A read-only stream over bytes the host holds, as a host hands a saved state over. */
struct ReadStream : IBStream
{
    ReadStream (const void* d, size_t n) : data (static_cast<const char*> (d)), size ((int64) n) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Clamps the request to what is left: with size 100 and pos 90, a request of 32 gives 10
        // bytes, and at the end 0; a short read still returns kResultOk with the count in
        // numBytesRead.
        const auto n = (int32) std::max<int64> (0, std::min<int64> (numBytes, size - pos));
        std::memcpy (buffer, data + pos, (size_t) n);
        pos += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }
    tresult PLUGIN_API write (void*, int32, int32*) override { return kNotImplemented; }
    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        // Any mode other than set or current is taken as seeking from the end: seek (-4, end) over
        // 100 bytes moves to 96.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? pos : size;
        // Positions outside 0 through size are refused and pos is left as it was.
        if (base + offset < 0 || base + offset > size)
            return kInvalidArgument;
        pos = base + offset;
        if (result != nullptr)
            *result = pos;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* result) override
    {
        if (result != nullptr)
            *result = pos;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, IBStream_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The streams live on setState's stack, so counts are fixed and release frees nothing.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // Not owned; the caller's bytes must outlive the stream.
    const char* data;
    int64 size, pos = 0;
};

/** One parameter's change at the block's first sample. */
struct OnePointQueue : Vst::IParamValueQueue
{
    Vst::ParamID id = 0;
    Vst::ParamValue value = 0.0;

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    // The single point sits at sample offset 0, so the value holds from the block's first sample.
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& v) override
    {
        if (index != 0)
            return kResultFalse;
        sampleOffset = 0;
        v = value;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, Vst::IParamValueQueue_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

/** A fixed set of queues, filled anew for every block. */
struct FixedParameterChanges : Vst::IParameterChanges
{
    // Reused for every block; only the first count entries are valid.
    OnePointQueue queues[Vst3TestHost::maxChanges];
    int32 count = 0;

    int32 PLUGIN_API getParameterCount() override { return count; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        // An index outside 0 to count - 1 gets null.
        return index >= 0 && index < count ? &queues[index] : nullptr;
    }
    // The changes are input only; the plug-in cannot add queues, and addPoint likewise refuses.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, Vst::IParameterChanges_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// hosts run on the main thread only, one block at a time
FixedParameterChanges blockChanges;

// Null for a null object or a refused interface; a pointer obtained here is released in the
// destructor.
template <typename Interface>
Interface* query (FUnknown* object, const TUID iid)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}
} // namespace

Vst3TestHost::Vst3TestHost (const std::string& modulePath, FUnknown* handler)
{
    // RTLD_LOCAL keeps the module's symbols out of the global namespace.
    library = ::dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        fail (std::string ("dlopen: ") + ::dlerror());
        return;
    }

    using ModuleEntry = bool (*) (void*);
    // ModuleEntry gets the library handle and must succeed before the factory is asked for.
    if (auto entry = reinterpret_cast<ModuleEntry> (::dlsym (library, "ModuleEntry"));
        entry == nullptr || !entry (library))
    {
        fail ("ModuleEntry");
        return;
    }

    using GetFactory = IPluginFactory*(PLUGIN_API*) ();
    auto getFactory = reinterpret_cast<GetFactory> (::dlsym (library, "GetPluginFactory"));
    factory = getFactory != nullptr ? getFactory() : nullptr;
    if (factory == nullptr)
    {
        fail ("GetPluginFactory");
        return;
    }

    TUID componentId {};
    bool found = false;
    // The loop stops at the first class whose category is the audio effect class.
    for (int32 i = 0; i < factory->countClasses() && !found; ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            std::memcpy (componentId, info.cid, sizeof (TUID));
            found = true;
        }
    }
    if (!found)
    {
        fail ("no audio effect class");
        return;
    }

    void* obj = nullptr;
    if (factory->createInstance (componentId, Vst::IComponent_iid, &obj) != kResultOk || obj == nullptr)
    {
        fail ("create component");
        return;
    }
    component = static_cast<Vst::IComponent*> (obj);
    if (component->initialize (&hostApplication) != kResultOk)
    {
        fail ("initialise component");
        return;
    }

    // When the component implements the controller interface itself, separateController stays
    // false, so the destructor terminates that object only once, as the component.
    editController = query<Vst::IEditController> (component, Vst::IEditController_iid);
    if (editController == nullptr)
    {
        TUID controllerId {};
        if (component->getControllerClassId (controllerId) != kResultOk)
        {
            fail ("controller class");
            return;
        }
        obj = nullptr;
        if (factory->createInstance (controllerId, Vst::IEditController_iid, &obj) != kResultOk || obj == nullptr)
        {
            fail ("create controller");
            return;
        }
        // Created from the class id the component names, and initialised with the same host
        // application.
        editController = static_cast<Vst::IEditController*> (obj);
        separateController = true;
        if (editController->initialize (&hostApplication) != kResultOk)
        {
            fail ("initialise controller");
            return;
        }
    }

    // The handler is cast without querying it, so the caller must pass an object that implements
    // IComponentHandler.
    if (handler != nullptr)
        editController->setComponentHandler (static_cast<Vst::IComponentHandler*> (handler));

    componentPoint = query<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
    controllerPoint = query<Vst::IConnectionPoint> (editController, Vst::IConnectionPoint_iid);
    // Connected both ways so messages can flow in either direction; this is skipped when either
    // side has no connection point.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    audioProcessor = query<Vst::IAudioProcessor> (component, Vst::IAudioProcessor_iid);
    if (audioProcessor == nullptr)
    {
        fail ("no audio processor");
        return;
    }
}

Vst3TestHost::~Vst3TestHost()
{
    // Processing is stopped and the component deactivated before the connection and the objects
    // are torn down.
    if (processing)
    {
        audioProcessor->setProcessing (false);
        component->setActive (false);
    }
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }
    // Drops the references the queries returned.
    for (auto* point : { componentPoint, controllerPoint })
        if (point != nullptr)
            point->release();
    if (audioProcessor != nullptr)
        audioProcessor->release();
    if (editController != nullptr)
    {
        if (separateController)
            editController->terminate();
        editController->release();
    }
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
    if (factory != nullptr)
        factory->release();
    if (library != nullptr)
    {
        using ModuleExit = bool (*)();
        // ModuleExit mirrors the ModuleEntry call and runs before the library is unloaded.
        if (auto exitModule = reinterpret_cast<ModuleExit> (::dlsym (library, "ModuleExit")))
            exitModule();
        ::dlclose (library);
    }
}

bool Vst3TestHost::setParameter (const std::u16string& title, double normalised)
{
    // A linear search by title in which the first match wins; false when no parameter has that
    // title or the controller refuses the value.
    for (int32 i = 0; i < editController->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (editController->getParameterInfo (i, info) != kResultOk)
            continue;
        if (std::u16string (info.title) != title)
            continue;
        return editController->setParamNormalized (info.id, normalised) == kResultOk;
    }
    return false;
}

// Returned as long so -1 can mean not found next to any 32-bit id.
long Vst3TestHost::parameterId (const std::u16string& title) const
{
    for (int32 i = 0; i < editController->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (editController->getParameterInfo (i, info) == kResultOk && std::u16string (info.title) == title)
            return (long) info.id;
    }
    return -1;
}

bool Vst3TestHost::setState (const void* data, size_t size)
{
    // Two streams over the same bytes, each starting at 0, because the component reads its stream
    // to wherever it stops.
    ReadStream forComponent (data, size), forController (data, size);
    if (component->setState (&forComponent) != kResultOk)
        return false;
    // the framework's controller reads the values from its processor and answers "not implemented"
    const auto controllerResult = editController->setComponentState (&forController);
    return controllerResult == kResultOk || controllerResult == kNotImplemented;
}

bool Vst3TestHost::startProcessing (double sampleRate, int maxBlockSize)
{
    // One stereo input bus and one stereo output bus; a plug-in that refuses them fails here.
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    Vst::SpeakerArrangement in[] = { stereo }, out[] = { stereo };
    if (audioProcessor->setBusArrangements (in, 1, out, 1) != kResultOk)
        return false;

    // Kept for the process context passed with every block of the second process overload.
    rate = sampleRate;
    // Fields in order: realtime mode, 32-bit float samples, the largest block and the sample rate.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };
    if (audioProcessor->setupProcessing (setup) != kResultOk)
        return false;
    // hosts switch the buses on before activating; an inactive bus gets no audio
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    if (component->setActive (true) != kResultOk)
        return false;
    // processing marks that the destructor must stop and deactivate.
    audioProcessor->setProcessing (true);
    processing = true;
    return true;
}

bool Vst3TestHost::process (std::vector<float>& left, std::vector<float>& right)
{
    // Output goes into fresh vectors that are then swapped in, so left and right return the
    // processed audio; the block length is taken from left, and right must be as long.
    std::vector<float> outLeft (left.size()), outRight (right.size());
    float* inChannels[] = { left.data(), right.data() };
    float* outChannels[] = { outLeft.data(), outRight.data() };
    Vst::AudioBusBuffers input, output;
    input.numChannels = output.numChannels = 2;
    input.channelBuffers32 = inChannels;
    output.channelBuffers32 = outChannels;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = (int32) left.size();
    data.numInputs = data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    // This overload passes no parameter changes and no process context.
    const bool ok = audioProcessor->process (data) == kResultOk;
    left.swap (outLeft);
    right.swap (outRight);
    return ok;
}

bool Vst3TestHost::process (const float* const* in, float* const* out, int numSamples, const Change* changes,
                            int numChanges)
{
    // A count outside 0 to maxChanges is refused before the shared changes are touched.
    if (numChanges < 0 || numChanges > maxChanges)
        return false;
    // Overwrites the shared changes from the previous block, one queue per change.
    blockChanges.count = numChanges;
    for (int i = 0; i < numChanges; ++i)
    {
        blockChanges.queues[i].id = changes[i].id;
        blockChanges.queues[i].value = changes[i].normalised;
    }

    Vst::AudioBusBuffers input, output;
    input.numChannels = output.numChannels = 2;
    // AudioBusBuffers takes non-const pointers; the caller's input and output arrays are passed as
    // they are.
    input.channelBuffers32 = const_cast<float**> (in);
    output.channelBuffers32 = const_cast<float**> (out);

    Vst::ProcessContext context {};
    // Reports transport playing at a fixed 120 bpm; only state, sample rate and tempo are set,
    // everything else stays zero.
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;
    context.sampleRate = rate;
    context.tempo = 120.0;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = (int32) numSamples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &input;
    data.outputs = &output;
    data.inputParameterChanges = &blockChanges;
    data.processContext = &context;
    return audioProcessor->process (data) == kResultOk;
}

} // namespace qm::test
