#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qm
{

class EqBandModel;

/** Where the EQ graph's plot lies in a component of a given size, and the mapping between its pixels and the
    values it shows: frequency on a logarithmic axis from 30 Hz to 20 kHz, gain from +18 dB at the top to
    -18 dB at the bottom. Also where the things drawn beside a band's handle go. A value taken for the
    component's current size; any thread. */
class EqPlotMapping
{
public:
    static constexpr int numPoints = 300;
    // The plot's place in the component: the dB scale left of it, the frequency scale below it.
    static constexpr float plotX = 46.0f, plotY = 16.0f;
    static constexpr int plotRightMargin = 24, plotBottomMargin = 48;
    // a click this close to either side of the plot adds a high-pass (left) or a low-pass (right) band
    static constexpr float passEdgeWidth = 30.0f;

    /** The plot of a component of this size in pixels. */
    EqPlotMapping (int componentWidth, int componentHeight) noexcept;

    float plotW() const noexcept { return width; }
    float plotH() const noexcept { return height; }

    float xOfFreq (double freqHz) const noexcept;
    double freqOfX (float x) const noexcept;
    float yOfGain (double gainDb) const noexcept;
    float gainOfY (float y) const noexcept;
    /** The display frequency i of numPoints, 30 Hz to 20 kHz. */
    static double displayFreq (int i) noexcept;
    /** x of display frequency i. */
    float xOfPoint (int i) const noexcept { return plotX + width * (float) i / (float) (numPoints - 1); }

    /** Handle position of a band: its frequency and gain (0 dB for the pass types). */
    juce::Point<float> centre (const EqBandModel& bands, int band) const;
    /** True when p lies within 12 pixels vertically of the response curve. */
    bool onCurve (const EqBandModel& bands, juce::Point<float> p) const;

    /** Where a click adds a band or starts a selection (a little taller than the plot). */
    bool inPlot (juce::Point<float> p) const noexcept;
    /** Where the wheel reaches the band nearest in frequency (taller still). */
    bool inWheelZone (juce::Point<float> p) const noexcept;
    bool inLeftEdge (float x) const noexcept { return x <= plotX + passEdgeWidth; }
    bool inRightEdge (float x) const noexcept { return x >= plotX + width - passEdgeWidth; }

    /** Top left corner of a band's chip row ("S" at its left, "ON"/"OFF" 21 pixels to the right). */
    juce::Point<float> chipRow (juce::Point<float> handle) const noexcept;
    /** Where the readout of a band whose handle is at handle is drawn. */
    juce::Rectangle<float> readoutArea (juce::Point<float> handle) const noexcept;

private:
    float width, height;
};

} // namespace qm
