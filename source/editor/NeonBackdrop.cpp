/*
 * Paints the neon backdrop in layers over what is already in bounds: four radial glows, a fade to
 * the background colour along the bottom, two strand bundles, then a dark radial plate near the
 * left edge. Each position is an offset from an edge of bounds, so the picture keeps to the
 * corners instead of scaling with the size. A Bundle describes one group of strands, and
 * paintBundle samples each strand as a polyline along the straight line between its ends, bent
 * sideways by sine offsets.
 */
#include "NeonBackdrop.h"

#include "Palette.h"

#include <cmath>

namespace qm
{
namespace
{
// Scales the alpha of every glow and bundle.
constexpr float strength = 0.55f;
const juce::Colour violet { 0xffb45cff };

// Opaque as s at the centre, 0.3 s halfway out and transparent at the radius; filling all of
// bounds is fine since the gradient stays transparent past the radius.
void glow (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Point<float> centre, float radius,
           juce::Colour colour, float s)
{
    juce::ColourGradient gradient (colour.withAlpha (s), centre, colour.withAlpha (0.0f),
                                   centre.translated (radius, 0.0f), true);
    gradient.addColour (0.5, colour.withAlpha (0.3f * s));
    g.setGradientFill (gradient);
    g.fillRect (bounds);
}

// count strands from a to b, fanned over spread pixels and waved with amplitude pixels for cycles
// periods along the line, shifted by phase.
struct Bundle
{
    juce::Colour colour;
    int count;
    juce::Point<float> a, b;
    float amplitude, cycles, phase, spread, strength;
};

juce::Colour alphaOf (juce::Colour c, float alpha)
{
    return c.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}

void paintBundle (juce::Graphics& g, const Bundle& s)
{
    // u is the unit normal to a→b; the length is floored at 1 so equal ends don't divide by zero.
    const auto d = s.b - s.a;
    const float length = juce::jmax (std::hypot (d.x, d.y), 1.0f);
    const juce::Point<float> u (-d.y / length, d.x / length);
    const float pi = juce::MathConstants<float>::pi;

    // t runs 0..1 along the line and D is the strand's place across the fan, which needs count of
    // at least 2. The envelope F = sin(πt)^1.3 is zero at both ends, so every strand starts at a
    // and ends at b and bulges most at t = 0.5.
    const auto point = [&] (int i, float t)
    {
        const float D = (float) i / (float) (s.count - 1);
        const float F = std::pow (juce::jmax (std::sin (pi * t), 0.0f), 1.3f);
        const float o1 = (D - 0.5f) * s.spread * F * (1.0f + 0.35f * std::sin (5.0f * t + 2.0f * D));
        const float o2 = s.amplitude * F * std::sin (0.9f * D + 2.0f * pi * s.cycles * t + s.phase);
        return s.a + d * t + u * (o1 + o2);
    };

    const auto mix = s.colour.interpolatedWith (kCyan, 0.5f);
    // Sheets fill between strand pairs 0–1, 2–3, 4–5: forward along one strand and back along the
    // next; an odd last strand gets no sheet.
    for (int j = 0; j + 1 < s.count; j += 2)
    {
        juce::Path sheet;
        sheet.startNewSubPath (point (j, 0.0f));
        for (int k = 1; k <= 120; ++k)
            sheet.lineTo (point (j, (float) k / 120.0f));
        for (int k = 120; k >= 0; --k)
            sheet.lineTo (point (j + 1, (float) k / 120.0f));
        sheet.closeSubPath();
        g.setGradientFill (juce::ColourGradient (alphaOf (kCyan, 0.1f * s.strength), s.a,
                                                 alphaOf (s.colour, 0.16f * s.strength), s.b, false));
        g.fillPath (sheet);
    }

    for (int i = 0; i < s.count; ++i)
    {
        juce::Path strand;
        strand.startNewSubPath (point (i, 0.0f));
        for (int k = 1; k <= 160; ++k)
            strand.lineTo (point (i, (float) k / 160.0f));

        // Strands 0 and 3 get a faint 5-pixel halo and a 1.3-pixel line, the others a 0.7-pixel
        // line at about half the alpha.
        const bool bright = i == 0 || i == 3;
        const float a0 = bright ? 0.9f : 0.45f, am = bright ? 1.0f : 0.5f, a1 = bright ? 1.0f : 0.6f;
        const auto gradient = [&] (float scale)
        {
            juce::ColourGradient gr (alphaOf (kCyan, a0 * s.strength * scale), s.a,
                                     alphaOf (s.colour, a1 * s.strength * scale), s.b, false);
            gr.addColour (0.45, alphaOf (mix, am * s.strength * scale));
            return gr;
        };
        if (bright)
        {
            g.setGradientFill (gradient (0.16f));
            g.strokePath (strand,
                          juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
        g.setGradientFill (gradient (1.0f));
        g.strokePath (strand, juce::PathStrokeType (bright ? 1.3f : 0.7f, juce::PathStrokeType::curved,
                                                    juce::PathStrokeType::rounded));
    }
}
} // namespace

void paintNeonBackdrop (juce::Graphics& g, juce::Rectangle<float> bounds)
{
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const float right = x + w, bottom = y + h;
    const float k = strength;

    // Several glow centres lie outside bounds, so only their edges show.
    glow (g, bounds, { x - 40.0f, bottom - 125.0f }, 200.0f, kCyan, 0.18f * k);
    glow (g, bounds, { x + 30.0f, bottom - 35.0f }, 230.0f, violet, 0.32f * k);
    glow (g, bounds, { right - 90.0f, y - 40.0f }, 250.0f, violet, 0.24f * k);
    glow (g, bounds, { right - 300.0f, y - 60.0f }, 200.0f, kCyan, 0.08f * k);

    // Fades the bottom 44 pixels to opaque background colour, reached 2 pixels above the bottom.
    g.setGradientFill (juce::ColourGradient::vertical (kBg.withAlpha (0.0f), bottom - 44.0f, kBg, bottom - 2.0f));
    g.fillRect (juce::Rectangle<float> (x, bottom - 44.0f, w, 44.0f));

    paintBundle (g, { violet,
                      6,
                      { x - 50.0f, bottom - 90.0f },
                      { x + 186.0f, bottom - 14.0f },
                      10.0f,
                      0.62f,
                      2.5f,
                      34.0f,
                      0.85f * k });
    paintBundle (
        g,
        { violet, 6, { right - 330.0f, y + 34.0f }, { right + 40.0f, y + 2.0f }, 11.0f, 1.0f, 0.3f, 16.0f, 0.8f * k });

    // Darkens a circle of radius 135 around a point 95 pixels in from the left at mid-height, over
    // the glows and strands drawn before it.
    juce::ColourGradient plate (kBg.withAlpha (0.92f), x + 95.0f, y + h / 2.0f, kBg.withAlpha (0.0f),
                                x + 95.0f + 135.0f, y + h / 2.0f, true);
    plate.addColour (0.62, kBg.withAlpha (0.8f));
    g.setGradientFill (plate);
    g.fillRect (bounds);
}

} // namespace qm
