#include "Loudness.h"

#include <ebur128.h>

#include <cmath>

namespace qm
{

struct LoudnessMeter::State
{
    ebur128_state* meter = nullptr;
    ~State()
    {
        if (meter != nullptr)
            ebur128_destroy (&meter);
    }
};

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate) : state (std::make_unique<State>()), channels (numChannels)
{
    state->meter = ebur128_init ((unsigned int) numChannels, (unsigned long) sampleRate,
                          EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (state->meter == nullptr)
        throw std::bad_alloc();
    if (numChannels == 1)
        ebur128_set_channel (state->meter, 0, EBUR128_LEFT);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    interleaved.resize ((size_t) (numSamples * channels));
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* data = block.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) (i * channels + ch)] = data[i];
    }
    ebur128_add_frames_float (state->meter, interleaved.data(), (size_t) numSamples);
}

double LoudnessMeter::integratedLufs() const
{
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global (state->meter, &lufs) != EBUR128_SUCCESS || ! std::isfinite (lufs))
        return -HUGE_VAL;
    return lufs;
}

double LoudnessMeter::truePeakDb() const
{
    double peak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        double p = 0.0;
        if (ebur128_true_peak (state->meter, (unsigned int) ch, &p) == EBUR128_SUCCESS)
            peak = std::max (peak, p);
    }
    return peak > 0.0 ? 20.0 * std::log10 (peak) : -HUGE_VAL;
}

juce::String formatLufs (double lufs)
{
    return std::isfinite (lufs) ? juce::String (lufs, 1) + " LUFS" : juce::String ("silent");
}

juce::String formatSignedDb (double db, const juce::String& unit)
{
    if (! std::isfinite (db))
        return "-inf " + unit;
    return (db >= 0.0 ? "+" : "") + juce::String (db, 1) + " " + unit;
}

} // namespace qm
