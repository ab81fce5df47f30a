#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's six named colours; every painting routine of the knob panel, the EQ graph, the drawer and
// the dynamics panel takes its colours from here (other fixed colours are literals where they are used).
namespace qm
{
inline const juce::Colour kBg { 0xff10131c };        // window background, darkest surfaces, text on lit buttons
inline const juce::Colour kPanel { 0xff181d2a };     // panels, button and combo-box bodies, pop-up menus
inline const juce::Colour kCyan { 0xff19f0d8 };      // accent: value arcs, highlights, lit buttons, power glyph
inline const juce::Colour kCream { 0xfff7ecd2 };     // text, knob pointer, outlines of flat buttons
inline const juce::Colour kBlue { 0xff3d8bff };      // second accent: lit bypass button, EQ graph
inline const juce::Colour kDynOrange { 0xffff9f43 }; // dynamic-EQ elements
} // namespace qm
