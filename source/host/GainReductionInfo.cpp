/*
 * Answers the PreSonus gain-reduction and context-info interfaces for the VST3 edit controller,
 * and keeps a hashed key and a name for the host channel. JUCE's wrapper reaches it through
 * queryIEditController and hands it the component handler through setIComponentHandler, which
 * looks up the host's context-info provider. While a provider is held, the channel is read again
 * on host notifications and on a timer every refreshPeriodMs. The reduction itself is polled from
 * the supplied function on demand.
 */
#include "GainReductionInfo.h"

#include <cstring>

namespace qm
{

namespace
{
// The interface identifiers are compared as raw bytes: the FUID objects behind ::iid live in the SDK's
// sources, which only the VST3 wrapper compiles.
bool sameIid (const Steinberg::TUID a, const Steinberg::TUID b) noexcept
{
    return std::memcmp (a, b, sizeof (Steinberg::TUID)) == 0;
}

constexpr int textUnits = 160;

juce::String readString (Presonus::IContextInfoProvider& provider, Steinberg::FIDString key)
{
    Steinberg::Vst::TChar text[textUnits] {};
    // At most textUnits - 1 units are requested and the last unit is zeroed afterwards, so the
    // string is terminated even when the host fills the whole buffer; a failed read gives an empty
    // string.
    if (provider.getContextInfoString (text, textUnits - 1, key) != Steinberg::kResultOk)
        return {};
    text[textUnits - 1] = 0;
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}
} // namespace

GainReductionInfo::GainReductionInfo (std::function<float()> valueFunction) : valueDb (std::move (valueFunction)) {}

GainReductionInfo::~GainReductionInfo()
{
    stopTimer();
    if (provider != nullptr)
        provider->release();
}

std::int32_t GainReductionInfo::queryIEditController (const Steinberg::TUID iid, void** obj)
{
    // the wrapper answers FUnknown for its edit controller itself
    if (sameIid (iid, Presonus::IGainReductionInfo_iid))
    {
        *obj = static_cast<Presonus::IGainReductionInfo*> (this);
        return Steinberg::kResultOk;
    }
    if (sameIid (iid, Presonus::IContextInfoHandler_iid))
    {
        *obj = static_cast<Presonus::IContextInfoHandler*> (this);
        return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
}

Steinberg::tresult PLUGIN_API GainReductionInfo::queryInterface (const Steinberg::TUID iid, void** obj)
{
    // FUnknown is handed out through the IGainReductionInfo base, so the cast picks one of the two
    // inherited FUnknown bases without ambiguity.
    if (sameIid (iid, Steinberg::FUnknown_iid))
    {
        *obj = static_cast<Presonus::IGainReductionInfo*> (this);
        return Steinberg::kResultOk;
    }
    return queryIEditController (iid, obj);
}

void GainReductionInfo::setIComponentHandler (Steinberg::FUnknown* handler)
{
    // The provider that queryInterface returned holds a reference, which is released here when a
    // new handler arrives and in the destructor.
    if (provider != nullptr)
    {
        provider->release();
        provider = nullptr;
    }

    if (handler != nullptr)
    {
        void* found = nullptr;
        if (handler->queryInterface (Presonus::IContextInfoProvider_iid, &found) == Steinberg::kResultOk
            && found != nullptr)
            provider = static_cast<Presonus::IContextInfoProvider*> (found);
    }

    // With no provider, refreshChannel returns at once and leaves the key and name from before.
    refreshChannel();

    if (provider != nullptr)
        startTimer (refreshPeriodMs);
    else
        stopTimer();
}

void PLUGIN_API GainReductionInfo::notifyContextInfoChange()
{
    refreshChannel();
}

void GainReductionInfo::timerCallback()
{
    refreshChannel();
}

double PLUGIN_API GainReductionInfo::getGainReductionValueInDb()
{
    // Example: a reduction of 3.2 is reported as -3.2 dB; 0.04, zero, any negative amount or a
    // missing function all report 0.0.
    const float value = valueDb ? valueDb() : 0.0f;
    // below 0.05 dB the host would only show flicker
    return value > 0.05f ? -(double) value : 0.0;
}

juce::String GainReductionInfo::getChannelName() const
{
    const juce::SpinLock::ScopedLockType lock (nameLock);
    return channelName;
}

void GainReductionInfo::refreshChannel()
{
    if (provider == nullptr)
        return;

    auto channelId = readString (*provider, Presonus::ContextInfo::kID);
    auto name = readString (*provider, Presonus::ContextInfo::kName);

    if (channelId.isEmpty())
    {
        Steinberg::int32 index = -1;
        // Without an id string the channel index is used instead, so index 2 becomes "#2"; a
        // failed read or a negative index leaves the key at 0.
        if (provider->getContextInfoValue (index, Presonus::ContextInfo::kIndex) == Steinberg::kResultOk && index >= 0)
            channelId = "#" + juce::String (index);
    }

    std::int32_t key = 0;
    if (channelId.isNotEmpty())
    {
        key = (std::int32_t) channelId.hashCode();
        if (key == 0)
            key = 1; // 0 is kept for "no channel"
    }
    // The key and the name are published separately: the key through the atomic, the name under
    // the spin lock that getChannelName also takes.
    channelKey.store (key);

    const juce::SpinLock::ScopedLockType lock (nameLock);
    channelName = std::move (name);
}

} // namespace qm
