// `make install` as a user runs it (the same script, with HOME at the test's fresh folder), then JUCE's plug-in
// scanner over the user's folders, which hosts search by default; `make uninstall` must leave the home as it was.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{
/** Runs the install script in MODE install or uninstall with the process's HOME; its exit code, output on failure. */
int runInstallScript (const juce::String& mode, juce::String& output)
{
    const auto stage = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("install-stage");
    juce::ChildProcess child;
    const juce::StringArray command { AMBERBOW_CMAKE_COMMAND,
                                      "-DBUILD_DIR=" AMBERBOW_BUILD_DIR,
                                      "-DSTAGE=" + stage.getFullPathName(),
                                      "-DMODE=" + mode,
                                      "-P",
                                      AMBERBOW_INSTALL_SCRIPT };
    if (!child.start (command))
        return -1;
    output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return (int) child.getExitCode();
}

/** Every file and folder under root, relative to it, sorted. */
juce::StringArray listing (const juce::File& root)
{
    juce::StringArray paths;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
        paths.add (entry.getFile().getRelativePathFrom (root));
    paths.sort (false);
    return paths;
}

struct Format
{
    const char* name;
    const char* userFolder; // under HOME
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
};
} // namespace

TEST (PluginInstall, ScannerFindsBothBundlesInTheUsersFoldersAndUninstallLeavesNothing)
{
    // TestMain points HOME at a fresh folder; never the user's own
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_TRUE (home.getFullPathName().contains ("/amberbow-test-")) << home.getFullPathName();
    const auto before = listing (home);

    juce::String output;
    ASSERT_EQ (runInstallScript ("install", output), 0) << output;

    const Format formats[] = {
        { "VST3", ".vst3", [] { return std::make_unique<juce::VST3PluginFormat>(); } },
        { "LV2", ".lv2", [] { return std::make_unique<juce::LV2PluginFormat>(); } },
    };
    for (const auto& f : formats)
    {
        SCOPED_TRACE (f.name);
        auto format = f.make();
        const auto folder = home.getChildFile (f.userFolder);
        // the user's folder is one a host searches without being told
        const auto defaults = format->getDefaultLocationsToSearch();
        bool searchedByDefault = false;
        for (int i = 0; i < defaults.getNumPaths(); ++i)
            searchedByDefault = searchedByDefault || defaults[i] == folder;
        EXPECT_TRUE (searchedByDefault) << defaults.toString();

        // the framework's LV2 host reads every bundle of the default folders when it starts, and a description
        // carries the plug-in's URI, not its folder: only with no copy in the shared folders is the one found
        // the user's
        for (int i = 0; i < defaults.getNumPaths(); ++i)
            if (defaults[i] != folder && defaults[i].getChildFile (juce::String ("AmberBow") + f.userFolder).exists())
                GTEST_SKIP() << "a copy is installed in " << defaults[i].getFullPathName();

        juce::KnownPluginList found;
        juce::PluginDirectoryScanner scanner (found, *format, juce::FileSearchPath (folder.getFullPathName()), true,
                                              juce::File(), false);
        juce::String scanning;
        while (scanner.scanNextFile (true, scanning))
        {
        }
        EXPECT_TRUE (scanner.getFailedFiles().isEmpty()) << scanner.getFailedFiles().joinIntoString (", ");
        // (the LV2 host lists the shared folders' plug-ins beside it)
        std::vector<juce::PluginDescription> ours;
        for (const auto& type : found.getTypes())
            if (type.name == "QM Amber Bow")
                ours.push_back (type);
        ASSERT_EQ (ours.size(), 1u);
        EXPECT_EQ (ours[0].pluginFormatName, f.name);
        if (juce::String (f.name) == "VST3")
            EXPECT_EQ (juce::File (ours[0].fileOrIdentifier), folder.getChildFile ("AmberBow.vst3"));
        else
            EXPECT_EQ (ours[0].fileOrIdentifier, AMBERBOW_LV2_URI);
    }
    for (const auto* program : { "AmberBow", "amberbow-render", "amberbow-viewer", "amberbow-snapshot" })
    {
        const auto file = home.getChildFile (".local/bin").getChildFile (program);
        EXPECT_TRUE (file.existsAsFile() && access (file.getFullPathName().toRawUTF8(), X_OK) == 0) << program;
    }

    ASSERT_EQ (runInstallScript ("uninstall", output), 0) << output;
    EXPECT_EQ (listing (home), before);
}
