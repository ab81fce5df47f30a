#pragma once

#include "ViewerOptions.h"

#include <share/SpectraTable.h>

#include <juce_core/juce_core.h>

#include <array>
#include <functional>

namespace qm::viewer
{

/** How long the writer waits for the instance, and what it does between looks. */
struct WriteTiming
{
    int deadlineMs = 3000;
    std::function<void()> idle = [] { juce::Thread::sleep (5); };
};

/** Writes the incoming EQ settings of options.slot and waits until the instance has adopted them.

    The instance adopts a whole block, so the block starts from the settings it published (or from zeros with
    --from-zero) and only the asked-for values change. Before copying the published settings the writer waits
    for one whole tick of the instance, so a block an earlier run wrote is adopted and republished first and
    its edits are carried over, not lost. After writing it waits for the next whole tick and reports the
    values the instance then publishes: what it actually adopted, clamped by its ranges.

    Runs of this viewer on one instance take turns (an advisory lock on the slot's incoming settings). A
    writer that does not take part may still replace the block; a value the instance then shows that is
    not what was asked (nor its clamped form) makes the run start again from the settings published then,
    up to four times, and then fail.

    Returns 0 with a report for stdout, or 1 with a one-line error. Nothing is written when the instance
    cannot take settings (no live instance, not running yet, too few bands) or does not tick before the
    deadline; a deadline that passes after writing is an error too, though the block stays for the
    instance to adopt when it ticks again. */
int writeSettings (SpectraTable& table, const ViewerOptions& options, juce::String& report, juce::String& error,
                   const WriteTiming& timing = {});

/** The block to write: the published settings (or zeros) with the changes applied. */
std::array<float, SpectraLayout::settingsFloats>
incomingBlock (const std::array<float, SpectraLayout::settingsFloats>& published, const ViewerOptions& options);

/** True when adopted is what an instance makes of change: the value itself or, for a number outside its
    range or between its steps, the nearest one the range allows. False when the instance shows something
    else, because another writer's block was adopted in place of this one. */
bool wasAdopted (const ViewerOptions::Change& change, float adopted);

/** "1.g = 18 dB (asked 40)": one changed value as adopted, for the report. */
juce::String describeAdopted (const ViewerOptions::Change& change, float adopted);

} // namespace qm::viewer
