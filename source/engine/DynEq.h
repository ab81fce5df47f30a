#pragma once

#include "Biquad.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace qm
{

/** The eight-band free-form dynamic equaliser.
    Parameters are appended to a layout by addParams (construction) and bound by attach (prepareToPlay);
    process() runs on the audio thread and never allocates or looks anything up by name. */
class DynEq
{
public:
    static constexpr int numBands = 8;
    static constexpr int maxSections = 4;

    /** Position of each suffix in the binding table. */
    enum Slot
    {
        on, f, g, q, byp, t, dyn, rng, thr, athr, att, rel, arel, aatt, st, numSlots
    };

    /** Appends the 113 EQ parameters to the layout. Message thread, during construction. */
    static void addParams (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& idPrefix,
                           const juce::String& namePrefix);

    /** Binds the raw values of the global bypass and of every band's fifteen suffixes (null where the store
        has no such parameter). Allocates: prepareToPlay only. */
    void attach (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix);

    /** Resets every band's state and stores the sample rate. prepareToPlay only. */
    void prepare (double sampleRate);

    /** Equalises channels 0 and 1 of the buffer in place (audio thread). Does nothing before attach. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** The bound raw value for a band's slot, or null. */
    const std::atomic<float>* binding (int band, Slot slot) const noexcept { return bands[(size_t) band][(size_t) slot]; }
    const std::atomic<float>* globalBypassBinding() const noexcept { return globalBypass; }

private:
    std::atomic<float>* globalBypass = nullptr;
    std::array<std::array<std::atomic<float>*, numSlots>, numBands> bands {};
    double sampleRate = 48000.0;
};

} // namespace qm
