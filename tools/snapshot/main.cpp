// amberbow-snapshot: a picture of the knob panel and the EQ graph while the processor plays the built-in phrase.
#include "Snapshot.h"

#include <AtomicFile.h>
#include <FileNames.h>

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce; // components and the processor's timers need a message manager
    qm::installTemporaryFileCleanup();

    std::vector<std::string> args (argv + 1, argv + argc);
    juce::String error;
    const auto options = qm::SnapshotOptions::parse (args, error);
    if (!options)
    {
        std::cerr << "amberbow-snapshot: " << error << "\n";
        return 2;
    }
    if (options->showHelp)
    {
        std::cout << qm::SnapshotOptions::usage();
        return 0;
    }
    const int result = qm::runSnapshot (*options, error);
    if (result != 0)
    {
        std::cerr << "amberbow-snapshot: " << error << "\n";
        return result;
    }
    std::cout << "wrote " << qm::displayPath (options->output) << "\n";
    return 0;
}
