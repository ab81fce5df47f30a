#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace qm
{

/** The band types by index (0 Bell .. 5 Air), as the viewer prints and accepts them (any case). */
inline constexpr int numBandTypes = 6;
extern const char* const bandTypeNames[numBandTypes];

/** What the viewer was asked to do, parsed from the command line. */
struct ViewerOptions
{
    enum class Mode
    {
        list,  // print the live instances once
        watch, // keep the header stamped and reprint every second
        set,   // write incoming EQ settings for one slot
        help
    };

    /** The bands an instance publishes, counted from 1 on the command line. */
    static constexpr int numBands = 8;

    /** One "--set B.KEY=VALUE": band counted from 1, KEY one of on, f, g, q, byp, t; on and byp take on/off
        or 1/0, t a type name or its index, the others a finite number. */
    struct Change
    {
        int band = 0;       // 0-based
        int valueIndex = 0; // position of KEY in the band's six values
        float value = 0.0f;
    };

    Mode mode = Mode::list;
    int slot = -1;
    bool fromZero = false; // start the incoming block from zeros instead of the published settings
    std::vector<Change> changes;
    int watchSeconds = 0;

    /** Parses argv; on a malformed command line returns nothing and sets error to a one-line message. */
    static std::optional<ViewerOptions> parse (const std::vector<std::string>& args, juce::String& error);

    static juce::String usage();
};

} // namespace qm
