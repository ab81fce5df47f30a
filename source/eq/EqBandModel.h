#pragma once

#include <dsp/Biquad.h>
#include <params/FreeEqIds.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>

namespace qm
{

/** The EQ graph's bands as what they are: sets of parameters in the store, read and written on every access,
    and the response they add up to. Holds no band data of its own. Message thread only. */
class EqBandModel
{
public:
    static constexpr int numBands = FreeEq::numBands;

    /** The six band suffixes the graph uses, in the order of its parameter table. */
    enum Slot
    {
        slotOn,
        slotF,
        slotG,
        slotQ,
        slotByp,
        slotT,
        numSlots
    };
    using Table = std::array<std::array<juce::RangedAudioParameter*, numSlots>, numBands>;

    /** prefix is the band id prefix ("fq"); sampleRate must be callable. dynamicGain and dynamicRange are the
        graph's installable sources of the live dynamic gain and the range of a band in dB; they are read
        through these references at every curve, so they may be installed (or left empty) later. */
    EqBandModel (juce::AudioProcessorValueTreeState& store, std::function<double()> sampleRate,
                 const juce::String& prefix, const std::function<float (int)>& dynamicGain,
                 const std::function<float (int)>& dynamicRange);

    juce::RangedAudioParameter* param (int band, const char* suffix) const;
    juce::RangedAudioParameter* param (int band, Slot slot) const noexcept;
    /** A band parameter in its own units, fallback when it does not exist. */
    float value (int band, Slot slot, float fallback = 0.0f) const noexcept;
    bool isActive (int band) const noexcept { return value (band, slotOn) > 0.5f; }
    bool isBypassed (int band) const noexcept { return value (band, slotByp) > 0.5f; }
    int typeOf (int band) const noexcept;
    static bool isPass (int type) noexcept { return type == FreeEq::highPass || type == FreeEq::lowPass; }
    /** The lowest band not in use, -1 when all are. */
    int lowestFreeBand() const;
    /** The band parameters resolved at construction (null where the store has none). */
    const Table& table() const noexcept { return bandParams; }
    /** Ids of every band parameter the graph changes, for the undo history. */
    juce::StringArray ids() const;

    /** Writes a real value, notifying the host, without a change gesture; nothing when it does not exist. */
    void set (int band, const char* suffix, float realValue);
    void setSlot (int band, Slot slot, float realValue);
    /** Begins or ends a change gesture on a band parameter. */
    void gesture (int band, Slot slot, bool begin);
    void setWithGesture (int band, Slot slot, float realValue);
    /** Takes a band out of use ("on" off inside a gesture; gain, bypass and type back to defaults; frequency
        and Q kept). */
    void remove (int band);
    /** Puts a band's dynamics parameters back to their defaults, each changed one in a gesture of its own. */
    void resetDynamics (int band);

    /** Response of all active bands at freqHz in dB, designed exactly as the audio path designs them. With
        range false each dynamic band sits at its live dynamic gain; with range true at its gain plus its full
        range. */
    double curveDb (double freqHz, bool range) const;
    /** Response of all active bands at n frequencies, each band designed once. */
    void curveDbs (const double* freqHz, double* out, int n, bool range) const;
    /** True when an active, unbypassed band that is not a pass has a dynamic range. */
    bool anyDynamicRange() const;

private:
    juce::AudioProcessorValueTreeState& apvts;
    std::function<double()> sampleRate;
    juce::String prefix;
    const std::function<float (int)>& dynamicGain;
    const std::function<float (int)>& dynamicRange;

    // Band parameters resolved once: the store never changes its parameters after construction, so this
    // is the same lookup by id, done cheaply.
    Table bandParams {};
};

} // namespace qm
