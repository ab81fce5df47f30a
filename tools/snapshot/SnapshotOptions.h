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
    bool showHelp = false;

    /** Parses argv; on a malformed command line returns nothing and sets error to a one-line message. */
    static std::optional<SnapshotOptions> parse (const std::vector<std::string>& args, juce::String& error);

    static juce::String usage();
};

} // namespace qm
