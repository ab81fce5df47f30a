#pragma once

#include "BandSolo.h"
#include "DynEq.h"
#include <dsp/Enhancer.h>
#include <dsp/Scope.h>
#include <dsp/Suppressor.h>
#include <dsp/ToneStage.h>

#include <host/GainReductionInfo.h>
#include <params/AbSlots.h>
#include <share/SpectrumShare.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace qm
{
class SettingsAutosave;
}

/** The plug-in: owns the parameter store, every stage of the chain and the analysis feeds.
    Host-facing; processBlock never allocates, locks or looks anything up by name.
    JUCE 7's VST3 wrapper finds its extensions by casting the processor, so the processor carries the
    extension interface and hands every call to grInfo. */
class AmberBowProcessor : public juce::AudioProcessor, public juce::VST3ClientExtensions
{
public:
    AmberBowProcessor();
    ~AmberBowProcessor() override;

    /** The complete parameter list: the twenty main parameters, the 113 EQ parameters, then "hfocus". */
    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    const juce::String getName() const override { return "QM Amber Bow"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool hasEditor() const override { return true; }
    /** The product window in its scaling wrapper (defined with the editor, so the engine never includes it). */
    juce::AudioProcessorEditor* createEditor() override;
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    /** The one program has a name: an empty one fails the VST3 validator. The presets are not programs (as
        programs the VST3 wrapper would add a "Program" parameter to the list every host sees). */
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    /** "bypass" itself: the host's bypass button then runs the plug-in's latency-aligned crossfade, and the
        wrappers add no bypass parameter of their own. */
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }
    void releaseResources() override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    /** For hosts that still bypass by calling this: the chain keeps running under a forced bypass, so the
        output is the input delayed by the latency, reached through the bypass crossfade, and un-bypassing
        plays no audio left over from before. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The parameter store, for attachments and id lookups off the audio thread. */
    juce::AudioProcessorValueTreeState& getParameterStore() noexcept { return parameters; }
    /** The gain-reduction reporter the VST3 wrapper talks to. */
    juce::VST3ClientExtensions* getVST3ClientExtensions() noexcept { return &grInfo; }
    std::int32_t queryIEditController (const Steinberg::TUID iid, void** obj) override;
    std::int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** obj) override;
    void setIComponentHandler (Steinberg::FUnknown* handler) override;
    void setIHostApplication (Steinberg::FUnknown* host) override;
    bool getPluginHasMainInput() const override;

    /** A track name from the host becomes the shared display name; no name keeps the previous one. Any thread. */
    void updateTrackProperties (const TrackProperties& properties) override;

    /** This instance's presence in the shared spectra file. */
    const qm::SpectrumShare& getSpectrumShare() const noexcept { return share; }

    const qm::Scope& getScope() const noexcept { return scope; }
    /** The equaliser, for its published per-band dynamics (any thread reads them). */
    const qm::DynEq& getDynEq() const noexcept { return eq; }
    double getCurrentSampleRate() const noexcept { return currentSampleRate.load(); }
    /** Spectral frame size N, which is also the latency in samples. */
    int getFrameSize() const noexcept { return suppressor.frameSize(); }

    /** Input samples of larger magnitude (+120 dBFS) enter the chain as silence, like non-finite ones; up to
        it, the chain at its hottest settings keeps every level and the output finite. */
    static constexpr float inputLimit = 1.0e6f;

    /** Published at the end of every block (any thread may read). */
    std::atomic<float> pitchHz { 220.0f };
    /** Whether pitchHz follows a sound now (the tracker keeps its last pitch through silence); false while
        nothing uses the pitch and the tracker does not analyse. */
    std::atomic<bool> pitchTracked { false };
    std::atomic<float> compReductionDb { 0.0f };
    std::atomic<float> hostReductionDb { 0.0f };

    /** Whether the EQ drawer is open; saved as "eqOpen". */
    std::atomic<bool> drawerOpen { true };
    /** The soloed EQ band (0..7), or -1. Written by the EQ graph. */
    std::atomic<int> soloBand { -1 };

    /** The window's settings slots A and B and the preset each came from; saved with the state. Message
        thread, and the state hooks. */
    qm::AbSlots& getAbSlots() noexcept { return abSlots; }

    /** The tone stage, for tests of what it does and skips. */
    const qm::ToneStage& getToneStage() const noexcept { return tone; }

    /** The harshness stage, for its published reduction, onset and display values. */
    const qm::Suppressor& getSuppressor() const noexcept { return suppressor; }

    /** Whether something outside the chain reads the published pitch whatever the settings (the renderer's
        readings): the pitch tracker then analyses all along. Off by default, when the tracker analyses only
        while the body or the suppressor's resonance focus uses the pitch; the editor shows the pitch only
        beside an engaged body. Any thread; takes effect at the next block. */
    void setPitchFollowed (bool shouldFollow) noexcept { pitchFollowed.store (shouldFollow); }

    /** Whether stages that are neutral for the current settings and input skip the work that changes
        nothing (on by default). Tests switch it off to hold the chain to the one that always works. */
    void setSkipNeutral (bool shouldSkip) noexcept
    {
        tone.setSkipNeutral (shouldSkip);
        suppressor.setSkipNeutral (shouldSkip);
    }

private:
    /** Pointers to the raw values of the twenty main parameters and the later ones, taken once in the
        constructor. */
    struct ParamCache
    {
        std::atomic<float>* bypass = nullptr;
        std::atomic<float>* hpf = nullptr;
        std::atomic<float>* hthr = nullptr;
        std::atomic<float>* hbyp = nullptr;
        std::atomic<float>* rng = nullptr;
        std::atomic<float>* soft = nullptr;
        std::atomic<float>* lo = nullptr;
        std::atomic<float>* hi = nullptr;
        std::atomic<float>* listen = nullptr;
        std::atomic<float>* cthr = nullptr;
        std::atomic<float>* cbyp = nullptr;
        std::atomic<float>* enh = nullptr;
        std::atomic<float>* enhbyp = nullptr;
        std::atomic<float>* out = nullptr;
        std::atomic<float>* hratio = nullptr;
        std::atomic<float>* width = nullptr;
        std::atomic<float>* hmk = nullptr;
        std::atomic<float>* enhad = nullptr;
        std::atomic<float>* body = nullptr;
        std::atomic<float>* bodybyp = nullptr;
        std::atomic<float>* hfocus = nullptr;
    };

    static bool isOn (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_relaxed) > 0.5f; }
    static float valueOf (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_relaxed); }
    float lushWetTarget() const noexcept;
    float outputGainTarget() const noexcept;
    void updateBlockSettings (bool bypassed) noexcept;
    void processChain (juce::AudioBuffer<float>& buffer, bool forceBypass) noexcept;
    // The steps of processChain over one pass of n samples from passStart, in the order they run: the dry
    // copy and the equaliser; the high-pass, compressor, smoothers and enhancer; the pitch tracker,
    // suppressor and body; the mix into the output and the scope. Then what a block publishes.
    void equalisePass (float* const* channelData, int chainChannels, int passStart, int n) noexcept;
    void enhancePass (float* const* channelData, int chainChannels, int passStart, int n) noexcept;
    void suppressAndBoostPass (int chainChannels, int n) noexcept;
    void mixPass (float* const* channelData, int chainChannels, int passStart, int n, int scopeStart) noexcept;
    void publishBlockReadings (int numSamples, bool bypassed, bool forceBypass) noexcept;

    // Some wrappers destroy the processor on the host's thread while the framework's message thread goes on
    // running timers: the parameter store's and the shared file's could be inside a tick while their
    // object is torn down. The destructor takes the message thread's lock here, before the members below,
    // so it is held until every one of them is gone.
    std::optional<juce::MessageManagerLock> destructionLock;

    juce::AudioProcessorValueTreeState parameters;

    qm::DynEq eq;
    qm::BandSolo solo;
    qm::ToneStage tone;
    std::array<qm::Enhancer, 2> enhancers;
    qm::Suppressor suppressor;
    qm::Scope scope;
    qm::SpectrumShare share;

    ParamCache p;
    juce::AudioProcessorParameter* bypassParameter = nullptr;
    // whether the last block came through processBlockBypassed: the host's meter then shows no reduction
    std::atomic<bool> bypassedByHost { false };
    std::atomic<bool> pitchFollowed { false };

    // written by prepareToPlay, read by the editor's timers
    std::atomic<double> currentSampleRate { 48000.0 };
    bool prepared = false;

    // dry (the input before the equaliser) and listen delays of N samples per channel, sharing one position
    std::array<std::vector<float>, 2> dryDelay, listenDelay;
    int delayPosition = 0;

    juce::LinearSmoothedValue<float> bypassMix, listenMix, lushWet, outputGain;

    // The equaliser, high-pass, compressor and enhancer take nothing from the stages after them, so
    // processBlock runs them a pass ahead: per pass, the input before the equaliser (the dry path), the
    // enhancer inputs and outputs per channel and the Lush wet and output gain values per sample.
    static constexpr int passLength = qm::Enhancer::chunkSize;
    std::array<std::array<float, passLength>, 2> dryIn {}, enhancerIn {}, enhancerOut {};
    std::array<float, passLength> lushWetOf {}, outputGainOf {};
    // The later stages also run stage by stage over the pass: the compressor gains, the pitch tracker's
    // input and raw pitch after each sample, the suppressor and body outputs, and the two mix smoothers.
    std::array<std::array<float, passLength>, 2> suppressedOut {}, bodyOut {};
    std::array<float, passLength> compGainOf {}, pitchInOf {}, rawPitchOf {}, bypassOf {}, listenOf {};

    qm::GainReductionInfo grInfo;
    qm::AbSlots abSlots;

    // only in the Standalone application: its settings file follows every change (declared last, so it
    // stops listening before anything else goes)
    std::unique_ptr<qm::SettingsAutosave> settingsAutosave;
};
