/*
 * Tests PresetLibrary: factory presets listed first with every parameter, user files in a folder,
 * name checks, saving, replacing, removing and applying values to an AmberBowProcessor. Each test
 * that touches files builds a PresetFolder, which makes a new empty folder under the temporary
 * directory, gives it a library and removes it afterwards. Values are maps from parameter id to
 * the parameter's own units. stateBlock turns them into the bytes the processor's
 * setStateInformation reads, and the tests load those bytes back into a processor to confirm the
 * round trip.
 */
#include <editor/ScaledEditor.h>
#include <engine/AmberBowProcessor.h>
#include <params/StateBlock.h>
#include <presets/FactoryPresets.h>
#include <presets/PresetLibrary.h>

#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** A fresh preset folder under the test's TMPDIR, removed afterwards. */
struct PresetFolder
{
    // The folder is created here, but the library was built from it first. Listing and saving must
    // work with the folder either present or missing.
    PresetFolder() { folder.createDirectory(); }
    ~PresetFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const
    {
        // The extension is added to the name, so the Linked case below relies on it being
        // ".amberbow" for its link to reach Good.
        return folder.getChildFile (name + qm::PresetLibrary::fileExtension);
    }

    // The name is chosen so that nothing exists there yet, so tests never share a folder. The
    // folder must stay declared before library, which is initialised from it.
    juce::File folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("presets", "");
    qm::PresetLibrary library { folder };
};

float valueOf (AmberBowProcessor& p, const juce::String& id)
{
    // The raw value is in the parameter's own units, such as Hz or dB, not normalised 0 to 1.
    return p.getParameterStore().getRawParameterValue (id)->load();
}

// Builds a state block around any XML text: two 32-bit words, the magic and the byte count, in
// this machine's byte order, then the UTF-8 text and one zero byte. setSize with true zeroes the
// block, and that gives the trailing byte.
juce::MemoryBlock blockFromText (const juce::String& xml)
{
    juce::MemoryBlock block;
    const auto bytes = xml.getNumBytesAsUTF8();
    block.setSize (8 + bytes + 1, true);
    const juce::uint32 header[2] = { qm::StateBlock::magic, (juce::uint32) bytes };
    std::memcpy (block.getData(), header, 8);
    std::memcpy (static_cast<char*> (block.getData()) + 8, xml.toRawUTF8(), bytes);
    return block;
}
} // namespace

TEST (PresetLibrary, UserFolderLiesBesideTheWindowSizeFile)
{
    // The window size file's folder and the presets' parent are the same, so both sit in the same
    // per-user place.
    EXPECT_EQ (qm::PresetLibrary::defaultUserFolder().getParentDirectory(), qm::uiScaleFile().getParentDirectory());
    EXPECT_EQ (qm::PresetLibrary::defaultUserFolder().getFileName(), "Presets");
    // the test's own HOME, never the user's
    EXPECT_TRUE (qm::PresetLibrary::defaultUserFolder().isAChildOf (
        juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", "/"))));
}

TEST (PresetLibrary, FactoryPresetsComeFirstAndHoldEveryParameter)
{
    PresetFolder f;
    // A fresh folder holds no user files, so the list has exactly the factory presets.
    const auto entries = f.library.list();
    const auto& factory = qm::factoryPresets();
    ASSERT_GE (factory.size(), 7u);
    ASSERT_EQ (entries.size(), factory.size());

    AmberBowProcessor processor;
    for (size_t i = 0; i < factory.size(); ++i)
    {
        SCOPED_TRACE (factory[i].name);
        EXPECT_EQ (entries[i].name, factory[i].name);
        EXPECT_TRUE (entries[i].factory);
        EXPECT_TRUE (entries[i].readable);
        const auto values = f.library.values (entries[i]);
        ASSERT_TRUE (values.has_value());
        EXPECT_EQ ((int) values->size(), processor.getParameters().size());

        // what the source names is what the preset holds, in the parameter's own units
        for (const auto& s : factory[i].settings)
        {
            SCOPED_TRACE (s.id);
            auto* param = processor.getParameterStore().getParameter (s.id);
            ASSERT_NE (param, nullptr);
            if (s.choice != nullptr)
                EXPECT_EQ (param->getText (param->convertTo0to1 (values->at (s.id)), 100), s.choice);
            else
                EXPECT_NEAR (values->at (s.id), s.value, 1e-4f);
        }

        // and its state block loads into the plug-in with these values
        const auto block = qm::PresetLibrary::stateBlock (*values);
        // One processor is reused for every preset. Checking every value, not only the ones the
        // source names, shows that no value stays behind from the preset before.
        processor.setStateInformation (block.getData(), (int) block.getSize());
        for (const auto& [id, value] : *values)
            EXPECT_NEAR (valueOf (processor, id), value, 1e-4f) << id;
    }
}

// The 7.8 dB check puts the default cutoff near 80 Hz, since (fc / 65.41)^8 must be about 5.0.
// Keeping under 0.1 dB needs (fc / 65.41)^8 below 0.023, so Cello's cutoff must be under about 41
// Hz.
TEST (PresetLibrary, CelloHighPassLeavesItsOpenC)
{
    // a fourth-order Butterworth high-pass at fc takes 10 log10 (1 + (fc / f)^8) dB off f
    const auto cello = qm::PresetLibrary::factoryValues ("Cello");
    ASSERT_TRUE (cello.has_value());
    const double openC = 65.41, fc = cello->at ("hpf");
    EXPECT_LT (10.0 * std::log10 (1.0 + std::pow (fc / openC, 8.0)), 0.1);
    const double defaultFc = qm::PresetLibrary::defaultValues().at ("hpf");
    EXPECT_NEAR (10.0 * std::log10 (1.0 + std::pow (defaultFc / openC, 8.0)), 7.8, 0.05);
}

TEST (PresetLibrary, UserFilesThatAreNoPresetAreListedUnreadableAndNeverLoaded)
{
    PresetFolder f;
    // A valid user file; the Linked and Huge cases are built from it.
    const auto good = qm::PresetLibrary::stateBlock (*qm::PresetLibrary::factoryValues ("Viola"));
    ASSERT_TRUE (f.file ("Good").replaceWithData (good.getData(), good.getSize()));

    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
        bool readable;
    };
    const std::vector<Case> cases {
        { "Damaged", [&] (const juce::File& file) { return file.replaceWithData (good.getData(), good.getSize() / 2); },
          false },
        { "Empty", [] (const juce::File& file) { return file.replaceWithText (""); }, false },
        { "Text", [] (const juce::File& file) { return file.replaceWithText ("hpf=35\n"); }, false },
        { "Foreign",
          [] (const juce::File& file)
          {
              const auto block =
                  blockFromText ("<?xml version=\"1.0\"?> <OtherPlugin><PARAM id=\"hpf\" value=\"35\"/></OtherPlugin>");
              return file.replaceWithData (block.getData(), block.getSize());
          },
          false },
        { "Huge",
          [&] (const juce::File& file)
          {
              // a real block at the front, padded past the most the plug-in reads
              juce::MemoryBlock big (good);
              big.setSize ((size_t) qm::StateBlock::maxBlockBytes + 1, true);
              return file.replaceWithData (big.getData(), big.getSize());
          },
          false },
        { "Pipe", [] (const juce::File& file) { return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0; },
          false },
        { "Folder", [] (const juce::File& file) { return file.createDirectory().wasOk(); }, false },
        { "Endless",
          [] (const juce::File& file) { return ::symlink ("/dev/zero", file.getFullPathName().toRawUTF8()) == 0; },
          false },
        { "Dangling",
          [] (const juce::File& file) { return ::symlink ("/nonexistent/x", file.getFullPathName().toRawUTF8()) == 0; },
          false },
        { "Linked",
          [&] (const juce::File& file) { return ::symlink ("Good.amberbow", file.getFullPathName().toRawUTF8()) == 0; },
          true },
    };
    for (const auto& c : cases)
        ASSERT_TRUE (c.make (f.file (c.name))) << c.name;
    // hidden files and other extensions are not presets at all
    f.folder.getChildFile (".Hidden.amberbow").replaceWithData (good.getData(), good.getSize());
    f.folder.getChildFile ("Notes.txt").replaceWithText ("x");

    const auto started = std::chrono::steady_clock::now();
    const auto entries = f.library.list();
    // The measured time covers the whole listing, pipe and endless link included.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2)) << "nothing blocks";

    const auto factoryCount = qm::factoryPresets().size();
    // The factory presets, the ten cases and Good; the hidden file and Notes.txt are left out.
    ASSERT_EQ (entries.size(), factoryCount + cases.size() + 1);
    juce::StringArray userNames;
    for (size_t i = factoryCount; i < entries.size(); ++i)
        userNames.add (entries[i].name);
    // User entries follow the factory ones, sorted by name with the extension removed, whatever
    // kind of file each is.
    EXPECT_EQ (userNames.joinIntoString (","),
               "Damaged,Dangling,Empty,Endless,Folder,Foreign,Good,Huge,Linked,Pipe,Text")
        << "sorted by name";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto entry = f.library.find (c.name);
        ASSERT_TRUE (entry.has_value());
        EXPECT_FALSE (entry->factory);
        EXPECT_EQ (entry->readable, c.readable);
        EXPECT_EQ (entry->file, f.file (c.name));
        // Only Linked is readable here, and it reads Good's block, so its hpf is Viola's 70 Hz.
        const auto values = f.library.values (*entry);
        EXPECT_EQ (values.has_value(), c.readable);
        if (values)
            EXPECT_FLOAT_EQ (values->at ("hpf"), 70.0f);
    }
    // Found by the name without its leading dot: the hidden file is not listed even under that
    // name.
    EXPECT_FALSE (f.library.find ("Hidden").has_value());
    EXPECT_FALSE (f.library.find ("Notes").has_value());
}

TEST (PresetLibrary, NamesAreCheckedBeforeAnythingIsWritten)
{
    PresetFolder f;
    struct Case
    {
        juce::String name;
        bool valid;
    };
    // 64 characters are accepted and 65 refused. The 51-character case is shorter than 64 yet
    // refused, so the limit is not a count of characters alone. "Cello" is a factory name, and its
    // lower-case form is refused too, so a clash with a factory name is checked without regard to
    // case.
    const std::vector<Case> cases {
        { "My Violin", true },
        { juce::String::fromUTF8 ("Bratsche f\xc3\xbcr Saal"), true },
        { "Take 2 (dry)", true },
        { juce::String::repeatedString ("a", 64), true },
        { juce::String::repeatedString ("a", 65), false },
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x99\xaa"), 64), true },      // 192 bytes
        { juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xbb"), 51), false }, // 204 bytes
        { "", false },
        { "   ", false },
        { " leading", false },
        { "trailing ", false },
        { ".hidden", false },
        { "..", false },
        { "a/b", false },
        { "../up", false },
        { "a\\b", false },
        { "tab\there", false },
        { "line\nbreak", false },
        { "Cello", false },
        { "cello", false },
        { "GENTLE POLISH", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.quoted());
        juce::String error;
        EXPECT_EQ (qm::PresetLibrary::isValidUserName (c.name, error), c.valid);
        EXPECT_EQ (error.isEmpty(), c.valid) << error;
        juce::String saveError;
        // An invalid name must fail to save with the same message the check gives, which shows the
        // check runs before anything is written.
        EXPECT_EQ (f.library.saveUser (c.name, qm::PresetLibrary::defaultValues(), saveError), c.valid) << saveError;
        if (!c.valid)
            EXPECT_EQ (saveError, error);
    }
    // only the valid ones became files, and nothing outside the folder
    int files = 0;
    // Recursive, but not following links, so a file written into a subfolder would fail the parent
    // check below.
    for (const auto& entry : juce::RangedDirectoryIterator (f.folder, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        ++files;
        EXPECT_EQ (entry.getFile().getParentDirectory(), f.folder) << entry.getFile().getFullPathName();
    }
    // The five valid names each became one file.
    EXPECT_EQ (files, 5);
    // This is where "../up" would have landed had its name reached the file system.
    EXPECT_FALSE (f.folder.getParentDirectory().getChildFile ("up.amberbow").exists());
}

TEST (PresetLibrary, SavedPresetLoadsBackAndReplacesTheOldFileWhole)
{
    PresetFolder f;
    auto values = *qm::PresetLibrary::factoryValues ("Violin Piezo Pickup");
    values["hpf"] = 95.0f;
    values["fq3on"] = 1.0f;
    values["fq3f"] = 2345.0f;
    values["fq3dyn"] = 1.0f;
    values["hfocus"] = 0.0f;
    values["hpf"] = 95.0f;
    // The setting of hpf is repeated; a map keeps only the last value, so nothing changes.
    values["out"] = 99.0f; // beyond the range: saved as the largest value

    juce::String error;
    ASSERT_TRUE (f.library.saveUser ("Mine", values, error)) << error;
    const auto entry = f.library.find ("Mine");
    ASSERT_TRUE (entry.has_value());
    EXPECT_TRUE (entry->readable);
    const auto loaded = f.library.values (*entry);
    ASSERT_TRUE (loaded.has_value());
    // The output's range ends at 24, so 99 is saved as 24, and only with that change do the loaded
    // values equal the saved ones.
    values["out"] = 24.0f;
    EXPECT_EQ (*loaded, values);

    // the file is the block the plug-in itself reads
    AmberBowProcessor processor;
    juce::MemoryBlock block;
    ASSERT_TRUE (entry->file.loadFileAsData (block));
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (valueOf (processor, "fq3f"), 2345.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, "hpf"), 95.0f);

    // saving again under the name replaces the file; no temporary file stays behind
    values["hpf"] = 40.0f;
    ASSERT_TRUE (f.library.saveUser ("Mine", values, error)) << error;
    EXPECT_FLOAT_EQ (f.library.values (*f.library.find ("Mine"))->at ("hpf"), 40.0f);
    // A single entry shows the old file was replaced whole and no temporary file was left.
    EXPECT_EQ (f.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    EXPECT_TRUE (f.library.removeUser (*f.library.find ("Mine")));
    EXPECT_FALSE (f.library.find ("Mine").has_value());
    // The factory Cello entry cannot be removed, so the call reports false.
    EXPECT_FALSE (f.library.removeUser (*f.library.find ("Cello")));
}

TEST (PresetLibrary, SavingMakesTheFolderAndFailsCleanlyWhereItCannot)
{
    PresetFolder f;
    // Two missing levels above the folder: saving must create all of them.
    const qm::PresetLibrary nested (f.folder.getChildFile ("a/b/Presets"));
    juce::String error;
    EXPECT_TRUE (nested.saveUser ("One", qm::PresetLibrary::defaultValues(), error)) << error;
    EXPECT_TRUE (f.folder.getChildFile ("a/b/Presets/One.amberbow").existsAsFile());

    // the preset folder's place is taken by a file: an error, and the file is left as it was
    const auto blocker = f.folder.getChildFile ("plain");
    ASSERT_TRUE (blocker.replaceWithText ("keep"));
    // The library's folder path names a plain file. Listing still gives the factory presets, with
    // no user entries.
    const qm::PresetLibrary blocked (blocker);
    EXPECT_FALSE (blocked.saveUser ("One", qm::PresetLibrary::defaultValues(), error));
    EXPECT_FALSE (error.isEmpty());
    EXPECT_EQ (blocker.loadFileAsString(), "keep");
    EXPECT_EQ (blocked.list().size(), qm::factoryPresets().size());
}

TEST (PresetLibrary, ApplyingSetsTheSoundAndLeavesTheHostsBypass)
{
    AmberBowProcessor processor;
    auto* bypass = processor.getParameterStore().getParameter ("bypass");
    bypass->setValueNotifyingHost (1.0f);
    const auto cello = *qm::PresetLibrary::factoryValues ("Cello");
    // Cello holds a value for every parameter, bypass among them. The loop below checks that all
    // the others took effect and that the host's bypass kept its 1.
    qm::PresetLibrary::apply (cello, processor);
    for (const auto& [id, value] : cello)
        if (id != "bypass")
            EXPECT_NEAR (valueOf (processor, id), value, 1e-4f) << id;
    EXPECT_EQ (valueOf (processor, "bypass"), 1.0f);
}
