#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qm
{

/** A short synthesised bowed-string phrase: harmonic-rich notes with vibrato and bow attacks, and a few
    narrow resonances between 2 and 8 kHz for the harshness stage to find. Deterministic. */
juce::AudioBuffer<float> makeDefaultPhrase (double sampleRate, int numChannels, double seconds = 6.0);

/** One steady bowed note: harmonics falling at 6 dB per octave, a narrow resonance of resonanceGainDb
    at resonanceHz (none when resonanceGainDb is 0), peak at peakLinear. Deterministic. */
juce::AudioBuffer<float> makeBowedTone (double sampleRate, int numChannels, double seconds, double fundamentalHz,
                                        double resonanceHz, double resonanceGainDb, float peakLinear);

} // namespace qm
