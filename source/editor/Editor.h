#pragma once

#include "BarMeter.h"
#include "LayoutParser.h"
#include "Look.h"
#include "PanelControl.h"
#include "PanelPainter.h"
#include "WidgetFactory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace qm
{

/** The knob panel: a control surface built from a layout list of parameter ids with one-character marks,
    a header with logo, title and latency readout, a reduction meter and any meters an owner adds.
    Reads the engine only through value sources, the parameter store and the processor's latency and
    sample rate; changes it only through attachments and complete change gestures. Message thread only. */
class Editor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    /** One cell of the grid: a control entry or a reset button. */
    using Control = PanelControl;
    /** A section heading and its y relative to the grid origin. */
    using Section = PanelSection;
    /** Controls first..last (indices into the control list) outlined together. */
    using Group = PanelGroup;
    /** A small toggle hung on the label of a host control. */
    using MiniRef = PanelMiniToggle;

    /** A bar meter added by the owner, shown right of the reduction meter by a BarMeter of the panel's. */
    struct Meter
    {
        juce::String label;
        std::function<float()> value;
        float lo = -60.0f, hi = 0.0f;
        std::function<juce::String()> text; // optional: "value\ncaption"
        float tickStep = 0.0f;              // in the meter's units; 0 draws no ticks
        bool fromTop = false;               // hangs from the top, like a gain reduction
        juce::Rectangle<int> bounds;        // set by resized()
    };

    /** An activity arc drawn around the knob of the control with this id. */
    struct KnobMeter
    {
        juce::String id;
        std::function<float()> value;
        float fullScale = 1.0f;
        float smoothed = 0.0f; // displayed fraction 0..1, stepped by the timer
        int shownLength = -1;  // the arc length last asked to be painted, in steps of the travel
    };

    /** Builds the whole panel from the layout list and starts the timer (33 ms, 200 ms at rest). The processor and the
        store must outlive the editor. fullScaleDb is the reduction meter's full scale, maxColumns the
        column limit and minHeight the lowest the editor gets. */
    Editor (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& store, juce::StringArray layout,
            juce::String title, juce::String caption, std::function<float()> reductionSource, float fullScaleDb = 18.0f,
            std::function<juce::String()> reductionTextSource = {}, int maxColumns = 8, int minHeight = 220);
    ~Editor() override;

    /** Hangs a small toggle for the two-way parameter paramId on the label of control hostId. Does
        nothing when either is missing. */
    void addMiniToggle (const juce::String& hostId, const juce::String& paramId, const juce::String& text);

    /** Places the mini toggles beside their labels' text and shows them with their labels. */
    void placeRings();

    /** Paints the neon backdrop behind everything, rendered once into a cached image. */
    void setNeonBackdrop (bool on);

    void resized() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void timerCallback() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** The header's readout: "ZERO LATENCY", or "LATENCY n ms" with one decimal below 10 ms. */
    static juce::String latencyText (int latencySamples, double sampleRate);
    /** A meter's readout: one decimal and " dB"; whatever rounds to zero reads "0.0 dB", never "-0.0 dB". */
    static juce::String dbText (float db);

    /** The controls in layout order; owners may recolour their knobs and labels. */
    const std::vector<std::unique_ptr<Control>>& getControls() const noexcept { return controls; }
    const std::vector<Section>& getSections() const noexcept { return sections; }
    const std::vector<Group>& getGroups() const noexcept { return groups; }
    const std::vector<MiniRef>& getMiniToggles() const noexcept { return minis; }
    int getNumColumns() const noexcept { return columns; }
    juce::TextButton* getBypassButton() const noexcept { return bypassButton.get(); }
    /** The reduction meter's bar, set by resized(). */
    juce::Rectangle<int> getReductionMeterBounds() const noexcept { return reductionBounds; }
    float getSmoothedReductionDb() const noexcept { return smoothedReductionDb; }

    /** Meters and knob arcs the owner adds. After appending a meter the owner widens the editor by
        meterColumn pixels, which lays it out again. */
    std::vector<Meter> meters;
    std::vector<KnobMeter> knobMeters;
    /** Distance between the reduction meter's ticks in dB; 0 draws none. */
    float reductionTickStep = 0.0f;

    /** The timer's period while a meter moves, and after quietTicksBeforeSlow ticks in which none did. */
    static constexpr int fastPeriodMs = 33, slowPeriodMs = 200, quietTicksBeforeSlow = 30;
    static constexpr int leftPanelWidth = 190;
    static constexpr int headerHeight = 48;
    static constexpr int cellWidth = 104;
    static constexpr int cellHeight = 122;
    static constexpr int faderHeight = 206;
    static constexpr int rowPitch = 126;
    static constexpr int faderRowPitch = 210;
    static constexpr int sectionGap = 10;
    static constexpr int headingBand = 30;
    static constexpr int widthExtra = 260;
    static constexpr int bottomMargin = 56;
    static constexpr int groupMargin = 7;
    static constexpr int meterColumn = 76;
    static constexpr int reductionMeterColumn = 70;

private:
    /** The grid's geometry for the layout parser. */
    static PanelLayout::Grid grid();
    /** The widgets of the parsed layout, in the order of its entries. */
    void addWidgets (const PanelLayout& layout);
    /** A BarMeter for every meter the owner added since the last look, behind every other child. */
    void addMeterViews();
    void placeMeters (int left, int top, int W, int H);
    void placeControl (PanelControl& c, int left, int top);
    /** Steps the knob arcs; true when any length to paint changed (and asks for those repaints). */
    bool stepKnobArcs();
    void paintKnobArcs (juce::Graphics& g);

    /** Steps of a knob arc's length over the knob's travel; arcs at or below arcVisibleFrom are not drawn. */
    static constexpr int arcResolution = 1024;
    static constexpr float arcVisibleFrom = 0.004f;

    BarMeter::Reading reductionNow() const;
    BarMeter::Scale reductionScale() const;
    static BarMeter::Reading meterNow (const Meter& m);
    static BarMeter::Scale meterScale (const Meter& m);

    Look look;
    juce::AudioProcessorValueTreeState& store;
    WidgetFactory factory;
    PanelPainter painter;
    std::unique_ptr<juce::TextButton> bypassButton;
    std::unique_ptr<juce::ParameterAttachment> bypassAttachment;
    juce::String title, caption;
    std::function<float()> reductionSource;
    std::function<juce::String()> reductionTextSource;
    float fullScaleDb;
    int columns = 1;
    std::vector<Section> sections;
    std::vector<Group> groups;
    std::vector<std::unique_ptr<Control>> controls;
    std::vector<MiniRef> minis;
    juce::Rectangle<int> reductionBounds;
    float smoothedReductionDb = 0.0f;
    int quietTicks = 0;
    int lastLatency = -1;
    // the meters' views: the reduction meter's, then one per owner's meter in order
    BarMeter reductionMeter;
    std::vector<std::unique_ptr<BarMeter>> meterViews;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};

} // namespace qm
