#pragma once

#include "DynPanel.h"
#include "FreeEqGraph.h"

#include <editor/Editor.h>
#include <editor/ScreenPresence.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace qm
{

class DynEq;

/** The editor window without its product details: the knob panel on top and, below it, a drawer that the
    "EQ" toggle opens and closes, holding the EQ graph and, under the graph, the dynamics panel of the
    selected band, which follows that band's handle. Opening and closing resizes the window; the drawer
    state lives in the processor's flag, so a reopened editor shows the drawer as it was left.
    Message thread only. */
class EqDrawer : public juce::AudioProcessorEditor
{
public:
    static constexpr int graphHeight = 250;
    static constexpr int stripHeight = 70;
    static constexpr int minOpenWidth = 850;
    static constexpr int presencePeriodMs = 250;
    /** The periods of the dynamics panel's refresh and of its placement, which run while it is shown. */
    static constexpr int dynPanelPeriodMs = 50, tickPeriodMs = 66;

    /** Takes ownership of knobPanel. Without an engine there is no dynamics panel. solo may be null. */
    EqDrawer (juce::AudioProcessor& processor, Editor* knobPanel, juce::AudioProcessorValueTreeState& state,
              const Scope& scope, std::function<double()> sampleRate, std::atomic<bool>& open, std::atomic<int>* solo,
              const DynEq* engine);
    ~EqDrawer() override;

    /** Applies the open flag to the toggle text, the graph's visibility and the window size. */
    void layout();
    /** Shows, hides and positions the dynamics panel under its band (also every 66 ms while it is shown). */
    void place();

    /** The band-selection callback the graph calls: 0 to 7, or -1 when the selected band went away. */
    void bandSelected (int band);

    bool isDrawerOpen() const noexcept { return open.load(); }
    Editor& getKnobPanel() noexcept { return *knobPanel; }
    FreeEqGraph& getGraph() noexcept { return graph; }
    juce::TextButton& getToggle() noexcept { return toggle; }
    /** Null without an engine. */
    DynPanel* getDynPanel() noexcept { return dynPanel.get(); }
    /** The tick's period in ms, 0 while it does not run (no band's panel shown, or the window unseen). */
    int getTickInterval() const noexcept { return tick.isTimerRunning() ? tick.getTimerInterval() : 0; }
    /** Whether the window's timers run: they stop while the window sits on the screen but cannot be seen
        (hidden, minimised, covered by other windows or off the screen) and start again when it can. A
        window that is only painted into images keeps them as they are. */
    bool timersRunning() const noexcept { return paused.empty(); }
    /** The presence check the quarter-second watch runs; public for tests that move a window about. */
    void followPresence();

    /** The hint's area and whether it is drawn now. */
    juce::Rectangle<int> getHintArea() const;
    bool hintShown() const;

    static constexpr const char* hintText = "Click a band to see its controls here  -  DYN makes it dynamic";

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Undo and redo keys anywhere in the window act on the EQ graph's history while the drawer is open. */
    bool keyPressed (const juce::KeyPress& key) override;

private:
    /** The drawer's 66 ms tick, which places the dynamics panel under its band while it is shown. */
    struct Tick : juce::Timer
    {
        EqDrawer* drawer = nullptr;
        void timerCallback() override
        {
            if (drawer != nullptr)
                drawer->place();
        }
    };

    /** Told when the window's timers stop (unseen) or start again (seen), for timers of a derived window. */
    virtual void presenceChanged (bool seen) { juce::ignoreUnused (seen); }

    void dropAttachments();
    /** Starts the dynamics panel's timers when its band's panel shows, stops them when it hides. */
    void followBand (bool shown);
    void pauseTimers();
    void resumeTimers();

    /** Looks four times a second whether the window can be seen. */
    struct PresenceWatch : juce::Timer
    {
        EqDrawer* drawer = nullptr;
        void timerCallback() override
        {
            if (drawer != nullptr)
                drawer->followPresence();
        }
    };
    /** A stopped timer and the period it ran at. */
    struct PausedTimer
    {
        juce::Timer* timer = nullptr;
        int periodMs = 0;
    };

    Tick tick;
    std::unique_ptr<Editor> knobPanel;
    FreeEqGraph graph;
    juce::TextButton toggle;
    std::atomic<bool>& open;
    std::unique_ptr<DynPanel> dynPanel;

    juce::AudioProcessorValueTreeState& state;
    // the raw values the graph's dynamic-range function reads per band, looked up once
    std::array<std::atomic<float>*, 8> rangeRaw {}, dynRaw {}, onRaw {};

    ScreenPresence presence { *this };
    std::vector<PausedTimer> paused;
    PresenceWatch presenceWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqDrawer)
};

} // namespace qm
