/*
 * Binds an EQ graph to a harness-owned processor with the wiring the drawer uses, then drives it
 * with synthetic mouse and wheel events, plays audio through the processor and paints the result.
 * Band parameters are reached through ids built with the "fq" prefix, so set, get and band all
 * write the same store the graph reads. GestureLog listens to the processor and tallies gesture
 * begins and ends per parameter id, so a test can check that each interaction opens and closes its
 * gestures in pairs.
 */
#include "GraphRig.h"

#include <window/AmberWindow.h>
#include <editor/Palette.h>
#include <params/FreeEqIds.h>

#include <DefaultPhrase.h>

namespace qm::test
{

GraphRig::GraphRig (double sampleRate) : harness (sampleRate, 2, 512)
{
    auto& proc = harness.processor();
    auto& state = proc.getParameterStore();
    // These lambdas hold references into the harness's processor; harness is declared before
    // graph, so the graph is destroyed first and never outlives them.
    graph = std::make_unique<qm::FreeEqGraph> (
        state, proc.getScope(), [&proc] { return proc.getCurrentSampleRate(); }, "fq");
    graph->soloBand = &proc.soloBand;
    graph->dynamicGain = [&proc] (int i) { return proc.getDynEq().gainOffsetDb (i); };
    graph->dynamicRange = [&state] (int i)
    {
        const auto* dyn = state.getRawParameterValue (qm::FreeEq::pid (i, "dyn", "fq"));
        const auto* rng = state.getRawParameterValue (qm::FreeEq::pid (i, "rng", "fq"));
        // The range counts only while the band's dynamic switch is above 0.5; a missing parameter
        // also yields 0.
        return dyn != nullptr && rng != nullptr && dyn->load() > 0.5f ? rng->load() : 0.0f;
    };
    graph->setSize (1168, 250);
}

void GraphRig::set (int band, const char* suffix, float value)
{
    harness.set (qm::FreeEq::pid (band, suffix, "fq").toRawUTF8(), value);
}

float GraphRig::get (int band, const char* suffix) const
{
    return harness.get (qm::FreeEq::pid (band, suffix, "fq").toRawUTF8());
}

void GraphRig::band (int b, int type, float freqHz, float gainDb, float q)
{
    set (b, "t", (float) type);
    set (b, "f", freqHz);
    set (b, "g", gainDb);
    set (b, "q", q);
    set (b, "byp", 0);
    set (b, "on", 1);
}

juce::MouseEvent GraphRig::event (juce::Point<float> p, juce::ModifierKeys mods, int clicks,
                                  juce::Point<float> downAt) const
{
    const auto now = juce::Time::getCurrentTime();
    // A negative downAt.x means no earlier press: the down position becomes p and the event is not
    // dragged. Otherwise it counts as dragged whenever downAt differs from p.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             graph.get(), graph.get(), now, downAt.x < 0.0f ? p : downAt, now, clicks,
                             downAt.x >= 0.0f && downAt != p);
}

void GraphRig::press (juce::Point<float> p, juce::ModifierKeys mods, int clicks)
{
    // The move comes first so the graph's hover state is current when the press arrives.
    graph->mouseMove (event (p, mods));
    graph->mouseDown (event (p, mods.withFlags (juce::ModifierKeys::leftButtonModifier), clicks));
}

// Four steps at each quarter of the way, each carrying from as the down point: from (100, 100) to
// (200, 100) gives x = 125, 150, 175, 200.
void GraphRig::drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods)
{
    // in a few steps, as a real drag arrives
    for (int i = 1; i <= 4; ++i)
        graph->mouseDrag (event (from + (to - from) * ((float) i / 4.0f),
                                 mods.withFlags (juce::ModifierKeys::leftButtonModifier), 1, from));
}

void GraphRig::release (juce::Point<float> p, juce::ModifierKeys mods)
{
    // No button flag is added, since the button is already up.
    graph->mouseUp (event (p, mods));
}

void GraphRig::click (juce::Point<float> p, juce::ModifierKeys mods)
{
    press (p, mods);
    release (p, mods);
}

void GraphRig::doubleClick (juce::Point<float> p)
{
    press (p);
    release (p);
    graph->mouseDown (event (p, juce::ModifierKeys::leftButtonModifier, 2));
    graph->mouseDoubleClick (event (p, {}, 2));
    release (p);
}

void GraphRig::wheel (juce::Point<float> p, float deltaY)
{
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    graph->mouseWheelMove (event (p), details);
}

void GraphRig::installEditorSources()
{
    WindowSources::installOverlays (*graph, harness.processor());
}

void GraphRig::playPhrase (double seconds)
{
    // Values in each parameter's own units, set before the phrase runs so those stages are engaged
    // while it plays.
    harness.set ({ { "body", 6.0f }, { "enh", 60.0f }, { "hthr", -40.0f } });
    auto phrase = qm::makeDefaultPhrase (harness.sampleRate(), harness.channels(), seconds);
    harness.process (phrase);
    // compute is called 24 times directly, with no timer or message loop involved.
    for (int i = 0; i < 24; ++i)
        graph->compute();
}

juce::Image GraphRig::render()
{
    juce::Image image (juce::Image::ARGB, graph->getWidth(), graph->getHeight(), true);
    juce::Graphics g (image);
    // the drawer's background, which shows through the graph's card
    g.fillAll (qm::kBg);
    // Painted over the background fill, so transparent parts of the graph show it.
    graph->paintEntireComponent (g, true);
    return image;
}

GestureLog::GestureLog (juce::AudioProcessor& processor) : proc (processor)
{
    // Registered here and removed in the destructor, so the log must be destroyed before the
    // processor.
    proc.addListener (this);
}
GestureLog::~GestureLog()
{
    proc.removeListener (this);
}

juce::String GestureLog::idOf (int index) const
{
    // A parameter without an id maps to the empty string, so gestures on such parameters pool
    // under "".
    if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (proc.getParameters()[index]))
        return p->paramID;
    return {};
}

void GestureLog::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    ++beginCount[idOf (index)];
}
void GestureLog::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    ++endCount[idOf (index)];
}

int GestureLog::begins (const juce::String& id) const
{
    const auto it = beginCount.find (id);
    // An id never seen counts 0.
    return it == beginCount.end() ? 0 : it->second;
}

int GestureLog::ends (const juce::String& id) const
{
    const auto it = endCount.find (id);
    return it == endCount.end() ? 0 : it->second;
}

int GestureLog::totalBegins() const
{
    int n = 0;
    // Sums the begins over every id, including the empty one.
    for (const auto& [id, count] : beginCount)
        n += count;
    return n;
}

void GestureLog::clear()
{
    beginCount.clear();
    endCount.clear();
}

} // namespace qm::test
