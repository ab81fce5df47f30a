#pragma once

#include "Biquad.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace qm
{

/** Lets the user audition the region of one EQ band after the chain. */
class BandSolo
{
public:
    /** Binds "fqbyp" and each band's "on", "f", "g", "q", "byp", "t". Allocates: prepareToPlay only. */
    void bind (juce::AudioProcessorValueTreeState& state);
    void prepare (double sampleRate);
    /** Filters channels 0 and 1 in place when soloBand names a band (audio thread). */
    void process (juce::AudioBuffer<float>& buffer, int soloBand) noexcept;

private:
    enum Slot { on, f, g, q, byp, t, numSlots };
    std::atomic<float>* eqBypass = nullptr;
    std::array<std::array<std::atomic<float>*, numSlots>, 8> bands {};
    double sampleRate = 48000.0;
};

} // namespace qm
