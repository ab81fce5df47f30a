// gtest main for every suite: a fresh TMPDIR and HOME so no test touches the user's shared spectra
// file or scale file, and a JUCE message manager for the processor's timers.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    std::string base = "/tmp/amberbow-test-XXXXXX";
    if (const char* tmp = std::getenv ("TMPDIR"); tmp != nullptr && *tmp != 0)
        base = std::string (tmp) + "/amberbow-test-XXXXXX";
    if (mkdtemp (base.data()) == nullptr)
        return 1;
    const std::string home = base + "/home";
    const std::string tmp = base + "/tmp";
    juce::File (home).createDirectory();
    juce::File (tmp).createDirectory();
    setenv ("HOME", home.c_str(), 1);
    setenv ("TMPDIR", tmp.c_str(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    juce::File (base).deleteRecursively();
    return result;
}
