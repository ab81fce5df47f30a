#pragma once

#include "ViewerOptions.h"

#include <share/SpectraTable.h>

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qm::viewer
{

/** One EQ band as an instance published it, already made safe to print. */
struct BandView
{
    bool on = false;
    float freqHz = 0.0f;
    float gainDb = 0.0f;
    float q = 0.0f;
    bool bypassed = false;
    int type = 0; // 0 Bell .. 5 Air
};

/** One slot copied out of the shared file. The file is written by other processes at any time, so
    everything is read once into this record and checked here; formatting never touches the file. */
struct InstanceView
{
    int slot = -1;
    juce::String name;
    std::uint32_t heartbeatAgeMs = 0;
    bool spectrumFresh = false;                                     // stamped within the last 2000 ms
    std::array<float, SpectraLayout::spectrumPoints> spectrumDb {}; // non-finite points read as silence
    int numBands = 0;                                               // 0 .. 16
    std::int32_t publishedCounter = 0;
    std::array<BandView, SpectraLayout::maxBands> bands {};
};

/** Stamps the header with the viewer's clock, so instances publish spectra for a while; does nothing
    while the file is unusable. */
void stampHeader (SpectraTable& table);

/** Keeps the header stamped for milliseconds, so instances get a few ticks to answer with spectra. */
void stampHeaderFor (SpectraTable& table, int milliseconds);

/** The record of slot slotIndex from a copy of its bytes. */
InstanceView readInstance (const SpectraTable::SlotBytes& bytes, int slotIndex, std::uint32_t nowMs);

/** Copies slot slotIndex out of the file; nothing when it cannot be read whole (the file shrank). */
std::optional<InstanceView> readInstance (SpectraTable& table, int slotIndex, std::uint32_t nowMs);

/** The live slots in slot order, or nothing when the file is unusable (checked first, since another
    process may have shrunk it since the last look). */
std::optional<std::vector<InstanceView>> readLiveInstances (SpectraTable& table, std::uint32_t nowMs);

/** One line saying why the file at path cannot be used. */
juce::String describeProblem (SpectraTable::Status status, const juce::File& file);

/** A slot name as the listing shows it: control characters (C0, DEL, C1), line and paragraph separators
    and direction overrides escaped as \n, \t, \xHH or \uHHHH, and quotes and backslashes escaped, so
    that a name can neither drive the terminal nor forge a line. */
juce::String printableName (const juce::String& name);

/** 160 points squeezed into 80 columns of ASCII. */
juce::String formatSpectrum (const InstanceView& instance);

/** What the characters of a spectrum line mean, as one line. */
juce::String spectrumScale();

/** One line per band the instance publishes, bands that are off included; or one line saying the instance
    is not running yet. */
juce::String formatBands (const InstanceView& instance);

/** The whole listing as the viewer prints it. */
juce::String formatListing (const std::vector<InstanceView>& instances);

} // namespace qm::viewer
