#include "DynEq.h"

#include "../params/FreeEqIds.h"

namespace qm
{

void DynEq::attach (juce::AudioProcessorValueTreeState& state, const juce::String& idPrefix)
{
    static const char* const suffixes[numSlots] = { "on",  "f",   "g",    "q",   "byp",  "t",    "dyn", "rng",
                                                    "thr", "athr", "att", "rel", "arel", "aatt", "st" };

    globalBypass = state.getRawParameterValue (idPrefix + "byp");
    for (int b = 0; b < numBands; ++b)
        for (int s = 0; s < numSlots; ++s)
            bands[(size_t) b][(size_t) s] = state.getRawParameterValue (FreeEq::pid (b, suffixes[s], idPrefix));
}

void DynEq::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
}

void DynEq::process (juce::AudioBuffer<float>&) noexcept
{
    // the band filters arrive with the equaliser engine; until then the block passes unchanged
}

} // namespace qm
