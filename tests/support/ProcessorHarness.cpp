/*
 * Wraps one processor for tests: it sets a matching input and output bus layout, prepares at a
 * given rate and block size, sets parameters in real units through the host-facing path and runs
 * buffers in place block by block. Free functions make sine and noise signals and measure RMS and
 * the level at one frequency.
 */
#include "ProcessorHarness.h"

#include <cmath>

namespace qm::test
{

ProcessorHarness::ProcessorHarness (double sampleRate, int channelCount, int block)
    : blockSize (block), proc (std::make_unique<AmberBowProcessor>()), rate (sampleRate), numChannels (channelCount)
{
    // Only a count of 1 gives mono; any other count gets stereo.
    const auto set = channelCount == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    proc->setBusesLayout (layout);
    // The layout is set before preparing, so prepare sees the final buses.
    prepare();
}

void ProcessorHarness::prepare()
{
    proc->setRateAndBufferSizeDetails (rate, blockSize);
    proc->prepareToPlay (rate, blockSize);
}

void ProcessorHarness::set (const char* id, float value)
{
    auto* param = proc->getParameterStore().getParameter (id);
    jassert (param != nullptr);
    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
}

void ProcessorHarness::set (std::initializer_list<std::pair<const char*, float>> values)
{
    for (const auto& [id, value] : values)
        set (id, value);
}

float ProcessorHarness::get (const char* id) const
{
    // Returns real units, not the normalised value; the id must exist.
    return proc->getParameterStore().getRawParameterValue (id)->load();
}

void ProcessorHarness::neutral()
{
    set ({ { "cbyp", 1 }, { "hbyp", 1 }, { "body", 0 }, { "enh", 0 }, { "out", 0 }, { "hpf", 20 } });
}

void ProcessorHarness::process (juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    for (int pos = 0; pos < buffer.getNumSamples(); pos += blockSize)
    {
        const int n = std::min (blockSize, buffer.getNumSamples() - pos);
        // The view aliases the caller's channel pointers from pos, so processing writes straight
        // into buffer; 1000 samples in blocks of 512 go through as 512, then 488. One empty MIDI
        // buffer serves every block.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, n);
        proc->processBlock (view, midi);
    }
}

juce::AudioBuffer<float> ProcessorHarness::processSilence (int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();
    process (buffer);
    return buffer;
}

juce::AudioBuffer<float> makeSine (double sampleRate, int numChannels, int numSamples, double freqHz, float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // Phase is zero at sample 0 and every channel gets the same value.
        const auto v = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * freqHz * i / sampleRate));
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.setSample (ch, i, v);
    }
    return buffer;
}

juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, int seed, float amplitude)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * amplitude);
    return buffer;
}

float rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    return buffer.getRMSLevel (channel, start, length);
}

double toneLevelDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int length, double freqHz,
                    double sampleRate)
{
    double re = 0.0, im = 0.0;
    const auto* data = buffer.getReadPointer (channel);
    for (int i = 0; i < length; ++i)
    {
        // The phase uses the absolute index start + i, so it is referenced to sample 0 of the
        // buffer.
        const double w = 2.0 * juce::MathConstants<double>::pi * freqHz * (start + i) / sampleRate;
        re += data[start + i] * std::cos (w);
        im += data[start + i] * std::sin (w);
    }
    // Doubling the correlation magnitude over length recovers the peak amplitude when the window
    // spans whole cycles: a sine of 0.5 reads about -6.02 dB, and silence reads -600 dB through
    // the 1e-30 floor.
    const double amplitude = 2.0 * std::sqrt (re * re + im * im) / length;
    return 20.0 * std::log10 (amplitude + 1e-30);
}

} // namespace qm::test
