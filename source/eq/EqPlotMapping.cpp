/*
 * Converts between the EQ plot's pixels and its frequency and gain values, and places a band's
 * handle, chip row and readout inside the plot. The constructor subtracts the scale margins from
 * the component size once, and every method then works from that width and height.
 */
#include "EqPlotMapping.h"

#include "EqBandModel.h"

#include <cmath>

namespace qm
{

namespace
{
constexpr double lnAxis = 6.50229; // ln (20000 / 30)
// 20000 / 30, the axis span as a ratio; lnAxis is its natural logarithm.
constexpr double axisRatio = 666.6666666666666;
} // namespace

// An 800 by 400 component gives a 730 by 336 plot; a component smaller than the margins gives a
// size of zero rather than a negative one.
EqPlotMapping::EqPlotMapping (int componentWidth, int componentHeight) noexcept
    : width ((float) juce::jmax (0, componentWidth - (int) plotX - plotRightMargin)),
      height ((float) juce::jmax (0, componentHeight - (int) plotY - plotBottomMargin))
{
}

float EqPlotMapping::xOfFreq (double freqHz) const noexcept
{
    // The negated test also sends NaN to the left edge, and frequencies above 20 kHz pin to the
    // right edge. 1 kHz lands at ln(33.3) / 6.50, about 0.54 of the width.
    if (!(freqHz >= 30.0))
        return plotX;
    return plotX + width * (float) (std::log (juce::jmin (freqHz, 20000.0) / 30.0) / lnAxis);
}

double EqPlotMapping::freqOfX (float x) const noexcept
{
    // A zero-width plot maps every x to 30 Hz.
    const double t = width > 0.0f ? juce::jlimit (0.0, 1.0, (double) ((x - plotX) / width)) : 0.0;
    return 30.0 * std::pow (axisRatio, t);
}

float EqPlotMapping::yOfGain (double gainDb) const noexcept
{
    return plotY + height * (float) juce::jlimit (0.0, 1.0, (18.0 - gainDb) / 36.0);
}

float EqPlotMapping::gainOfY (float y) const noexcept
{
    if (height <= 0.0f)
        return 0.0f;
    return juce::jlimit (-18.0f, 18.0f, 18.0f - 36.0f * (y - plotY) / height);
}

double EqPlotMapping::displayFreq (int i) noexcept
{
    return 30.0 * std::pow (axisRatio, (double) i / (numPoints - 1));
}

juce::Point<float> EqPlotMapping::centre (const EqBandModel& bands, int band) const
{
    using Slot = EqBandModel::Slot;
    // Pass types ignore gain and always sit on the 0 dB line.
    const float gain = EqBandModel::isPass (bands.typeOf (band)) ? 0.0f : bands.value (band, Slot::slotG);
    return { xOfFreq (bands.value (band, Slot::slotF, 1000.0f)), yOfGain (gain) };
}

bool EqPlotMapping::onCurve (const EqBandModel& bands, juce::Point<float> p) const
{
    const float y = yOfGain (bands.curveDb (freqOfX (p.x), false));
    return std::abs (y - p.y) <= 12.0f;
}

bool EqPlotMapping::inPlot (juce::Point<float> p) const noexcept
{
    // The zone starts at y 12, 4 pixels above the plot, and extends 4 pixels below it.
    return p.x >= plotX && p.x < plotX + width && p.y >= 12.0f && p.y < plotY + height + 4.0f;
}

bool EqPlotMapping::inWheelZone (juce::Point<float> p) const noexcept
{
    return p.x >= plotX && p.x < plotX + width && p.y >= 10.0f && p.y < plotY + height + 6.0f;
}

juce::Point<float> EqPlotMapping::chipRow (juce::Point<float> c) const noexcept
{
    const float xR = plotX + width;
    // The chip row moves to the handle's left once fewer than 62 pixels remain before the plot's
    // right edge, and it is held vertically inside the plot so its 14-pixel height fits.
    const float bx = xR < c.x + 62.0f ? c.x - 58.0f : c.x + 12.0f;
    const float by = c.y - 7.0f < plotY ? plotY : juce::jmin (c.y - 7.0f, plotY + height - 14.0f);
    return { bx, by };
}

juce::Rectangle<float> EqPlotMapping::readoutArea (juce::Point<float> c) const noexcept
{
    const float xR = plotX + width;
    const float x = c.x - 150.0f < plotX ? plotX : juce::jmin (xR - 300.0f, c.x - 150.0f);
    // A handle within 46 pixels of the top gets its readout below it; otherwise the readout goes
    // 28 pixels above.
    const float y = c.y < 46.0f ? c.y + 12.0f : c.y - 28.0f;
    return { x, y, 300.0f, 16.0f };
}

} // namespace qm
