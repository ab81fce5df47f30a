/*
 * Draws the editor's buttons, combo boxes and rotary knobs over LookAndFeel_V4, with the scheme's
 * colours set once in the constructor from the palette. A button picks its drawing variant by
 * whether a named property is present in its property set: drawButtonBackground and drawButtonText
 * each test those properties first, and otherwise draw the raised body or hand the text to the
 * framework. The knob is painted in layers whose radii all derive from the smaller side of its
 * bounds, and each layer is skipped once its radius is not positive. Nothing is kept between
 * paints.
 */
#include "Look.h"

#include <cmath>

namespace qm
{
namespace
{
// Tests presence only: the property's value is never read, so a variant property set to false
// still selects the variant.
bool hasProperty (const juce::Component& c, const char* name)
{
    return c.getProperties().contains (juce::Identifier (name));
}

// Angles are radians clockwise from twelve o'clock, as addCentredArc takes them; the final true
// starts the arc as a new sub-path.
void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float width,
                juce::PathStrokeType::JointStyle joint, juce::PathStrokeType::EndCapStyle cap)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (width, joint, cap));
}
} // namespace

// The base caption font; drawButtonText swaps its height for the button's height less 4, capped at
// 12.
juce::Font Look::miniCaptionFont()
{
    return juce::Font (12.0f, juce::Font::bold);
}

// Components that set none of these colours themselves get them through findColour.
Look::Look()
{
    setColour (juce::Slider::textBoxTextColourId, kCream);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, kCream);
    setColour (juce::ComboBox::backgroundColourId, kPanel);
    setColour (juce::ComboBox::textColourId, kCream);
    setColour (juce::ComboBox::outlineColourId, kCyan.withAlpha (0.5f));
    setColour (juce::ComboBox::arrowColourId, kCyan);
    setColour (juce::PopupMenu::backgroundColourId, kPanel);
    setColour (juce::PopupMenu::textColourId, kCream);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, kCyan.withAlpha (0.3f));
    setColour (juce::TextButton::buttonColourId, kPanel);
    setColour (juce::TextButton::buttonOnColourId, kCyan);
    setColour (juce::TextButton::textColourOffId, kCream);
    setColour (juce::TextButton::textColourOnId, kBg);
    setColour (juce::ComboBox::buttonColourId, kPanel);
}

Look::~Look() = default;

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                 bool highlighted, bool down)
{
    // A disabled button keeps its colour at half the alpha.
    auto base = background.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);
    const bool on = button.getToggleState();
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();

    // Inset by 0.75 so the 0.7-wide outline stays inside the component; jmax keeps a button under
    // 1.5 pixels from giving a negative rectangle.
    if (hasProperty (button, "qmFlat"))
    {
        const juce::Rectangle<float> r (0.75f, 0.75f, juce::jmax (0.0f, w - 1.5f), juce::jmax (0.0f, h - 1.5f));
        if (highlighted || down)
            base = base.brighter (down ? 0.12f : 0.06f);
        g.setColour (base);
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (on ? juce::Colours::white.withAlpha (0.35f) : kCream.withAlpha (0.32f));
        g.drawRoundedRectangle (r, 6.0f, 0.7f);
        return;
    }

    // One pixel shorter than the button, and half a pixel lower when pressed, so a pressed button
    // sinks onto its shadow's place. The corner is half the body's height up to 6: a 10-pixel
    // button has an 8-pixel body and 4-pixel corners, a full pill end.
    const juce::Rectangle<float> body (0.5f, down ? 1.0f : 0.5f, juce::jmax (0.0f, w - 1.0f),
                                       juce::jmax (0.0f, h - 2.0f));
    const float corner = juce::jmin (body.getHeight() / 2.0f, 6.0f);
    if (highlighted && !down)
        base = base.brighter (0.08f);

    // The shadow is the body moved one pixel down; a pressed button has none.
    if (!down)
    {
        g.setColour (juce::Colours::black.withAlpha (0.38f));
        g.fillRoundedRectangle (body.withPosition (0.5f, 1.5f), corner);
    }

    auto top = base.brighter (on ? 0.14f : 0.13f);
    auto bottom = base.darker (on ? 0.14f : 0.2f);
    // Swapping the ends inverts the shading, so a pressed button looks hollow instead of raised.
    if (down)
        std::swap (top, bottom);
    g.setGradientFill (juce::ColourGradient::vertical (top, body.getY(), bottom, body.getBottom()));
    g.fillRoundedRectangle (body, corner);

    if (!down)
    {
        // Clips to a top band at least the corner's height, so only the upper edge of the inner
        // outline shows as a highlight, brighter on a lit button.
        juce::Graphics::ScopedSaveState save (g);
        // ties to even, like the rest of the integer conversions of this look
        g.reduceClipRegion (0, 0, (int) std::nearbyint (body.getWidth()),
                            (int) std::nearbyint (juce::jmax (corner, 2.0f)));
        g.setColour (juce::Colours::white.withAlpha (on ? 0.22f : 0.07f));
        g.drawRoundedRectangle (body.reduced (0.6f), corner, 1.0f);
    }

    // Shares the combo box's outline colour; a lit button drops its rim entirely.
    auto outline = button.findColour (juce::ComboBox::outlineColourId);
    if (on)
        outline = outline.withAlpha ((juce::uint8) 0);
    g.setColour (outline);
    g.drawRoundedRectangle (body, corner, 1.0f);
}

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    if (hasProperty (button, "qmMini"))
    {
        // The framework's text of a small button is a 5-pixel font in a 6-pixel strip, under 4 pixels at
        // 75 %: a small caption uses the button's whole height and squeezes sideways a little instead.
        const bool on = button.getToggleState();
        g.setColour (button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
                         .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
        // A 14-pixel button gets a 10-pixel font, a 20-pixel one the 12-pixel cap; drawFittedText
        // may then squeeze the text to 75 % width on one line, 3 pixels in from each side.
        g.setFont (miniCaptionFont().withHeight (juce::jmin (12.0f, (float) button.getHeight() - 4.0f)));
        g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (3, 0), juce::Justification::centred,
                          1, 0.75f);
        return;
    }
    // A button with neither variant property gets the framework's text.
    if (!hasProperty (button, "qmPower"))
    {
        LookAndFeel_V4::drawButtonText (g, button, highlighted, down);
        return;
    }

    const int H = button.getHeight();
    const int W = button.getWidth();
    const bool on = button.getToggleState();
    // The glyph's diameter is the button's height less 10, at most 13, its left edge 9 pixels in;
    // a 20-pixel button gets a 10-pixel glyph.
    const float d = (float) juce::jmin (H - 10, 13);
    const float rr = d / 2.0f;
    const float cx = 9.0f + rr;
    const float cy = (float) H / 2.0f + 0.5f;

    g.setColour (on ? juce::Colours::white : kCyan);
    // The ring leaves a gap of 1.24 radians about twelve o'clock, and the line from above the ring
    // to just above its centre is the stem through that gap.
    strokeArc (g, cx, cy, rr, 0.62f, juce::MathConstants<float>::twoPi - 0.62f, 1.6f, juce::PathStrokeType::curved,
               juce::PathStrokeType::rounded);
    g.drawLine (cx, cy - rr - 1.5f, cx, cy - 0.5f, 1.6f);

    g.setColour (button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.setFont (getTextButtonFont (button, H));
    // The text starts 12 pixels past the glyph's diameter and keeps 5 pixels clear of the right
    // edge; with d = 13 it starts at 25.
    const int textX = (int) d + 12;
    const int textW = juce::jmax (0, juce::jmax (0, W - textX) - 5);
    g.drawFittedText (button.getButtonText(), textX, 0, textW, H, juce::Justification::centred, 1);
}

void Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> r (0.75f, 0.75f, juce::jmax (0.0f, (float) width - 1.5f),
                                    juce::jmax (0.0f, (float) height - 1.5f));
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (r, 5.0f, 0.7f);

    // An 8-by-4 chevron centred 15 pixels from the right edge, nearly invisible when the box is
    // disabled.
    const float cx = (float) width - 15.0f;
    const float cy = (float) height / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath (cx - 4.0f, cy - 2.0f);
    arrow.lineTo (cx, cy + 2.0f);
    arrow.lineTo (cx + 4.0f, cy - 2.0f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (arrow, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
                             float endAngle, juce::Slider& slider)
{
    // Reduced by 6 each side: an 80-by-80 slider gives size 68, so track radius A = 31, body
    // radius K = 23 and shadow radius S = 31.
    const auto b = juce::Rectangle<int> (x, y, width, height).reduced (6).toFloat();
    const float size = juce::jmax (0.0f, juce::jmin (b.getWidth(), b.getHeight()));
    // a knob too small for its ring has nothing to draw, and the radii below would be negative
    if (size <= 0.0f)
        return;
    const float cx = b.getCentreX();
    const float cy = b.getCentreY();

    const float A = size / 2.0f - 3.0f;
    const float K = (size - 22.0f) / 2.0f;
    const float S = K + 8.0f;

    // The shadow's stop sits at 0.92 K/S, about 0.68 in the example, so it stays dark up to near
    // the body's edge and fades out beyond it.
    if (S > 0.0f)
    {
        juce::ColourGradient shadow (juce::Colours::black.withAlpha (0.6f), cx, cy + 3.5f,
                                     juce::Colours::transparentBlack, cx + S, cy + 3.5f, true);
        shadow.addColour (juce::jlimit (0.0, 1.0, 0.92 * K / S), juce::Colours::black.withAlpha (0.45f));
        g.setGradientFill (shadow);
        g.fillEllipse (cx - S, cy + 3.5f - S, 2.0f * S, 2.0f * S);
    }

    if (A > 0.0f)
    {
        g.setColour (kPanel.brighter (0.25f));
        strokeArc (g, cx, cy, A, startAngle, endAngle, 5.0f, juce::PathStrokeType::curved,
                   juce::PathStrokeType::rounded);
    }

    // Linear in sliderPos: 0 gives startAngle, 1 gives endAngle.
    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    if (A > 0.0f)
    {
        // only the slider's own colour counts; the scheme's would paint every knob alike
        const auto fill = slider.isColourSpecified (juce::Slider::rotarySliderFillColourId)
                              ? slider.findColour (juce::Slider::rotarySliderFillColourId)
                              : kCyan;
        g.setColour (fill);
        strokeArc (g, cx, cy, A, startAngle, angle, 5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    }

    // K is not positive once size is 22 or less (a slider whose smaller side is 34 or less), and
    // then only the track and value arcs are drawn.
    if (K <= 0.0f)
        return;

    g.setGradientFill (
        juce::ColourGradient::vertical (juce::Colour (0xff4a546c), cy - K, juce::Colour (0xff07090d), cy + K));
    g.fillEllipse (cx - K, cy - K, 2.0f * K, 2.0f * K);

    // The cap is the body less an inset of 11 % of its radius, at least 2 pixels: K = 23 gives
    // inset 2.53 and C = 20.47, the same circle the reduced ellipse fills.
    const float inset = juce::jmax (0.11f * K, 2.0f);
    const float C = juce::jmax (2.0f * K - 2.0f * inset, 0.0f) / 2.0f;
    if (C <= 0.0f)
        return;
    juce::ColourGradient cap (juce::Colour (0xff353d52), cx - 0.4f * C, cy - 0.55f * C, kBg, cx + 0.5f * C,
                              cy + 1.05f * C, true);
    cap.addColour (0.55, juce::Colour (0xff1c2130));
    g.setGradientFill (cap);
    g.fillEllipse (juce::Rectangle<float> (cx - K, cy - K, 2.0f * K, 2.0f * K).reduced (inset));

    // Bevel: a light arc across the top of the cap and a dark one across its bottom, 0.8 inside
    // its edge.
    if (C > 0.8f)
    {
        g.setColour (juce::Colours::white.withAlpha (0.16f));
        strokeArc (g, cx, cy, C - 0.8f, -1.25f, 1.25f, 1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        strokeArc (g, cx, cy, C - 0.8f, juce::MathConstants<float>::pi - 1.1f, juce::MathConstants<float>::pi + 1.1f,
                   1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    }

    // Both pointers are built pointing up from the origin, then rotated to the value's angle and
    // moved to the knob's centre. The pointer spans the outer half of the cap, from 3 − C to 3 −
    // C/2; its shadow reaches a pixel further at each end and is wider.
    const auto toKnob = juce::AffineTransform::rotation (angle).translated (cx, cy);
    juce::Path shadowPointer;
    shadowPointer.addRoundedRectangle (-2.6f, 2.0f - C, 5.2f, C / 2.0f + 2.0f, 2.6f);
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillPath (shadowPointer, toKnob);
    juce::Path pointer;
    pointer.addRoundedRectangle (-1.5f, 3.0f - C, 3.0f, C / 2.0f, 1.5f);
    g.setColour (kCream);
    g.fillPath (pointer, toKnob);
}

} // namespace qm
