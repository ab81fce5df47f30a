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

/** Stands in for a window's peer: collects the areas a component asks to have repainted instead of painting.
    Hand it over with setCachedComponentImage, which takes ownership. */
struct RepaintRecorder : juce::CachedComponentImage
{
    explicit RepaintRecorder (juce::Component& c) : owner (c) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return invalidate (owner.getLocalBounds()); }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        dirty.add (area);
        return false;
    }
    void releaseResources() override {}

    juce::Component& owner;
    juce::RectangleList<int> dirty;
};

} // namespace qm::test
