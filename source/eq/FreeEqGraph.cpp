#include "FreeEqGraph.h"

#include "SoloPill.h"

#include <editor/Palette.h>
#include <params/FreeEqIds.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace qm
{

namespace
{
constexpr double lnAxis = 6.50229; // ln (20000 / 30)
constexpr double axisRatio = 666.6666666666666;
constexpr const char* slotSuffix[] = { "on", "f", "g", "q", "byp", "t" };

bool withoutModifiers (const juce::ModifierKeys& m)
{
    return !(m.isShiftDown() || m.isCtrlDown() || m.isAltDown() || m.isCommandDown());
}
} // namespace

FreeEqGraph::FreeEqGraph (juce::AudioProcessorValueTreeState& store, const qm::Scope& analysis,
                          std::function<double()> rate, const juce::String& idPrefix)
    : apvts (store), scope (analysis), sampleRate (std::move (rate)), prefix (idPrefix)
{
    for (int b = 0; b < numBands; ++b)
        for (int s = 0; s < numSlots; ++s)
            bandParams[(size_t) b][(size_t) s] = apvts.getParameter (FreeEq::pid (b, slotSuffix[s], prefix));

    window = RealFft::allocate ((size_t) fftSize);
    work = RealFft::allocate ((size_t) fftSize);
    bins = RealFft::allocate ((size_t) (fftSize + 2));
    power.assign ((size_t) (fftSize / 2 + 1), 0.0f);
    for (int n = 0; n < fftSize; ++n)
        window[(size_t) n] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / fftSize));
    for (int i = 0; i < numPoints; ++i)
        freqs[(size_t) i] = displayFreq (i);
    outputDb.fill (-120.0f);
    bodyDb.fill (-120.0f);
    lushDb.fill (-120.0f);
    harshDb.fill (0.0f);

    fft.prepare (fftOrder);

    for (int b = 0; b < numBands; ++b)
        for (auto* suffix : slotSuffix)
        {
            const auto id = FreeEq::pid (b, suffix, prefix);
            if (apvts.getParameter (id) != nullptr)
                undo.ids.add (id);
        }

    bypassBtn.setClickingTogglesState (true);
    bypassBtn.setColour (juce::TextButton::buttonColourId, kPanel);
    bypassBtn.setColour (juce::TextButton::buttonOnColourId, kBlue);
    bypassBtn.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 191));
    bypassBtn.setColour (juce::TextButton::textColourOnId, kBg);
    if (apvts.getParameter (prefix + "byp") != nullptr)
    {
        bypassAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (apvts, prefix + "byp", bypassBtn);
        addAndMakeVisible (bypassBtn);
    }
    bypassBtn.onStateChange = [this] { repaint(); };

    undoBtn.setTooltip ("Undo the last change made in this EQ graph");
    undoBtn.setColour (juce::TextButton::buttonColourId, kPanel);
    undoBtn.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 191));
    undoBtn.onClick = [this] { undoStep(); };
    addAndMakeVisible (undoBtn);

    redoBtn.setTooltip ("Redo what UNDO took back");
    redoBtn.setColour (juce::TextButton::buttonColourId, kPanel);
    redoBtn.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 191));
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

// ---- parameters

juce::RangedAudioParameter* FreeEqGraph::param (int band, Slot slot) const noexcept
{
    if (band < 0 || band >= numBands)
        return nullptr;
    return bandParams[(size_t) band][(size_t) slot];
}

juce::RangedAudioParameter* FreeEqGraph::param (int band, const char* suffix) const
{
    if (suffix == nullptr)
        return nullptr;
    for (int s = 0; s < numSlots; ++s)
        if (std::strcmp (suffix, slotSuffix[s]) == 0)
            return param (band, (Slot) s);
    return apvts.getParameter (FreeEq::pid (band, suffix, prefix));
}

float FreeEqGraph::value (int band, Slot slot, float fallback) const noexcept
{
    if (auto* p = param (band, slot))
        return p->convertFrom0to1 (p->getValue());
    return fallback;
}

int FreeEqGraph::typeOf (int band) const noexcept
{
    const float t = value (band, slotT);
    return std::isfinite (t) ? (int) std::lrint (t) : 0;
}

void FreeEqGraph::set (int band, const char* suffix, float realValue)
{
    if (auto* p = param (band, suffix))
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
}

void FreeEqGraph::setSlot (int band, Slot slot, float realValue)
{
    if (auto* p = param (band, slot))
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
}

void FreeEqGraph::gesture (int band, Slot slot, bool begin)
{
    if (auto* p = param (band, slot))
    {
        if (begin)
            p->beginChangeGesture();
        else
            p->endChangeGesture();
    }
}

void FreeEqGraph::setWithGesture (int band, Slot slot, float realValue)
{
    gesture (band, slot, true);
    setSlot (band, slot, realValue);
    gesture (band, slot, false);
}

void FreeEqGraph::remove (int band)
{
    setWithGesture (band, slotOn, 0.0f);
    setSlot (band, slotG, 0.0f);
    setSlot (band, slotByp, 0.0f);
    setSlot (band, slotT, (float) FreeEq::bell);
    if (hovered == band)
        hovered = -1;
}

void FreeEqGraph::removeWithGroup (int band)
{
    if (band >= 0 && band < 64 && ((group >> band) & 1u) != 0)
    {
        for (int j = 0; j < numBands; ++j)
            if (((group >> j) & 1u) != 0 && isActive (j))
                remove (j);
        group = 0;
        return;
    }
    remove (band);
}

// ---- mapping

float FreeEqGraph::xOfFreq (double freqHz) const noexcept
{
    if (!(freqHz >= 30.0))
        return plotX;
    return plotX + plotW() * (float) (std::log (juce::jmin (freqHz, 20000.0) / 30.0) / lnAxis);
}

double FreeEqGraph::freqOfX (float x) const noexcept
{
    const double t = plotW() > 0.0f ? juce::jlimit (0.0, 1.0, (double) ((x - plotX) / plotW())) : 0.0;
    return 30.0 * std::pow (axisRatio, t);
}

float FreeEqGraph::yOfGain (double gainDb) const noexcept
{
    return plotY + plotH() * (float) juce::jlimit (0.0, 1.0, (18.0 - gainDb) / 36.0);
}

float FreeEqGraph::gainOfY (float y) const noexcept
{
    if (plotH() <= 0.0f)
        return 0.0f;
    return juce::jlimit (-18.0f, 18.0f, 18.0f - 36.0f * (y - plotY) / plotH());
}

double FreeEqGraph::displayFreq (int i) noexcept
{
    return 30.0 * std::pow (axisRatio, (double) i / (numPoints - 1));
}

juce::Point<float> FreeEqGraph::centre (int band) const
{
    const float gain = isPass (typeOf (band)) ? 0.0f : value (band, slotG);
    return { xOfFreq (value (band, slotF, 1000.0f)), yOfGain (gain) };
}

// ---- response

double FreeEqGraph::curveDb (double freqHz, bool range) const
{
    double out = 0.0;
    curveDbs (&freqHz, &out, 1, range);
    return out;
}

void FreeEqGraph::curveDbs (const double* freqHz, double* out, int n, bool range) const
{
    struct Designed
    {
        std::array<Biquad, 4> sections;
        int count = 0;
    };
    std::array<Designed, numBands> designed;
    int numDesigned = 0;
    const double fs = sampleRate();

    for (int i = 0; i < numBands; ++i)
    {
        if (!isActive (i) || isBypassed (i))
            continue;
        const int type = typeOf (i);
        double offset = 0.0;
        if (dynamicRange && !isPass (type))
            offset = dynamicRange (i);
        double gain = value (i, slotG);
        if (range)
            gain += offset;
        else if (offset != 0.0 && dynamicGain)
            gain += dynamicGain (i);
        if (std::abs (gain) > 0.02 || isPass (type))
        {
            auto& d = designed[(size_t) numDesigned++];
            d.count =
                FreeEq::design (d.sections.data(), type, fs, value (i, slotF, 1000.0f), value (i, slotQ, 1.0f), gain);
        }
    }

    for (int k = 0; k < n; ++k)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * freqHz[k] / fs;
        const auto z1 = std::polar (1.0, -w);
        const auto z2 = std::polar (1.0, -2.0 * w);
        double total = 0.0;
        for (int b = 0; b < numDesigned; ++b)
            for (int s = 0; s < designed[(size_t) b].count; ++s)
            {
                const auto& q = designed[(size_t) b].sections[(size_t) s];
                const auto h = ((double) q.b0 + (double) q.b1 * z1 + (double) q.b2 * z2)
                               / (1.0 + (double) q.a1 * z1 + (double) q.a2 * z2);
                total += 20.0 * std::log10 (std::abs (h) + 1e-12);
            }
        out[k] = total;
    }
}

int FreeEqGraph::lineAt (juce::Point<float> p) const
{
    const float y = yOfGain (curveDb (freqOfX (p.x), false));
    return std::abs (y - p.y) <= 12.0f ? 0 : -1;
}

// ---- spectra

void FreeEqGraph::spectrumOf (const std::array<float, Scope::size>& ring, std::array<float, numPoints>& smoothed)
{
    scope.snapshot (ring, work.get());
    float peak = 0.0f;
    for (int n = 0; n < fftSize; ++n)
        peak = std::max (peak, std::abs (work[(size_t) n]));
    if (peak > 0.0f)
    {
        for (int n = 0; n < fftSize; ++n)
            work[(size_t) n] *= window[(size_t) n];
        fft.forward (work.get(), bins.get());
        for (size_t k = 0; k < power.size(); ++k)
            power[k] = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
    }
    else
    {
        // silence (a stopped transport, an idle track): the transform of zeros is zeros
        std::fill (power.begin(), power.end(), 0.0f);
    }

    double rate = sampleRate();
    if (!(rate > 0.0) || !std::isfinite (rate))
        rate = 48000.0;
    const double binHz = rate / fftSize;

    for (int i = 0; i < numPoints; ++i)
    {
        const double f = freqs[(size_t) i];
        const double u = f / binHz, lo = u / 1.03, hi = u * 1.03;
        double p = 0.0;
        if (hi - lo < 1.5)
        {
            const int k = juce::jlimit (1, 4094, (int) std::floor (u));
            const double a = juce::jlimit (0.0, 1.0, u - k);
            p = power[(size_t) k] + (power[(size_t) k + 1] - power[(size_t) k]) * a;
        }
        else
        {
            const int k0 = (int) juce::jlimit (1.0, 4095.0, std::floor (lo));
            const int k1 = (int) juce::jlimit ((double) k0, 4095.0, std::ceil (hi));
            for (int k = k0; k <= k1; ++k)
                p += power[(size_t) k];
            p /= (k1 - k0 + 1);
        }
        // the Hann window halves a sine's amplitude, the transform scales it by N / 2; +3 dB per octave about
        // 1 kHz makes pink noise read flat
        const auto level =
            (float) (20.0 * std::log10 (std::sqrt (p) * 4.0 / fftSize + 1e-9) + 3.0 * std::log2 (f / 1000.0));
        auto& s = smoothed[(size_t) i];
        s += (level - s) * (level > s ? 0.6f : 0.18f);
    }
}

void FreeEqGraph::compute()
{
    spectrumOf (scope.output, outputDb);

    harshValid = false;
    if (harshnessCurve)
    {
        harshValid = harshnessCurve (harshScratch.data(), numPoints);
        if (harshValid)
            for (int i = 0; i < numPoints; ++i)
            {
                const float v = harshScratch[(size_t) i];
                auto& c = harshDb[(size_t) i];
                c = v > c ? v : c + (v - c) * 0.25f;
            }
    }

    if (!overlays.empty())
    {
        spectrumOf (scope.body, bodyDb);
        spectrumOf (scope.lush, lushDb);
    }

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
        repaint (juce::roundToInt (plotX), juce::roundToInt (plotY), getWidth() - juce::roundToInt (plotX),
                 juce::roundToInt (plotH()));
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

    spectrum (outputDb);
    shownLabels.resize (overlays.size());
    for (size_t i = 0; i < overlays.size(); ++i)
    {
        const auto& overlay = overlays[i];
        const bool active = overlay.active && overlay.active();
        note (active ? 1.0f : 0.0f);
        if (!active)
            continue;
        spectrum (overlay.kind == 0 ? bodyDb : lushDb);
        if (overlay.label)
            if (auto label = overlay.label(); label != shownLabels[i])
            {
                shownLabels[i] = std::move (label);
                changed = true;
            }
    }
    note (harshValid ? 1.0f : 0.0f);
    if (harshValid)
        for (const float h : harshDb)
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
    std::array<float, numBands * numSlots + 2> now {};
    size_t k = 0;
    for (const auto& band : bandParams)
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

void FreeEqGraph::soloStore (int v) noexcept
{
    if (soloBand != nullptr)
        soloBand->exchange (v);
}

void FreeEqGraph::timerCallback()
{
    if (dragged < 0 && reported >= 0 && !isActive (reported))
    {
        reported = -1;
        if (onBandSelected)
            onBandSelected (-1);
    }
    else if (dragged >= 0 && dragged != reported)
    {
        reported = dragged;
        if (onBandSelected)
            onBandSelected (dragged);
    }

    if (soloDrag && !isMouseButtonDown (true))
    {
        soloStore (-1);
        soloDrag = false;
    }

    if (soloBand != nullptr)
    {
        const int s = soloBand->load();
        if (s >= 0 && !isActive (s))
            soloStore (-1);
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
    if (!changedThisTick && !soloDrag && dragged < 0)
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
        soloStore (-1);
    else
        wake();
}

void FreeEqGraph::undoStep()
{
    if (!undo.undo (apvts))
        return;
    lastWheelMs = 0;
    repaint();
}

void FreeEqGraph::redoStep()
{
    if (!undo.redo (apvts))
        return;
    lastWheelMs = 0;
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

// ---- painting

juce::String FreeEqGraph::readout (int type, float freqHz, float gainDb, float q)
{
    static const char* const tn[] = { "", "Low Shelf   ", "High Shelf   ", "High Pass   ", "Low Pass   ", "Air   " };
    const int t = juce::jlimit (0, 5, type);
    juce::String text (tn[t]);
    text << (freqHz < 1000.0f ? juce::String (juce::roundToInt (freqHz)) + " Hz"
                              : juce::String (freqHz / 1000.0f, 2) + " kHz");
    if (!isPass (t))
        text << "   " << (gainDb > 0.0f ? "+" : "") << juce::String (gainDb, 1) << " dB";
    if (t == FreeEq::bell || t == FreeEq::air)
        text << "   Q " << juce::String (q, 2);
    else if (isPass (t))
        text << "   " << 12 * FreeEq::passSections (q) << " dB/oct";
    return text;
}

juce::Point<float> FreeEqGraph::chipRow (juce::Point<float> c) const noexcept
{
    const float xR = plotX + plotW();
    const float bx = xR < c.x + 62.0f ? c.x - 58.0f : c.x + 12.0f;
    const float by = c.y - 7.0f < plotY ? plotY : juce::jmin (c.y - 7.0f, plotY + plotH() - 14.0f);
    return { bx, by };
}

juce::Rectangle<float> FreeEqGraph::readoutArea (juce::Point<float> c) const noexcept
{
    const float xR = plotX + plotW();
    const float x = c.x - 150.0f < plotX ? plotX : juce::jmin (xR - 300.0f, c.x - 150.0f);
    const float y = c.y < 46.0f ? c.y + 12.0f : c.y - 28.0f;
    return { x, y, 300.0f, 16.0f };
}

void FreeEqGraph::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float Pw = plotW(), Ph = plotH(), xR = plotX + Pw, bottom = plotY + Ph, yMid = plotY + Ph * 0.5f;
    const bool eqOff = eqBypassed();

    g.setColour (kPanel.withAlpha (0.6f));
    g.fillRoundedRectangle (10.0f, 4.0f, juce::jmax (0.0f, W - 20.0f), juce::jmax (0.0f, H - 8.0f), 8.0f);
    g.setFont (juce::Font (10.0f));

    for (int gain : { -12, -6, 0, 6, 12 })
    {
        const float y = yOfGain (gain);
        g.setColour (kCream.withAlpha (gain == 0 ? 0.22f : 0.07f));
        if (Pw > 0.0f)
            g.fillRect (plotX, std::floor (y), Pw, 1.0f);
        g.setColour (kCream.withAlpha (0.45f));
        g.drawText ((gain > 0 ? "+" : "") + juce::String (gain), juce::Rectangle<float> (18.0f, y - 6.0f, 24.0f, 12.0f),
                    juce::Justification::centredRight, true);
    }
    for (int f : { 50, 100, 200, 500, 1000, 2000, 5000, 10000 })
    {
        const float x = xOfFreq (f);
        g.setColour (kCream.withAlpha (0.07f));
        if (Ph > 0.0f)
            g.fillRect (std::floor (x), plotY, 1.0f, Ph);
        g.setColour (kCream.withAlpha (0.45f));
        g.drawText (f >= 1000 ? juce::String (f / 1000) + "k" : juce::String (f),
                    juce::Rectangle<float> (x - 20.0f, bottom + 3.0f, 40.0f, 12.0f), juce::Justification::centred,
                    true);
    }

    const auto xAt = [&] (int i) { return plotX + Pw * (float) i / (float) (numPoints - 1); };
    const auto pathOf = [&] (auto&& yAt)
    {
        juce::Path p;
        p.preallocateSpace (3 * numPoints + 8);
        p.startNewSubPath (xAt (0), yAt (0));
        for (int i = 1; i < numPoints; ++i)
            p.lineTo (xAt (i), yAt (i));
        return p;
    };
    const auto fillOf = [&] (juce::Path p, float base)
    {
        p.lineTo (xR, base);
        p.lineTo (plotX, base);
        p.closeSubPath();
        return p;
    };
    const auto spectrumY = [&] (const std::array<float, numPoints>& s)
    { return [&s, Ph] (int i) { return plotY + Ph * juce::jlimit (0.0f, 1.0f, (-12.0f - s[(size_t) i]) / 84.0f); }; };
    const juce::PathStrokeType thin (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    g.saveState();
    g.reduceClipRegion (46, 16, juce::roundToInt (Pw), juce::roundToInt (Ph));

    {
        const auto path = pathOf (spectrumY (outputDb));
        g.setColour (kCyan.withAlpha (0.13f));
        g.fillPath (fillOf (path, bottom));
        g.setColour (kCyan.withAlpha (0.45f));
        g.strokePath (path, thin);
    }

    int drawnOverlays = 0;
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it)
    {
        if (!it->active || !it->active())
            continue;
        const auto path = pathOf (spectrumY (it->kind == 0 ? bodyDb : lushDb));
        g.setColour (it->colour.withAlpha (0.26f));
        g.fillPath (fillOf (path, bottom));
        g.setColour (it->colour.withAlpha (0.9f));
        g.strokePath (path, juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        g.setFont (juce::Font (10.5f, juce::Font::bold));
        g.setColour (it->colour);
        if (it->label)
            g.drawText (it->label(),
                        juce::Rectangle<float> (54.0f, bottom - 18.0f - 15.0f * (float) drawnOverlays, 260.0f, 13.0f),
                        juce::Justification::centredLeft, true);
        ++drawnOverlays;
    }

    if (harshValid)
    {
        juce::Path p;
        p.startNewSubPath (plotX, yMid);
        for (int i = 0; i < numPoints; ++i)
            p.lineTo (xAt (i), plotY + Ph * juce::jlimit (0.0f, 1.0f, (harshDb[(size_t) i] + 18.0f) / 36.0f));
        p.lineTo (xR, yMid);
        p.closeSubPath();
        g.setColour (harshnessColour.withAlpha (0.55f));
        g.fillPath (p);
        g.setColour (harshnessColour);
        g.strokePath (p, juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    std::array<double, numPoints> curve;
    const auto curveY = [&] (int i)
    { return plotY + Ph * (float) juce::jlimit (-2.0, 3.0, (18.0 - curve[(size_t) i]) / 36.0); };
    curveDbs (freqs.data(), curve.data(), numPoints, false);
    {
        const auto path = pathOf (curveY);
        g.setColour (curveColour.withAlpha (eqOff ? 0.05f : 0.16f));
        g.fillPath (fillOf (path, yMid));
        g.setColour (kCream.withAlpha (eqOff ? 0.35f : 1.0f));
        g.strokePath (path, juce::PathStrokeType (1.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    if (!eqOff && dynamicRange)
    {
        bool any = false;
        for (int i = 0; i < numBands && !any; ++i)
            any = isActive (i) && !isBypassed (i) && !isPass (typeOf (i)) && dynamicRange (i) != 0.0f;
        if (any)
        {
            curveDbs (freqs.data(), curve.data(), numPoints, true);
            const auto path = pathOf (curveY);
            juce::Path dashed;
            const float dashes[] = { 4.0f, 4.0f };
            juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
                .createDashedStroke (dashed, path, dashes, 2);
            g.setColour (curveColour.withAlpha (0.8f));
            g.fillPath (dashed);
        }
    }

    g.restoreState();
    g.setFont (juce::Font (10.5f, juce::Font::bold));

    int drawnBands = 0;
    const int solo = soloBand != nullptr ? soloBand->load() : -1;
    for (int i = 0; i < numBands; ++i)
    {
        if (!isActive (i))
            continue;
        const auto c = centre (i);
        const float gain = value (i, slotG);
        const bool bypassed = isBypassed (i);
        const auto colour =
            bypassed ? kCream.withAlpha (0.35f) : (gain < -0.05f ? kBlue : curveColour).withAlpha (eqOff ? 0.4f : 1.0f);
        g.setColour (kBg);
        g.fillEllipse (c.x - 8.0f, c.y - 8.0f, 16.0f, 16.0f);
        g.setColour (colour);
        g.drawEllipse (c.x - 7.0f, c.y - 7.0f, 14.0f, 14.0f, 2.0f);
        if (i == dragged || i == hovered)
            g.fillEllipse (c.x - 4.0f, c.y - 4.0f, 8.0f, 8.0f);
        if (((group >> i) & 1u) != 0)
        {
            g.setColour (kCream.withAlpha (0.9f));
            g.drawEllipse (c.x - 11.0f, c.y - 11.0f, 22.0f, 22.0f, 1.5f);
        }

        const auto row = chipRow (c);
        if (soloBand != nullptr && (i == chip || i == solo))
            SoloPill::paint (g, { row.x, row.y, 18.0f, 14.0f }, solo == i, curveColour, "S");
        if (i == chip)
            SoloPill::paint (g, { row.x + 21.0f, row.y, 26.0f, 14.0f }, bypassed, kBlue, bypassed ? "OFF" : "ON");
        ++drawnBands;

        if (i == dragged || i == hovered)
        {
            g.setColour (kCream.withAlpha (0.95f));
            g.setFont (juce::Font (13.5f, juce::Font::bold));
            g.drawText (readout (typeOf (i), value (i, slotF, 1000.0f), gain, value (i, slotQ, 1.0f)), readoutArea (c),
                        juce::Justification::centred, true);
            g.setFont (juce::Font (10.5f, juce::Font::bold));
        }
    }

    if (selecting)
    {
        const auto r = juce::Rectangle<float> (selectionStart, selectionEnd);
        g.setColour (kCream.withAlpha (0.08f));
        g.fillRect (r);
        g.setColour (kCream.withAlpha (0.6f));
        g.drawRect (r, 1.0f);
    }

    if (drawnBands == 0)
    {
        g.setColour (kCream.withAlpha (0.45f));
        g.setFont (juce::Font (11.0f));
        g.drawText ("Click on a line to add a band on that line (shelf near the ends)  -  click the left or right edge "
                    "for High Pass / Low Pass  -  wheel for Q or slope  -  double-click a band to remove it",
                    juce::Rectangle<float> (plotX, bottom - 20.0f, Pw, 20.0f), juce::Justification::centred, true);
    }
}

// ---- interaction

int FreeEqGraph::handleAt (juce::Point<float> p, float radius) const
{
    int best = -1;
    float bestDistance = radius;
    for (int i = 0; i < numBands; ++i)
    {
        if (!isActive (i))
            continue;
        const float d = p.getDistanceFrom (centre (i));
        if (d < bestDistance)
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

bool FreeEqGraph::inChip (int band, juce::Point<float> p, bool solo) const
{
    const auto row = chipRow (centre (band));
    const float x0 = solo ? row.x : row.x + 21.0f, width = solo ? 18.0f : 26.0f;
    return p.x >= x0 && p.x < x0 + width && p.y >= row.y && p.y < row.y + 14.0f;
}

bool FreeEqGraph::inPlot (juce::Point<float> p) const noexcept
{
    return p.x >= plotX && p.x < plotX + plotW() && p.y >= 12.0f && p.y < plotY + plotH() + 4.0f;
}

int FreeEqGraph::lowestFreeBand() const
{
    for (int i = 0; i < numBands; ++i)
        if (!isActive (i))
            return i;
    return -1;
}

void FreeEqGraph::resetDynamics (int band)
{
    // a band taken out of use keeps its dynamics; a new one must not inherit them (its curve would dip by
    // the old range while its readout says 0 dB)
    for (auto* suffix : { "dyn", "rng", "thr", "athr", "att", "rel", "arel", "aatt" })
        if (auto* p = param (band, suffix); p != nullptr && p->getValue() != p->getDefaultValue())
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (p->getDefaultValue());
            p->endChangeGesture();
        }
}

void FreeEqGraph::addBandAt (int band, int type, juce::Point<float> p)
{
    resetDynamics (band);
    setSlot (band, slotT, (float) type);
    setSlot (band, slotF, (float) freqOfX (p.x));
    setSlot (band, slotG, 0.0f);
    setSlot (band, slotQ, type == FreeEq::bell ? newBellQ : 1.0f);
    setSlot (band, slotByp, 0.0f);
    setSlot (band, slotOn, 1.0f);
}

void FreeEqGraph::startDrag (int band, const juce::MouseEvent& e)
{
    gesture (band, slotF, true);
    gesture (band, slotG, true);
    chip = band;
    if (e.mods.isAltDown() && soloBand != nullptr && soloBand->load() < 0)
    {
        soloStore (band);
        soloDrag = true;
    }
}

void FreeEqGraph::mouseMove (const juce::MouseEvent& e)
{
    wake();
    const auto p = e.position;
    if (chip >= 0 && isActive (chip) && (inChip (chip, p, true) || inChip (chip, p, false)))
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        return;
    }
    if (soloBand != nullptr)
    {
        const int s = soloBand->load();
        if (s >= 0 && s < numBands && isActive (s) && inChip (s, p, true))
        {
            setMouseCursor (juce::MouseCursor::PointingHandCursor);
            return;
        }
    }

    const int h = handleAt (p, 14.0f);
    if (h >= 0)
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        if (chip != h)
        {
            chip = h;
            repaint();
        }
    }
    else
    {
        if (chip >= 0 && (!isActive (chip) || p.getDistanceFrom (centre (chip)) > 80.0f))
        {
            chip = -1;
            repaint();
        }
        const bool adds = inPlot (p) && (inLeftEdge (p.x) || inRightEdge (p.x) || lineAt (p) == 0);
        setMouseCursor (adds ? juce::MouseCursor::CrosshairCursor : juce::MouseCursor::NormalCursor);
    }
    if (hovered != h)
    {
        hovered = h;
        repaint();
    }
}

void FreeEqGraph::mouseExit (const juce::MouseEvent&)
{
    if (hovered >= 0 || chip >= 0)
    {
        hovered = chip = -1;
        repaint();
    }
}

void FreeEqGraph::mouseDown (const juce::MouseEvent& e)
{
    wake();
    const auto p = e.position;
    grabKeyboardFocus();

    if (soloBand != nullptr)
    {
        const int s = soloBand->load();
        if (chip >= 0 && isActive (chip) && inChip (chip, p, true))
        {
            soloStore (s == chip ? -1 : chip);
            soloDrag = false;
            repaint();
            return;
        }
        if (s >= 0 && s < numBands && isActive (s) && inChip (s, p, true))
        {
            soloStore (-1);
            soloDrag = false;
            repaint();
            return;
        }
    }

    undo.push (apvts);

    if (chip >= 0 && isActive (chip) && inChip (chip, p, false))
    {
        const auto* byp = param (chip, slotByp);
        setWithGesture (chip, slotByp, byp != nullptr && byp->getValue() > 0.5f ? 0.0f : 1.0f);
        dragged = -1;
        repaint();
        return;
    }

    const int h = handleAt (p, 14.0f);
    dragged = h;
    if (h >= 0)
    {
        if (e.mods.isPopupMenu())
        {
            removeWithGroup (h);
            dragged = -1;
            repaint();
            return;
        }
        if (((group >> h) & 1u) == 0)
            group = 0;
        else
            for (int i = 0; i < numBands; ++i)
                if (((group >> i) & 1u) != 0)
                {
                    groupOriginF[(size_t) i] = value (i, slotF, 1000.0f);
                    groupOriginG[(size_t) i] = value (i, slotG);
                }
        dragOriginF = value (h, slotF, 1000.0f);
        dragOriginG = value (h, slotG);
        startDrag (h, e);
    }
    else
    {
        if (e.mods.isPopupMenu())
        {
            repaint();
            return;
        }
        if (p.x < plotX || !inPlot (p))
            return;
        const bool left = inLeftEdge (p.x), right = inRightEdge (p.x);
        const double f = freqOfX (p.x);
        const int type = left         ? FreeEq::highPass
                         : right      ? FreeEq::lowPass
                         : f < 80.0   ? FreeEq::lowShelf
                         : f > 8000.0 ? FreeEq::highShelf
                                      : FreeEq::bell;
        const bool onCurve = lineAt (p) == 0;
        group = 0;
        if (left || right || onCurve)
        {
            const int band = lowestFreeBand();
            if (band >= 0)
            {
                addBandAt (band, type, p);
                newBandPending = true;
                created = band;
                createdMs = clock();
                createdY = p.y;
                dragged = band;
                startDrag (band, e);
            }
        }
        else
        {
            selecting = true;
            selectionStart = selectionEnd = p;
        }
    }
    repaint();
}

void FreeEqGraph::mouseDrag (const juce::MouseEvent& e)
{
    wake();
    const auto p = e.position;
    if (selecting)
    {
        selectionEnd = p;
        const auto r = juce::Rectangle<float> (selectionStart, selectionEnd);
        group = 0;
        for (int i = 0; i < numBands; ++i)
        {
            if (!isActive (i))
                continue;
            const auto c = centre (i);
            if (c.x >= r.getX() && c.x < r.getRight() && c.y >= r.getY() && c.y < r.getBottom())
                group |= (std::uint64_t) 1 << i;
        }
    }
    else if (dragged >= 0)
    {
        const int d = dragged;
        if (((group >> d) & 1u) != 0 && !newBandPending)
        {
            const double ratio = freqOfX (p.x) / juce::jmax (1.0f, dragOriginF);
            const float delta = gainOfY (p.y) - dragOriginG;
            for (int i = 0; i < numBands; ++i)
            {
                if (((group >> i) & 1u) == 0 || !isActive (i))
                    continue;
                setSlot (i, slotF, (float) juce::jlimit (20.0, 20000.0, groupOriginF[(size_t) i] * ratio));
                if (!isPass (typeOf (i)))
                    setSlot (i, slotG, juce::jlimit (-18.0f, 18.0f, groupOriginG[(size_t) i] + delta));
            }
        }
        else if (newBandPending && std::abs (p.y - createdY) < 3.0f)
        {
            setSlot (d, slotF, (float) freqOfX (p.x));
        }
        else
        {
            newBandPending = false;
            if (!isPass (typeOf (d)))
                setSlot (d, slotG, gainOfY (p.y));
            setSlot (d, slotF, (float) freqOfX (p.x));
        }
    }
    repaint();
}

void FreeEqGraph::mouseUp (const juce::MouseEvent&)
{
    if (selecting)
    {
        selecting = false;
        repaint();
        return;
    }
    if (soloDrag)
    {
        soloStore (-1);
        soloDrag = false;
    }
    if (dragged >= 0)
    {
        gesture (dragged, slotF, false);
        gesture (dragged, slotG, false);
        // a tap can be over before the timer ever saw the band pressed: select it now
        if (dragged != reported && isActive (dragged))
        {
            reported = dragged;
            if (onBandSelected)
                onBandSelected (dragged);
        }
        dragged = -1;
        newBandPending = false;
    }
    repaint();
}

void FreeEqGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    wake();
    const auto p = e.position;
    const int h = handleAt (p, 14.0f);
    const int zone = inLeftEdge (p.x) ? 1 : inRightEdge (p.x) ? 2 : 0;

    // the first click of an edge double-click already created the pass band; the double-click keeps it
    const auto makePass = [this, zone] (int band)
    {
        setSlot (band, slotT, zone == 1 ? (float) FreeEq::highPass : (float) FreeEq::lowPass);
        setSlot (band, slotG, 0.0f);
        setSlot (band, slotQ, 1.0f);
        setSlot (band, slotOn, 1.0f);
        newBandPending = false;
        created = -1;
        chip = band;
    };

    if (h >= 0)
    {
        if (h == created && zone != 0 && clock() - createdMs <= 899)
            makePass (h);
        else
        {
            undo.push (apvts);
            removeWithGroup (h);
        }
        repaint();
        return;
    }
    if (zone == 0)
        return;
    undo.push (apvts);
    const int band = lowestFreeBand();
    if (band < 0)
        return;
    resetDynamics (band);
    setSlot (band, slotF, (float) freqOfX (p.x));
    setSlot (band, slotByp, 0.0f);
    makePass (band);
    repaint();
}

void FreeEqGraph::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    wake();
    const auto p = e.position;
    const float d = wheel.deltaY;
    int target = handleAt (p, 16.0f);
    if (target < 0)
    {
        const bool inZone = p.x >= plotX && p.x < plotX + plotW() && p.y >= 10.0f && p.y < plotY + plotH() + 6.0f;
        if (!inZone)
            return;
        float best = 60.0f;
        for (int i = 0; i < numBands; ++i)
        {
            if (!isActive (i))
                continue;
            const float dx = std::abs (centre (i).x - p.x);
            if (dx < best)
            {
                best = dx;
                target = i;
            }
        }
        if (target < 0 && reported >= 0 && isActive (reported))
            target = reported;
        if (target < 0)
            return;
    }

    const auto now = clock();
    // a run of wheel movements is one undo step
    if (now - lastWheelMs > 700)
        undo.push (apvts);
    lastWheelMs = now;

    const float q = value (target, slotQ, 1.0f);
    if (!isPass (typeOf (target)))
    {
        const float step = juce::jlimit (0.02f, 0.25f, std::abs (d) * 1.5f);
        setWithGesture (target, slotQ, juce::jlimit (0.3f, 30.0f, d > 0.0f ? q * (1.0f + step) : q * (1.0f - step)));
    }
    else
    {
        if (now - lastSlopeWheelMs < 250)
            return;
        lastSlopeWheelMs = now;
        const int k = FreeEq::passSections (q);
        setWithGesture (target, slotQ, (float) juce::jlimit (1, 4, d > 0.0f ? k + 1 : k - 1));
    }
    repaint();
}

bool FreeEqGraph::keyPressed (const juce::KeyPress& key)
{
    wake();
    if (undoKey (key))
        return true;
    const auto mods = key.getModifiers();
    if (key == juce::KeyPress::escapeKey && withoutModifiers (mods) && group != 0)
    {
        group = 0;
        repaint();
        return true;
    }
    const int code = key.getKeyCode();
    const bool erase = code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey
#if JUCE_MAC
                       || code == 127 || code == 63272
#endif
        ;
    if (erase && withoutModifiers (mods))
    {
        int target = -1;
        for (int i = 0; i < numBands && target < 0; ++i)
            if (((group >> i) & 1u) != 0 && isActive (i))
                target = i;
        if (target < 0 && chip >= 0 && isActive (chip))
            target = chip;
        if (target < 0)
            return false;
        undo.push (apvts);
        removeWithGroup (target);
        repaint();
        return true;
    }
    return false;
}

} // namespace qm
