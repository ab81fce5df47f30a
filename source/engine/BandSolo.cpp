#include "BandSolo.h"

#include "../params/FreeEqIds.h"
#include "../params/ParameterIds.h"

#include <algorithm>
#include <cmath>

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
    started = false;
}

void BandSolo::process (juce::AudioBuffer<float>& buffer, int soloBand) noexcept
{
    if ((unsigned) soloBand >= (unsigned) bands.size())
    {
        started = false;
        return;
    }

    const auto& bound = bands[(size_t) soloBand];
    auto read = [] (const std::atomic<float>* p, float fallback)
    { return p != nullptr ? p->load (std::memory_order_relaxed) : fallback; };

    const double freqHz = read (bound[f], 1000.0f);
    const double bandQ = read (bound[q], 1.0f);
    const int type = (int) std::nearbyint (read (bound[t], 0.0f));
    const double fs = freqHz < 20.0 ? 20.0 : std::min (freqHz, 0.45 * sampleRate);

    // what the band acts on: below a low shelf or a high-pass corner, above the other corners, around a bell
    auto& f0 = filter[0];
    if (type == FreeEq::lowShelf || type == FreeEq::highPass)
        f0.designLowPass (sampleRate, fs, 1.4142);
    else if (type == FreeEq::highShelf || type == FreeEq::lowPass || type == FreeEq::air)
        f0.designHighPass (sampleRate, fs, 1.4142);
    else
        f0.designBandPass (sampleRate, fs, 2.0 * std::clamp (bandQ, 1.0, 30.0));
    filter[1].copyCoefficients (f0);

    if (! started)
    {
        for (auto& section : filter)
            section.reset();
        started = true;
    }

    const int channels = std::min (buffer.getNumChannels(), 2);
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        auto& section = filter[(size_t) ch];
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            x[i] = section.process (x[i]);
    }
}

} // namespace qm
