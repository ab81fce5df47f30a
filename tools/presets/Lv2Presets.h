#pragma once

#include <juce_core/juce_core.h>

namespace qm::Lv2Presets
{

/** The line that starts what addToBundle appends to the manifest. */
inline constexpr const char* manifestMark = "# Factory presets, written by amberbow-lv2-presets";
/** The file beside the manifest that holds the presets' states. */
inline constexpr const char* presetsFile = "presets.ttl";

/** A preset's URI: the plug-in's URI, ":preset-" and the name in lower case with every run of other
    characters than letters and digits as one "-" ("Violin Close Mic" -> ":preset-violin-close-mic"). */
juce::String presetUri (const juce::String& pluginUri, const juce::String& name);

/** Adds the factory presets to the LV2 bundle in folder, whose manifest.ttl the framework has just written:
    one pset:Preset per factory preset in the manifest (label, and presets.ttl to look in), their states in
    presets.ttl as the framework's LV2 wrapper restores them (the state block, base64 as it encodes it, under
    "<plug-in URI>:StateString"), and the one program's preset ("Default") given the defaults' state instead
    of a program number the plug-in has nothing to do with. Running it again on its own output changes
    nothing. False with a one-line error when the manifest cannot be read or written. */
bool addToBundle (const juce::File& folder, const juce::String& pluginUri, juce::String& error);

} // namespace qm::Lv2Presets
