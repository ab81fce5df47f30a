/*
 * Builds the editor window from the knob panel, an EQ toggle, the EQ graph and, when an engine is
 * given, a per-band dynamics panel, and sizes the window from the shared open flag. The graph
 * reports selections through bandSelected, which binds the dynamics panel's controls to that
 * band's parameters and shows or hides it. While the panel is shown, place keeps it under its
 * band's handle, driven by the tick. A presence watch stops every running timer while the window
 * cannot be seen, remembering their periods in paused, and restarts them when it can. followBand
 * keeps the panel's two timers in step with the panel's visibility, even while the others are
 * paused.
 */
#include "EqDrawer.h"

#include <editor/Palette.h>
#include <engine/DynEq.h>
#include <params/FreeEqIds.h>

namespace qm
{

EqDrawer::EqDrawer (juce::AudioProcessor& owner, Editor* panel, juce::AudioProcessorValueTreeState& s,
                    const Scope& scope, std::function<double()> sampleRate, std::atomic<bool>& openFlag,
                    std::atomic<int>* solo, const DynEq* engine)
    : juce::AudioProcessorEditor (owner), knobPanel (panel), graph (s, scope, std::move (sampleRate), "fq"),
      open (openFlag), state (s)
{
    // Raw values are looked up once per band so the dynamic-range lambda and place can read them
    // cheaply; a pointer stays null where the store has no such id, and every reader checks for
    // null.
    for (int b = 0; b < FreeEq::numBands; ++b)
    {
        rangeRaw[(size_t) b] = state.getRawParameterValue (FreeEq::pid (b, "rng", "fq"));
        dynRaw[(size_t) b] = state.getRawParameterValue (FreeEq::pid (b, "dyn", "fq"));
        onRaw[(size_t) b] = state.getRawParameterValue (FreeEq::pid (b, "on", "fq"));
    }

    addAndMakeVisible (*knobPanel);
    // Added hidden: layout shows the graph only while the drawer is open.
    addChildComponent (graph);
    graph.soloBand = solo;

    if (engine != nullptr)
    {
        dynPanel = std::make_unique<DynPanel> (state, *engine);
        addChildComponent (*dynPanel);

        graph.dynamicGain = [engine] (int band) { return engine->gainOffsetDb (band); };
        // A band's range counts only while its dyn switch reads above 0.5, so a band with a 6 dB
        // range and dyn off adds no range to the curve.
        graph.dynamicRange = [this] (int band)
        {
            const auto* dyn = dynRaw[(size_t) band];
            const auto* rng = rangeRaw[(size_t) band];
            return dyn != nullptr && rng != nullptr && dyn->load() > 0.5f ? rng->load() : 0.0f;
        };
        graph.onBandSelected = [this] (int band) { bandSelected (band); };
        dynPanel->onLayoutChanged = [this] { place(); };

        // the panel and its placement tick only while a band's panel is shown
        dynPanel->stopTimer();
        // The tick is given its drawer but not started; followBand starts it when a band's panel
        // shows. Without an engine the tick's drawer stays null and it never places anything.
        tick.drawer = this;
    }

    toggle.setColour (juce::TextButton::buttonColourId, kPanel);
    toggle.setColour (juce::TextButton::buttonOnColourId, kCyan);
    toggle.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0xe6));
    toggle.setColour (juce::TextButton::textColourOnId, kBg);
    toggle.setClickingTogglesState (true);
    // dontSendNotification keeps construction from running onClick, which would store the flag and
    // lay out again.
    toggle.setToggleState (open.load(), juce::dontSendNotification);
    toggle.onClick = [this]
    {
        // The toggle state has already flipped by the time onClick runs, so it is copied straight
        // into the shared flag.
        open.store (toggle.getToggleState());
        layout();
    };
    addAndMakeVisible (toggle);

    layout();

    // settled spectra for the first paint
    for (int i = 0; i < 12; ++i)
        graph.compute();

    // Started last, once every child exists, because its first callback may pause their timers.
    presenceWatch.drawer = this;
    presenceWatch.startTimer (presencePeriodMs);
}

EqDrawer::~EqDrawer()
{
    // Each timer is stopped and loses its back-pointer before the members go, so no callback can
    // reach a drawer being destroyed.
    presenceWatch.stopTimer();
    presenceWatch.drawer = nullptr;
    tick.stopTimer();
    tick.drawer = nullptr;
    dynPanel.reset();
}

void EqDrawer::layout()
{
    const bool isOpen = open.load();

    const juce::String text =
        isOpen ? juce::CharPointer_UTF8 ("EQ \xe2\x96\xb4") : juce::CharPointer_UTF8 ("EQ \xe2\x96\xbe");
    if (toggle.getButtonText() != text)
        toggle.setButtonText (text);

    graph.setVisible (isOpen);

    // The knob panel's width, widened to at least 850 only when open with a dynamics panel: a 600
    // px panel gives 850 open and 600 closed.
    const int width = std::max (knobPanel->getWidth(), isOpen && dynPanel != nullptr ? minOpenWidth : 0);
    // Extra height under the knob panel: 250 + 70 + 4 = 324 when open with a dynamics panel, 250
    // when open without one, 0 when closed.
    const int extra = isOpen ? (dynPanel != nullptr ? graphHeight + stripHeight + 4 : graphHeight) : 0;
    setSize (width, knobPanel->getHeight() + extra);

    // Called directly because setSize does not call resized when the size is unchanged, and the
    // children still need placing.
    resized();
    // The toggle sits inside the knob panel's bottom edge, so it is brought in front of it,
    // without taking focus.
    toggle.toFront (false);
}

void EqDrawer::resized()
{
    const int eh = knobPanel->getHeight();
    knobPanel->setBounds (0, 0, knobPanel->getWidth(), eh);
    // 26 px above the bottom of the knob panel, overlapping it.
    toggle.setBounds (60, eh - 26, 70, 20);
    graph.setBounds (0, eh, getWidth(), graphHeight);
    // The dynamics panel's x follows the graph's position and the window's width, so it is placed
    // again after every resize.
    place();
}

void EqDrawer::followPresence()
{
    // A window nobody can see costs nothing: the meters, the spectra and the panel placement stop with
    // their timers, and come back at once with the window (its exposure repaints it whole).
    if (!presence.hasWindow())
        return;
    // Only changes act: seen while paused resumes, unseen while running pauses, anything else does
    // nothing, so repeated calls are harmless.
    const bool seen = presence.isSeen();
    if (seen && !timersRunning())
    {
        resumeTimers();
        presenceChanged (true);
    }
    else if (!seen && timersRunning())
    {
        pauseTimers();
        presenceChanged (false);
    }
}

void EqDrawer::followBand (bool shown)
{
    // while the window is unseen its timers stay stopped; they start with the others when it is seen
    if (!timersRunning())
    {
        // Old entries for the panel and tick are nulled, not erased, because an empty list means
        // the timers run; resumeTimers skips the nulls. When shown, both are queued to start on
        // resume.
        for (auto& p : paused)
            if (p.timer == dynPanel.get() || p.timer == &tick)
                p.timer = nullptr;
        if (shown)
        {
            paused.push_back ({ dynPanel.get(), dynPanelPeriodMs });
            paused.push_back ({ &tick, tickPeriodMs });
        }
        return;
    }
    if (shown)
    {
        // Started only when not already running, so a repeated selection does not restart their
        // periods.
        if (!dynPanel->isTimerRunning())
            dynPanel->startTimer (dynPanelPeriodMs);
        if (!tick.isTimerRunning())
            tick.startTimer (tickPeriodMs);
    }
    else
    {
        dynPanel->stopTimer();
        tick.stopTimer();
    }
}

void EqDrawer::pauseTimers()
{
    // dynPanel is null without an engine and is skipped; each running timer is recorded with its
    // current interval before it stops.
    juce::Timer* const timers[] = { knobPanel.get(), &graph, dynPanel.get(), &tick };
    for (auto* timer : timers)
        if (timer != nullptr && timer->isTimerRunning())
        {
            paused.push_back ({ timer, timer->getTimerInterval() });
            timer->stopTimer();
        }
    if (paused.empty())
        paused.push_back ({ nullptr, 0 }); // nothing ran, but the window counts as unseen all the same
}

void EqDrawer::resumeTimers()
{
    for (const auto& p : paused)
        if (p.timer != nullptr)
            p.timer->startTimer (p.periodMs);
    // Clearing the list is what makes timersRunning true again.
    paused.clear();
}

void EqDrawer::dropAttachments()
{
    // Releasing both attachments before rebinding keeps the panel's controls from still driving
    // the previous band's parameters.
    dynPanel->switchAttachment.reset();
    dynPanel->shapeAttachment.reset();
}

void EqDrawer::place()
{
    if (dynPanel == nullptr)
        return;

    const bool wasVisible = dynPanel->isVisible();
    if (wasVisible)
    {
        const int band = dynPanel->band;
        // The panel stays only while the drawer is open and its band is in range and switched on,
        // so a band removed on the graph hides its panel on the next tick.
        const bool keep = open.load() && band >= 0 && band < FreeEq::numBands && onRaw[(size_t) band] != nullptr
                          && onRaw[(size_t) band]->load() > 0.5f;
        if (!keep)
        {
            dynPanel->band = -1;
            dropAttachments();
            dynPanel->setVisible (false);
            // This stops the panel's timers, the tick that is calling place among them.
            followBand (false);
        }
    }

    if (dynPanel->isVisible())
    {
        const int eh = knobPanel->getHeight();
        const int pw = dynPanel->getWidth();
        // Centres the panel on its band's handle and clamps it to a 10 px margin; the inner max
        // keeps the upper bound at least 10 when the window is narrower than the panel plus 20.
        // With width 850 and panel 300, a centre of 900 gives 540, one of -20 gives 10.
        const int centreX = graph.getX() + juce::roundToInt (graph.centre (dynPanel->band).x) - pw / 2;
        const int x = std::max (10, std::min (centreX, std::max (10, getWidth() - pw - 10)));
        const int y = eh + graphHeight + 4;
        // Moved only when the position changed, so the tick does not move the panel every 66 ms.
        if (dynPanel->getPosition() != juce::Point<int> (x, y))
            dynPanel->setTopLeftPosition (x, y);
    }

    // The whole window is repainted when visibility flipped, since the hint appears or goes with
    // it.
    if (dynPanel->isVisible() != wasVisible)
        repaint();
}

void EqDrawer::bandSelected (int band)
{
    if (dynPanel == nullptr)
        return;

    // a band from the graph is 0 to 7 or -1; anything else hides the panel like -1
    if (!open.load() || band < 0 || band >= FreeEq::numBands)
        band = -1;
    // place() repaints when it hides the panel itself; a change made here has to be repainted here, or the
    // hint stays beside the panel (or comes back only where the panel was)
    const bool wasVisible = dynPanel->isVisible();
    dynPanel->band = band;
    dropAttachments();

    if (band < 0)
    {
        dynPanel->setVisible (false);
        followBand (false);
    }
    else
    {
        dynPanel->shapeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
            state, FreeEq::pid (band, "t", "fq"), dynPanel->getShapeChooser());
        // The band type is read rounded from the band's t parameter; dynamics are allowed for
        // every type but 3 and 4.
        const int type = juce::roundToInt (dynPanel->par ("t"));
        dynPanel->dynamicsAllowed = type != 3 && type != 4;
        dynPanel->switchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            state, FreeEq::pid (band, "dyn", "fq"), dynPanel->getDynSwitch());
        dynPanel->getRangeBar().bind (state, FreeEq::pid (band, "rng", "fq"));
        dynPanel->getThresholdBar().bind (state, FreeEq::pid (band, "thr", "fq"));
        dynPanel->getAttackBar().bind (state, FreeEq::pid (band, "att", "fq"));
        dynPanel->getReleaseBar().bind (state, FreeEq::pid (band, "rel", "fq"));
        dynPanel->setVisible (true);
        // Laid out once visible; followBand then starts the panel's timers.
        dynPanel->layout();
        followBand (true);
    }

    // place positions the panel, and hides it again if the band is not switched on or the drawer
    // is closed.
    place();
    if (dynPanel->isVisible() != wasVisible)
        repaint (getHintArea());
}

bool EqDrawer::keyPressed (const juce::KeyPress& key)
{
    // Returning false while closed leaves the key for the rest of the window.
    return open.load() && graph.isVisible() && graph.undoKey (key);
}

juce::Rectangle<int> EqDrawer::getHintArea() const
{
    // A 66 px strip directly under the graph, where the dynamics panel sits when shown.
    return { 0, knobPanel->getHeight() + graphHeight, getWidth(), 66 };
}

bool EqDrawer::hintShown() const
{
    // The hint stands in for the panel: drawn only with an engine, an open drawer and no panel
    // shown.
    return dynPanel != nullptr && open.load() && !dynPanel->isVisible();
}

void EqDrawer::paint (juce::Graphics& g)
{
    g.fillAll (kBg);
    if (hintShown())
    {
        g.setColour (kCream.withAlpha ((juce::uint8) 0x59));
        g.setFont (juce::Font (11.5f));
        g.drawText (hintText, getHintArea(), juce::Justification::centred, true);
    }
}

} // namespace qm
