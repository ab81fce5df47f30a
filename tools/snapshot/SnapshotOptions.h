#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace qm
{

/** What the snapshot tool was asked to do, parsed from the command line. */
struct SnapshotOptions
{
    juce::File output;                                           // -o, default panel.png
    int scalePercent = 100;                                      // --scale 100, 85 or 75
    std::vector<std::pair<juce::String, juce::String>> settings; // --set id=value, in order
    bool neon = false;                                           // --neon
    /** What to paint: the knob panel, the EQ graph, the graph under the panel, or the whole window as the
        host shows it (--view). */
    enum class View
    {
        panel,
        graph,
        both,
        window
    } view = View::panel;
    bool drawerOpen = true; // --drawer open|closed (window view)
    juce::String preset;    // --preset NAME (window view)
    int band = -1;          // --band N: band N selected (window view), 0-based here
    int hoverBand = -1;     // --hover N: band N (1..8) under the mouse, 0-based here
    int dragBand = -1;      // --drag N: band N held by the mouse, 0-based here
    bool showHelp = false;

    /** Parses argv; on a malformed command line returns nothing and sets error to a one-line message. */
    static std::optional<SnapshotOptions> parse (const std::vector<std::string>& args, juce::String& error);

    static juce::String usage();
};

} // namespace qm
