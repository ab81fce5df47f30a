/*
 * Paints one frame of the EQ graph from an EqGraphScene. The constructor caches the plot's size
 * and edges, and paint() draws in layers: first the panel and scales, then the spectra, harshness
 * curve, response and dynamic range curve inside a clip set to the plot, then the handles,
 * selection rectangle and help line without the clip. Every curve is built over the plot mapping's
 * display points, and fillOf closes a curve down to a base line to give its shaded area. Handles
 * are counted as they are drawn, and the help line appears only when that count is zero.
 */
#include "EqGraphPainter.h"

#include "SoloPill.h"

#include <editor/Palette.h>

#include <cmath>

namespace qm
{

namespace
{
constexpr float plotX = EqPlotMapping::plotX, plotY = EqPlotMapping::plotY;

// Every curve uses mitered joins and butt ends, so callers choose only the thickness.
juce::PathStrokeType stroke (float thickness)
{
    return juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
}
} // namespace

// zeroY is the middle of the plot, which is 0 dB because the gain axis runs evenly from +18 dB at
// the top to -18 dB at the bottom.
EqGraphPainter::EqGraphPainter (juce::Graphics& graphics, const EqGraphScene& drawn)
    : g (graphics), scene (drawn), bands (drawn.bands), plot (drawn.plot), plotWidth (plot.plotW()),
      plotHeight (plot.plotH()), plotRight (plotX + plotWidth), plotBottom (plotY + plotHeight),
      zeroY (plotY + plotHeight * 0.5f)
{
}

juce::String EqGraphPainter::readout (int type, float freqHz, float gainDb, float q)
{
    static const char* const tn[] = { "", "Low Shelf   ", "High Shelf   ", "High Pass   ", "Low Pass   ", "Air   " };
    // Types outside 0..5 are clamped to the nearest end of the name table rather than indexing
    // past it.
    const int t = juce::jlimit (0, 5, type);
    juce::String text (tn[t]);
    // Below 1 kHz the readout shows whole hertz, otherwise kilohertz to two decimals: 432.6 Hz
    // reads "433 Hz" and 1500 Hz reads "1.50 kHz".
    text << (freqHz < 1000.0f ? juce::String (juce::roundToInt (freqHz)) + " Hz"
                              : juce::String (freqHz / 1000.0f, 2) + " kHz");
    // Pass types show no gain, and a positive gain gets an explicit plus sign.
    if (!EqBandModel::isPass (t))
        text << "   " << (gainDb > 0.0f ? "+" : "") << juce::String (gainDb, 1) << " dB";
    if (t == FreeEq::bell || t == FreeEq::air)
        text << "   Q " << juce::String (q, 2);
    else if (EqBandModel::isPass (t))
        text << "   " << 12 * FreeEq::passSections (q) << " dB/oct";
    return text;
}

void EqGraphPainter::paint()
{
    panelAndScales();

    g.saveState();
    // The clip matches plotX and plotY and the plot's size, so spectra and curves can't spill onto
    // the scales; restoreState lifts it before the handles, whose chips and readouts may reach
    // outside the plot.
    g.reduceClipRegion (46, 16, juce::roundToInt (plotWidth), juce::roundToInt (plotHeight));
    outputSpectrum();
    overlaySpectra();
    harshnessCurve();
    response();
    // While the EQ is off the dynamic range curve is skipped entirely, but the response is still
    // drawn, dimmed.
    if (!scene.eqOff)
        rangeCurve();
    g.restoreState();

    // This is the chip font for the handles; handle() switches to a larger font for a readout and
    // then restores this one.
    g.setFont (juce::Font (10.5f, juce::Font::bold));
    const int drawnBands = handles();
    selection();
    if (drawnBands == 0)
        help();
}

// ---- paths over the display frequencies

template <typename YAt>
juce::Path EqGraphPainter::pathOf (YAt&& yAt) const
{
    juce::Path p;
    // Reserves room for every segment up front, so building the path doesn't grow its storage
    // point by point.
    p.preallocateSpace (3 * numPoints + 8);
    p.startNewSubPath (plot.xOfPoint (0), yAt (0));
    for (int i = 1; i < numPoints; ++i)
        p.lineTo (plot.xOfPoint (i), yAt (i));
    return p;
}

juce::Path EqGraphPainter::fillOf (juce::Path p, float base) const
{
    // Drops from the curve's last point to base and runs back along it to the left edge, so the
    // closed shape shades the area between the curve and the base line.
    p.lineTo (plotRight, base);
    p.lineTo (plotX, base);
    p.closeSubPath();
    return p;
}

juce::Path EqGraphPainter::spectrumPath (const EqSpectra::Curve& s) const
{
    const float height = plotHeight;
    // Maps -12 dB to the plot's top and -96 dB to its bottom, clamped between them; -54 dB lands
    // mid-plot, since (-12 + 54) / 84 = 0.5.
    return pathOf ([&s, height] (int i)
                   { return plotY + height * juce::jlimit (0.0f, 1.0f, (-12.0f - s[(size_t) i]) / 84.0f); });
}

juce::Path EqGraphPainter::curvePath (const std::array<double, numPoints>& curve) const
{
    // Uses the same +18/-18 dB scale as yOfGain, but clamps only to -2..3 plot heights, so a steep
    // curve runs off the plot into the clip instead of flattening along an edge.
    return pathOf (
        [&] (int i)
        { return plotY + plotHeight * (float) juce::jlimit (-2.0, 3.0, (18.0 - curve[(size_t) i]) / 36.0); });
}

// ---- the panel and the plot

void EqGraphPainter::panelAndScales()
{
    const float W = scene.width, H = scene.height;
    g.setColour (kPanel.withAlpha (0.6f));
    // The panel is inset 10 pixels at the sides and 4 at top and bottom; jmax stops a tiny
    // component from giving a negative size.
    g.fillRoundedRectangle (10.0f, 4.0f, juce::jmax (0.0f, W - 20.0f), juce::jmax (0.0f, H - 8.0f), 8.0f);
    g.setFont (juce::Font (10.0f));

    for (int gain : { -12, -6, 0, 6, 12 })
    {
        const float y = plot.yOfGain (gain);
        // The 0 dB line is brighter than the other gain lines, and floor snaps each line onto a
        // whole pixel row.
        g.setColour (kCream.withAlpha (gain == 0 ? 0.22f : 0.07f));
        if (plotWidth > 0.0f)
            g.fillRect (plotX, std::floor (y), plotWidth, 1.0f);
        g.setColour (kCream.withAlpha (0.45f));
        g.drawText ((gain > 0 ? "+" : "") + juce::String (gain), juce::Rectangle<float> (18.0f, y - 6.0f, 24.0f, 12.0f),
                    juce::Justification::centredRight, true);
    }
    for (int f : { 50, 100, 200, 500, 1000, 2000, 5000, 10000 })
    {
        const float x = plot.xOfFreq (f);
        g.setColour (kCream.withAlpha (0.07f));
        if (plotHeight > 0.0f)
            g.fillRect (std::floor (x), plotY, 1.0f, plotHeight);
        g.setColour (kCream.withAlpha (0.45f));
        // Thousands are labelled in k: 2000 reads "2k" and 10000 reads "10k".
        g.drawText (f >= 1000 ? juce::String (f / 1000) + "k" : juce::String (f),
                    juce::Rectangle<float> (x - 20.0f, plotBottom + 3.0f, 40.0f, 12.0f), juce::Justification::centred,
                    true);
    }
}

void EqGraphPainter::outputSpectrum()
{
    const auto path = spectrumPath (scene.spectra.output());
    g.setColour (kCyan.withAlpha (0.13f));
    g.fillPath (fillOf (path, plotBottom));
    g.setColour (kCyan.withAlpha (0.45f));
    g.strokePath (path, stroke (1.0f));
}

void EqGraphPainter::overlaySpectra()
{
    // drawn last-to-first so the first lies on top; their labels stack upwards from the plot's plotBottom
    int drawnOverlays = 0;
    for (auto it = scene.overlays.rbegin(); it != scene.overlays.rend(); ++it)
    {
        // An overlay with no active function counts as inactive.
        if (!it->active || !it->active())
            continue;
        const auto path = spectrumPath (it->kind == 0 ? scene.spectra.body() : scene.spectra.lush());
        g.setColour (it->colour.withAlpha (0.26f));
        g.fillPath (fillOf (path, plotBottom));
        g.setColour (it->colour.withAlpha (0.9f));
        g.strokePath (path, stroke (1.2f));
        g.setFont (juce::Font (10.5f, juce::Font::bold));
        g.setColour (it->colour);
        if (it->label)
            g.drawText (
                it->label(),
                juce::Rectangle<float> (54.0f, plotBottom - 18.0f - 15.0f * (float) drawnOverlays, 260.0f, 13.0f),
                juce::Justification::centredLeft, true);
        // Only overlays that are actually drawn advance the label stack, so inactive ones leave no
        // gap.
        ++drawnOverlays;
    }
}

void EqGraphPainter::harshnessCurve()
{
    if (!scene.spectra.harshnessValid())
        return;
    const auto& harsh = scene.spectra.harshness();
    juce::Path p;
    // The area is closed against the 0 dB line at both ends, so it shades between that line and
    // the curve.
    p.startNewSubPath (plotX, zeroY);
    for (int i = 0; i < numPoints; ++i)
        p.lineTo (plot.xOfPoint (i),
                  plotY + plotHeight * juce::jlimit (0.0f, 1.0f, (harsh[(size_t) i] + 18.0f) / 36.0f));
    p.lineTo (plotRight, zeroY);
    p.closeSubPath();
    g.setColour (scene.harshnessColour.withAlpha (0.55f));
    g.fillPath (p);
    g.setColour (scene.harshnessColour);
    g.strokePath (p, stroke (1.2f));
}

void EqGraphPainter::response()
{
    std::array<double, numPoints> curve;
    // false selects the curve drawn as the response; rangeCurve makes the same call with true.
    bands.curveDbs (scene.spectra.frequencies().data(), curve.data(), numPoints, false);
    const auto path = curvePath (curve);
    g.setColour (scene.curveColour.withAlpha (scene.eqOff ? 0.05f : 0.16f));
    // The fill runs towards zeroY, so boosts shade down to 0 dB and cuts shade up to it.
    g.fillPath (fillOf (path, zeroY));
    g.setColour (kCream.withAlpha (scene.eqOff ? 0.35f : 1.0f));
    g.strokePath (path, stroke (1.8f));
}

void EqGraphPainter::rangeCurve()
{
    if (!bands.anyDynamicRange())
        return;
    std::array<double, numPoints> curve;
    bands.curveDbs (scene.spectra.frequencies().data(), curve.data(), numPoints, true);
    const auto path = curvePath (curve);
    juce::Path dashed;
    const float dashes[] = { 4.0f, 4.0f };
    // createDashedStroke gives the outline of 4-pixel dashes with 4-pixel gaps, so the result is
    // filled rather than stroked.
    stroke (1.2f).createDashedStroke (dashed, path, dashes, 2);
    g.setColour (scene.curveColour.withAlpha (0.8f));
    g.fillPath (dashed);
}

// ---- over the plot

int EqGraphPainter::handles()
{
    int drawnBands = 0;
    for (int i = 0; i < EqBandModel::numBands; ++i)
    {
        if (!bands.isActive (i))
            continue;
        handle (i);
        ++drawnBands;
    }
    return drawnBands;
}

void EqGraphPainter::handle (int i)
{
    using Slot = EqBandModel::Slot;
    const auto c = plot.centre (bands, i);
    const float gain = bands.value (i, Slot::slotG);
    const bool bypassed = bands.isBypassed (i);
    // A bypassed band is faded cream whatever its gain. Otherwise a cut below -0.05 dB is blue and
    // anything else takes the curve colour, and every colour dims while the EQ is off.
    const auto colour = bypassed ? kCream.withAlpha (0.35f)
                                 : (gain < -0.05f ? kBlue : scene.curveColour).withAlpha (scene.eqOff ? 0.4f : 1.0f);
    const bool pointed = i == scene.dragged || i == scene.hovered;
    // A background disc under the ring hides the grid and curves behind the handle.
    g.setColour (kBg);
    g.fillEllipse (c.x - 8.0f, c.y - 8.0f, 16.0f, 16.0f);
    g.setColour (colour);
    g.drawEllipse (c.x - 7.0f, c.y - 7.0f, 14.0f, 14.0f, 2.0f);
    if (pointed)
        g.fillEllipse (c.x - 4.0f, c.y - 4.0f, 8.0f, 8.0f);
    // Bit i of the group mask marks a band as selected, which shows as an outer ring.
    if (((scene.group >> i) & 1u) != 0)
    {
        g.setColour (kCream.withAlpha (0.9f));
        g.drawEllipse (c.x - 11.0f, c.y - 11.0f, 22.0f, 22.0f, 1.5f);
    }

    const auto row = plot.chipRow (c);
    // The solo chip shows on the chip band and on the soloed band, and only when the graph has a
    // solo index; the bypass chip shows on the chip band alone.
    if (scene.hasSolo && (i == scene.chip || i == scene.solo))
        SoloPill::paint (g, { row.x, row.y, 18.0f, 14.0f }, scene.solo == i, scene.curveColour, "S");
    if (i == scene.chip)
        SoloPill::paint (g, { row.x + 21.0f, row.y, 26.0f, 14.0f }, bypassed, kBlue, bypassed ? "OFF" : "ON");

    // The readout appears only for the dragged or hovered band.
    if (pointed)
    {
        g.setColour (kCream.withAlpha (0.95f));
        g.setFont (juce::Font (13.5f, juce::Font::bold));
        g.drawText (
            readout (bands.typeOf (i), bands.value (i, Slot::slotF, 1000.0f), gain, bands.value (i, Slot::slotQ, 1.0f)),
            plot.readoutArea (c), juce::Justification::centred, true);
        g.setFont (juce::Font (10.5f, juce::Font::bold));
    }
}

void EqGraphPainter::selection()
{
    if (!scene.selecting)
        return;
    g.setColour (kCream.withAlpha (0.08f));
    g.fillRect (scene.selection);
    g.setColour (kCream.withAlpha (0.6f));
    g.drawRect (scene.selection, 1.0f);
}

// Drawn across the bottom 20 pixels of the plot; paint calls it only when no band is active.
void EqGraphPainter::help()
{
    g.setColour (kCream.withAlpha (0.45f));
    g.setFont (juce::Font (11.0f));
    g.drawText ("Click on a line to add a band on that line (shelf near the ends)  -  click the left or right edge "
                "for High Pass / Low Pass  -  wheel for Q or slope  -  double-click a band to remove it",
                juce::Rectangle<float> (plotX, plotBottom - 20.0f, plotWidth, 20.0f), juce::Justification::centred,
                true);
}

} // namespace qm
