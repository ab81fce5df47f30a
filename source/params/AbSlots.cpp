/*
 * Keeps the A and B settings slots. The active slot's settings live in the parameters, while the
 * other slot keeps a captured map, and each slot has a preset name. switchTo and copyAToB move
 * settings between the map and the parameters through ParameterValues: the slots change under the
 * mutex, but values are applied only after it is released. writeTo, takeFrom and readFrom carry
 * the slots through a state tree.
 */
#include "AbSlots.h"

#include "PlainNumber.h"

#include <cmath>

namespace qm
{
namespace
{
const juce::Identifier activeProperty { "abSlot" };
const juce::Identifier presetProperty { "preset" };
const juce::Identifier slotProperty { "slot" };

const char* letter (int slot)
{
    return slot == AbSlots::slotB ? "B" : "A";
}
} // namespace

int AbSlots::getActive() const
{
    std::lock_guard<std::mutex> guard (lock);
    return active;
}

juce::String AbSlots::getPreset() const
{
    std::lock_guard<std::mutex> guard (lock);
    return slots[(size_t) active].preset;
}

void AbSlots::setPreset (const juce::String& name)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        slots[(size_t) active].preset = name;
    }
    ++version;
}

bool AbSlots::holds (int slot) const
{
    std::lock_guard<std::mutex> guard (lock);
    // slot & 1 keeps the index at 0 or 1 for any int; the active slot always holds, because its
    // settings are the parameters.
    return slot == active || slots[(size_t) (slot & 1)].values.has_value();
}

int AbSlots::switchTo (int slot, juce::AudioProcessorValueTreeState& store)
{
    std::optional<ParameterValues::Values> target;
    {
        std::lock_guard<std::mutex> guard (lock);
        if (slot != slotA && slot != slotB)
            return 0;
        if (slot == active)
            return 0;
        auto& leaving = slots[(size_t) active];
        auto& entering = slots[(size_t) slot];
        // Only the slot that is not active keeps a map, so the leaving slot captures the
        // parameters and the entering slot's map is moved out and cleared. If the entering slot
        // had no map, nothing is applied and the parameters carry over unchanged.
        leaving.values = ParameterValues::capture (store);
        if (!entering.values)
            entering.preset = leaving.preset; // starts as a copy of the settings left
        target = std::move (entering.values);
        entering.values.reset();
        active = slot;
    }
    ++version;
    // outside the lock: the parameters' listeners (the host, attachments) run inside apply
    return target ? ParameterValues::apply (store, *target) : 0;
}

int AbSlots::copyAToB (juce::AudioProcessorValueTreeState& store)
{
    std::optional<ParameterValues::Values> target;
    {
        std::lock_guard<std::mutex> guard (lock);
        auto& a = slots[(size_t) slotA];
        auto& b = slots[(size_t) slotB];
        b.preset = a.preset;
        // With B active, B's settings are the parameters, so A's map is copied and applied to
        // them; if A has no map, only the preset name is copied.
        if (active == slotA)
            b.values = ParameterValues::capture (store);
        else
            target = a.values;
    }
    ++version;
    return target ? ParameterValues::apply (store, *target) : 0;
}

void AbSlots::writeTo (juce::ValueTree& root) const
{
    // Old slot properties and ABSLOT children are cleared first, outside the lock because only the
    // caller's tree is touched; children are removed from the end so the indices stay valid.
    root.removeProperty (activeProperty, nullptr);
    root.removeProperty (presetProperty, nullptr);
    for (int i = root.getNumChildren(); --i >= 0;)
        if (root.getChild (i).hasType (childType))
            root.removeChild (i, nullptr);

    std::lock_guard<std::mutex> guard (lock);
    if (active == slotB)
        root.setProperty (activeProperty, "B", nullptr);
    if (slots[(size_t) active].preset.isNotEmpty())
        root.setProperty (presetProperty, slots[(size_t) active].preset, nullptr);

    const int other = 1 - active;
    const auto& stored = slots[(size_t) other];
    if (!stored.values)
        return;
    juce::ValueTree child;
    for (const auto& [id, value] : *stored.values)
    {
        // Each child carries the slot letter, the preset and at most valuesPerChild values, so a
        // new child starts at 42 properties; for example, 100 values give children of 40, 40 and
        // 20.
        if (!child.isValid() || child.getNumProperties() >= valuesPerChild + 2)
        {
            child = juce::ValueTree (childType);
            child.setProperty (slotProperty, letter (other), nullptr);
            child.setProperty (presetProperty, stored.preset, nullptr);
            root.appendChild (child, nullptr);
        }
        child.setProperty (juce::Identifier (id), value, nullptr);
    }
}

juce::ValueTree AbSlots::takeFrom (juce::ValueTree& root)
{
    juce::ValueTree taken (root.getType());
    for (const auto& name : { activeProperty, presetProperty })
        if (root.hasProperty (name))
        {
            taken.setProperty (name, root.getProperty (name), nullptr);
            root.removeProperty (name, nullptr);
        }
    // i advances only past children that stay, because a removal shifts the next child down to i.
    for (int i = 0; i < root.getNumChildren();)
    {
        if (auto child = root.getChild (i); child.hasType (childType))
        {
            root.removeChild (i, nullptr);
            taken.appendChild (child, nullptr);
        }
        else
            ++i;
    }
    return taken;
}

void AbSlots::readFrom (const juce::ValueTree& root, juce::AudioProcessorValueTreeState& store)
{
    // Only the exact string "B" makes B active; anything else, including a missing property, gives
    // A.
    const int restoredActive = root.getProperty (activeProperty).toString() == "B" ? slotB : slotA;
    const int other = 1 - restoredActive;
    std::array<Slot, 2> restored;
    restored[(size_t) restoredActive].preset = root.getProperty (presetProperty).toString();

    ParameterValues::Values values;
    for (const auto& child : root)
    {
        // Children for the active slot's letter are skipped; when several children match, their
        // values merge and the last child's preset wins.
        if (!child.hasType (childType) || child.getProperty (slotProperty).toString() != letter (other))
            continue;
        restored[(size_t) other].preset = child.getProperty (presetProperty).toString();
        for (int i = 0; i < child.getNumProperties(); ++i)
        {
            const auto name = child.getPropertyName (i);
            if (name == slotProperty || name == presetProperty || store.getParameter (name.toString()) == nullptr)
                continue;
            const auto number = PlainNumber::parse (child.getProperty (name).toString());
            if (number && std::isfinite ((float) *number))
                values[name.toString()] = (float) *number;
        }
    }
    // When no value could be read, the other slot stays without a map, so holds reports it as
    // empty.
    if (!values.empty())
    {
        // a slot saved by a build with fewer parameters: the others sound as they do now
        for (const auto& [id, value] : ParameterValues::capture (store))
            values.emplace (id, value);
        restored[(size_t) other].values = std::move (values);
    }

    {
        std::lock_guard<std::mutex> guard (lock);
        active = restoredActive;
        slots = std::move (restored);
    }
    ++version;
}

} // namespace qm
