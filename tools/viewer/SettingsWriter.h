#pragma once

#include "ViewerOptions.h"

#include <share/SpectraTable.h>

#include <juce_core/juce_core.h>

namespace qm::viewer
{

/** Writes the incoming EQ settings of options.slot: the instance adopts the whole block, so the block
    starts from what it published (or from zeros with --from-zero) and only the asked-for values change.
    Returns 0 and a report for stdout, or 1 and a one-line error; nothing is written on an error. */
int writeSettings (SpectraTable& table, const ViewerOptions& options, juce::String& report, juce::String& error);

} // namespace qm::viewer
