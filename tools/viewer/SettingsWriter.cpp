#include "SettingsWriter.h"

#include <cmath>
#include <cstring>

namespace qm::viewer
{

namespace L = SpectraLayout;
using Block = std::array<float, L::settingsFloats>;

namespace
{
/** The slot of one instance, watched by id so that a new owner of the slot is never mistaken for it. */
class Target
{
public:
    /** slotBase: the slot's start in the table (the mapping never moves). */
    Target (SpectraTable& t, std::uint8_t* slotBase, int index, const WriteTiming& w)
        : table (t), slot (slotBase), slotIndex (index), timing (w)
    {
    }

    /** Checks the file and the owner before every access; on a failure says why in error. */
    bool sound (juce::String& error)
    {
        if (!table.refresh())
        {
            error = "the shared file became unusable (" + describeStatus() + ")";
            return false;
        }
        if (SpectraTable::i32 (slot, L::ownerId).load() != owner)
        {
            error = "the instance in slot " + juce::String (slotIndex) + " went away";
            return false;
        }
        return true;
    }

    enum class Wait
    {
        ticked,
        timedOut,
        lost // error says why
    };

    /** Waits until a tick that began after sinceMs has ended: the instance read everything written before
        sinceMs, and what it published in that tick is in the slot. */
    Wait waitForTickAfter (std::uint32_t sinceMs, juce::String& error)
    {
        const auto start = juce::Time::getMillisecondCounter();
        std::uint32_t begun = 0;
        bool seenBegin = false;
        for (;;)
        {
            if (!sound (error))
                return Wait::lost;
            // a tick stores its heartbeat first, then reads and publishes; the next heartbeat ends it
            const auto beat = SpectraTable::u32 (slot, L::heartbeat).load();
            if (!seenBegin && (std::int32_t)(beat - sinceMs) > 0)
            {
                seenBegin = true;
                begun = beat;
            }
            else if (seenBegin && (std::int32_t)(beat - begun) > 0)
            {
                return Wait::ticked;
            }
            if (juce::Time::getMillisecondCounter() - start > (std::uint32_t)timing.deadlineMs)
                return Wait::timedOut;
            timing.idle();
        }
    }

    /** The published settings, copied until two copies agree (the owner may be rewriting them). */
    Block published()
    {
        Block first{}, second{};
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            std::memcpy (first.data(), slot + L::published, sizeof (first));
            std::memcpy (second.data(), slot + L::published, sizeof (second));
            if (std::memcmp (first.data(), second.data(), sizeof (first)) == 0)
                break;
        }
        return second;
    }

    std::uint8_t* base() { return slot; }

    std::int32_t owner = 0;

private:
    juce::String describeStatus() const
    {
        switch (table.getStatus())
        {
        case SpectraTable::Status::missing:
            return "missing";
        case SpectraTable::Status::foreign:
            return "no longer this user's plain file";
        case SpectraTable::Status::wrongSize:
            return "shrunk";
        case SpectraTable::Status::failed:
        case SpectraTable::Status::usable:
            break;
        }
        return "cannot be opened";
    }

    SpectraTable& table;
    std::uint8_t* const slot;
    const int slotIndex;
    const WriteTiming& timing;
};

bool isSwitch (int valueIndex)
{
    return valueIndex == 0 || valueIndex == 4;
}

// decimals: as the instance's steps show them (-1), or as many as were asked for
juce::String formatValue (int valueIndex, float value, int decimals = -1)
{
    if (isSwitch (valueIndex))
        return value > 0.5f ? "on" : "off";
    if (valueIndex == 5)
        return bandTypeNames[std::isfinite (value) ? (int)std::lround (juce::jlimit (0.0f, 5.0f, value)) : 0];
    if (!std::isfinite (value))
        return "(not a number)";
    if (decimals < 0)
        decimals = valueIndex == 3 ? 2 : 1;
    const auto number = juce::String (value, decimals).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    if (valueIndex == 1)
        return number + " Hz";
    if (valueIndex == 2)
        return number + " dB";
    return number;
}
} // namespace

Block incomingBlock (const Block& published, const ViewerOptions& options)
{
    Block values{};
    if (!options.fromZero)
        values = published;
    for (const auto& change : options.changes)
        values[(size_t)(change.band * L::valuesPerBand + change.valueIndex)] = change.value;
    return values;
}

juce::String describeAdopted (const ViewerOptions::Change& change, float adopted)
{
    juce::String line;
    line << (change.band + 1) << "." << L::bandSuffixes[change.valueIndex] << " = "
         << formatValue (change.valueIndex, adopted);
    if (formatValue (change.valueIndex, change.value) != formatValue (change.valueIndex, adopted))
        line << " (asked " << formatValue (change.valueIndex, change.value, 4) << ")";
    return line;
}

int writeSettings (SpectraTable& table, const ViewerOptions& options, juce::String& report, juce::String& error,
                   const WriteTiming& timing)
{
    const auto slotName = "slot " + juce::String (options.slot);
    if (!table.refresh())
    {
        error = "the shared file is not usable";
        return 1;
    }
    auto* slot = table.slot (options.slot);
    if (slot == nullptr || !SpectraTable::isLive (slot, juce::Time::getMillisecondCounter()))
    {
        error = slotName + " has no live instance";
        return 1;
    }

    Target target (table, slot, options.slot, timing);
    target.owner = SpectraTable::i32 (slot, L::ownerId).load();
    const int numBands = SpectraTable::i32 (slot, L::numBands).load();
    if (numBands <= 0)
    {
        // it would consume a block without adopting it: the host is about to restore its own settings
        error = "the instance in " + slotName + " is not running yet (its host has not prepared it); nothing written";
        return 1;
    }
    for (const auto& change : options.changes)
    {
        if (change.band >= numBands)
        {
            error = slotName + " has " + juce::String (numBands) + " bands, not " + juce::String (change.band + 1);
            return 1;
        }
    }

    // a block an earlier run wrote is adopted and republished within one tick; starting from the settings
    // published before that would undo its edits
    switch (target.waitForTickAfter (juce::Time::getMillisecondCounter(), error))
    {
    case Target::Wait::ticked:
        break;
    case Target::Wait::timedOut:
        error = "the instance in " + slotName + " did not answer within " + juce::String (timing.deadlineMs) +
                " ms (stalled?); nothing written";
        return 1;
    case Target::Wait::lost:
        error += "; nothing written";
        return 1;
    }

    const auto values = incomingBlock (target.published(), options);
    std::memcpy (target.base() + L::incoming, values.data(), sizeof (values));
    // the counter goes up only after the settings are in place
    SpectraTable::i32 (target.base(), L::incomingCounter).fetch_add (1);
    const auto written = juce::Time::getMillisecondCounter();

    switch (target.waitForTickAfter (written, error))
    {
    case Target::Wait::ticked:
        break;
    case Target::Wait::timedOut:
        error = "the instance in " + slotName + " did not adopt the settings within " +
                juce::String (timing.deadlineMs) + " ms; they stay written for it to adopt when it runs again";
        return 1;
    case Target::Wait::lost:
        error += " after the settings were written";
        return 1;
    }

    const auto adopted = target.published();
    report << slotName << ": adopted (settings #"
           << SpectraTable::i32 (target.base(), L::publishedCounter).load() << ")"
           << (options.fromZero ? ", every other band value from zero" : "") << "\n";
    for (const auto& change : options.changes)
        report << "  " << describeAdopted (change, adopted[(size_t)(change.band * L::valuesPerBand + change.valueIndex)])
               << "\n";
    return 0;
}

} // namespace qm::viewer
