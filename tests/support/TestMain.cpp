// gtest main for every suite: a fresh TMPDIR and HOME so no test touches the user's shared spectra
// file or scale file, and a JUCE message manager for the processor's timers.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

// The framework loads Xlib and its extensions with dlopen and unloads them at shutdown. Xlib keeps a few
// buffers for the life of a display connection that a window on the screen opens (its input method, its
// resource database); unloaded, they show up as anonymous leaks the leak checker cannot name. The libraries
// stay loaded here, so those allocations carry their library's name, and the leak checker is told that
// Xlib's own are not ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libX11.so\n"
           "leak:libXext.so\n"
           "leak:libXcursor.so\n"
           "leak:libXrandr.so\n"
           "leak:libXinerama.so\n"
           "leak:libXrender.so\n";
}

namespace
{
void keepXLibrariesLoaded()
{
    for (const char* name :
         { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1", "libXrender.so.1", "libXrandr.so.2" })
        dlopen (name, RTLD_NOW | RTLD_NODELETE);
}
} // namespace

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

    keepXLibrariesLoaded();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    juce::File (base).deleteRecursively();
    return result;
}
