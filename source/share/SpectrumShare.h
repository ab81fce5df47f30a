#pragma once

#include "SpectraTable.h"

#include <dsp/Scope.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

namespace qm
{

class SpectrumShare;

/** The idle instances' heartbeat: one timer for all the instances of a process that nobody looks at, which
    ticks each of them once a second, so twenty idle instances wake the process once a second, not twenty
    times. Message thread. */
class IdleHeartbeat : private juce::Timer
{
public:
    ~IdleHeartbeat() override { stopTimer(); }
    void add (SpectrumShare& share);
    void remove (SpectrumShare& share);
    bool contains (const SpectrumShare& share) const { return shares.contains (const_cast<SpectrumShare*> (&share)); }

private:
    void timerCallback() override;
    juce::Array<SpectrumShare*> shares;
};

/** One instance's presence in the shared spectra file: it claims a slot, keeps it alive with a heartbeat,
    publishes its display name, its EQ settings and (only while a viewer's stamp is fresh) a 160-point
    spectrum of its output, and adopts EQ settings a viewer writes into its slot.

    Everything runs on the message thread from a 50 ms timer (while idle, from the process's IdleHeartbeat
    once a second), except setTrackName and writeName, which a host thread may call. The audio thread never comes near
   the file: the spectrum is taken from qm::Scope. */
class SpectrumShare : public juce::Timer
{
public:
    /** Draws a random id, claims a slot in table and starts the 50 ms timer. Message thread. */
    SpectrumShare (const Scope& scope, const juce::String& productName, const juce::String& trackName,
                   SpectraTable& table = spectraTable());

    /** Stops the timer and frees the slot at once (when it is still this instance's). Message thread. */
    ~SpectrumShare() override;

    /** From prepareToPlay: the number of EQ bands, the parameter store holding them, the sample rate. */
    void prepare (int numBands, juce::AudioProcessorValueTreeState& parameters, double sampleRate) noexcept;

    /** Takes the first free or stale slot, counts the instance number, writes the name. Message thread. */
    void claim();

    /** Writes the display name into the owned slot. Any thread. */
    void writeName();

    /** Replaces the host's track name (empty: number the instance instead). Any thread. */
    void setTrackName (const juce::String& name);
    juce::String getTrackName() const;

    /** "<track>  (<product>)", the track part shortened at a character boundary so that the whole fits the
        slot's 95 bytes, or "<product> <number>" without a track name. */
    juce::String displayName() const;

    /** The claimed slot, or -1. */
    int getSlot() const noexcept { return slot.load(); }
    int getInstanceNumber() const noexcept { return instanceNumber.load(); }
    std::int32_t getId() const noexcept { return id; }

    /** One tick: heartbeat, incoming and published settings, spectrum. Message thread. */
    void timerCallback() override;

    static constexpr int timerPeriodMs = 50;
    static constexpr std::uint32_t viewerFreshMs = 2000;
    /** The tick's period once nothing has happened for viewerFreshMs: no fresh viewer stamp, no incoming
        settings, no change of the published ones. Well inside the 5 s after which a slot counts as free. */
    static constexpr int idlePeriodMs = 1000;

    /** The period of the ticks now: timerPeriodMs from the instance's own timer while anything happens,
        idlePeriodMs from the process's idle heartbeat otherwise. */
    int currentPeriodMs() const noexcept { return period; }
    /** Whether the process's idle heartbeat ticks this instance (its own timer then stands still). */
    bool onIdleHeartbeat() const { return heartbeat->contains (*this); }

private:
    friend class IdleHeartbeat;
    /** The tick once the table was refreshed (tableUsable: what refresh returned). */
    void tick (bool tableUsable);
    /** Each returns whether it changed anything; both go by the slot's head as this tick read it. */
    bool adoptIncoming (int index, std::int32_t counter);
    bool publishSettings (int index);
    /** Writes the display name into the owned slot when the head read shows another. */
    void repairName (int index);
    /** Ticks every timerPeriodMs for viewerFreshMs after the last activity, then every idlePeriodMs. */
    void schedule (bool active, std::uint32_t nowMs);
    void writeSpectrum (int index, std::uint32_t nowMs);
    bool looksLiveNow (int index, std::uint32_t nowMs) const;
    juce::RangedAudioParameter* bandParameter (int band, int valueIndex);

    SpectraTable& table;
    const Scope& scope;
    const juce::String productName;
    juce::String trackName;
    juce::SpinLock trackNameLock;
    std::atomic<double> sampleRate { 48000.0 };
    std::int32_t id = 0;
    std::int32_t lastIncoming = 0;
    std::uint32_t lastActiveMs = 0;
    int period = timerPeriodMs;
    bool publishedInSlot = false; // this instance's settings are in its slot, so writers could start from them
    std::atomic<int> slot { -1 };
    std::atomic<int> instanceNumber { 1 };
    std::atomic<int> bandCount { 0 };
    std::atomic<juce::AudioProcessorValueTreeState*> parameters { nullptr };

    // band parameters looked up once per store on the message thread, not on every tick
    juce::AudioProcessorValueTreeState* boundParameters = nullptr;
    std::array<juce::RangedAudioParameter*, SpectraLayout::settingsFloats> bandParameters {};

    // the slot as the tick read it, from the owner to the end of the published settings
    std::array<std::uint8_t, SpectraLayout::incoming> head {};
    // the display name's bytes as the slot should hold them, for the track name's generation and the number
    std::atomic<std::uint32_t> trackNameGeneration { 0 };
    std::uint32_t wantedNameGeneration = ~0u;
    int wantedNameNumber = -1;
    std::array<char, SpectraLayout::nameBytes> wantedName {};
    // the band parameters' normalised values at the last tick and their values in their own units
    std::array<float, SpectraLayout::settingsFloats> normalisedValues {};
    std::array<float, SpectraLayout::settingsFloats> values {};
    int valuesBands = -1;

    juce::SharedResourcePointer<IdleHeartbeat> heartbeat;

    juce::dsp::FFT transform { 13 };
    std::vector<float> window;
    std::vector<float> work;

    JUCE_DECLARE_NON_COPYABLE (SpectrumShare)
};

} // namespace qm
