#pragma once

#include "AudioInput.h"

#include <engine/AmberBowProcessor.h>

#include <functional>

namespace qm
{

/** Readings gathered while rendering, from what the processor publishes per block. */
struct RenderStats
{
    float peakHarshnessDb = 0.0f, meanHarshnessDb = 0.0f;
    float peakCompressionDb = 0.0f, meanCompressionDb = 0.0f;
    juce::int64 length = 0; // samples of input (and of output)
};

/** What the processor published at the end of one block, and the input that block took in: the readings
    describe the input from inputStart on (not the delayed output handed out with them). */
struct BlockReadings
{
    float pitchHz = 0.0f, harshnessDb = 0.0f, compressionDb = 0.0f;
    juce::int64 inputStart = 0;
    int inputLength = 0;        // 0 for the blocks of silence that flush the latency
    float inputPeak = 0.0f;     // largest absolute input sample of the block
    float inputRmsDb = -200.0f; // RMS of the block's input, channels averaged in power
};

/** Receives the output as it is rendered, aligned with the input: dry holds the input samples that wet's
    samples came from (the first numSamples of each, which may be none while the latency fills). Returns
    false with error set to stop the render. */
using AlignedSink = std::function<bool (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet,
                                        int numSamples, const BlockReadings& readings, juce::String& error)>;

/** Sets one parameter from text in its own units (a choice by index or by name). On failure leaves
    the processor unchanged and returns a one-line message. */
bool applySetting (AmberBowProcessor& processor, const juce::String& id, const juce::String& value,
                   juce::String& error);

/** Streams input through the processor block by block and hands the sink output aligned with the input:
    the reported latency is dropped from the front and flushed with silence at the end, so the output has
    exactly the input's length. Memory does not grow with the input's length. Returns false with error set
    when the input is damaged or the sink refuses. */
bool renderStream (AmberBowProcessor& processor, AudioInput& input, int blockSize, RenderStats& stats,
                   const AlignedSink& sink, juce::String& error, const std::function<void (double)>& progress = {});

/** renderStream over an in-memory buffer, returning output of the same length. */
juce::AudioBuffer<float> renderAligned (AmberBowProcessor& processor, const juce::AudioBuffer<float>& input,
                                        double sampleRate, int blockSize, RenderStats& stats,
                                        const std::function<void (double)>& progress = {});

} // namespace qm
