#pragma once

#include "ProcessorHarness.h"

#include <eq/FreeEqGraph.h>

#include <map>
#include <memory>

namespace qm::test
{

/** An EQ graph bound to a real processor the way the drawer binds it: the solo band index, the published
    dynamic gain and the dynamic range of each band. 1168 by 250 pixels unless resized. */
class GraphRig
{
public:
    explicit GraphRig (double sampleRate = 48000.0);

    /** Sets a band parameter in its own units, as a host would. */
    void set (int band, const char* suffix, float value);
    /** A band parameter in its own units (choice: index). */
    float get (int band, const char* suffix) const;
    /** Switches a band on with the given settings. */
    void band (int b, int type, float freqHz, float gainDb, float q = 1.0f);

    /** Mouse events as the framework delivers them to the graph. */
    juce::MouseEvent event (juce::Point<float> p, juce::ModifierKeys mods = {}, int clicks = 1,
                            juce::Point<float> downAt = { -1.0f, -1.0f }) const;
    void press (juce::Point<float> p, juce::ModifierKeys mods = {}, int clicks = 1);
    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {});
    void release (juce::Point<float> p, juce::ModifierKeys mods = {});
    /** Press, optional drag, release. */
    void click (juce::Point<float> p, juce::ModifierKeys mods = {});
    /** The framework's order for a double-click: down, up, down (2 clicks), double-click, up. */
    void doubleClick (juce::Point<float> p);
    void wheel (juce::Point<float> p, float deltaY);

    /** The body and Lush overlays and the harshness curve, as the editor factory hands them to the graph. */
    void installEditorSources();
    /** Plays the built-in phrase through the processor (body, Lush and harshness engaged) and lets the graph
        settle on it. */
    void playPhrase (double seconds = 2.0);

    /** Paints the graph into an image of its size. */
    juce::Image render();

    AmberBowProcessor& processor() { return harness.processor(); }
    juce::AudioProcessorValueTreeState& store() { return harness.processor().getParameterStore(); }

    ProcessorHarness harness;
    std::unique_ptr<qm::FreeEqGraph> graph;
};

/** Counts the change gestures the host is told about, per parameter id. */
class GestureLog : public juce::AudioProcessorListener
{
public:
    explicit GestureLog (juce::AudioProcessor& processor);
    ~GestureLog() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    int begins (const juce::String& id) const;
    int ends (const juce::String& id) const;
    /** Whether a gesture on this id is open now. */
    bool open (const juce::String& id) const { return begins (id) > ends (id); }
    int totalBegins() const;
    void clear();

private:
    juce::String idOf (int index) const;
    juce::AudioProcessor& proc;
    std::map<juce::String, int> beginCount, endCount;
};

} // namespace qm::test
