#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace qm
{

/** One file the renderer is about to write or read, with what it is for the error message ("the output",
    "the state file"). */
struct PlannedOutput
{
    juce::File file;
    juce::String role;
};

/** True when a and b name the same file: the same path after resolving links and "..", or the same
    file through a hard link. */
bool sameFile (const juce::File& a, const juce::File& b);

/** Refuses an output that is a folder, that is a file the run reads (reads), or that is another output.
    On refusal returns false with a one-line message; nothing is touched either way. */
bool checkOutputs (const std::vector<PlannedOutput>& reads, const std::vector<PlannedOutput>& outputs,
                   juce::String& error);

/** Every file a run reads, with what it is for the error message: all the inputs of the batch (an output
    of the first must not replace the third before it is read) and the --state file. */
std::vector<PlannedOutput> filesRead (const std::vector<juce::File>& inputs, const juce::File& stateIn);

} // namespace qm
