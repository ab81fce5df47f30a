/*
 * Synthesises deterministic test signals by summing sine harmonics at 1/k amplitude into a cleared
 * buffer, then shaping the result with bell filters and scaling it to a target peak.
 * makeDefaultPhrase adds each scheduled note through addNote, runs three resonances over every
 * channel and then normalises. makeBowedTone writes one steady note the same way, with no
 * envelope, vibrato or noise. Every note's attack noise comes from one juce::Random seeded with a
 * constant and used in note order, so the output depends only on the arguments.
 */
#include "DefaultPhrase.h"

#include <dsp/Biquad.h>

#include <cmath>

namespace qm
{

namespace
{
constexpr double twoPi = 6.283185307179586;

struct Note
{
    double startS, lengthS, freqHz;
};

// Harmonic series of a bowed string (sawtooth-like, 1/k) up to just below Nyquist, with vibrato.
void addNote (juce::AudioBuffer<float>& out, double sampleRate, const Note& note, juce::Random& random)
{
    const int start = (int) (note.startS * sampleRate);
    // A note that runs past the buffer's end is cut there; if it starts beyond the end, the length
    // is negative and the loop is skipped.
    const int length = std::min ((int) (note.lengthS * sampleRate), out.getNumSamples() - start);
    // For example, at 48 kHz and 659.26 Hz: 21600 / 659.26 ≈ 32.8, so 32 harmonics, the top near
    // 21.1 kHz and below Nyquist. At 196 Hz the quotient is 110, which is capped at 60.
    const int maxHarmonic = std::min (60, (int) (0.45 * sampleRate / note.freqHz));
    double phase = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        // bow attack: fast rise with a scratchy noise burst, then a gentle release
        const double attack = std::min (1.0, t / 0.06);
        // Release reaches zero exactly at the note's end; for a 1.05 s note it starts falling at
        // 0.93 s.
        const double release = std::min (1.0, (note.lengthS - t) / 0.12);
        const double envelope = attack * std::max (0.0, release);
        // Vibrato fades in between 0.3 s and 0.7 s to a depth of 0.4 % of the frequency, at 5.5
        // Hz.
        const double vibratoDepth = t > 0.3 ? 0.004 * std::min (1.0, (t - 0.3) / 0.4) : 0.0;
        const double freq = note.freqHz * (1.0 + vibratoDepth * std::sin (twoPi * 5.5 * t));
        // Phase is accumulated rather than computed from t, so the changing frequency of the
        // vibrato never makes the waveform jump.
        phase += twoPi * freq / sampleRate;

        double sample = 0.0;
        for (int k = 1; k <= maxHarmonic; ++k)
            sample += std::sin (k * phase) / k;
        // Noise spans ±0.3 at the first sample and decays linearly to nothing at 50 ms.
        const double scratch = t < 0.05 ? (random.nextDouble() * 2.0 - 1.0) * 0.3 * (1.0 - t / 0.05) : 0.0;
        const float value = (float) ((sample * 0.5 + scratch) * envelope);

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            out.addSample (ch, start + i, value * (ch == 0 ? 1.0f : 0.93f));
    }
}

void applyResonance (juce::AudioBuffer<float>& buffer, double sampleRate, double freqHz, double gainDb, double q)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        // Each channel gets a fresh filter so that no state carries over from the previous
        // channel; it filters in place.
        Biquad peak;
        FreeEq::design (&peak, FreeEq::bell, sampleRate, freqHz, q, gainDb);
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            data[i] = peak.process (data[i]);
    }
}

void normalise (juce::AudioBuffer<float>& buffer, float peakLinear)
{
    const float peak = buffer.getMagnitude (0, buffer.getNumSamples());
    // A silent buffer is left as it is rather than divided by a zero peak.
    if (peak > 0.0f)
        buffer.applyGain (peakLinear / peak);
}
} // namespace

juce::AudioBuffer<float> makeDefaultPhrase (double sampleRate, int numChannels, double seconds)
{
    juce::AudioBuffer<float> out (numChannels, (int) (seconds * sampleRate));
    out.clear();
    juce::Random random (20261216);

    // G3, D4, A4, E5, then a held A4: the open strings of a violin and a return
    const Note notes[] = { { 0.10, 1.05, 196.00 },
                           { 1.20, 1.05, 293.66 },
                           { 2.30, 1.05, 440.00 },
                           { 3.40, 1.05, 659.26 },
                           { 4.50, 1.40, 440.00 } };
    // A note is skipped unless it starts more than 0.2 s before the end; with seconds = 3, the
    // first three notes are kept (2.3 + 0.2 < 3) and the last two are dropped.
    for (const auto& note : notes)
        if (note.startS + 0.2 < seconds)
            addNote (out, sampleRate, note, random);

    // the narrow resonances a close microphone picks up from a violin's top plate
    applyResonance (out, sampleRate, 2900.0, 14.0, 9.0);
    applyResonance (out, sampleRate, 4700.0, 12.0, 10.0);
    applyResonance (out, sampleRate, 7100.0, 10.0, 12.0);
    normalise (out, 0.5f);
    return out;
}

juce::AudioBuffer<float> makeBowedTone (double sampleRate, int numChannels, double seconds, double fundamentalHz,
                                        double resonanceHz, double resonanceGainDb, float peakLinear)
{
    juce::AudioBuffer<float> out (numChannels, (int) (seconds * sampleRate));
    out.clear();
    // Unlike addNote, the harmonic count here has no cap of 60.
    const int maxHarmonic = (int) (0.45 * sampleRate / fundamentalHz);
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        // Phase comes straight from the sample index because the pitch never changes.
        const double phase = twoPi * fundamentalHz * i / sampleRate;
        double sample = 0.0;
        for (int k = 1; k <= maxHarmonic; ++k)
            sample += std::sin (k * phase) / k;
        for (int ch = 0; ch < numChannels; ++ch)
            out.setSample (ch, i, (float) sample);
    }
    // A gain of 0 dB skips the filter altogether.
    if (resonanceGainDb != 0.0)
        applyResonance (out, sampleRate, resonanceHz, resonanceGainDb, 12.0);
    normalise (out, peakLinear);
    return out;
}

} // namespace qm
