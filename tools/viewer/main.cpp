// amberbow-viewer: a peer of the shared spectra file. It lists the live instances (stamping the header
// while it does, so they publish spectra) and writes incoming EQ settings for one of them. The work is
// done in the viewer library, which the tests and the fuzzer call directly.
#include "InstanceListing.h"
#include "SettingsWriter.h"
#include "ViewerOptions.h"

#include <iostream>

int main (int argc, char* argv[])
{
    std::vector<std::string> args (argv + 1, argv + argc);
    juce::String error;
    const auto options = qm::ViewerOptions::parse (args, error);
    if (!options)
    {
        std::cerr << "amberbow-viewer: " << error << " (see --help)\n";
        return 2;
    }
    if (options->mode == qm::ViewerOptions::Mode::help)
    {
        std::cout << qm::ViewerOptions::usage();
        return 0;
    }

    const auto tempDirectory = qm::SpectraTable::defaultTempDirectory();
    qm::SpectraTable table (tempDirectory);
    if (!table.isUsable())
    {
        std::cerr << "amberbow-viewer: cannot use " << qm::SpectraTable::fileFor (tempDirectory).getFullPathName()
                  << " (missing, not this user's, or a link)\n";
        return 1;
    }

    // writing settings asks for no spectra, so only the listing modes stamp the header
    switch (options->mode)
    {
    case qm::ViewerOptions::Mode::set:
    {
        juce::String report;
        const int result = qm::viewer::writeSettings (table, *options, report, error);
        if (result != 0)
            std::cerr << "amberbow-viewer: " << error << "\n";
        std::cout << report;
        return result;
    }
    case qm::ViewerOptions::Mode::watch:
        for (int second = 0; second < options->watchSeconds; ++second)
        {
            qm::viewer::stampHeaderFor (table, 1000);
            std::cout << "--- " << juce::Time::getCurrentTime().toString (false, true, true, true) << "\n"
                      << qm::viewer::formatListing (
                             qm::viewer::readLiveInstances (table, juce::Time::getMillisecondCounter()));
            std::cout.flush();
        }
        return 0;
    case qm::ViewerOptions::Mode::list:
    case qm::ViewerOptions::Mode::help:
        break;
    }

    qm::viewer::stampHeaderFor (table, 200);
    std::cout << qm::viewer::formatListing (
        qm::viewer::readLiveInstances (table, juce::Time::getMillisecondCounter()));
    return 0;
}
