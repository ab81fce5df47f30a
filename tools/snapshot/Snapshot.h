#pragma once

#include "SnapshotOptions.h"

#include <juce_graphics/juce_graphics.h>

class AmberBowProcessor;

namespace qm
{

/** The playback every snapshot view shares, so the panel, the graph and the window show the same moment. */
namespace snapshot
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// just after a bow attack: the harshness and compressor stages are working and the onset arc is up
constexpr double momentSeconds = 3.52;

/** Gives the processor stereo buses and prepares it at the snapshot's rate and block size. */
void prepareStereo (AmberBowProcessor& processor);
} // namespace snapshot

/** Paints the product's knob panel, the EQ graph or the graph under the panel (options.view) over a processor
    that has played the built-in phrase up to a moment with harshness, compression and onset activity, at the
    given scale; the graph's spectra and harshness curve follow the phrase, and a band may be hovered or held.
    Fails (returning an invalid image and a one-line error) only on a bad setting or a hovered band that is
    not on. Message thread. */
juce::Image paintPanelSnapshot (const SnapshotOptions& options, juce::String& error);

/** Paints the whole window as the host shows it (the scaling strip, the knob panel, the drawer open or
    closed, a selected band with its dynamics panel) after the processor has played the built-in phrase to
    the same moment, every timer run at its own rate meanwhile. Message thread. */
juce::Image paintWindowSnapshot (const SnapshotOptions& options, juce::String& error);

/** The tool as the command line runs it: paints and writes the PNG through a temporary file moved into
    place only when complete. Returns 0, or non-zero with a one-line error. */
int runSnapshot (const SnapshotOptions& options, juce::String& error);

} // namespace qm
