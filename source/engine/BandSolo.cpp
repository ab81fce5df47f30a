#include "BandSolo.h"

#include <params/FreeEqIds.h>
#include <params/ParameterIds.h>

#include <algorithm>
#include <cmath>

namespace qm
{

void BandSolo::bind (juce::AudioProcessorValueTreeState& state)
{
    static const char* const suffixes[numSlots] = { "on", "f", "g", "q", "byp", "t" };
    eqBypass = state.getRawParameterValue (juce::String (ParamId::eqPrefix) + "byp");
    for (int b = 0; b < FreeEq::numBands; ++b)
        for (int s = 0; s < numSlots; ++s)
            bands[(size_t) b][(size_t) s] =
                state.getRawParameterValue (FreeEq::pid (b, suffixes[s], ParamId::eqPrefix));
}

void BandSolo::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    fadeLength = std::max (1, (int) std::lround (fadeMs * 0.001 * sampleRate));
    started = false;
    mix = 0.0f;
}

void BandSolo::process (juce::AudioBuffer<float>& buffer, int soloBand) noexcept
{
    const bool soloed = (unsigned) soloBand < (unsigned) bands.size();
    if (!soloed && mix == 0.0f)
    {
        started = false;
        return;
    }

    // while a release fades out, the filter keeps the design of the band it soloed last
    if (soloed)
    {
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
    }

    if (!started)
    {
        for (auto& section : filter)
            section.reset();
        started = true;
    }

    const int channels = std::min (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();
    const float target = soloed ? 1.0f : 0.0f;

    if (mix == target)
    {
        // fully soloed: the filtered signal alone
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* x = buffer.getWritePointer (ch);
            auto& section = filter[(size_t) ch];
            for (int i = 0; i < numSamples; ++i)
                x[i] = section.process (x[i]);
        }
        return;
    }

    // the chain output and the filtered signal crossfade, so engaging or releasing does not click
    const float step = 1.0f / (float) fadeLength;
    const float startMix = mix;
    for (int ch = 0; ch < channels; ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        auto& section = filter[(size_t) ch];
        mix = startMix;
        for (int i = 0; i < numSamples; ++i)
        {
            mix = soloed ? std::min (1.0f, mix + step) : std::max (0.0f, mix - step);
            x[i] += mix * (section.process (x[i]) - x[i]);
        }
    }
    if (channels == 0)
        mix = soloed ? std::min (1.0f, mix + step * (float) numSamples)
                     : std::max (0.0f, mix - step * (float) numSamples);
    // a release that has ended leaves the next solo a clean filter
    if (mix == 0.0f)
        started = false;
}

} // namespace qm
