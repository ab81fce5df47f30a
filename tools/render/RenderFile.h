#pragma once

#include "RenderOptions.h"

#include <functional>

class AmberBowProcessor;

namespace qm
{

/** Renders one input (the built-in phrase when input is empty) as the options say: reads, renders, writes
    (through temporary files, moved into place only when complete), measures loudness, and writes the
    report and plot when asked. progress gets 0 to 1. Returns 0 with a summary, or non-zero with a one-line
    error. */
int renderOne (const RenderOptions& options, const juce::File& input, const std::function<void (double)>& progress,
               juce::String& error, juce::String& summary);

/** The same with a processor the caller made (fresh, never prepared) and destroys afterwards: the batch
    makes and destroys them on the message thread while the renders run on threads of their own. */
int renderOne (const RenderOptions& options, const juce::File& input, AmberBowProcessor& processor,
               const std::function<void (double)>& progress, juce::String& error, juce::String& summary);

} // namespace qm
