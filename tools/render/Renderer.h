#pragma once

#include "RenderOptions.h"

#include <engine/AmberBowProcessor.h>

#include <functional>

namespace qm
{

/** Readings gathered while rendering, from what the processor publishes per block. */
struct RenderStats
{
    float peakHarshnessDb = 0.0f, meanHarshnessDb = 0.0f;
    float peakCompressionDb = 0.0f, meanCompressionDb = 0.0f;
};

/** Sets one parameter from text in its own units (a choice by index or by name). On failure leaves
    the processor unchanged and returns a one-line message. */
bool applySetting (AmberBowProcessor& processor, const juce::String& id, const juce::String& value,
                   juce::String& error);

/** Runs the processor over the whole input (mono or stereo) and returns output of the same length,
    aligned with the input: the reported latency is dropped from the front and flushed at the end. */
juce::AudioBuffer<float> renderAligned (AmberBowProcessor& processor, const juce::AudioBuffer<float>& input,
                                        double sampleRate, int blockSize, RenderStats& stats,
                                        const std::function<void (double)>& progress = {});

/** The renderer as the command line runs it: reads, renders, writes (through a temporary file, moved
    into place only when complete). Returns 0, or non-zero with a one-line error. */
int runRender (const RenderOptions& options, juce::String& error, juce::String& summary);

} // namespace qm
