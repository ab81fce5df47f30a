#include "SettingsWriter.h"

#include <array>
#include <cstring>

namespace qm::viewer
{

namespace L = SpectraLayout;

int writeSettings (SpectraTable& table, const ViewerOptions& options, juce::String& report, juce::String& error)
{
    auto* slot = table.slot (options.slot);
    if (!SpectraTable::isLive (slot, juce::Time::getMillisecondCounter()))
    {
        error = "slot " + juce::String (options.slot) + " has no live instance";
        return 1;
    }

    const int numBands = SpectraTable::i32 (slot, L::numBands).load();
    if (!options.fromZero && numBands == 0)
    {
        error = "slot " + juce::String (options.slot) +
                " has published no settings yet (--from-zero writes a whole block)";
        return 1;
    }
    for (const auto& change : options.changes)
    {
        if (numBands > 0 && change.band >= numBands)
        {
            error = "slot " + juce::String (options.slot) + " has " + juce::String (numBands) + " bands, not " +
                    juce::String (change.band + 1);
            return 1;
        }
    }

    std::array<float, L::settingsFloats> values{};
    if (!options.fromZero)
        std::memcpy (values.data(), slot + L::published, sizeof (values));
    for (const auto& change : options.changes)
        values[(size_t)(change.band * L::valuesPerBand + change.valueIndex)] = change.value;

    std::memcpy (slot + L::incoming, values.data(), sizeof (values));
    // the counter goes up only after the settings are in place
    const int counter = SpectraTable::i32 (slot, L::incomingCounter).fetch_add (1) + 1;
    report = "slot " + juce::String (options.slot) + ": incoming settings #" + juce::String (counter) + " written\n";
    return 0;
}

} // namespace qm::viewer
