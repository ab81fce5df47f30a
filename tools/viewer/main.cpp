// amberbow-viewer: a peer of the shared spectra file. It lists the live instances (stamping the header
// while it does, so they publish spectra) and writes incoming EQ settings for one of them.
#include <cmath>
#include "ViewerOptions.h"

#include <share/SpectraTable.h>

#include <array>
#include <cstring>
#include <iostream>

namespace
{
namespace L = qm::SpectraLayout;

void stamp (qm::SpectraTable& table)
{
    table.viewerStamp().store (juce::Time::getMillisecondCounter());
}

// Keeps the header fresh for a while so instances get a few ticks to answer with spectra.
void stampFor (qm::SpectraTable& table, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds;
    while ((int)(end - juce::Time::getMillisecondCounter()) > 0)
    {
        stamp (table);
        juce::Thread::sleep (25);
    }
    stamp (table);
}

// 160 points squeezed into 80 columns of ASCII, from -100 dB (blank) to 0 dB and above ('@').
juce::String renderSpectrum (const std::uint8_t* slot)
{
    std::array<float, L::spectrumPoints> points{};
    std::memcpy (points.data(), slot + L::spectrum, sizeof (points));
    static constexpr const char* levels = " .:-=+*#%@";
    juce::String line;
    for (int c = 0; c < L::spectrumPoints / 2; ++c)
    {
        // the file is shared with other programs: anything not finite reads as silence
        const float db = juce::jmax (std::isfinite (points[(size_t)(2 * c)]) ? points[(size_t)(2 * c)] : -100.0f,
                                     std::isfinite (points[(size_t)(2 * c + 1)]) ? points[(size_t)(2 * c + 1)] : -100.0f);
        const float unit = juce::jlimit (0.0f, 1.0f, (db + 100.0f) / 100.0f);
        line += juce::String::charToString (
            (juce::juce_wchar)levels[juce::jlimit (0, 9, (int)(unit * 9.0f + 0.5f))]);
    }
    return line;
}

juce::String describeBands (const std::uint8_t* slot, int numBands)
{
    std::array<float, L::settingsFloats> values{};
    std::memcpy (values.data(), slot + L::published, sizeof (values));
    static constexpr const char* types[] = {"bell",      "low shelf", "high shelf",
                                            "high pass", "low pass",  "air"};
    juce::String text;
    for (int b = 0; b < juce::jmin (numBands, L::maxBands); ++b)
    {
        const float* v = values.data() + b * L::valuesPerBand;
        if (v[0] <= 0.5f)
            continue;
        const int type = std::isfinite (v[5]) ? juce::jlimit (0, 5, (int)std::lround (juce::jlimit (0.0f, 5.0f, v[5]))) : 0;
        text << "    band " << (b + 1) << ": " << types[type] << "  f " << juce::String (v[1], 1) << " Hz  g "
             << juce::String (v[2], 1) << " dB  q " << juce::String (v[3], 2)
             << (v[4] > 0.5f ? "  (bypassed)" : "") << "\n";
    }
    return text;
}

void printInstances (qm::SpectraTable& table)
{
    const auto now = juce::Time::getMillisecondCounter();
    int live = 0;
    for (int i = 0; i < L::numSlots; ++i)
    {
        auto* slot = table.slot (i);
        if (!qm::SpectraTable::isLive (slot, now))
            continue;
        ++live;
        const auto heartbeatAge = now - qm::SpectraTable::u32 (slot, L::heartbeat).load();
        const auto spectrumStamp = qm::SpectraTable::u32 (slot, L::spectrumStamp).load();
        const int numBands = qm::SpectraTable::i32 (slot, L::numBands).load();

        std::cout << "slot " << i << "  \"" << qm::SpectraTable::readName (slot) << "\"  heartbeat "
                  << heartbeatAge << " ms ago  bands " << numBands << "  settings #"
                  << qm::SpectraTable::i32 (slot, L::publishedCounter).load() << "\n";
        if (spectrumStamp != 0 && now - spectrumStamp <= 2000)
            std::cout << "    |" << renderSpectrum (slot) << "|  30 Hz .. 20 kHz\n";
        else
            std::cout << "    (no spectrum yet)\n";
        std::cout << describeBands (slot, numBands);
    }
    if (live == 0)
        std::cout << "no live instances\n";
}

int writeSettings (qm::SpectraTable& table, const qm::ViewerOptions& options, juce::String& error)
{
    auto* slot = table.slot (options.slot);
    if (!qm::SpectraTable::isLive (slot, juce::Time::getMillisecondCounter()))
    {
        error = "slot " + juce::String (options.slot) + " has no live instance";
        return 1;
    }

    const int numBands = qm::SpectraTable::i32 (slot, L::numBands).load();
    if (!options.fromZero && numBands == 0)
    {
        error = "slot " + juce::String (options.slot) +
                " has published no settings yet (--from-zero writes a whole block)";
        return 1;
    }
    for (const auto& change : options.changes)
    {
        if (numBands > 0 && change.band >= numBands)
        {
            error = "slot " + juce::String (options.slot) + " has " + juce::String (numBands) +
                    " bands, not " + juce::String (change.band + 1);
            return 1;
        }
    }

    // the instance adopts the whole block, so everything not being changed is carried over first
    std::array<float, L::settingsFloats> values{};
    if (!options.fromZero)
        std::memcpy (values.data(), slot + L::published, sizeof (values));
    for (const auto& change : options.changes)
        values[(size_t)(change.band * L::valuesPerBand + change.valueIndex)] = change.value;

    std::memcpy (slot + L::incoming, values.data(), sizeof (values));
    // the counter goes up only after the settings are in place
    const int counter = qm::SpectraTable::i32 (slot, L::incomingCounter).fetch_add (1) + 1;
    std::cout << "slot " << options.slot << ": incoming settings #" << counter << " written\n";
    return 0;
}
} // namespace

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
        std::cerr << "amberbow-viewer: cannot use "
                  << qm::SpectraTable::fileFor (tempDirectory).getFullPathName()
                  << " (missing, not this user's, or a link)\n";
        return 1;
    }

    // writing settings asks for no spectra, so only the listing modes stamp the header
    switch (options->mode)
    {
    case qm::ViewerOptions::Mode::set:
    {
        const int result = writeSettings (table, *options, error);
        if (result != 0)
            std::cerr << "amberbow-viewer: " << error << "\n";
        return result;
    }
    case qm::ViewerOptions::Mode::watch:
        for (int second = 0; second < options->watchSeconds; ++second)
        {
            stampFor (table, 1000);
            std::cout << "--- " << juce::Time::getCurrentTime().toString (false, true, true, true) << "\n";
            printInstances (table);
            std::cout.flush();
        }
        return 0;
    case qm::ViewerOptions::Mode::list:
    case qm::ViewerOptions::Mode::help:
        break;
    }

    stampFor (table, 200);
    printInstances (table);
    return 0;
}
