#include "Lv2Presets.h"

#include <presets/FactoryPresets.h>
#include <presets/PresetLibrary.h>

namespace qm::Lv2Presets
{

namespace
{
/** The state string the framework's LV2 wrapper stores and restores: its own base64 of the state block
    (characters that need no escaping in a Turtle string). */
juce::String stateString (const PresetValues& values)
{
    return PresetLibrary::stateBlock (values).toBase64Encoding();
}

juce::String escaped (const juce::String& text)
{
    return text.replace ("\\", "\\\\").replace ("\"", "\\\"");
}

bool write (const juce::File& file, const juce::String& text, juce::String& error)
{
    if (!file.replaceWithText (text, false, false, "\n"))
    {
        error = "cannot write '" + file.getFullPathName() + "'";
        return false;
    }
    return true;
}
} // namespace

juce::String presetUri (const juce::String& pluginUri, const juce::String& name)
{
    juce::String slug;
    bool dash = false;
    for (auto c : name.toLowerCase())
    {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        {
            if (dash && slug.isNotEmpty())
                slug << '-';
            slug << juce::String::charToString (c);
            dash = false;
        }
        else
        {
            dash = true;
        }
    }
    return pluginUri + ":preset-" + slug;
}

bool addToBundle (const juce::File& folder, const juce::String& pluginUri, juce::String& error)
{
    const auto manifestFile = folder.getChildFile ("manifest.ttl");
    auto manifest = manifestFile.loadFileAsString();
    if (!manifest.contains ("<" + pluginUri + ">"))
    {
        error = "'" + manifestFile.getFullPathName() + "' describes no plug-in " + pluginUri;
        return false;
    }

    // what an earlier run appended goes first, so the presets are written once whatever ran before
    if (const int mark = manifest.indexOf (manifestMark); mark >= 0)
        manifest = manifest.substring (0, mark);
    manifest = manifest.trimEnd() + "\n";

    // The framework describes its one program as a preset that selects program 0, which does nothing here:
    // as the defaults' state it sets every parameter to its default instead.
    const auto programState = "<" + pluginUri + ":Program> \"0\"^^xsd:int ;";
    manifest = manifest.replace (programState, "<" + pluginUri + ":StateString> \""
                                                   + stateString (PresetLibrary::defaultValues()) + "\" ;");

    juce::String entries, states;
    entries << "\n" << manifestMark << " (their states are in " << presetsFile << ")\n\n";
    states << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
              "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
              "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    for (const auto& preset : factoryPresets())
    {
        const auto uri = presetUri (pluginUri, preset.name);
        entries << "<" << uri << ">\n"
                << "\ta pset:Preset ;\n"
                << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                << "\trdfs:label \"" << escaped (preset.name) << "\" ;\n"
                << "\trdfs:seeAlso <" << presetsFile << "> .\n\n";
        states << "<" << uri << ">\n"
               << "\ta pset:Preset ;\n"
               << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
               << "\trdfs:label \"" << escaped (preset.name) << "\" ;\n"
               << "\tstate:state [\n"
               << "\t\t<" << pluginUri << ":StateString> \""
               << stateString (*PresetLibrary::factoryValues (preset.name)) << "\"\n"
               << "\t] .\n\n";
    }
    return write (folder.getChildFile (presetsFile), states, error) && write (manifestFile, manifest + entries, error);
}

} // namespace qm::Lv2Presets
