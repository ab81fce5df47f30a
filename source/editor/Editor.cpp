#include "Editor.h"

#include <cmath>

namespace qm
{
namespace
{
// Where resized() places things, in pixels of the unscaled panel.
// A meter's bar stands in the middle of its column, below the column's caption and above its readout.
constexpr int meterInset = 27, reductionMeterInset = 24; // free space either side of the bar
constexpr int meterCaptionHeight = 18, meterReadoutHeight = 26;
// how far a meter's readout and caption reach beyond its bar on either side
constexpr int meterTextOverhang = 26, reductionTextOverhang = 24;
// BYPASS sits in the header, right of where the knob columns end.
constexpr int bypassOffsetX = 84, bypassY = 11, bypassWidth = 98, bypassHeight = 24;
// Every control's name label sits on top of its cell.
constexpr int labelHeight = 18;
// A knob with a power button: the button under the knob, across the cell's middle.
constexpr int powerInset = 14, powerWidth = 76, powerHeight = 20;
// A lone button fills its cell's width less a margin (wider inside a group's frame), centred; its label
// stands above it.
constexpr int buttonHeight = 28, buttonInset = 6, buttonWidth = 92, groupButtonInset = 10, groupButtonWidth = 84;
constexpr int loneLabelRise = 27;
// A choice box is centred like a button, its label above the cell's middle.
constexpr int comboHeight = 26, comboLabelRise = 36;
// The logo stands in the left panel with this margin all round.
constexpr int logoMargin = 12;
} // namespace

Editor::Editor (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& s, juce::StringArray layoutList,
                juce::String titleText, juce::String captionWord, std::function<float()> reduction, float fullScale,
                std::function<juce::String()> reductionText, int maxColumns, int minHeight)
    : juce::AudioProcessorEditor (p), store (s), factory (*this, s), title (std::move (titleText)),
      caption (std::move (captionWord)), reductionSource (std::move (reduction)),
      reductionTextSource (std::move (reductionText)), fullScaleDb (fullScale),
      reductionMeter ([this] { return reductionNow(); }, [this] { return reductionScale(); })
{
    setLookAndFeel (&look);
    // the meters lie behind every widget, as if painted by the panel itself
    addAndMakeVisible (reductionMeter);

    const auto layout = PanelLayout::parse (layoutList, maxColumns, grid());
    columns = layout.columns;
    sections = layout.sections;
    groups = layout.groups;
    addWidgets (layout);

    if (std::getenv ("QM_NEON") != nullptr)
    {
        setNeonBackdrop (true);
        repaint();
    }

    const int height = layout.contentBottom + bottomMargin + (groups.empty() ? 0 : groupMargin);
    setSize (columns * cellWidth + widthExtra, juce::jmax (minHeight, height));

    startTimer (fastPeriodMs);
}

Editor::~Editor()
{
    stopTimer();
    setLookAndFeel (nullptr);
    // the attachments' callbacks touch their widgets, so the controls go from the last to the first
    minis.clear();
    while (!controls.empty())
        controls.pop_back();
}

PanelLayout::Grid Editor::grid()
{
    PanelLayout::Grid g;
    g.cellWidth = cellWidth;
    g.cellHeight = cellHeight;
    g.faderHeight = faderHeight;
    g.rowPitch = rowPitch;
    g.faderRowPitch = faderRowPitch;
    g.sectionGap = sectionGap;
    g.headingBand = headingBand;
    return g;
}

void Editor::addWidgets (const PanelLayout& layout)
{
    auto bypass = layout.bypassEntries.begin();
    const auto addBypassesBefore = [&] (size_t cell)
    {
        for (; bypass != layout.bypassEntries.end() && (size_t) bypass->cellsBefore <= cell; ++bypass)
            factory.makeBypassButton (bypass->id, bypassButton, bypassAttachment);
    };
    for (size_t i = 0; i < layout.cells.size(); ++i)
    {
        addBypassesBefore (i);
        controls.push_back (factory.makeCell (layout.cells[i]));
    }
    addBypassesBefore (layout.cells.size());
}

void Editor::addMiniToggle (const juce::String& hostId, const juce::String& paramId, const juce::String& text)
{
    if (store.getParameter (paramId) == nullptr)
        return;
    Control* host = nullptr;
    for (auto& c : controls)
        if (c->id == hostId)
        {
            host = c.get();
            break;
        }
    if (host == nullptr)
        return;

    if (auto mini = factory.makeMiniToggle (*host, paramId, text))
        minis.push_back (std::move (*mini));
    placeRings();
}

void Editor::placeRings()
{
    for (size_t i = 0; i < minis.size(); ++i)
    {
        auto& mini = minis[i];
        const auto& label = mini.host->label;
        const auto lb = label.getBounds();
        const int textLength = mini.button->getButtonText().length();
        // a long caption gets the width its font needs, squeezed by a fifth at most
        const auto captionWidth = Look::miniCaptionFont().getStringWidthFloat (mini.button->getButtonText());
        const int longWidth = juce::jmax (40, (int) std::ceil (captionWidth * 0.8f) + 8);
        const int b = textLength < 2 ? 18 : (textLength < 5 ? 32 : longWidth);
        const int t = juce::roundToInt (label.getFont().getStringWidthFloat (label.getText()));
        const int cx = lb.getX() + lb.getWidth() / 2;

        bool earlier = false;
        for (size_t j = 0; j < i; ++j)
            earlier = earlier || minis[j].host == mini.host;
        const int x = earlier ? juce::jmin (cx - t / 2 - b - 4, lb.getX() - 4)
                              : juce::jmax (cx + t / 2 + 4, lb.getRight() - b + 4);
        mini.button->setBounds (x, lb.getY() + 1, b, 16);
        mini.button->setVisible (label.isVisible());
    }
}

void Editor::setNeonBackdrop (bool on)
{
    painter.setNeonBackdrop (on);
    repaint();
}

void Editor::addMeterViews()
{
    while (meterViews.size() < meters.size())
    {
        const size_t i = meterViews.size();
        auto view = std::make_unique<BarMeter> ([this, i] { return meterNow (meters[i]); },
                                                [this, i] { return meterScale (meters[i]); });
        // behind every widget, after the reduction meter and the meters before it
        addAndMakeVisible (*view, (int) i + 1);
        meterViews.push_back (std::move (view));
    }
}

void Editor::placeMeters (int left, int top, int W, int H)
{
    addMeterViews();
    int remaining = W - left;
    for (size_t i = meters.size(); i-- > 0;)
    {
        const int column = juce::jmin (remaining, meterColumn);
        meters[i].bounds = { left + remaining - column + meterInset, top + meterCaptionHeight,
                             juce::jmax (column - 2 * meterInset, 0),
                             juce::jmax (H - top - meterCaptionHeight - meterReadoutHeight, 0) };
        meterViews[i]->setBar (meters[i].bounds);
        remaining -= column;
    }
    const int column = juce::jmin (remaining, reductionMeterColumn);
    reductionBounds = { left + remaining - column + reductionMeterInset, top + meterCaptionHeight,
                        juce::jmax (column - 2 * reductionMeterInset, 0),
                        juce::jmax (H - top - meterCaptionHeight - meterReadoutHeight, 0) };
    reductionMeter.setBar (reductionBounds);
}

void Editor::placeControl (PanelControl& c, int left, int top)
{
    const int x = left + c.x;
    const int y = top + c.y;
    const int h = c.height;
    const int labelH = juce::jmin (h, labelHeight);
    c.label.setBounds (x, y, cellWidth, labelH);
    int r = h - labelH;
    const int y2 = y + labelH;

    if (c.hasPowerButton)
    {
        const int p = juce::jmin (r, powerHeight);
        r -= p;
        c.button->setBounds (x + powerInset, y2 + r - (powerHeight - p) / 2, powerWidth, powerHeight);
        c.slider->setBounds (x, y2, cellWidth, r);
        return;
    }
    if (c.slider != nullptr)
        c.slider->setBounds (x, y2, cellWidth, r);
    if (c.button != nullptr)
    {
        if (c.inGroup)
            c.button->setBounds (x + groupButtonInset, y2 + (r - buttonHeight) / 2, groupButtonWidth, buttonHeight);
        else
            c.button->setBounds (x + buttonInset, y2 + (r - buttonHeight) / 2, buttonWidth, buttonHeight);
        if (c.slider == nullptr)
            c.label.setBounds (x, y2 + (r - labelHeight) / 2 - loneLabelRise, cellWidth, labelHeight);
    }
    if (c.comboBox != nullptr)
    {
        c.comboBox->setBounds (x + buttonInset, y2 + (r - comboHeight) / 2, buttonWidth, comboHeight);
        c.label.setBounds (x, y2 + r / 2 - comboLabelRise, cellWidth, labelHeight);
    }
}

void Editor::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    const int left = juce::jmin (W, leftPanelWidth);
    const int top = juce::jmin (H, headerHeight);
    placeMeters (left, top, W, H);

    if (bypassButton != nullptr)
        bypassButton->setBounds (columns * cellWidth + bypassOffsetX, bypassY, bypassWidth, bypassHeight);

    for (auto& owned : controls)
        placeControl (*owned, left, top);
    placeRings();
}

void Editor::paint (juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();
    const int left = juce::jmin (W, leftPanelWidth);

    painter.paintBackground (g, { 0, 0, W, H });
    painter.paintLogo (
        g, { logoMargin, logoMargin, juce::jmax (left - 2 * logoMargin, 0), juce::jmax (H - 2 * logoMargin, 0) });
    lastLatency = processor.getLatencySamples();
    PanelPainter::paintHeader (g, W, H, left, title, latencyText (lastLatency, processor.getSampleRate()));
    const juce::Point<int> gridOrigin { leftPanelWidth, headerHeight };
    PanelPainter::paintSections (g, sections, columns * cellWidth, gridOrigin);
    PanelPainter::paintGroups (g, groups, controls, gridOrigin);
    // the meters paint themselves, as children behind every widget
}

BarMeter::Reading Editor::reductionNow() const
{
    return { BarMeter::fillSteps (smoothedReductionDb / fullScaleDb),
             reductionTextSource ? reductionTextSource() : dbText (-smoothedReductionDb) };
}

BarMeter::Scale Editor::reductionScale() const
{
    BarMeter::Scale s;
    s.lo = 0.0f;
    s.range = fullScaleDb;
    s.tickStep = reductionTickStep;
    s.fromTop = true;
    s.caption = caption;
    s.textCarriesCaption = static_cast<bool> (reductionTextSource);
    s.textOverhang = reductionTextOverhang;
    return s;
}

BarMeter::Reading Editor::meterNow (const Meter& m)
{
    const float value = m.value();
    return { BarMeter::fillSteps ((value - m.lo) / (m.hi - m.lo)), m.text ? m.text() : dbText (value) };
}

BarMeter::Scale Editor::meterScale (const Meter& m)
{
    BarMeter::Scale s;
    s.lo = m.lo;
    s.range = m.hi - m.lo;
    s.tickStep = m.tickStep;
    s.fromTop = m.fromTop;
    s.caption = m.label;
    s.textCarriesCaption = static_cast<bool> (m.text);
    s.textOverhang = meterTextOverhang;
    return s;
}

juce::String Editor::latencyText (int latencySamples, double sampleRate)
{
    if (latencySamples <= 0)
        return "ZERO LATENCY";
    const double ms = sampleRate > 0.0 ? latencySamples * 1000.0 / sampleRate : 0.0;
    return "LATENCY " + (ms < 10.0 ? juce::String (ms, 1) : juce::String (juce::roundToInt (ms))) + " ms";
}

juce::String Editor::dbText (float db)
{
    // a meter at rest shows a reduction of nothing, and nothing has no sign: "-0.0" reads like a fault
    const float tenths = std::round (db * 10.0f);
    return juce::String (tenths == 0.0f ? 0.0f : tenths / 10.0f, 1) + " dB";
}

void Editor::paintOverChildren (juce::Graphics& g)
{
    paintKnobArcs (g);
}

void Editor::paintKnobArcs (juce::Graphics& g)
{
    for (const auto& km : knobMeters)
        for (const auto& c : controls)
        {
            if (c->id != km.id || c->slider == nullptr || !c->slider->isVisible())
                continue;
            // the length the timer last asked to have painted (before its first tick, what there is now)
            const float shown = km.shownLength >= 0 ? (float) km.shownLength / (float) arcResolution
                                                    : (km.smoothed > arcVisibleFrom ? km.smoothed : 0.0f);
            PanelPainter::paintKnobArc (g, *c->slider, shown);
        }
}

void Editor::timerCallback()
{
    const int W = getWidth();
    const int H = getHeight();
    bool changed = false;
    if (const int latency = processor.getLatencySamples(); latency != lastLatency && W > 0 && H > 0)
    {
        lastLatency = latency;
        changed = true;
        repaint (0, 0, W, juce::jmin (H, headerHeight));
    }

    placeRings();

    const float v = juce::jmax (0.0f, reductionSource());
    smoothedReductionDb = smoothedReductionDb < v ? v : 0.8f * smoothedReductionDb + 0.2f * v;

    // Only what the eye would see change is repainted: a meter whose bar or readout moved, an arc whose
    // length moved. A window at rest (silence, or a steady reduction) then asks for no painting at all. The
    // meters are painted from what was decided here, so a paint for another reason shows the same.
    changed = reductionMeter.update() || changed;
    addMeterViews();
    for (auto& view : meterViews)
        changed = view->update() || changed;
    changed = stepKnobArcs() || changed;

    // a panel whose meters stood still for a second looks five times a second instead of thirty; the first
    // change brings the fast ticks back
    quietTicks = changed ? 0 : quietTicks + 1;
    if (isTimerRunning())
    {
        const int wanted = quietTicks >= quietTicksBeforeSlow ? slowPeriodMs : fastPeriodMs;
        if (getTimerInterval() != wanted)
            startTimer (wanted);
    }
}

bool Editor::stepKnobArcs()
{
    bool changed = false;
    for (auto& km : knobMeters)
    {
        const float f = juce::jlimit (0.0f, 1.0f, km.value() / km.fullScale);
        km.smoothed = km.smoothed < f ? f : 0.8f * km.smoothed + 0.2f * f;
        // an arc shorter than the threshold is not drawn; otherwise its length in 1/512 of the travel
        const int length = km.smoothed > arcVisibleFrom ? juce::roundToInt (km.smoothed * (float) arcResolution) : 0;
        if (length == km.shownLength)
            continue;
        km.shownLength = length;
        changed = true;
        for (const auto& c : controls)
            if (c->id == km.id && c->slider != nullptr && c->slider->isVisible())
                repaint (PanelPainter::knobArcArea (*c->slider));
    }
    return changed;
}

void Editor::mouseMove (const juce::MouseEvent&) {}
void Editor::mouseDrag (const juce::MouseEvent&) {}
void Editor::mouseUp (const juce::MouseEvent&) {}

void Editor::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.getEventRelativeTo (this).getPosition();
    for (auto& owned : controls)
    {
        auto& c = *owned;
        if (c.slider == nullptr || !c.slider->getBounds().contains (position))
            continue;
        if (c.dimmed)
        {
            c.dimmed = false;
            c.slider->setAlpha (1.0f);
            c.label.setAlpha (1.0f);
            c.slider->setInterceptsMouseClicks (true, true);
            return;
        }
        if (c.bypassParameter != nullptr && c.bypassParameter->getValue() > 0.5f && c.attachment != nullptr)
        {
            // one gesture, so the host can undo the section coming back on in one step
            c.attachment->setValueAsCompleteGesture (0.0f);
            return;
        }
    }
}

} // namespace qm
