#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <optional>
#include <vector>

namespace qm
{
/** One preset as the window, the renderer and the tests see it. */
struct PresetEntry
{
    juce::String name;
    bool factory = false;
    /** False for a user file that is damaged or foreign: listed so the user sees it, never loaded. */
    bool readable = true;
    /** The user preset's file; none for a factory preset. */
    juce::File file;
};

/** Parameter id to plain (not normalised) value, one for every parameter of the plug-in. */
using PresetValues = std::map<juce::String, float>;

/** The factory presets (built from named parameter values in the source) and the user's preset files, one state
    block each, in the user's preset folder. Message thread (or a command-line tool); never the audio thread. */
class PresetLibrary
{
public:
    /** userFolder: where user presets live; defaultUserFolder() for the plug-in and the renderer. */
    explicit PresetLibrary (juce::File userFolder = defaultUserFolder());

    /** "~/.config/Application Support/Quillmere Audio/Presets", beside the window's scale file. */
    static juce::File defaultUserFolder();

    /** Factory presets first, in their fixed order, then the user's files sorted by name (unreadable ones
        included, readable = false). Reads the folder anew on every call. */
    std::vector<PresetEntry> list() const;

    /** The entry with this exact name, factory presets taking precedence. */
    std::optional<PresetEntry> find (const juce::String& name) const;

    /** Every parameter's plain value for the entry (parameters the preset does not name keep their defaults);
        nothing when a user file cannot be read or is not a state block of this plug-in. */
    std::optional<PresetValues> values (const PresetEntry& entry) const;

    /** Writes a user preset through a temporary file and a rename. False (and the message in error) for an
        empty name, a name that is not a plain file name, a factory preset's name, or a failed write. */
    bool saveUser (const juce::String& name, const PresetValues& values, juce::String& error) const;

    /** Deletes a user preset's file; false for a factory preset or a failed delete. */
    bool removeUser (const PresetEntry& entry) const;

private:
    juce::File folder;
};

} // namespace qm
