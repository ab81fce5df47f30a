#pragma once

#include <presets/PresetLibrary.h>

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace qm
{

/** What the renderer was asked to do, parsed from the command line. */
struct RenderOptions
{
    std::vector<juce::File> inputs; // none: render the built-in phrase
    juce::File output;              // -o, for one input
    juce::File outputDir;           // -O, for any number of inputs
    juce::File report;              // --report
    juce::File plot;                // --plot
    bool matchLoudness = false;
    juce::File stateIn;                                          // --state
    juce::File stateOut;                                         // --save-state
    std::vector<std::pair<juce::String, juce::String>> settings; // --set id=value, in order
    juce::String preset;                      // --preset: a factory or user preset, before the --set values
    std::optional<PresetValues> presetValues; // its values, once read (resolvePreset)
    bool listPresets = false;                 // --list-presets
    int blockSize = 512;
    bool quiet = false;
    int jobs = defaultJobs(); // -j: files rendered at once
    bool showHelp = false;

    /** Where the output of one input goes: -o, else inside -O, else beside the input. */
    juce::File outputFor (const juce::File& input) const;
    /** Where a report or plot of one input goes: as given for a single render, else beside its output,
        named after the input. */
    juce::File extraFor (const juce::File& given, const juce::File& input) const;

    /** Parses argv; on a malformed command line returns nothing and sets error to a one-line message. */
    static std::optional<RenderOptions> parse (const std::vector<std::string>& args, juce::String& error);

    static juce::String usage();
    /** Reads the --preset named into presetValues (nothing to do without one); false with a one-line error
        for a name no preset has or a preset file that cannot be read. */
    bool resolvePreset (const PresetLibrary& library, juce::String& error);
    /** The --list-presets listing: a line per preset, factory ones first, unreadable user files marked. */
    static juce::String presetListing (const PresetLibrary& library);
    /** The number of cores. */
    static int defaultJobs();
};

} // namespace qm
