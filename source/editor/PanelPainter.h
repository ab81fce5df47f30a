#pragma once

#include "LayoutParser.h"
#include "PanelControl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace qm
{

/** What the knob panel paints itself, behind and over its widgets: the background with the optional neon
    backdrop, the logo, the header's title and latency readout, the section headings, the group outlines
    and the activity arcs round knobs. Keeps the costly pictures (the fitted logo, the rendered backdrop)
    between paints. Message thread only. */
class PanelPainter
{
public:
    /** Loads the logo from the resources. */
    PanelPainter();

    /** Paints the neon backdrop behind everything from now on (rendered once into a cached picture). */
    void setNeonBackdrop (bool on);

    /** The background colour and, where set, the backdrop over bounds. */
    void paintBackground (juce::Graphics& g, juce::Rectangle<int> bounds);

    /** The logo fitted and centred in area; nothing when the resources have none. */
    void paintLogo (juce::Graphics& g, juce::Rectangle<int> area);
    bool hasLogo() const noexcept { return logo.isValid(); }

    /** The title right of the left panel (left wide) and the latency readout after it. */
    static void paintHeader (juce::Graphics& g, int width, int height, int left, const juce::String& title,
                             const juce::String& latency);

    /** The section headings with their rules, across a grid of gridWidth pixels whose cell (0, 0) lies at
        gridOrigin (the layout's coordinates are the grid's). */
    static void paintSections (juce::Graphics& g, const std::vector<PanelSection>& sections, int gridWidth,
                               juce::Point<int> gridOrigin);

    /** The outline round each group: a rounded rectangle, or one that hugs a knob and the narrower strip of
        buttons beside it. */
    static void paintGroups (juce::Graphics& g, const std::vector<PanelGroup>& groups,
                             const std::vector<std::unique_ptr<PanelControl>>& controls, juce::Point<int> gridOrigin);

    /** The activity arc round a knob: its track and, when shown is above zero, the arc of that fraction of
        the knob's travel, growing back from its end. */
    static void paintKnobArc (juce::Graphics& g, juce::Slider& slider, float shown);

    /** The area of the panel a knob's activity arc covers. */
    static juce::Rectangle<int> knobArcArea (juce::Slider& slider);

private:
    void paintBackdrop (juce::Graphics& g, juce::Rectangle<int> bounds);

    juce::Image logo, fittedLogo;
    bool neon = false;
    juce::Image backdropImage, backdropAtOneToOne;
};

} // namespace qm
