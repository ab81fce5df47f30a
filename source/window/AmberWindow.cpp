/*
 * Builds the product window and the closures it reads the processor through. makeAmberWindow wraps
 * the product's knob panel in an AmberWindow (an EqDrawer) and adds the three ratio buttons bound
 * to the hratio parameter. It then adds the preset control and the A/B switch, installs the
 * WindowSources overlays and harshness curve on the graph, and runs the graph's compute twelve
 * times before handing the window over. createEditor wraps the result in a ScaledEditor. The
 * preset control and the A/B switch share one effect: after either one loads settings, the graph's
 * undo and redo stacks are cleared.
 */
#include "AmberWindow.h"

#include <editor/Palette.h>
#include "ProductPanel.h"
#include <editor/ScaledEditor.h>

#include <engine/AmberBowProcessor.h>
#include <params/ParameterIds.h>

#include <cmath>

// The attachment goes before the buttons are touched, so no parameter change can reach a button
// being removed. The knob panel is reached through the base class, which is destroyed after these
// members, so the ratio buttons are taken off it here rather than left as children.
AmberWindow::~AmberWindow()
{
    abSwitch.reset();
    presetControl.reset();
    ratioAttachment.reset();
    for (auto& b : ratioButtons)
        getKnobPanel().removeChildComponent (&b);
}

// Button i stands for parameter value i (0, 1, 2). A click writes that value, and the attachment
// writes the toggles back, so the lit button always follows the parameter and not the click.
void AmberWindow::addRatio (juce::AudioProcessorValueTreeState& store)
{
    auto& panel = getKnobPanel();
    const char* texts[] = { "4:1", "8:1", "12:1" };
    for (int i = 0; i < 3; ++i)
    {
        auto& b = ratioButtons[(size_t) i];
        b.setButtonText (texts[i]);
        b.getProperties().set ("qmFlat", true);
        b.setColour (juce::TextButton::buttonColourId, qm::kPanel);
        b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffff5a5a));
        b.setColour (juce::TextButton::textColourOffId, qm::kCream.withAlpha (0.6f));
        b.setColour (juce::TextButton::textColourOnId, qm::kBg);
        b.onClick = [this, i]
        {
            // A click before the attachment exists, or when the parameter was not found, does
            // nothing.
            if (ratioAttachment != nullptr)
                ratioAttachment->setValueAsCompleteGesture ((float) i);
        };
        panel.addAndMakeVisible (b);
    }

    auto* ratio = store.getParameter (qm::ParamId::hratio);
    jassert (ratio != nullptr); // a fixed part of the parameter set
    if (ratio != nullptr)
    {
        ratioAttachment = std::make_unique<juce::ParameterAttachment> (*ratio,
                                                                       [this] (float v)
                                                                       {
                                                                           // The value is rounded before comparing, so a value
                                                                           // that is not a whole number still lights the
                                                                           // nearest button; a value outside 0 to 2 lights
                                                                           // none.
                                                                           const int n = juce::roundToInt (v);
                                                                           for (int i = 0; i < 3; ++i)
                                                                               ratioButtons[(size_t) i].setToggleState (
                                                                                   n == i, juce::dontSendNotification);
                                                                       });
        // Lights the button for the current value at once instead of waiting for the first change.
        ratioAttachment->sendInitialUpdate();
    }

    // If no hthr control or slider is found, knob stays an empty rectangle at the origin and the
    // buttons land at x = 10.
    juce::Rectangle<int> knob;
    for (const auto& c : panel.getControls())
        if (c->id == qm::ParamId::hthr)
        {
            if (c->slider != nullptr)
                knob = c->slider->getBounds();
            break;
        }
    // Example: a knob at (100, 200) sized 60 x 60 gives x = 170 and yc = 230, so the three 40 x 17
    // buttons start at y = 201, 221 and 241 and are centred on the knob's middle with 3 px gaps.
    const int x = knob.getX() + knob.getWidth() + 10;
    const int yc = knob.getY() + knob.getHeight() / 2;
    for (int i = 0; i < 3; ++i)
        ratioButtons[(size_t) i].setBounds (x, yc - 29 + 20 * i, 40, 17);
}

void AmberWindow::addSettingsControls (AmberBowProcessor& owner, juce::File presetFolder)
{
    auto& panel = getKnobPanel();
    presetControl =
        std::make_unique<qm::PresetControl> (owner.getParameterStore(), owner.getAbSlots(),
                                             std::make_unique<qm::PresetLibrary> (std::move (presetFolder)), *this);
    presetControl->onSettingsLoaded = [this] { dropEqHistory(); };
    presetControl->setBounds (presetControlX, headerControlY, qm::PresetControl::preferredWidth,
                              qm::PresetControl::preferredHeight);
    panel.addAndMakeVisible (*presetControl);

    abSwitch = std::make_unique<qm::AbSwitch> (owner.getParameterStore(), owner.getAbSlots());
    abSwitch->onSettingsLoaded = [this] { dropEqHistory(); };
    abSwitch->setBounds (abSwitchX, headerControlY, qm::AbSwitch::preferredWidth, qm::AbSwitch::preferredHeight);
    panel.addAndMakeVisible (*abSwitch);
}

void AmberWindow::presenceChanged (bool seen)
{
    if (presetControl != nullptr)
        presetControl->setFollowing (seen);
    if (abSwitch != nullptr)
        abSwitch->setFollowing (seen);
}

void AmberWindow::dropEqHistory()
{
    // Clears both stacks, so neither undo nor redo can restore a snapshot taken before the load.
    auto& history = getGraph().undoHistory();
    history.stack.clear();
    history.redoStack.clear();
}

namespace qm
{

// The closure holds a raw processor pointer and the raw bypass atomic, read lock-free on each
// call.
std::function<bool (float*, int)> WindowSources::harshnessCurve (AmberBowProcessor& processor)
{
    auto* proc = &processor;
    const auto* bypass = processor.getParameterStore().getRawParameterValue (qm::ParamId::bypass);
    return [proc, bypass] (float* points, int n)
    {
        if (bypass != nullptr && bypass->load (std::memory_order_relaxed) > 0.5f)
            return false;

        const auto& harsh = proc->getSuppressor();
        // the display holds N / 2 + 1 bins of the current frame size N
        const int bins = harsh.displaySize();
        const double sampleRate = proc->getCurrentSampleRate();
        // Too few bins or points, or no sample rate yet, draws a flat zero line (true) instead of
        // dividing by zero in binHz or in n - 1.
        if (bins < 2 || n < 2 || !(sampleRate > 0.0))
        {
            std::fill (points, points + std::max (n, 0), 0.0f);
            return true;
        }
        // bins = N / 2 + 1, so N = 2 (bins - 1). Example: 1025 bins at 48 kHz gives N = 2048 and
        // binHz = 23.4375.
        const double binHz = sampleRate / (double) ((bins - 1) * 2);
        for (int i = 0; i < n; ++i)
        {
            // Points are spaced logarithmically: i = 0 gives 30 Hz and i = n - 1 gives 20 kHz.
            const double f = 30.0 * std::pow (20000.0 / 30.0, (double) i / (double) (n - 1));
            const int lo = juce::jlimit (0, bins - 1, (int) std::floor (f / 1.01 / binHz));
            // Example at 1 kHz with binHz 23.4375: lo = floor(990.1 / 23.4375) = 42 and hi =
            // ceil(1010 / 23.4375) = 44, so bins 42 to 44 are scanned. Clamping hi to at least lo
            // keeps the range from being empty.
            const int hi = juce::jlimit (lo, bins - 1, (int) std::ceil (f * 1.01 / binHz));
            float largest = 0.0f;
            for (int k = lo; k <= hi; ++k)
                largest = std::max (largest, harsh.displayDb (k));
            points[i] = largest;
        }
        return true;
    };
}

namespace
{
/** The real value of a parameter of the store, read through its normalised value. */
std::function<float()> realValue (juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* param = state.getParameter (id);
    jassert (param != nullptr);
    // A missing parameter reads as 0, so the overlays built on it stay inactive.
    return [param] { return param != nullptr ? param->convertFrom0to1 (param->getValue()) : 0.0f; };
}
} // namespace

std::function<bool()> WindowSources::bodyActive (AmberBowProcessor& processor)
{
    auto body = realValue (processor.getParameterStore(), qm::ParamId::body);
    auto bodyBypass = realValue (processor.getParameterStore(), qm::ParamId::bodybyp);
    // The body overlay shows once the body amount is above 0.05 and its bypass is off.
    return [body, bodyBypass] { return body() > 0.05f && bodyBypass() < 0.5f; };
}

std::function<juce::String()> WindowSources::bodyLabel (AmberBowProcessor& processor)
{
    auto* proc = &processor;
    return [proc]
    {
        // no pitch before the first note and none kept after the input falls silent
        if (!proc->pitchTracked.load (std::memory_order_relaxed))
            return juce::String ("BODY");
        // Example: a tracked 110.4 Hz gives "BODY  110 Hz".
        return "BODY  " + juce::String (juce::roundToInt (proc->pitchHz.load (std::memory_order_relaxed))) + " Hz";
    };
}

std::function<bool()> WindowSources::lushActive (AmberBowProcessor& processor)
{
    auto lush = realValue (processor.getParameterStore(), qm::ParamId::enh);
    auto lushBypass = realValue (processor.getParameterStore(), qm::ParamId::enhbyp);
    // Lush needs a real value above 0.5, where body needs only 0.05.
    return [lush, lushBypass] { return lush() > 0.5f && lushBypass() < 0.5f; };
}

void WindowSources::installOverlays (FreeEqGraph& graph, AmberBowProcessor& processor)
{
    // Appends to any overlays already on the graph; it does not replace them.
    graph.overlays.push_back ({ 0, kDynOrange, bodyActive (processor), bodyLabel (processor) });
    graph.overlays.push_back (
        { 1, juce::Colour (0xffc77dff), lushActive (processor), [] { return juce::String ("LUSH"); } });
    graph.harshnessCurve = harshnessCurve (processor);
    graph.harshnessColour = juce::Colour (0xffff5a5a);
}

std::unique_ptr<AmberWindow> makeAmberWindow (AmberBowProcessor& processor)
{
    auto& state = processor.getParameterStore();
    auto* proc = &processor;

    auto panel = makeProductPanel (processor);
    // The sample rate is read through a lambda, so a rate change after the window is built is
    // still seen.
    auto window = std::make_unique<AmberWindow> (
        processor, panel.release(), state, processor.getScope(), [proc] { return proc->getCurrentSampleRate(); },
        processor.drawerOpen, &processor.soloBand, &processor.getDynEq());
    window->addRatio (state);
    window->addSettingsControls (processor);

    auto& graph = window->getGraph();
    WindowSources::installOverlays (graph, processor);

    // Settles the graph's spectra before the window is first shown.
    for (int i = 0; i < 12; ++i)
        graph.compute();
    return window;
}

} // namespace qm

juce::AudioProcessorEditor* AmberBowProcessor::createEditor()
{
    // The window is released into the ScaledEditor; the editor pointer goes to the host.
    return new qm::ScaledEditor (*this, qm::makeAmberWindow (*this).release());
}
