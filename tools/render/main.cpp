// amberbow-render: runs the plug-in's processor offline over an audio file.
#include "AtomicFile.h"
#include "Renderer.h"

#include <iostream>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce; // the processor's timers need a message manager
    qm::installTemporaryFileCleanup();

    std::vector<std::string> args (argv + 1, argv + argc);
    juce::String error;
    const auto options = qm::RenderOptions::parse (args, error);
    if (! options)
    {
        std::cerr << "amberbow-render: " << error << "\n";
        return 2;
    }
    if (options->showHelp)
    {
        std::cout << qm::RenderOptions::usage();
        return 0;
    }

    juce::String summary;
    int result = 1;
    try
    {
        result = qm::runRender (*options, error, summary);
    }
    catch (const std::bad_alloc&)
    {
        error = "not enough memory for this file";
    }
    if (result != 0)
    {
        std::cerr << "amberbow-render: " << error << "\n";
        return result;
    }
    std::cout << summary << "\n";
    return 0;
}
