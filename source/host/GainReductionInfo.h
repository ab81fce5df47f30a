#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Only declarations are used from the vendor's extension headers and the VST3 interfaces under them
// (included as system headers); nothing of the SDK is compiled into the core.
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/vst/vsttypes.h>
#include <pslextensions/ipslcontextinfo.h>
#include <pslextensions/ipslgainreduction.h>

#include <atomic>
#include <functional>

namespace qm
{

/** Tells hosts that implement the PreSonus extensions how much the plug-in currently reduces the level,
    and reads the identity and name of the host channel it sits on.

    Only the VST3 wrapper ever calls into it; under other formats it stays idle. Its lifetime is the
    processor's, so the reference counting of the interfaces is a no-op. getGainReductionValueInDb may be
    called from any host thread; the channel is read on the message thread (timer) or the host's thread. */
class GainReductionInfo : public juce::VST3ClientExtensions,
                          public Presonus::IGainReductionInfo,
                          public Presonus::IContextInfoHandler,
                          public juce::Timer
{
public:
    /** valueDb supplies the current reduction as a positive dB amount; it must be safe on any thread. */
    explicit GainReductionInfo (std::function<float()> valueDb);
    ~GainReductionInfo() override;

    // juce::VST3ClientExtensions
    std::int32_t queryIEditController (const Steinberg::TUID iid, void** obj) override;
    void setIComponentHandler (Steinberg::FUnknown* handler) override;

    // Presonus::IContextInfoHandler
    void PLUGIN_API notifyContextInfoChange() override;

    /** 0.0, or the reduction negated when it is above 0.05 dB. Any thread. */
    double PLUGIN_API getGainReductionValueInDb() override;

    // Steinberg::FUnknown
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1000; }
    Steinberg::uint32 PLUGIN_API release() override { return 1000; }

    void timerCallback() override;

    /** Hash of the host channel's identity; 0 when the host gives none. Any thread. */
    std::int32_t getChannelKey() const noexcept { return channelKey.load(); }
    /** The host channel's name as last read. Any thread. */
    juce::String getChannelName() const;

    static constexpr int refreshPeriodMs = 1000;

private:
    void refreshChannel();

    std::function<float()> valueDb;
    std::atomic<std::int32_t> channelKey { 0 };
    Presonus::IContextInfoProvider* provider = nullptr;
    juce::SpinLock nameLock;
    juce::String channelName;

    JUCE_DECLARE_NON_COPYABLE (GainReductionInfo)
};

} // namespace qm
