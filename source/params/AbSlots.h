#pragma once

#include "ParameterValues.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

namespace qm
{

/** The two settings slots A and B the window switches between, and the preset each slot's settings came
    from. The active slot's settings are the parameters themselves; the other slot keeps its settings here.
    Owned by the processor, so closing and reopening the window keeps both; the state block carries the
    active slot's letter, its preset name and the other slot's settings (writeTo, readFrom).
    Switching and copying run on the message thread; the state hooks may call writeTo and readFrom from a
    host's thread, so every member is read and written under one lock. Never the audio thread. */
class AbSlots
{
public:
    static constexpr int slotA = 0;
    static constexpr int slotB = 1;

    /** The active slot, slotA or slotB. */
    int getActive() const;
    /** The preset the active slot's settings were loaded from; empty when none (or it was deleted). */
    juce::String getPreset() const;
    /** Notes the preset the active slot's settings now come from (after loading or saving one). */
    void setPreset (const juce::String& name);
    /** Whether the slot holds settings of its own: always for the active one, for the other once it has been
        active or copied to. */
    bool holds (int slot) const;
    /** Grows by one on every change of the slots, so a window can tell when to show them anew. */
    int getVersion() const noexcept { return version.load(); }

    /** Stores the current settings in the active slot and makes the other one active, loading its settings
        (ParameterValues::apply: one step for the host). A slot that never held settings starts as a copy of
        the current ones. Returns the number of parameters that changed (0 when the slot was active). */
    int switchTo (int slot, juce::AudioProcessorValueTreeState& store);

    /** Copies slot A's settings and preset name to slot B. With A active that stores the current settings in
        B; with B active it loads A's settings (one step for the host). Returns the parameters changed. */
    int copyAToB (juce::AudioProcessorValueTreeState& store);

    /** Writes the slots into a state tree's root: "abSlot" "B" while B is active, "preset" with the active
        slot's preset name, and the other slot's settings as "ABSLOT" children ("slot" "A" or "B", its
        "preset", and one property per parameter id with its plain value, at most valuesPerChild each, so
        every element stays well within what a state block keeps). Whatever an earlier restore left of them
        in the tree is replaced. */
    void writeTo (juce::ValueTree& root) const;

    /** Moves what writeTo wrote out of a restored state tree into a tree of its own (for readFrom), so the
        parameter store's live tree never holds the slots: a save writes them anew from this object, and a
        block's slot data that this object would not keep cannot travel on beside it. */
    static juce::ValueTree takeFrom (juce::ValueTree& root);

    /** Takes the slots from a restored state tree (or what takeFrom took out of one): a tree without them (an older
       project, a new instance) leaves A active with no preset and B empty. Values that are not plain numbers and ids
       the store does not have are ignored; a parameter the saved slot does not name takes its current value there. */
    void readFrom (const juce::ValueTree& root, juce::AudioProcessorValueTreeState& store);

    static constexpr int valuesPerChild = 40;
    static constexpr const char* childType = "ABSLOT";

private:
    struct Slot
    {
        std::optional<ParameterValues::Values> values; // only for the slot that is not active
        juce::String preset;
    };

    mutable std::mutex lock;
    int active = slotA;
    std::array<Slot, 2> slots;
    std::atomic<int> version { 0 };
};

} // namespace qm
