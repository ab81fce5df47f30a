#pragma once

#include <editor/Editor.h>
#include <params/StoreOnlyProcessor.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <vector>

namespace qm::test
{

/** A processor with a small made-up parameter set for layout tests: floats "a" to "h" (0 to 10,
    default 5), two-way choices "two" (Off, On), "inv" (On, Off), "byp" (Active, Off), "byp2" (On, Bypass),
    "mk" and "mk2" (Off, On); three-way "three" (Low, Mid, High) and "tri" (Off, Light, Deep); the
    four-way "four". Latency and sample rate are settable. */
class LayoutProcessor : public qm::StoreOnlyProcessor
{
public:
    LayoutProcessor();

    juce::AudioProcessorValueTreeState store;

    const juce::String getName() const override { return "layout"; }
};

/** Records what a host sees of one parameter: "begin", "end" and "value" events in order. */
class GestureLog : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureLog (juce::AudioProcessorParameter& p);
    ~GestureLog() override;
    std::vector<juce::String> events;
    /** True when the events are exactly complete gestures, each holding at least one value. */
    bool onlyCompleteGestures() const;
    int gestures() const;

private:
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool starting) override;
    juce::AudioProcessorParameter& param;
};

/** The component painted with the software renderer at 100 %. */
juce::Image paintComponent (juce::Component& c);

/** The control with this id, or nullptr. */
qm::Editor::Control* findControl (qm::Editor& editor, const juce::String& id);

/** Colours equal within tol per channel (alpha included). */
::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tol = 3);

/** Clicks a component at a point (its local coordinates) with real mouse events through the editor. */
void clickAt (juce::Component& target, juce::Point<int> local);

/** True when the component and its children take mouse clicks. */
bool takesClicks (const juce::Component& c);

/** Sets a parameter to a value in its own units, as a host or a restored state would. */
void setParam (juce::AudioProcessorValueTreeState& store, const juce::String& id, float value);

} // namespace qm::test
