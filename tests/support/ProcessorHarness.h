#pragma once

#include <engine/AmberBowProcessor.h>

#include <initializer_list>
#include <utility>

namespace qm::test
{

/** A processor prepared for tests: parameters set by id in real units, audio run in blocks. */
class ProcessorHarness
{
public:
    explicit ProcessorHarness (double sampleRate = 48000.0, int numChannels = 2, int blockSize = 512);

    /** Sets a parameter in its own units (choice: index) as a host would. */
    void set (const char* id, float value);
    void set (std::initializer_list<std::pair<const char*, float>> values);
    float get (const char* id) const;

    /** Neutral chain: compressor, harshness, body and Lush off, no EQ band, 0 dB out. "hpf" still filters. */
    void neutral();

    /** Prepares again (e.g. after changing parameters that prepare reads). */
    void prepare();

    /** Runs the whole buffer through in blocks of the harness block size, in place. */
    void process (juce::AudioBuffer<float>& buffer);
    /** Runs a buffer of numSamples zeros and returns it. */
    juce::AudioBuffer<float> processSilence (int numSamples);

    AmberBowProcessor& processor() noexcept { return *proc; }
    double sampleRate() const noexcept { return rate; }
    int channels() const noexcept { return numChannels; }
    int latency() const noexcept { return proc->getLatencySamples(); }
    int blockSize;

private:
    std::unique_ptr<AmberBowProcessor> proc;
    double rate;
    int numChannels;
};

/** A sine of the given frequency and amplitude on every channel. */
juce::AudioBuffer<float> makeSine (double sampleRate, int numChannels, int numSamples, double freqHz, float amplitude);

/** Uniform white noise of the given peak amplitude on every channel, reproducible from the seed. */
juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, int seed, float amplitude = 0.3f);

/** RMS of a channel over [start, start + length). */
float rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length);

/** Level in dB of a sinusoid at freqHz in a channel, by correlation (single-bin DFT) over [start, start+length). */
double toneLevelDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int length, double freqHz,
                    double sampleRate);

} // namespace qm::test
