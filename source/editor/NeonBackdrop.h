#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qm
{

/** The knob panel's decorative backdrop: soft violet and cyan glows, two bundles of glowing strands and a
    dark plate behind the logo, drawn into bounds. Costly (thousands of path segments): the panel renders
    it once into a cached image. Any thread with its own Graphics. */
void paintNeonBackdrop (juce::Graphics& g, juce::Rectangle<float> bounds);

} // namespace qm
