// The renderer's --preset and --list-presets, run as a user runs them, over the test's own HOME.
#include "RenderToolFixture.h"

#include <presets/PresetLibrary.h>

#include <sys/stat.h>

using namespace rendertest;

namespace
{
/** The user's preset folder (under the test's HOME) with one good and two unreadable presets. */
struct UserPresets
{
    // Each step runs only if every earlier one succeeded, so `ok` ends true only when the user
    // folder holds all three presets. The tests assert it before relying on them.
    UserPresets()
    {
        auto values = qm::PresetLibrary::defaultValues();
        values["hpf"] = 123.0f;
        values["body"] = 7.5f;
        juce::String error;
        ok = library.saveUser ("My Take", values, error);
        // A file with the preset extension whose content is not a preset the library wrote.
        ok = ok && folder.getChildFile ("Broken.amberbow").replaceWithText ("VC2!not really");
        // A named pipe under a preset name: opening it for reading would wait for a writer, so a
        // reader has to notice it is not a regular file.
        ok = ok && ::mkfifo (folder.getChildFile ("Pipe.amberbow").getFullPathName().toRawUTF8(), 0600) == 0;
    }
    // Deletes the whole user preset folder, the saved "My Take" included, so no later test finds
    // these presets.
    ~UserPresets() { folder.deleteRecursively(); }

    // Declared before `folder`, so it is built first; the constructor body uses both.
    qm::PresetLibrary library;
    juce::File folder = qm::PresetLibrary::defaultUserFolder();
    bool ok = false;
};

// Loads a file written by --save-state, skips its first 8 bytes and drops its last byte, and
// parses the rest as XML. It returns the "value" attribute of the child whose "id" attribute
// matches. Any failure gives -1000.0, which no checked value equals. The 9-byte minimum keeps the
// length passed to fromUTF8 from going negative.
double stateValue (const juce::File& file, const char* id)
{
    juce::MemoryBlock block;
    if (!file.loadFileAsData (block) || block.getSize() < 9)
        return -1000.0;
    const auto xml = juce::parseXML (
        juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9));
    auto* child = xml != nullptr ? xml->getChildByAttribute ("id", id) : nullptr;
    return child != nullptr ? child->getDoubleAttribute ("value") : -1000.0;
}
} // namespace

TEST_F (RenderTool, ListPresetsGivesFactoryThenUserPresetsAndMarksUnreadableOnes)
{
    UserPresets user;
    ASSERT_TRUE (user.ok);
    const auto run = render ({ "--list-presets" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    juce::StringArray lines;
    lines.addLines (run.output.trimEnd());
    // A fresh library over the same folder gives the expected order, factory entries and then user
    // entries, each with its readable flag.
    const auto factory = qm::PresetLibrary (user.folder).list();
    ASSERT_EQ (lines.size(), (int) factory.size());
    for (int i = 0; i < lines.size(); ++i)
    {
        SCOPED_TRACE (lines[i]);
        const auto& entry = factory[(size_t) i];
        // Both prefixes are 9 characters wide, "factory" plus two spaces and "user" plus five, so
        // names line up in one column.
        EXPECT_TRUE (lines[i].startsWith ((entry.factory ? "factory  " : "user     ") + entry.name));
        EXPECT_EQ (lines[i].contains ("(unreadable"), !entry.readable);
    }
    // User presets come last and sorted by name, and unreadable ones are still listed rather than
    // dropped.
    EXPECT_TRUE (lines[lines.size() - 3].startsWith ("user     Broken  (unreadable"));
    EXPECT_TRUE (lines[lines.size() - 2].startsWith ("user     My Take"));
    EXPECT_TRUE (lines[lines.size() - 1].startsWith ("user     Pipe  (unreadable"));
}

TEST_F (RenderTool, PresetErrorsAreOneLineAndTouchNothing)
{
    UserPresets user;
    ASSERT_TRUE (user.ok);
    const auto input = impulses (2, 4800, { 10 });
    write ("in.wav", input, 48000.0);
    const auto existing = dir.getChildFile ("existing.wav");
    existing.replaceWithText ("keep me");
    // The state file exists, so the "with --state" case can only fail because the two options are
    // combined.
    dir.getChildFile ("state.bin").replaceWithText ("not read: --preset and --state are refused together");

    struct Case
    {
        const char* name;
        juce::StringArray args;
        const char* mentions;
    };
    // "cello" expects a miss because preset names are matched with their case; "several inputs"
    // shows batch mode (-O) checks the preset too.
    const Case cases[] = {
        { "unknown preset",
          { path ("in.wav"), "-o", path ("existing.wav"), "--preset", "Nope" },
          "no preset is called 'Nope'" },
        { "a name in another case",
          { path ("in.wav"), "-o", path ("existing.wav"), "--preset", "cello" },
          "no preset is called 'cello'" },
        { "damaged user preset",
          { path ("in.wav"), "-o", path ("existing.wav"), "--preset", "Broken" },
          "cannot be read" },
        { "a pipe as user preset",
          { path ("in.wav"), "-o", path ("existing.wav"), "--preset", "Pipe" },
          "cannot be read" },
        { "with --state",
          { path ("in.wav"), "-o", path ("existing.wav"), "--preset", "Cello", "--state", path ("state.bin") },
          "not both" },
        { "no name", { path ("in.wav"), "-o", path ("existing.wav"), "--preset" }, "--preset needs a value" },
        { "several inputs",
          { path ("in.wav"), path ("in.wav"), "-O", dir.getFullPathName(), "--preset", "Nope" },
          "no preset is called" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = render (c.args);
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.startsWith ("amberbow-render: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.mentions)) << run.output;
        // After trailing whitespace is trimmed, no newline may remain, so the error is one line.
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        EXPECT_EQ (existing.loadFileAsString(), "keep me");
    }
    // Only in.wav, existing.wav and state.bin: no case left an output or a partial file.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles), 3);
}

TEST_F (RenderTool, PresetsSetTheStartAndSetValuesWin)
{
    UserPresets user;
    ASSERT_TRUE (user.ok);
    write ("in.wav", impulses (2, 4800, { 10 }), 48000.0);

    // --set is given after --preset, and its hpf must override Cello's own value.
    auto run = render ({ path ("in.wav"), "-o", path ("a.wav"), "--preset", "Cello", "--set", "hpf=50", "--save-state",
                         path ("a.bin") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto cello = *qm::PresetLibrary::factoryValues ("Cello");
    EXPECT_DOUBLE_EQ (stateValue (dir.getChildFile ("a.bin"), "hpf"), 50.0);
    // The parameters --set did not touch keep Cello's values, within float rounding.
    for (const char* id : { "lo", "hi", "hthr", "hfocus", "body", "cthr", "out" })
        EXPECT_NEAR (stateValue (dir.getChildFile ("a.bin"), id), cello.at (id), 1e-4) << id;

    // A user preset is picked by its name, space included, and its saved values reach the state.
    run = render ({ path ("in.wav"), "-o", path ("b.wav"), "--preset", "My Take", "--save-state", path ("b.bin") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_DOUBLE_EQ (stateValue (dir.getChildFile ("b.bin"), "hpf"), 123.0);
    EXPECT_DOUBLE_EQ (stateValue (dir.getChildFile ("b.bin"), "body"), 7.5);
}
