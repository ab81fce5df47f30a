#include "FreeEqGraph.h"

#include "EqGraphPainter.h"

#include <editor/Palette.h>

namespace qm
{

FreeEqGraph::FreeEqGraph (juce::AudioProcessorValueTreeState& store, const qm::Scope& analysis,
                          std::function<double()> rate, const juce::String& prefix)
    : apvts (store), bands (store, rate, prefix, dynamicGain, dynamicRange), spectra (analysis, std::move (rate)),
      gestures (*this, bands, undo, store, soloBand, clock, onBandSelected)
{
    undo.ids = bands.ids();

    styleButtons();
    if (apvts.getParameter (prefix + "byp") != nullptr)
    {
        bypassAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (apvts, prefix + "byp", bypassBtn);
        addAndMakeVisible (bypassBtn);
    }
    bypassBtn.onStateChange = [this] { repaint(); };
    undoBtn.onClick = [this] { undoStep(); };
    addAndMakeVisible (undoBtn);
    redoBtn.onClick = [this] { redoStep(); };
    addAndMakeVisible (redoBtn);

    setWantsKeyboardFocus (true);
    startTimer (fastPeriodMs);
}

FreeEqGraph::~FreeEqGraph()
{
    stopTimer();
    bypassAttachment.reset();
}

void FreeEqGraph::styleButtons()
{
    bypassBtn.setClickingTogglesState (true);
    bypassBtn.setColour (juce::TextButton::buttonColourId, kPanel);
    bypassBtn.setColour (juce::TextButton::buttonOnColourId, kBlue);
    bypassBtn.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 191));
    bypassBtn.setColour (juce::TextButton::textColourOnId, kBg);

    undoBtn.setTooltip ("Undo the last change made in this EQ graph");
    undoBtn.setColour (juce::TextButton::buttonColourId, kPanel);
    undoBtn.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 191));

    redoBtn.setTooltip ("Redo what UNDO took back");
    redoBtn.setColour (juce::TextButton::buttonColourId, kPanel);
    redoBtn.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 191));
}

// ---- the model, as the graph's callers see it

void FreeEqGraph::set (int band, const char* suffix, float realValue)
{
    bands.set (band, suffix, realValue);
}

void FreeEqGraph::remove (int band)
{
    gestures.remove (band);
}

void FreeEqGraph::removeWithGroup (int band)
{
    gestures.removeWithGroup (band);
}

double FreeEqGraph::curveDb (double freqHz, bool range) const
{
    return bands.curveDb (freqHz, range);
}

juce::Point<float> FreeEqGraph::centre (int band) const
{
    return plot().centre (bands, band);
}

int FreeEqGraph::lineAt (juce::Point<float> p) const
{
    return plot().onCurve (bands, p) ? 0 : -1;
}

float FreeEqGraph::xOfFreq (double freqHz) const noexcept
{
    return plot().xOfFreq (freqHz);
}

double FreeEqGraph::freqOfX (float x) const noexcept
{
    return plot().freqOfX (x);
}

float FreeEqGraph::yOfGain (double gainDb) const noexcept
{
    return plot().yOfGain (gainDb);
}

float FreeEqGraph::gainOfY (float y) const noexcept
{
    return plot().gainOfY (y);
}

double FreeEqGraph::displayFreq (int i) noexcept
{
    return EqPlotMapping::displayFreq (i);
}

juce::String FreeEqGraph::readout (int type, float freqHz, float gainDb, float q)
{
    return EqGraphPainter::readout (type, freqHz, gainDb, q);
}

juce::Point<float> FreeEqGraph::chipRow (juce::Point<float> handle) const noexcept
{
    return plot().chipRow (handle);
}

juce::Rectangle<float> FreeEqGraph::readoutArea (juce::Point<float> handle) const noexcept
{
    return plot().readoutArea (handle);
}

// ---- what changed since the last picture

void FreeEqGraph::compute()
{
    spectra.update (harshnessCurve, !overlays.empty());

    // The spectra and curves are drawn clipped to the plot, so between band changes only the plot is
    // repainted; the scale, the buttons and the margins stay, and a plot that would be drawn as it was
    // (silence, a held note that settled) is not repainted at all. A band changed by any means (the host's
    // automation included) repaints everything, handles and chips reaching past the plot's edge. The area
    // runs on to the right edge: a repaint whose right side cuts through the translucent panel leaves its
    // last column a shade off from a whole repaint.
    const bool plotMoved = plotChanged();
    const bool bandsMoved = bandStateChanged();
    changedThisTick = changedThisTick || plotMoved || bandsMoved;
    if (bandsMoved)
        repaint();
    else if (plotMoved)
        repaint (juce::roundToInt (EqPlotMapping::plotX), juce::roundToInt (EqPlotMapping::plotY),
                 getWidth() - juce::roundToInt (EqPlotMapping::plotX), juce::roundToInt (plot().plotH()));
}

bool FreeEqGraph::plotChanged()
{
    // what the plot is drawn from, in the units it is drawn in: the spectra and the harshness curve as
    // fractions of the plot's height after clipping (a spectrum below the floor stays put), whether each
    // overlay shows and with which label, and the live dynamic gains the response curve is drawn with
    bool changed = false;
    size_t k = 0;
    const auto note = [&] (float now)
    {
        if (k == shownPlot.size())
        {
            shownPlot.push_back (now);
            changed = true;
        }
        else if (shownPlot[k] != now)
        {
            shownPlot[k] = now;
            changed = true;
        }
        ++k;
    };
    const auto spectrum = [&] (const std::array<float, numPoints>& db)
    {
        for (const float s : db)
            note (juce::jlimit (0.0f, 1.0f, (-12.0f - s) / 84.0f));
    };

    spectrum (spectra.output());
    shownLabels.resize (overlays.size());
    for (size_t i = 0; i < overlays.size(); ++i)
    {
        const auto& overlay = overlays[i];
        const bool active = overlay.active && overlay.active();
        note (active ? 1.0f : 0.0f);
        if (!active)
            continue;
        spectrum (overlay.kind == 0 ? spectra.body() : spectra.lush());
        if (overlay.label)
            if (auto label = overlay.label(); label != shownLabels[i])
            {
                shownLabels[i] = std::move (label);
                changed = true;
            }
    }
    note (spectra.harshnessValid() ? 1.0f : 0.0f);
    if (spectra.harshnessValid())
        for (const float h : spectra.harshness())
            note (juce::jlimit (0.0f, 1.0f, (h + 18.0f) / 36.0f));
    for (int b = 0; b < numBands; ++b)
    {
        note (dynamicGain ? dynamicGain (b) : 0.0f);
        note (dynamicRange ? dynamicRange (b) : 0.0f);
    }
    if (k != shownPlot.size())
    {
        shownPlot.resize (k);
        changed = true;
    }
    return changed;
}

bool FreeEqGraph::bandStateChanged()
{
    decltype (drawnState) now {};
    size_t k = 0;
    for (const auto& band : bands.table())
        for (auto* p : band)
            now[k++] = p != nullptr ? p->getValue() : -1.0f;
    now[k++] = soloBand != nullptr ? (float) soloBand->load() : -2.0f;
    now[k++] = eqBypassed() ? 1.0f : 0.0f;
    const bool changed = !drawnStateKnown || now != drawnState;
    drawnState = now;
    drawnStateKnown = true;
    return changed;
}

// ---- lifecycle

void FreeEqGraph::resized()
{
    bypassBtn.setBounds (getWidth() - 110, getHeight() - 28, 84, 18);
    undoBtn.setBounds (getWidth() - 234, getHeight() - 28, 56, 18);
    redoBtn.setBounds (getWidth() - 172, getHeight() - 28, 56, 18);
}

void FreeEqGraph::timerCallback()
{
    gestures.reportSelection();
    gestures.endSoloDragWhenReleased();

    if (soloBand != nullptr)
    {
        const int s = soloBand->load();
        if (s >= 0 && !bands.isActive (s))
            gestures.unsolo();
    }

    const bool enabled = undo.canUndo (apvts);
    undoBtn.setEnabled (enabled);
    undoBtn.setAlpha (enabled ? 1.0f : 0.4f);
    const bool redoable = undo.canRedo (apvts);
    redoBtn.setEnabled (redoable);
    redoBtn.setAlpha (redoable ? 1.0f : 0.4f);

    // isShowing() would also ask the window system on every tick whether the window is minimised; the
    // window stops this timer itself while it cannot be seen, so being shown inside it is what counts here
    bool shown = getPeer() != nullptr;
    for (const juce::Component* c = this; c != nullptr && shown; c = c->getParentComponent())
        shown = c->isVisible();
    if (shown)
        compute();

    // a graph that drew nothing new for a second (silence, a settled note, nobody at the mouse) looks five
    // times a second instead of thirty; the first change, or the mouse, brings the fast ticks back
    if (!changedThisTick && !gestures.isSoloDragging() && gestures.draggedBand() < 0)
        ++quietTicks;
    else
        quietTicks = 0;
    changedThisTick = false;
    if (isTimerRunning())
    {
        const int wanted = quietTicks >= quietTicksBeforeSlow ? slowPeriodMs : fastPeriodMs;
        if (getTimerInterval() != wanted)
            startTimer (wanted);
    }
}

void FreeEqGraph::wake()
{
    quietTicks = 0;
    if (isTimerRunning() && getTimerInterval() != fastPeriodMs)
        startTimer (fastPeriodMs);
}

void FreeEqGraph::visibilityChanged()
{
    if (!isVisible())
        gestures.unsolo();
    else
        wake();
}

// ---- undo

void FreeEqGraph::undoStep()
{
    if (!undo.undo (apvts))
        return;
    gestures.undoTaken();
    repaint();
}

void FreeEqGraph::redoStep()
{
    if (!undo.redo (apvts))
        return;
    gestures.undoTaken();
    repaint();
}

bool FreeEqGraph::undoKey (const juce::KeyPress& key)
{
    // Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y redo (Cmd on the Mac)
    const auto mods = key.getModifiers();
    if (!mods.isCommandDown() || mods.isAltDown())
        return false;
    const auto code = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode());
    if (code == 'z' && !mods.isShiftDown())
    {
        undoStep();
        return true;
    }
    if ((code == 'z' && mods.isShiftDown()) || (code == 'y' && !mods.isShiftDown()))
    {
        redoStep();
        return true;
    }
    return false;
}

// ---- painting and gestures

void FreeEqGraph::paint (juce::Graphics& g)
{
    const auto mapping = plot();
    const int solo = soloBand != nullptr ? soloBand->load() : -1;
    const EqGraphScene scene { bands,
                               mapping,
                               spectra,
                               overlays,
                               curveColour,
                               harshnessColour,
                               (float) getWidth(),
                               (float) getHeight(),
                               eqBypassed(),
                               soloBand != nullptr,
                               solo,
                               gestures.draggedBand(),
                               gestures.hoveredBand(),
                               gestures.chipBand(),
                               gestures.groupMask(),
                               gestures.isSelecting(),
                               gestures.selection() };
    EqGraphPainter (g, scene).paint();
}

void FreeEqGraph::mouseMove (const juce::MouseEvent& e)
{
    wake();
    gestures.mouseMove (e);
}

void FreeEqGraph::mouseExit (const juce::MouseEvent&)
{
    gestures.mouseExit();
}

void FreeEqGraph::mouseDown (const juce::MouseEvent& e)
{
    wake();
    gestures.mouseDown (e);
}

void FreeEqGraph::mouseDrag (const juce::MouseEvent& e)
{
    wake();
    gestures.mouseDrag (e);
}

void FreeEqGraph::mouseUp (const juce::MouseEvent&)
{
    gestures.mouseUp();
}

void FreeEqGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    wake();
    gestures.mouseDoubleClick (e);
}

void FreeEqGraph::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    wake();
    gestures.mouseWheelMove (e, wheel);
}

bool FreeEqGraph::keyPressed (const juce::KeyPress& key)
{
    wake();
    if (undoKey (key))
        return true;
    return gestures.keyPressed (key);
}

} // namespace qm
