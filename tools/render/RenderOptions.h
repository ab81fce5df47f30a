#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace qm
{

/** What the renderer was asked to do, parsed from the command line. */
struct RenderOptions
{
    juce::File input;          // empty: render the built-in phrase
    juce::File output;
    juce::File stateIn;        // --state
    juce::File stateOut;       // --save-state
    std::vector<std::pair<juce::String, juce::String>> settings; // --set id=value, in order
    int blockSize = 512;
    bool quiet = false;
    bool showHelp = false;

    /** Parses argv; on a malformed command line returns nothing and sets error to a one-line message. */
    static std::optional<RenderOptions> parse (const std::vector<std::string>& args, juce::String& error);

    static juce::String usage();
};

} // namespace qm
