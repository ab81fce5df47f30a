// The Standalone application's settings follow every change a moment later, so a session ended with
// SIGTERM (a logout) loses nothing. The application's processor is made as the framework's Standalone
// makes it, and its settings are saved the way the framework's application saves them: the state as
// base64 under "filterState" in a properties file that by itself writes only seconds after a change.
#include <engine/AmberBowProcessor.h>
#include <engine/SettingsAutosave.h>

#include <support/MessagePump.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
/** A processor made as the Standalone wrapper makes one. */
std::unique_ptr<AmberBowProcessor> makeStandaloneProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<AmberBowProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

/** The framework application's settings file and its save and reload of the plug-in state. */
struct Settings
{
    explicit Settings (const juce::File& file) : properties (file, options()) {}

    static juce::PropertiesFile::Options options()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "QM Amber Bow";
        o.filenameSuffix = ".settings";
        return o; // millisecondsBeforeSaving stays at the framework's 3000
    }
    void save (juce::AudioProcessor& processor)
    {
        juce::MemoryBlock data;
        processor.getStateInformation (data);
        properties.setValue ("filterState", data.toBase64Encoding());
        properties.saveIfNeeded();
    }
    void reload (juce::AudioProcessor& processor)
    {
        juce::MemoryBlock data;
        if (data.fromBase64Encoding (properties.getValue ("filterState")) && data.getSize() > 0)
            processor.setStateInformation (data.getData(), (int) data.getSize());
    }
    juce::PropertiesFile properties;
};

float realValue (AmberBowProcessor& processor, const char* id)
{
    auto* p = processor.getParameterStore().getParameter (id);
    return p->convertFrom0to1 (p->getValue());
}

void setAsTheEditorDoes (AmberBowProcessor& processor, const char* id, float value)
{
    auto* p = processor.getParameterStore().getParameter (id);
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 (value));
    p->endChangeGesture();
}

/** This test program again, running only the child below with the given step; stdout is read back. */
struct Child
{
    Child (const juce::File& settings, const char* step)
    {
        setenv ("AMBERBOW_CHILD_SETTINGS", settings.getFullPathName().toRawUTF8(), 1);
        setenv ("AMBERBOW_CHILD_STEP", step, 1);
        int pipeFds[2];
        if (::pipe (pipeFds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, pipeFds[0]);
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        const juce::String filter = "--gtest_filter=StandaloneChild.DISABLED_Run";
        char* argv[] = { const_cast<char*> (self.toRawUTF8()), const_cast<char*> (filter.toRawUTF8()),
                         const_cast<char*> ("--gtest_also_run_disabled_tests"), nullptr };
        if (posix_spawn (&pid, self.toRawUTF8(), &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (pipeFds[1]);
        out = ::fdopen (pipeFds[0], "r");
        unsetenv ("AMBERBOW_CHILD_SETTINGS");
        unsetenv ("AMBERBOW_CHILD_STEP");
    }
    ~Child()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        if (out != nullptr)
            ::fclose (out);
    }
    /** The next line the child prints that starts with "@", without it; empty at its end. */
    juce::String line()
    {
        char buffer[512];
        while (out != nullptr && ::fgets (buffer, sizeof (buffer), out) != nullptr)
            if (buffer[0] == '@')
                return juce::String (buffer + 1).trim();
        return {};
    }
    /** Sends the signal and returns the wait status. */
    int end (int signal)
    {
        int status = 0;
        ::kill (pid, signal);
        ::waitpid (pid, &status, 0);
        pid = -1;
        return status;
    }

    pid_t pid = -1;
    FILE* out = nullptr;
};
} // namespace

// The child: a Standalone-made processor under the framework's settings file. "change" restores the saved
// state, changes an output gain and closes the drawer as a user would, says so and runs until it is ended;
// "report" restores the saved state and prints what it got.
TEST (StandaloneChild, DISABLED_Run)
{
    const char* path = std::getenv ("AMBERBOW_CHILD_SETTINGS");
    const char* step = std::getenv ("AMBERBOW_CHILD_STEP");
    ASSERT_TRUE (path != nullptr && step != nullptr);

    // the application installs its save before the framework's holder makes the processor
    Settings settings { juce::File (path) };
    AmberBowProcessor* made = nullptr;
    qm::SettingsAutosave::standaloneSaver() = [&]
    {
        if (made != nullptr)
            settings.save (*made);
    };
    auto processor = makeStandaloneProcessor();
    made = processor.get();
    // what the holder does once its processor exists
    settings.reload (*processor);

    if (juce::String (step) == "change")
    {
        setAsTheEditorDoes (*processor, "out", -7.0f);
        setAsTheEditorDoes (*processor, "hthr", -31.0f);
        processor->drawerOpen = false;
        std::printf ("@changed\n");
        std::fflush (stdout);
        qm::test::pumpUntil ([] { return false; }, 60000);
    }
    else
    {
        std::printf ("@out=%.1f hthr=%.1f open=%d\n", realValue (*processor, "out"), realValue (*processor, "hthr"),
                     processor->drawerOpen.load() ? 1 : 0);
        std::fflush (stdout);
    }
    qm::SettingsAutosave::standaloneSaver() = nullptr;
}

TEST (StandaloneSettings, SigtermAfterAChangeLosesNothing)
{
    const auto settingsFile =
        juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/QM Amber Bow.settings");
    settingsFile.getParentDirectory().createDirectory();
    settingsFile.deleteFile();

    {
        Child session (settingsFile, "change");
        ASSERT_GT (session.pid, 0);
        ASSERT_EQ (session.line(), "changed");
        // the user stops; a moment later the settings are on disk (the file by itself waits 3 s)
        ASSERT_TRUE (
            qm::test::pumpUntil ([&] { return settingsFile.loadFileAsString().contains ("filterState"); }, 10000))
            << "nothing was saved after the change";
        const int status = session.end (SIGTERM);
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM) << "ended by the signal, not by itself";
    }

    Child restarted (settingsFile, "report");
    ASSERT_GT (restarted.pid, 0);
    EXPECT_EQ (restarted.line(), "out=-7.0 hthr=-31.0 open=0");
}

TEST (StandaloneSettings, SavesOnceAfterTheChangesStop)
{
    auto processor = makeStandaloneProcessor();
    int saves = 0;
    qm::SettingsAutosave autosave (*processor, [&] { ++saves; });

    // nothing changed: nothing written
    qm::test::pumpUntil ([] { return false; }, 2 * qm::SettingsAutosave::quietMs);
    EXPECT_EQ (saves, 0);

    // a drag: a change every 50 ms for 1.5 s is written once, after it stops
    const auto start = juce::Time::getMillisecondCounter();
    float gain = 0.0f;
    while (juce::Time::getMillisecondCounter() - start < 1500)
    {
        setAsTheEditorDoes (*processor, "out", gain -= 0.1f);
        qm::test::pumpUntil ([] { return false; }, 50);
        EXPECT_EQ (saves, 0) << "not while the user is still moving";
    }
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return saves == 1; }, 5000));
    qm::test::pumpUntil ([] { return false; }, 2 * qm::SettingsAutosave::quietMs);
    EXPECT_EQ (saves, 1);

    // the drawer is part of the settings too
    processor->drawerOpen = !processor->drawerOpen.load();
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return saves == 2; }, 5000));
    EXPECT_EQ (autosave.saves(), 2);

    // and so are the A/B slots, even a switch to a fresh B or a copy that changes no parameter
    processor->getAbSlots().switchTo (qm::AbSlots::slotB, processor->getParameterStore());
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return saves == 3; }, 5000));
    processor->getAbSlots().copyAToB (processor->getParameterStore());
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return saves == 4; }, 5000));
    qm::test::pumpUntil ([] { return false; }, 2 * qm::SettingsAutosave::quietMs);
    EXPECT_EQ (autosave.saves(), 4);
}
