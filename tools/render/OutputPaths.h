#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace qm
{

/** One file the renderer is about to write, with what it is for the error message ("the output",
    "the state file"). */
struct PlannedOutput
{
    juce::File file;
    juce::String role;
};

/** True when a and b name the same file: the same path after resolving links and "..", or the same
    file through a hard link. */
bool sameFile (const juce::File& a, const juce::File& b);

/** Refuses an output that is a folder, that is one of the inputs, or that is another output. On refusal
    returns false with a one-line message; nothing is touched either way. */
bool checkOutputs (const std::vector<juce::File>& inputs, const std::vector<PlannedOutput>& outputs,
                   juce::String& error);

} // namespace qm
