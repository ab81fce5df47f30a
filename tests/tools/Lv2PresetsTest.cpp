// The build step that adds the factory presets to the LV2 bundle, on a manifest as the framework writes it.
#include <Lv2Presets.h>
#include <presets/FactoryPresets.h>
#include <presets/PresetLibrary.h>

#include <gtest/gtest.h>

namespace
{
// Every preset URI and the manifest's ":StateString" and ":Program" property names are built from
// this plug-in URI.
const juce::String uri = "https://quillmere-audio.example/plugins/amber-bow";

// Returns the plug-in's entry plus one preset, "preset1", whose state holds only a ":Program"
// index. After addToBundle runs, no ":Program>" property may remain, and the defaults' state
// string must be present.
juce::String frameworkManifest()
{
    return "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n"
           "<"
           + uri
           + ">\n\ta lv2:Plugin ;\n\tlv2:binary <libAmberBow.so> ;\n\trdfs:seeAlso <dsp.ttl> .\n\n"
             "<"
           + uri + ":preset1>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + uri
           + "> ;\n\trdfs:label \"Default\" ;\n"
             "\tstate:state [ <"
           + uri + ":Program> \"0\"^^xsd:int ; ] .\n\n";
}
} // namespace

TEST (Lv2Presets, EachFactoryPresetIsAddedOnceWithTheStateTheWrapperRestores)
{
    // getNonexistentChildFile picks an unused name, so the test never writes into an existing
    // folder. The folder is deleted recursively at the end.
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("bundle", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto manifest = folder.getChildFile ("manifest.ttl");
    ASSERT_TRUE (manifest.replaceWithText (frameworkManifest()));

    juce::String error;
    // addToBundle reports a failure through error, which is streamed into the assertion message.
    ASSERT_TRUE (qm::Lv2Presets::addToBundle (folder, uri, error)) << error;
    // These snapshots of the first run's manifest and presets.ttl are compared after a second run
    // to show that running the step twice gives the same files.
    const auto once = manifest.loadFileAsString();
    const auto states = folder.getChildFile ("presets.ttl").loadFileAsString();

    // a second run (a post-build step after a link that did not rewrite the manifest) changes nothing
    ASSERT_TRUE (qm::Lv2Presets::addToBundle (folder, uri, error)) << error;
    EXPECT_EQ (manifest.loadFileAsString(), once);
    EXPECT_EQ (folder.getChildFile ("presets.ttl").loadFileAsString(), states);

    EXPECT_FALSE (once.contains (":Program>")) << "the one program's preset holds the defaults' state instead";
    // The defaults' state must appear as the quoted object of ":StateString". It is built by
    // encoding stateBlock of defaultValues as base64.
    EXPECT_TRUE (once.contains ("<" + uri + ":StateString> \""
                                + qm::PresetLibrary::stateBlock (qm::PresetLibrary::defaultValues()).toBase64Encoding()
                                + "\""));
    for (const auto& preset : qm::factoryPresets())
    {
        SCOPED_TRACE (preset.name);
        // presetUri derives the URI from the plug-in URI and the preset name. For example, "Violin
        // Close Mic" gives uri + ":preset-violin-close-mic", as asserted further down.
        const auto presetUri = qm::Lv2Presets::presetUri (uri, preset.name);
        EXPECT_TRUE (presetUri.startsWith (uri + ":preset-"));
        // A space, quote or angle bracket would break the <...> IRI in the Turtle text.
        EXPECT_FALSE (presetUri.containsAnyOf (" \"<>")) << presetUri;
        // Equal first and last indexes mean the preset's subject occurs at most once, so the
        // second run added no copy.
        EXPECT_EQ (once.indexOf ("<" + presetUri + ">"), once.lastIndexOf ("<" + presetUri + ">"));
        EXPECT_TRUE (once.contains ("rdfs:label \"" + juce::String (preset.name) + "\""));

        // the state string decodes, as the wrapper decodes it, to the preset's values
        const auto at = states.indexOf ("<" + presetUri + ">");
        ASSERT_GE (at, 0);
        // quoted is the first ":StateString" in the whole file, so only its non-emptiness is
        // asserted.
        const auto quoted =
            states.fromFirstOccurrenceOf (":StateString> \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        const auto text = states.substring (at)
                              .fromFirstOccurrenceOf (":StateString> \"", false, false)
                              .upToFirstOccurrenceOf ("\"", false, false);
        ASSERT_TRUE (quoted.isNotEmpty());
        juce::MemoryBlock block;
        // fromBase64Encoding returns false on text that is not valid base64.
        ASSERT_TRUE (block.fromBase64Encoding (text));
        // Decoding with valuesFromBlock must give the same values as factoryValues for that name.
        EXPECT_EQ (qm::PresetLibrary::valuesFromBlock (block.getData(), block.getSize()),
                   qm::PresetLibrary::factoryValues (preset.name));
    }
    EXPECT_EQ (qm::Lv2Presets::presetUri (uri, "Violin Close Mic"), uri + ":preset-violin-close-mic");

    // a manifest of another plug-in is not touched
    const auto other = folder.getChildFile ("other");
    other.createDirectory();
    other.getChildFile ("manifest.ttl").replaceWithText ("<https://example.org/other>\n\ta lv2:Plugin .\n");
    const auto before = other.getChildFile ("manifest.ttl").loadFileAsString();
    EXPECT_FALSE (qm::Lv2Presets::addToBundle (other, uri, error));
    EXPECT_TRUE (error.contains ("describes no plug-in"));
    EXPECT_EQ (other.getChildFile ("manifest.ttl").loadFileAsString(), before);
    EXPECT_FALSE (other.getChildFile ("presets.ttl").exists());
    // Only the temporary bundle folder is removed. Everything the test wrote lives inside it.
    folder.deleteRecursively();
}
