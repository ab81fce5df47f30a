#include "PanelPainter.h"

#include "NeonBackdrop.h"
#include "Palette.h"

#include <AmberBowResources.h>

#include <cmath>

namespace qm
{
namespace
{
// true when a pixel drawn is a pixel on screen (no scaling wrapper or dense display in between)
bool drawsOneToOne (juce::Graphics& g)
{
    return std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) < 1.0e-4f;
}

juce::Font boldFont (float height)
{
    return juce::Font (height, juce::Font::bold);
}

// The header: the title right of the left panel, the latency readout a gap after the title's text.
constexpr float titleFontHeight = 22.0f, latencyFontHeight = 10.5f;
constexpr int titleInset = 8, titleBandHeight = 44;
constexpr int latencyGap = 22, latencyY = 15, latencyWidth = 150, latencyHeight = 14;

// A section heading and the rule under it, inset from the grid's sides.
constexpr float headingFontHeight = 15.0f;
constexpr int headingInset = 6, headingHeight = 24, ruleBelowHeadingTop = 23;

// A group's outline: a cell's edges less groupInset on the left, groupWidthPastLastCell beyond the last
// cell's left edge (the cell's width less the inset either side), from a pixel above the cells to
// groupExtraHeight below the first cell's top plus its height.
constexpr int groupInset = 3, groupRise = 1, groupWidthPastLastCell = 98, groupExtraHeight = 10;
constexpr float groupCorner = 8.0f;

// A tab outline's strip of buttons: from tabRise above the knob's centre to tabDrop below it, reached by
// an S-bend tabBend wide that starts tabBendFromCell right of the knob cell's left edge. The knob sits
// under its label, in the rest of the cell.
constexpr int knobLabelHeight = 18, tabBendFromCell = 96;
constexpr float tabRise = 46.0f, tabDrop = 26.0f, tabBend = 40.0f;

// A knob's activity arc: round the knob's square less arcInset each side, arcOutside beyond its radius.
constexpr float arcInset = 6.0f, arcOutside = 3.5f, arcThickness = 2.5f;

// the outline of a group that hugs its knob and the narrower strip of buttons beside it
juce::Path tabOutline (const PanelControl& c0, juce::Point<int> gridOrigin, float X, float Y, float right, float bottom)
{
    const float x0 = (float) c0.x, y0 = (float) c0.y;
    const float cy =
        y0 + (float) (gridOrigin.y + knobLabelHeight) + (float) ((c0.height - knobLabelHeight) / 2); // knob centre
    const float t = cy - tabRise, b = cy + tabDrop;
    const float xa = x0 + (float) (gridOrigin.x + tabBendFromCell), xb = xa + tabBend, xm = xa + tabBend / 2.0f;
    const float k = groupCorner;
    juce::Path outline;
    outline.startNewSubPath (X + k, Y);
    outline.lineTo (xa, Y);
    outline.cubicTo (xm, Y, xm, t, xb, t);
    outline.lineTo (right - k, t);
    outline.quadraticTo (right, t, right, t + k);
    outline.lineTo (right, b - k);
    outline.quadraticTo (right, b, right - k, b);
    outline.lineTo (xb, b);
    outline.cubicTo (xm, b, xm, bottom, xa, bottom);
    outline.lineTo (X + k, bottom);
    outline.quadraticTo (X, bottom, X, bottom - k);
    outline.lineTo (X, Y + k);
    outline.quadraticTo (X, Y, X + k, Y);
    outline.closeSubPath();
    return outline;
}
} // namespace

PanelPainter::PanelPainter()
{
    int logoSize = 0;
    if (const char* data = AmberBowResources::getNamedResource ("logo_png", logoSize))
        logo = juce::ImageCache::getFromMemory (data, logoSize);
}

void PanelPainter::setNeonBackdrop (bool on)
{
    backdropImage = {};
    backdropAtOneToOne = {};
    neon = on;
}

void PanelPainter::paintBackground (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    g.fillAll (kBg);
    if (neon)
        paintBackdrop (g, bounds);
}

void PanelPainter::paintBackdrop (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    // rendered once at twice the size for dense screens; every later paint is one image blit
    if (!backdropImage.isValid() || backdropImage.getWidth() != bounds.getWidth() * 2
        || backdropImage.getHeight() != bounds.getHeight() * 2)
    {
        backdropAtOneToOne = {};
        if (bounds.isEmpty())
            return;
        backdropImage = juce::Image (juce::Image::ARGB, bounds.getWidth() * 2, bounds.getHeight() * 2, true);
        juce::Graphics ig (backdropImage);
        ig.addTransform (juce::AffineTransform::scale (2.0f));
        paintNeonBackdrop (ig, bounds.withZeroOrigin().toFloat());
    }
    if (!drawsOneToOne (g))
    {
        g.drawImageTransformed (backdropImage, juce::AffineTransform::scale (0.5f).translated ((float) bounds.getX(),
                                                                                               (float) bounds.getY()));
        return;
    }
    // at 1:1 the halving is done once, so the blit is a plain copy instead of a resampling pass
    if (!backdropAtOneToOne.isValid())
        backdropAtOneToOne =
            backdropImage.rescaled (bounds.getWidth(), bounds.getHeight(), juce::Graphics::highResamplingQuality);
    g.drawImageAt (backdropAtOneToOne, bounds.getX(), bounds.getY());
}

void PanelPainter::paintLogo (juce::Graphics& g, juce::Rectangle<int> area)
{
    // Resampling the 360-pixel logo is the dearest part of a repaint, so at 1:1 the fitted picture is
    // made once and blitted; a scaled context (the size wrapper) resamples the original for sharpness.
    if (!logo.isValid())
        return;
    if (!drawsOneToOne (g))
    {
        g.drawImageWithin (logo, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                           juce::RectanglePlacement::centred);
        return;
    }
    const auto fitted = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                            .appliedTo (logo.getBounds().toFloat(), area.toFloat());
    const int w = juce::roundToInt (fitted.getWidth()), h = juce::roundToInt (fitted.getHeight());
    if (w <= 0 || h <= 0)
        return;
    if (fittedLogo.getWidth() != w || fittedLogo.getHeight() != h)
        fittedLogo = logo.rescaled (w, h, juce::Graphics::highResamplingQuality);
    g.drawImageAt (fittedLogo, juce::roundToInt (fitted.getX()), juce::roundToInt (fitted.getY()));
}

void PanelPainter::paintHeader (juce::Graphics& g, int W, int H, int left, const juce::String& title,
                                const juce::String& latency)
{
    const auto titleFont = boldFont (titleFontHeight);
    g.setColour (kCyan);
    g.setFont (titleFont);
    g.drawText (title, left + titleInset, 0, juce::jmax (W - left - titleInset, 0), juce::jmin (H, titleBandHeight),
                juce::Justification::centredLeft, true);

    const int t = juce::roundToInt (titleFont.getStringWidthFloat (title));
    g.setColour (kCream.withAlpha (0.45f));
    g.setFont (boldFont (latencyFontHeight));
    g.drawText (latency, left + t + latencyGap, latencyY, latencyWidth, latencyHeight, juce::Justification::centredLeft,
                true);
}

void PanelPainter::paintSections (juce::Graphics& g, const std::vector<PanelSection>& sections, int gridWidth,
                                  juce::Point<int> gridOrigin)
{
    const int x = gridOrigin.x + headingInset, width = gridWidth - 2 * headingInset;
    for (const auto& s : sections)
    {
        const int y = gridOrigin.y + s.y;
        g.setColour (kCyan);
        g.setFont (boldFont (headingFontHeight));
        g.drawText (s.title.toUpperCase(), x, y, width, headingHeight, juce::Justification::centredLeft, true);
        g.setColour (kCyan.withAlpha (0.35f));
        g.fillRect (x, y + ruleBelowHeadingTop, width, 1);
    }
}

void PanelPainter::paintGroups (juce::Graphics& g, const std::vector<PanelGroup>& groups,
                                const std::vector<std::unique_ptr<PanelControl>>& controls, juce::Point<int> gridOrigin)
{
    for (const auto& group : groups)
    {
        const auto& c0 = *controls[(size_t) group.first];
        const auto& c1 = *controls[(size_t) group.last];
        const float x0 = (float) c0.x, y0 = (float) c0.y, h0 = (float) c0.height;
        const float X = x0 + (float) (gridOrigin.x + groupInset), Y = y0 + (float) (gridOrigin.y - groupRise);
        const float Wd = (float) c1.x - x0 + (float) groupWidthPastLastCell, Ht = h0 + (float) groupExtraHeight;
        const float right = X + Wd, bottom = Y + Ht;

        bool tab = group.last > group.first && c0.slider != nullptr;
        for (int i = group.first + 1; tab && i <= group.last; ++i)
            tab = controls[(size_t) i]->button != nullptr && controls[(size_t) i]->slider == nullptr;

        juce::Path outline;
        if (tab)
            outline = tabOutline (c0, gridOrigin, X, Y, right, bottom);
        else
            outline.addRoundedRectangle (X, Y, Wd, Ht, groupCorner);

        g.setColour (kCyan.withAlpha (0.03f));
        g.fillPath (outline);
        g.setColour (kCyan.withAlpha (0.18f));
        g.strokePath (outline, juce::PathStrokeType (1.0f));
    }
}

void PanelPainter::paintKnobArc (juce::Graphics& g, juce::Slider& slider, float shown)
{
    const auto layout = slider.getLookAndFeel().getSliderLayout (slider);
    const auto bounds = layout.sliderBounds.translated (slider.getX(), slider.getY()).toFloat();
    const float w2 = juce::jmax (bounds.getWidth() - 2.0f * arcInset, 0.0f);
    const float h2 = juce::jmax (bounds.getHeight() - 2.0f * arcInset, 0.0f);
    const float cx = bounds.getX() + arcInset + w2 / 2.0f;
    const float cy = bounds.getY() + arcInset + h2 / 2.0f;
    const float r = juce::jmin (w2, h2) / 2.0f + arcOutside;
    const auto rotary = slider.getRotaryParameters();
    const float a0 = rotary.startAngleRadians, a1 = rotary.endAngleRadians;
    const juce::PathStrokeType stroke (arcThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, a0, a1, true);
    g.setColour (kPanel.brighter (0.12f));
    g.strokePath (track, stroke);
    if (shown > 0.0f)
    {
        // grows backwards from the end of the knob's travel
        juce::Path arc;
        arc.addCentredArc (cx, cy, r, r, 0.0f, a1 - shown * (a1 - a0), a1, true);
        g.setColour (kDynOrange);
        g.strokePath (arc, stroke);
    }
}

juce::Rectangle<int> PanelPainter::knobArcArea (juce::Slider& slider)
{
    // the arc lies inside the knob's own square; a pixel or two more for its antialiased edge
    const auto layout = slider.getLookAndFeel().getSliderLayout (slider);
    return layout.sliderBounds.translated (slider.getX(), slider.getY()).expanded (2);
}

} // namespace qm
