#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace qm
{

/** The EQ graph's short undo history: snapshots of the normalised values of a fixed list of parameter ids,
    oldest first, at most maxSnapshots of them, and the redo history of what undo took back. Any change
    of the covered parameters after an undo or redo (a new edit) clears the redo history. Nothing is saved
    with the plug-in. Message thread only. */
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

    /** Puts back the newest state an undo took back; the state it leaves becomes the newest snapshot, so an
        undo returns to it. Returns false when there is nothing to redo (none, or an edit came since). */
    bool redo (juce::AudioProcessorValueTreeState& apvts);

    /** Whether a redo would change something: a state to redo and no edit since the last undo or redo. */
    bool canRedo (juce::AudioProcessorValueTreeState& apvts);

    /** The states undo took back, the newest last; cleared by the next edit. */
    std::vector<std::vector<float>> redoStack;

    /** Equal length and every pair of values equal (a NaN never compares equal). */
    static bool same (const std::vector<float>& a, const std::vector<float>& b) noexcept;

private:
    /** Writes a snapshot back, each differing parameter inside its own change gesture. */
    void restore (juce::AudioProcessorValueTreeState& apvts, const std::vector<float>& snapshot) const;
    /** Drops the redo history when the parameters moved since the last undo or redo. */
    void dropRedoAfterEdit (const std::vector<float>& present);

    // the state the last undo or redo left, against which a new edit is recognised
    std::vector<float> restored;
};

} // namespace qm
