#pragma once

#include "EqBandModel.h"
#include "EqPlotMapping.h"
#include "EqSpectra.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace qm
{

/** Everything one picture of the EQ graph is drawn from, gathered by the graph for one paint. */
struct EqGraphScene
{
    const EqBandModel& bands;
    const EqPlotMapping& plot;
    const EqSpectra& spectra;
    const std::vector<SpectrumOverlay>& overlays;
    juce::Colour curveColour, harshnessColour;
    /** The component's size in pixels. */
    float width = 0.0f, height = 0.0f;
    bool eqOff = false;
    /** Whether the graph has a solo band index at all, and its value (-1: none). */
    bool hasSolo = false;
    int solo = -1;
    int dragged = -1, hovered = -1, chip = -1;
    std::uint64_t group = 0;
    bool selecting = false;
    juce::Rectangle<float> selection;
};

/** Paints the EQ graph: the panel and its scales, the spectra and the harshness curve clipped to the plot,
    the response and the dynamic range curve, then the handles with their chips and readouts, the selection
    rectangle and, while no band is in use, the line of help. Message thread only. */
class EqGraphPainter
{
public:
    EqGraphPainter (juce::Graphics& g, const EqGraphScene& scene);

    void paint();

    /** The readout of a band ("1.50 kHz   -3.0 dB   Q 0.71"). */
    static juce::String readout (int type, float freqHz, float gainDb, float q);

private:
    static constexpr int numPoints = EqPlotMapping::numPoints;

    void panelAndScales();
    void outputSpectrum();
    void overlaySpectra();
    void harshnessCurve();
    void response();
    void rangeCurve();
    /** Draws the handles and returns how many bands are in use. */
    int handles();
    void handle (int band);
    void selection();
    void help();

    template <typename YAt>
    juce::Path pathOf (YAt&& yAt) const;
    juce::Path fillOf (juce::Path p, float base) const;
    juce::Path spectrumPath (const EqSpectra::Curve& db) const;
    juce::Path curvePath (const std::array<double, numPoints>& curve) const;

    juce::Graphics& g;
    const EqGraphScene& scene;
    const EqBandModel& bands;
    const EqPlotMapping& plot;
    const float plotWidth, plotHeight, plotRight, plotBottom, zeroY;
};

} // namespace qm
