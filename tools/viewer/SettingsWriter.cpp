#include "SettingsWriter.h"

#include <algorithm>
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
    Target (SpectraTable& t, int index, const WriteTiming& w) : table (t), slotIndex (index), timing (w) {}

    /** Checks the file and the owner before every access; on a failure says why in error. */
    bool sound (juce::String& error)
    {
        if (!table.refresh())
        {
            error = "the shared file became unusable (" + describeStatus() + ")";
            return false;
        }
        if (table.loadI32 (at (L::ownerId)) != owner)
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
            if (const auto beat = table.loadU32 (at (L::heartbeat)))
            {
                if (!seenBegin && (std::int32_t) (*beat - sinceMs) > 0)
                {
                    seenBegin = true;
                    begun = *beat;
                }
                else if (seenBegin && (std::int32_t) (*beat - begun) > 0)
                {
                    return Wait::ticked;
                }
            }
            if (juce::Time::getMillisecondCounter() - start > (std::uint32_t) timing.deadlineMs)
                return Wait::timedOut;
            timing.idle();
        }
    }

    /** The published settings, copied until two copies agree (the owner may be rewriting them). */
    Block published()
    {
        Block first {}, second {};
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            table.read (at (L::published), first.data(), (int) sizeof (first));
            table.read (at (L::published), second.data(), (int) sizeof (second));
            if (std::memcmp (first.data(), second.data(), sizeof (first)) == 0)
                break;
        }
        return second;
    }

    /** Writes the incoming block, then counts it: the instance adopts it at its next tick. */
    bool submit (const Block& values)
    {
        if (!table.write (at (L::incoming), values.data(), (int) sizeof (values)))
            return false;
        // the counter goes up only after the settings are in place; what it reads does not matter, only
        // that it differs from what the instance last adopted
        const auto counter = table.loadU32 (at (L::incomingCounter));
        return counter && table.storeU32 (at (L::incomingCounter), *counter + 1u);
    }

    std::int32_t publishedCounter() const { return table.loadI32 (at (L::publishedCounter)).value_or (0); }

    /** The incoming counter and block, locked against other writers that lock them too (this viewer's
        other runs): a run holds them from reading the published settings until it has seen them adopted,
        so two runs never start from the same settings and undo each other's edits. */
    bool tryLockIncoming() { return table.tryLock (at (L::incomingCounter), L::slotBytes - L::incomingCounter); }
    void unlockIncoming() { table.unlock (at (L::incomingCounter), L::slotBytes - L::incomingCounter); }

    std::int32_t owner = 0;

private:
    int at (int field) const noexcept { return SpectraTable::at (slotIndex, field); }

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
        return bandTypeNames[std::isfinite (value) ? (int) std::lround (juce::jlimit (0.0f, 5.0f, value)) : 0];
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
    Block values {};
    if (!options.fromZero)
        values = published;
    for (const auto& change : options.changes)
        values[(size_t) (change.band * L::valuesPerBand + change.valueIndex)] = change.value;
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

bool wasAdopted (const ViewerOptions::Change& change, float adopted)
{
    if (!std::isfinite (adopted))
        return false;
    if (isSwitch (change.valueIndex))
        return (adopted > 0.5f) == (change.value > 0.5f);
    if (change.valueIndex == 5)
        return std::lround (adopted) == std::lround (change.value);

    // the instance clamps a number to its range and rounds it to the range's steps
    struct Range
    {
        float low, high, step;
    };
    static constexpr Range ranges[] = { { 20.0f, 20000.0f, 1.0f }, { -18.0f, 18.0f, 0.1f }, { 0.3f, 30.0f, 0.01f } };
    const auto& range = ranges[change.valueIndex - 1];
    const float expected = juce::jlimit (range.low, range.high, change.value);
    return std::abs (adopted - expected) <= 0.5f * range.step + 1.0e-5f * std::max (1.0f, std::abs (expected));
}

namespace
{
float valueOf (const Block& block, const ViewerOptions::Change& change)
{
    return block[(size_t) (change.band * L::valuesPerBand + change.valueIndex)];
}

/** The instance in the slot can take the changes: live, running, and with the bands they name. Its id goes
    to owner; false with error set. */
bool checkInstance (SpectraTable& table, const ViewerOptions& options, const juce::String& slotName,
                    std::int32_t& owner, juce::String& error)
{
    if (!table.refresh())
    {
        error = "the shared file is not usable";
        return false;
    }
    // looked at twice before giving up: one read may catch the owner storing its heartbeat half-way
    SpectraTable::SlotBytes slot {};
    const auto live = [&]
    {
        return table.readSlot (options.slot, slot)
               && SpectraTable::isLive (slot.data(), juce::Time::getMillisecondCounter());
    };
    if (!live() && !live())
    {
        error = slotName + " has no live instance";
        return false;
    }

    owner = SpectraTable::i32 (slot.data(), L::ownerId);
    const int numBands = SpectraTable::i32 (slot.data(), L::numBands);
    if (numBands <= 0)
    {
        // it would consume a block without adopting it: the host is about to restore its own settings
        error = "the instance in " + slotName + " is not running yet (its host has not prepared it); nothing written";
        return false;
    }
    for (const auto& change : options.changes)
    {
        if (change.band >= numBands)
        {
            error = slotName + " has " + juce::String (numBands) + " bands, not " + juce::String (change.band + 1);
            return false;
        }
    }
    return true;
}

// another run of this viewer writing to the same instance goes first; this one then starts from the
// settings that run left
bool lockIncoming (Target& target, const WriteTiming& timing, const juce::String& slotName, juce::String& error)
{
    const auto lockStart = juce::Time::getMillisecondCounter();
    while (!target.tryLockIncoming())
    {
        if (juce::Time::getMillisecondCounter() - lockStart > (std::uint32_t) timing.deadlineMs)
        {
            error = "another viewer kept writing settings for " + slotName + " for " + juce::String (timing.deadlineMs)
                    + " ms; nothing written";
            return false;
        }
        timing.idle();
    }
    return true;
}

// a block an earlier run wrote is adopted and republished within one tick; starting from the settings
// published before that would undo its edits
bool waitForCurrentSettings (Target& target, int attempt, const WriteTiming& timing, const juce::String& slotName,
                             juce::String& error)
{
    switch (target.waitForTickAfter (juce::Time::getMillisecondCounter(), error))
    {
    case Target::Wait::ticked:
        break;
    case Target::Wait::timedOut:
        error = "the instance in " + slotName + " did not answer within " + juce::String (timing.deadlineMs)
                + " ms (stalled?); " + (attempt == 1 ? "nothing written" : "its settings may be another writer's");
        return false;
    case Target::Wait::lost:
        error += attempt == 1 ? "; nothing written" : " after the settings were written";
        return false;
    }
    return true;
}

/** Writes the changed block and waits for the tick that adopts it; false with error set. */
bool writeAndWaitForAdoption (Target& target, const ViewerOptions& options, const WriteTiming& timing,
                              const juce::String& slotName, juce::String& error)
{
    const auto values = incomingBlock (target.published(), options);
    if (!target.submit (values))
    {
        error = "the shared file shrank while the settings were written; the instance may adopt a damaged block";
        return false;
    }
    const auto written = juce::Time::getMillisecondCounter();

    switch (target.waitForTickAfter (written, error))
    {
    case Target::Wait::ticked:
        break;
    case Target::Wait::timedOut:
        error = "the instance in " + slotName + " did not adopt the settings within " + juce::String (timing.deadlineMs)
                + " ms; they stay written for it to adopt when it runs again";
        return false;
    case Target::Wait::lost:
        error += " after the settings were written";
        return false;
    }
    return true;
}

/** The last change the instance does not show, or nullptr when it shows them all. */
const ViewerOptions::Change* lastNotAdopted (const ViewerOptions& options, const Block& adopted)
{
    const ViewerOptions::Change* lost = nullptr;
    for (const auto& change : options.changes)
        if (!wasAdopted (change, valueOf (adopted, change)))
            lost = &change;
    return lost;
}

juce::String describeAdoption (const ViewerOptions& options, const juce::String& slotName, std::int32_t counter,
                               const Block& adopted)
{
    juce::String text;
    text << slotName << ": adopted (settings #" << counter << ")"
         << (options.fromZero ? ", every other band value from zero" : "") << "\n";
    for (const auto& change : options.changes)
        text << "  " << describeAdopted (change, valueOf (adopted, change)) << "\n";
    return text;
}

juce::String describeReplaced (const ViewerOptions::Change& lost, const juce::String& slotName, int attempts,
                               const Block& adopted)
{
    return "the instance in " + slotName + " shows " + juce::String (lost.band + 1) + "."
           + L::bandSuffixes[lost.valueIndex] + " = " + formatValue (lost.valueIndex, valueOf (adopted, lost))
           + ", not the " + formatValue (lost.valueIndex, lost.value, 4) + " asked, after " + juce::String (attempts)
           + " attempts: another writer keeps replacing the settings";
}
} // namespace

int writeSettings (SpectraTable& table, const ViewerOptions& options, juce::String& report, juce::String& error,
                   const WriteTiming& timing)
{
    const auto slotName = "slot " + juce::String (options.slot);
    Target target (table, options.slot, timing);
    if (!checkInstance (table, options, slotName, target.owner, error)
        || !lockIncoming (target, timing, slotName, error))
        return 1;
    const struct Unlock
    {
        Target& target;
        ~Unlock() { target.unlockIncoming(); }
    } unlock { target };

    // A writer that does not lock (another program) may still write its block over this one, or start from
    // settings older than this one's edits; a value the instance then shows is not the one asked for (nor
    // the nearest its range allows), and the run starts again from the settings published now
    constexpr int attempts = 4;
    for (int attempt = 1;; ++attempt)
    {
        if (!waitForCurrentSettings (target, attempt, timing, slotName, error)
            || !writeAndWaitForAdoption (target, options, timing, slotName, error))
            return 1;
        const auto adopted = target.published();
        const auto* lost = lastNotAdopted (options, adopted);
        if (lost == nullptr)
        {
            report << describeAdoption (options, slotName, target.publishedCounter(), adopted);
            return 0;
        }
        if (attempt == attempts)
        {
            error = describeReplaced (*lost, slotName, attempts, adopted);
            return 1;
        }
    }
}

} // namespace qm::viewer
