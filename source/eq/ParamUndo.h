#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace qm
{

/** The EQ graph's short undo history: snapshots of the normalised values of a fixed list of parameter ids,
    oldest first, at most maxSnapshots of them. There is no redo and nothing is saved with the plug-in.
    Message thread only. */
class ParamUndo
{
public:
    static constexpr size_t maxSnapshots = 40;

    /** The ids a snapshot covers, in a fixed order; filled once by the owner. */
    juce::StringArray ids;
    /** The snapshots, oldest first; each holds one normalised value per id. */
    std::vector<std::vector<float>> stack;

    /** The current snapshot: the normalised value of each id, 0 where the store has no such parameter. */
    std::vector<float> now (juce::AudioProcessorValueTreeState& apvts) const;

    /** Stores the current snapshot unless it equals the newest one; drops the oldest beyond maxSnapshots. */
    void push (juce::AudioProcessorValueTreeState& apvts);

    /** Puts the parameters back to the newest snapshot that differs from the present state and removes the
        snapshots it passed. Each parameter that differs by more than 1e-7 (normalised) is written inside its
        own change gesture. Returns false when nothing was restored. */
    bool undo (juce::AudioProcessorValueTreeState& apvts);

    /** Whether an undo would change something: two or more snapshots, or one that differs from now. */
    bool canUndo (juce::AudioProcessorValueTreeState& apvts) const;

    /** Equal length and every pair of values equal (a NaN never compares equal). */
    static bool same (const std::vector<float>& a, const std::vector<float>& b) noexcept;
};

} // namespace qm
