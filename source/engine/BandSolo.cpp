#include "BandSolo.h"

#include "../params/FreeEqIds.h"
#include "../params/ParameterIds.h"

namespace qm
{

void BandSolo::bind (juce::AudioProcessorValueTreeState& state)
{
    static const char* const suffixes[numSlots] = { "on", "f", "g", "q", "byp", "t" };
    eqBypass = state.getRawParameterValue (juce::String (ParamId::eqPrefix) + "byp");
    for (int b = 0; b < 8; ++b)
        for (int s = 0; s < numSlots; ++s)
            bands[(size_t) b][(size_t) s] = state.getRawParameterValue (FreeEq::pid (b, suffixes[s], ParamId::eqPrefix));
}

void BandSolo::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
}

void BandSolo::process (juce::AudioBuffer<float>&, int) noexcept
{
    // the solo filter arrives with the equaliser engine
}

} // namespace qm
