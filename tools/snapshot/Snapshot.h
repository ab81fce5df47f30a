#pragma once

#include "SnapshotOptions.h"

#include <juce_graphics/juce_graphics.h>

namespace qm
{

/** Paints the product's knob panel over a processor that has played the built-in phrase up to a moment
    with harshness, compression and onset activity, at the given scale. Fails (returning an invalid image
    and a one-line error) only on a bad setting. Message thread. */
juce::Image paintPanelSnapshot (const SnapshotOptions& options, juce::String& error);

/** The tool as the command line runs it: paints and writes the PNG through a temporary file moved into
    place only when complete. Returns 0, or non-zero with a one-line error. */
int runSnapshot (const SnapshotOptions& options, juce::String& error);

} // namespace qm
