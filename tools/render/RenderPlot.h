#pragma once

#include "HarshnessReport.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace qm
{

struct RingingNotes;

/** A picture of a render in the product's palette: the input's waveform envelope, the harshness and
    compressor reductions over time, the tracked pitch with note names, and the input and output spectra
    averaged over the file with the mean harshness reduction per frequency. */
struct RenderPlot
{
    static constexpr int width = 1200, height = 1000;

    enum Panel
    {
        waveform,
        reductions,
        pitch,
        spectrum
    };

    /** Where each panel's plotting area lies in the picture (axes and labels sit outside them). */
    static std::array<juce::Rectangle<int>, 4> panelAreas();

    /** The curves' colours, so that a reader of the picture can find them. */
    static juce::Colour harshnessColour();
    static juce::Colour compressionColour();
    static juce::Colour inputSpectrumColour();
    static juce::Colour outputSpectrumColour();
    static juce::Colour reductionCurveColour();

    /** With ringing, its notes are circled on the pitch lane with how far they stand out. */
    static juce::Image draw (const RenderAnalysis& analysis, const HarshnessReport& report, const juce::String& title,
                             const RingingNotes* ringing = nullptr);

    /** Draws and writes a PNG atomically. */
    static bool write (const juce::File& file, const RenderAnalysis& analysis, const HarshnessReport& report,
                       const juce::String& title, juce::String& error, const RingingNotes* ringing = nullptr);
    static juce::Colour ringingColour();
};

} // namespace qm
