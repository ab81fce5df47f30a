// amberbow-viewer: a peer of the shared spectra file. It lists the live instances (stamping the header
// while it does, so they publish spectra) and writes incoming EQ settings for one of them. The work is
// done in the viewer library, which the tests and the fuzzer call directly.
#include "InstanceListing.h"
#include "SettingsWriter.h"
#include "ViewerOptions.h"

#include <iostream>

namespace
{
int fail (const juce::String& message, int code)
{
    std::cerr << "amberbow-viewer: " << message << "\n";
    return code;
}
} // namespace

int main (int argc, char* argv[])
{
    std::vector<std::string> args (argv + 1, argv + argc);
    juce::String error;
    const auto options = qm::ViewerOptions::parse (args, error);
    if (!options)
        return fail (error + " (see --help)", 2);
    if (options->mode == qm::ViewerOptions::Mode::help)
    {
        std::cout << qm::ViewerOptions::usage();
        return 0;
    }

    // the viewer only ever uses a file the instances made: it creates and replaces nothing
    const auto tempDirectory = qm::SpectraTable::defaultTempDirectory();
    const auto file = qm::SpectraTable::fileFor (tempDirectory);
    qm::SpectraTable table (tempDirectory, qm::SpectraTable::Access::existingOnly);

    switch (options->mode)
    {
    case qm::ViewerOptions::Mode::set:
    {
        if (!table.refresh())
            return fail (qm::viewer::describeProblem (table.getStatus(), file), 1);
        juce::String report;
        const int result = qm::viewer::writeSettings (table, *options, report, error);
        std::cout << report;
        return result == 0 ? 0 : fail (error, result);
    }
    case qm::ViewerOptions::Mode::watch:
        // a file that is missing or damaged in one round may be back in the next
        for (int second = 0; second < options->watchSeconds; ++second)
        {
            qm::viewer::stampHeaderFor (table, 1000);
            std::cout << "--- " << juce::Time::getCurrentTime().toString (false, true, true, true) << "\n";
            if (const auto live = qm::viewer::readLiveInstances (table, juce::Time::getMillisecondCounter()))
                std::cout << qm::viewer::formatListing (*live);
            else
                std::cout << qm::viewer::describeProblem (table.getStatus(), file) << "\n";
            std::cout.flush();
        }
        return 0;
    case qm::ViewerOptions::Mode::list:
    case qm::ViewerOptions::Mode::help:
        break;
    }

    if (!table.refresh())
    {
        if (table.getStatus() != qm::SpectraTable::Status::missing)
            return fail (qm::viewer::describeProblem (table.getStatus(), file), 1);
        std::cout << qm::viewer::describeProblem (table.getStatus(), file) << "\n";
        return 0;
    }
    // writing settings asks for no spectra, so only the listing modes stamp the header
    qm::viewer::stampHeaderFor (table, 200);
    const auto live = qm::viewer::readLiveInstances (table, juce::Time::getMillisecondCounter());
    if (!live)
        return fail (qm::viewer::describeProblem (table.getStatus(), file), 1);
    std::cout << qm::viewer::formatListing (*live);
    return 0;
}
