#pragma once

#include <dsp/Biquad.h>
#include <params/FreeEqIds.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace qm
{

/** Lets the user audition the region of one EQ band after the chain: the output is replaced by what a
    simple filter around the band lets through. Runs also while the chain is bypassed and while the
    equaliser itself is bypassed. Engaging and releasing the solo crossfade over a few milliseconds. */
class BandSolo
{
public:
    /** Binds "fqbyp" and each band's "on", "f", "g", "q", "byp", "t". Allocates: prepareToPlay only. */
    void bind (juce::AudioProcessorValueTreeState& state);
    /** Length of the crossfade when a solo engages or is released. */
    static constexpr double fadeMs = 5.0;

    /** Stores the sample rate; the next soloed block starts from a cleared filter. prepareToPlay only. */
    void prepare (double sampleRate);
    /** Filters channels 0 and 1 in place when soloBand names a band 0..7; any other index leaves the buffer
        untouched once the release fade has ended (audio thread). */
    void process (juce::AudioBuffer<float>& buffer, int soloBand) noexcept;

private:
    enum Slot
    {
        on,
        f,
        g,
        q,
        byp,
        t,
        numSlots
    };
    std::atomic<float>* eqBypass = nullptr;
    std::array<std::array<std::atomic<float>*, numSlots>, FreeEq::numBands> bands {};
    std::array<Biquad, 2> filter {};
    bool started = false;
    // share of the filtered signal in the output, moving by 1 / fadeLength per sample towards 1 or 0
    float mix = 0.0f;
    int fadeLength = 240;
    double sampleRate = 48000.0;
};

} // namespace qm
