#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qm
{

/** Painter of the small pill-shaped chips next to an EQ band handle ("S", "ON"/"OFF"). Message thread. */
struct SoloPill
{
    /** Lit (on): filled in colour with dark text; unlit: dark body, faint cream outline and cream text.
        A null text draws no text. */
    static void paint (juce::Graphics& g, juce::Rectangle<float> area, bool on, juce::Colour colour, const char* text);
};

} // namespace qm
