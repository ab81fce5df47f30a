/*
 * Keeps an undo history of whole-parameter snapshots plus a redo history. Callers push before an
 * edit; undo and redo swap states between the two stacks and write them back with host gestures.
 * The member restored remembers what the last undo or redo left. Any later difference from it
 * counts as a new edit and clears the redo stack. Both stacks drop their oldest entry past
 * maxSnapshots.
 */
#include "ParamUndo.h"

#include <cmath>

namespace qm
{

std::vector<float> ParamUndo::now (juce::AudioProcessorValueTreeState& apvts) const
{
    std::vector<float> values ((size_t) ids.size(), 0.0f);
    for (int i = 0; i < ids.size(); ++i)
        if (auto* p = apvts.getParameter (ids[i]))
            values[(size_t) i] = p->getValue();
    return values;
}

bool ParamUndo::same (const std::vector<float>& a, const std::vector<float>& b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

void ParamUndo::dropRedoAfterEdit (const std::vector<float>& present)
{
    // Example: undo leaves state A in restored; the user then moves a knob, the present differs
    // from A, and the redo states are discarded.
    if (!redoStack.empty() && !same (present, restored))
        redoStack.clear();
}

void ParamUndo::restore (juce::AudioProcessorValueTreeState& apvts, const std::vector<float>& snapshot) const
{
    for (int i = 0; i < ids.size() && i < (int) snapshot.size(); ++i)
    {
        auto* p = apvts.getParameter (ids[i]);
        // Parameters within 1e-7 of the snapshot are skipped, so the host gets no gesture for
        // values that did not move.
        if (p == nullptr || !(std::abs (p->getValue() - snapshot[(size_t) i]) > 1.0e-7f))
            continue;
        p->beginChangeGesture();
        p->setValueNotifyingHost (snapshot[(size_t) i]);
        p->endChangeGesture();
    }
}

void ParamUndo::push (juce::AudioProcessorValueTreeState& apvts)
{
    auto s = now (apvts);
    dropRedoAfterEdit (s);
    // Avoids consecutive duplicate snapshots when a gesture ended where the last one began.
    if (!stack.empty() && same (stack.back(), s))
        return;
    stack.push_back (std::move (s));
    if (stack.size() > maxSnapshots)
        stack.erase (stack.begin());
}

bool ParamUndo::undo (juce::AudioProcessorValueTreeState& apvts)
{
    if (stack.empty())
        return false;
    const auto present = now (apvts);
    // snapshots of gestures that changed nothing would make a click of the button do nothing
    while (!stack.empty() && same (stack.back(), present))
        stack.pop_back();
    if (stack.empty())
        return false;

    const auto snapshot = std::move (stack.back());
    stack.pop_back();
    // Runs before present is pushed, so redo states older than an edit made since the last undo
    // are thrown away.
    dropRedoAfterEdit (present);
    redoStack.push_back (present);
    if (redoStack.size() > maxSnapshots)
        redoStack.erase (redoStack.begin());
    restore (apvts, snapshot);
    // Read back from the store rather than copied from the snapshot, so later comparisons use what
    // the parameters actually hold.
    restored = now (apvts);
    return true;
}

bool ParamUndo::redo (juce::AudioProcessorValueTreeState& apvts)
{
    const auto present = now (apvts);
    dropRedoAfterEdit (present);
    while (!redoStack.empty() && same (redoStack.back(), present))
        redoStack.pop_back();
    if (redoStack.empty())
        return false;

    const auto snapshot = std::move (redoStack.back());
    redoStack.pop_back();
    // The state being left becomes the newest undo snapshot unless it already is, so undo comes
    // back here.
    if (stack.empty() || !same (stack.back(), present))
    {
        stack.push_back (present);
        if (stack.size() > maxSnapshots)
            stack.erase (stack.begin());
    }
    restore (apvts, snapshot);
    restored = now (apvts);
    return true;
}

bool ParamUndo::canRedo (juce::AudioProcessorValueTreeState& apvts)
{
    if (redoStack.empty())
        return false;
    const auto present = now (apvts);
    // May clear the redo stack, which is why this check is not const.
    dropRedoAfterEdit (present);
    for (const auto& s : redoStack)
        if (!same (s, present))
            return true;
    return false;
}

bool ParamUndo::canUndo (juce::AudioProcessorValueTreeState& apvts) const
{
    // With two or more snapshots the answer needs no read of the store.
    if (stack.size() >= 2)
        return true;
    return stack.size() == 1 && !same (stack.back(), now (apvts));
}

} // namespace qm
