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

// the outline of a group that hugs its knob and the narrower strip of buttons beside it
juce::Path tabOutline (const PanelControl& c0, float X, float Y, float right, float bottom)
{
    const float x0 = (float) c0.x, y0 = (float) c0.y;
    const float cy = y0 + 66.0f + (float) ((c0.height - 18) / 2);
    const float t = cy - 46.0f, b = cy + 26.0f;
    const float xa = x0 + 286.0f, xb = xa + 40.0f, xm = xa + 20.0f;
    juce::Path outline;
    outline.startNewSubPath (X + 8.0f, Y);
    outline.lineTo (xa, Y);
    outline.cubicTo (xm, Y, xm, t, xb, t);
    outline.lineTo (right - 8.0f, t);
    outline.quadraticTo (right, t, right, t + 8.0f);
    outline.lineTo (right, b - 8.0f);
    outline.quadraticTo (right, b, right - 8.0f, b);
    outline.lineTo (xb, b);
    outline.cubicTo (xm, b, xm, bottom, xa, bottom);
    outline.lineTo (X + 8.0f, bottom);
    outline.quadraticTo (X, bottom, X, bottom - 8.0f);
    outline.lineTo (X, Y + 8.0f);
    outline.quadraticTo (X, Y, X + 8.0f, Y);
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
    const auto titleFont = boldFont (22.0f);
    g.setColour (kCyan);
    g.setFont (titleFont);
    g.drawText (title, left + 8, 0, juce::jmax (W - left - 8, 0), juce::jmin (H, 44), juce::Justification::centredLeft,
                true);

    const int t = juce::roundToInt (titleFont.getStringWidthFloat (title));
    g.setColour (kCream.withAlpha (0.45f));
    g.setFont (boldFont (10.5f));
    g.drawText (latency, left + t + 22, 15, 150, 14, juce::Justification::centredLeft, true);
}

void PanelPainter::paintSections (juce::Graphics& g, const std::vector<PanelSection>& sections, int gridWidth)
{
    for (const auto& s : sections)
    {
        g.setColour (kCyan);
        g.setFont (boldFont (15.0f));
        g.drawText (s.title.toUpperCase(), 196, s.y + 48, gridWidth - 12, 24, juce::Justification::centredLeft, true);
        g.setColour (kCyan.withAlpha (0.35f));
        g.fillRect (196, s.y + 71, gridWidth - 12, 1);
    }
}

void PanelPainter::paintGroups (juce::Graphics& g, const std::vector<PanelGroup>& groups,
                                const std::vector<std::unique_ptr<PanelControl>>& controls)
{
    for (const auto& group : groups)
    {
        const auto& c0 = *controls[(size_t) group.first];
        const auto& c1 = *controls[(size_t) group.last];
        const float x0 = (float) c0.x, y0 = (float) c0.y, h0 = (float) c0.height;
        const float X = x0 + 193.0f, Y = y0 + 47.0f;
        const float Wd = (float) c1.x - x0 + 98.0f, Ht = h0 + 10.0f;
        const float right = X + Wd, bottom = Y + Ht;

        bool tab = group.last > group.first && c0.slider != nullptr;
        for (int i = group.first + 1; tab && i <= group.last; ++i)
            tab = controls[(size_t) i]->button != nullptr && controls[(size_t) i]->slider == nullptr;

        juce::Path outline;
        if (tab)
            outline = tabOutline (c0, X, Y, right, bottom);
        else
            outline.addRoundedRectangle (X, Y, Wd, Ht, 8.0f);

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
    const float w2 = juce::jmax (bounds.getWidth() - 12.0f, 0.0f);
    const float h2 = juce::jmax (bounds.getHeight() - 12.0f, 0.0f);
    const float cx = bounds.getX() + 6.0f + w2 / 2.0f;
    const float cy = bounds.getY() + 6.0f + h2 / 2.0f;
    const float r = juce::jmin (w2, h2) / 2.0f + 3.5f;
    const auto rotary = slider.getRotaryParameters();
    const float a0 = rotary.startAngleRadians, a1 = rotary.endAngleRadians;
    const juce::PathStrokeType stroke (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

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
