/*
 * Builds shared fixtures for editor panel tests: a stereo processor whose parameter store holds
 * eight 0-to-10 floats and nine choice parameters, plus a recorder of one parameter's
 * notifications. The recorder checks that its events form whole, non-nested gestures. Free helpers
 * paint a component to an image, find an editor control by id, compare colours channel by channel,
 * send a left click to a component, test click interception and set a parameter in its own units.
 * GestureLog registers in its constructor and unregisters in its destructor, so the parameter must
 * outlive the log.
 */
#include "PanelTestSupport.h"

namespace qm::test
{
namespace
{
// Each float gets the name "Knob " plus its upper-cased id, so "c" becomes "Knob C", and starts at
// 5.0 in a 0 to 10 range.
juce::AudioProcessorValueTreeState::ParameterLayout layoutParameters()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const char* id : { "a", "b", "c", "d", "e", "f", "g", "h" })
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, juce::String ("Knob ") + juce::String (id).toUpperCase(),
            juce::NormalisableRange<float> (0.0f, 10.0f), 5.0f));
    // Captures the layout by reference, so every call appends to the same layout that is returned.
    const auto choice = [&] (const char* id, juce::StringArray names)
    {
        // Every choice starts at index 0, so the first name in each list is its default: "inv" and
        // "byp2" start at "On", while "two" starts at "Off".
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 },
                                                                  juce::String ("Choice ") + id, names, 0));
    };
    choice ("two", { "Off", "On" });
    choice ("inv", { "On", "Off" });
    choice ("byp", { "Active", "Off" });
    choice ("byp2", { "On", "Bypass" });
    choice ("mk", { "Off", "On" });
    choice ("mk2", { "Off", "On" });
    choice ("three", { "Low", "Mid", "High" });
    choice ("tri", { "Off", "Light", "Deep" });
    choice ("four", { "1", "2", "3", "4" });
    return layout;
}
} // namespace

LayoutProcessor::LayoutProcessor()
    : StoreOnlyProcessor (BusesProperties()
                              .withInput ("In", juce::AudioChannelSet::stereo())
                              .withOutput ("Out", juce::AudioChannelSet::stereo())),
      store (*this, nullptr, "LAYOUT", layoutParameters())
{
    // Gives the processor a rate and block size without a host preparing it.
    setRateAndBufferSizeDetails (48000.0, 512);
}

GestureLog::GestureLog (juce::AudioProcessorParameter& p) : param (p)
{
    param.addListener (this);
}
GestureLog::~GestureLog()
{
    param.removeListener (this);
}

void GestureLog::parameterValueChanged (int, float)
{
    events.push_back ("value");
}
void GestureLog::parameterGestureChanged (int, bool starting)
{
    events.push_back (starting ? "begin" : "end");
}

// The events must form a strict begin, at least one value, end sequence with no nesting. For
// example, begin,value,end,begin,value,value,end passes, while begin,end (no value), value alone
// (outside a gesture) and begin,begin all fail.
bool GestureLog::onlyCompleteGestures() const
{
    bool open = false, sawValue = false;
    for (const auto& e : events)
    {
        if (e == "begin")
        {
            if (open)
                return false;
            open = true;
            sawValue = false;
        }
        else if (e == "end")
        {
            if (!open || !sawValue)
                return false;
            open = false;
        }
        else if (!open)
            return false;
        else
            sawValue = true;
    }
    // An unclosed gesture fails, and so does an empty log.
    return !open && !events.empty();
}

int GestureLog::gestures() const
{
    // Counts only "begin" events, so an unfinished gesture still counts as one.
    return (int) std::count (events.begin(), events.end(), juce::String ("begin"));
}

juce::Image paintComponent (juce::Component& c)
{
    // The image is cleared to transparent and sized to the component.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // Passing true paints at full opacity even if the component's alpha is lowered.
    c.paintEntireComponent (g, true);
    return image;
}

qm::Editor::Control* findControl (qm::Editor& editor, const juce::String& id)
{
    // A linear scan where the first match wins; the returned pointer belongs to the editor.
    for (const auto& c : editor.getControls())
        if (c->id == id)
            return c.get();
    return nullptr;
}

::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tol)
{
    // The tolerance is inclusive: with tol 3, a red of 200 against 203 passes but against 204
    // fails.
    const auto near = [tol] (int x, int y) { return std::abs (x - y) <= tol; };
    if (near (actual.getRed(), expected.getRed()) && near (actual.getGreen(), expected.getGreen())
        && near (actual.getBlue(), expected.getBlue()) && near (actual.getAlpha(), expected.getAlpha()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not near "
                                         << expected.toDisplayString (true);
}

void clickAt (juce::Component& target, juce::Point<int> local)
{
    // Both events go straight to the target's own handlers, with no hit-testing, so neither
    // children nor parents receive them.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto pos = local.toFloat();
    const auto now = juce::Time::getCurrentTime();
    // The press carries the left-button flag and the release carries none; both share one time and
    // position, so nothing reads as a drag or a double click.
    const juce::MouseEvent down (source, pos, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now,
                                 pos, now, 1, false);
    target.mouseDown (down);
    const juce::MouseEvent up (source, pos, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, 0.0f, 0.0f,
                               0.0f, 0.0f, &target, &target, now, pos, now, 1, false);
    target.mouseUp (up);
}

bool takesClicks (const juce::Component& c)
{
    bool self = false, children = false;
    // Fills both flags; the result is true only if the component takes clicks itself and lets its
    // children take them too.
    c.getInterceptsMouseClicks (self, children);
    return self && children;
}

void setParam (juce::AudioProcessorValueTreeState& store, const juce::String& id, float value)
{
    // The id must name a parameter in the store, because the pointer is used without a check.
    auto* p = store.getParameter (id);
    // Maps from the parameter's own range, so 7.5 on a 0-10 float becomes 0.75, and index 2 of a
    // three-way choice becomes 1.0. No gesture is opened, so a GestureLog on the parameter records
    // only "value".
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

} // namespace qm::test
