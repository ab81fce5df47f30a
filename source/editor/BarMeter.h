#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qm
{

/** A bar meter of the knob panel that paints itself: a rounded bar filled from the bottom or hanging from
    the top, optional ticks with their values on the left, the readout above and the caption below.
    The bar stands in the middle of the component, which reaches far enough round it for the readout,
    the caption and the tick labels. What it shows is decided at each tick of its owner's timer (update),
    so a paint for another reason shows the same. Message thread only. */
class BarMeter : public juce::Component
{
public:
    /** What the meter shows: its bar's length in fillResolution steps of the whole bar (-1 before the first
        look) and its readout text (with the caption after a line break where the source gives one). */
    struct Reading
    {
        int fill = -1;
        juce::String text;
        bool operator!= (const Reading& other) const { return fill != other.fill || text != other.text; }
    };

    /** How the meter draws, as its owner holds it now. */
    struct Scale
    {
        float lo = 0.0f, range = 1.0f;
        float tickStep = 0.0f; // in the meter's units; 0 draws no ticks
        bool fromTop = false;  // hangs from the top, like a gain reduction
        juce::String caption;
        bool textCarriesCaption = false; // the readout may bring its own caption after a line break
        int textOverhang = 24;           // how far the readout and caption reach beyond the bar on either side
    };

    /** Steps of a bar's length: finer than a pixel's antialiasing on any bar the window draws. */
    static constexpr int fillResolution = 8192;
    /** How far the component reaches beyond the bar: the readout, the caption and the tick labels. */
    static constexpr int reachX = 30, reachY = 22;

    /** Reads what the meter shows now and how it draws; both are asked again at every look and paint. */
    BarMeter (std::function<Reading()> readNow, std::function<Scale()> scale);

    /** The bar's rectangle in the parent's coordinates; the component takes it with its reach round it. */
    void setBar (juce::Rectangle<int> barInParent);
    juce::Rectangle<int> getBar() const noexcept { return bar; }

    /** Looks at the source and repaints when the bar's length or the readout moved; true when they did. */
    bool update();

    /** The steps of a fraction of the bar (clamped to the bar), and the fraction a reading fills. */
    static int fillSteps (float fraction);
    static float shownFraction (const Reading& shown);

    void paint (juce::Graphics& g) override;

private:
    void paintTicks (juce::Graphics& g, juce::Rectangle<float> barArea, const Scale& scale) const;

    std::function<Reading()> readNow;
    std::function<Scale()> scale;
    juce::Rectangle<int> bar;
    Reading shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarMeter)
};

} // namespace qm
