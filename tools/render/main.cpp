// amberbow-render: runs the plug-in's processor offline over audio files.
#include "AtomicFile.h"
#include "Batch.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce; // the processor's timers need a message manager
    qm::installTemporaryFileCleanup();

    std::vector<std::string> args (argv + 1, argv + argc);
    juce::String error;
    // A failed parse yields no options and sets error; it exits with status 2 before any file is
    // touched.
    const auto options = qm::RenderOptions::parse (args, error);
    if (!options)
    {
        std::cerr << "amberbow-render: " << error << "\n";
        return 2;
    }
    // Help is checked before the preset listing, so with both requested only the usage is printed,
    // and neither runs the batch.
    if (options->showHelp)
    {
        std::cout << qm::RenderOptions::usage();
        return 0;
    }
    if (options->listPresets)
    {
        std::cout << qm::RenderOptions::presetListing (qm::PresetLibrary()) << std::flush;
        return 0;
    }
    // The process exit status is whatever runBatch returns.
    return qm::runBatch (*options, std::cout, std::cerr);
}
