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

    /** The folder this library reads and writes. */
    const juce::File& userFolder() const noexcept { return folder; }

    /** A user preset's file name: the preset's name and this extension. */
    static constexpr const char* fileExtension = ".amberbow";
    /** The longest preset name, in characters and in UTF-8 bytes (the file name keeps within 255 bytes). */
    static constexpr int maxNameLength = 64;
    static constexpr int maxNameBytes = 200;

    /** True when name may name a user preset: not empty, no surrounding spaces, no leading dot, no path
        separator or control character, within the length bounds and not a factory preset's name (in any
        case). Otherwise false and the reason in error. */
    static bool isValidUserName (const juce::String& name, juce::String& error);

    /** Every parameter at its default. */
    static PresetValues defaultValues();
    /** A factory preset's values, nothing for another name. */
    static std::optional<PresetValues> factoryValues (const juce::String& name);

    /** The state block of these values, as the plug-in saves it (parameters the map lacks at their defaults,
        values outside a parameter's range brought within it, the drawer's flag not included). */
    static juce::MemoryBlock stateBlock (const PresetValues& values);
    /** The values of a state block of this plug-in (parameters it does not name at their defaults); nothing
        for anything else. */
    static std::optional<PresetValues> valuesFromBlock (const void* data, size_t size);

    /** Sets processor's parameters to values, each as one host-notified change gesture. The host's bypass
        ("bypass") is not a sound and stays as it is; ids the processor lacks are ignored. */
    static void apply (const PresetValues& values, juce::AudioProcessor& processor);

private:
    juce::File folder;
};

} // namespace qm
