#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qm::test
{

/** A left-button mouse event at local point p of component c, for driving mouse handlers directly. */
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> p);

/** Paints c (and its children) into a fresh image of its size. */
juce::Image render (juce::Component& c);

/** Whether two colours are equal within a tolerance per channel (anti-aliasing, alpha rounding). */
bool near (juce::Colour a, juce::Colour b, int tolerance = 6);

} // namespace qm::test
