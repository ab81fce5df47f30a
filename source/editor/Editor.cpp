#include "Editor.h"

#include "NeonBackdrop.h"

#include <AmberBowResources.h>

#include <cmath>

namespace qm
{
namespace
{
// Where resized() places things, in pixels of the unscaled panel.
// A meter's bar stands in the middle of its column, below the column's caption and above its readout.
constexpr int meterInset = 27, reductionMeterInset = 24; // free space either side of the bar
constexpr int meterCaptionHeight = 18, meterReadoutHeight = 26;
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

// one gesture, so a host records a click as one user edit
void toggleAsGesture (juce::ParameterAttachment& attachment, const juce::RangedAudioParameter& param)
{
    attachment.setValueAsCompleteGesture (param.getValue() > 0.5f ? 0.0f : 1.0f);
}

// true when a pixel drawn is a pixel on screen (no scaling wrapper or dense display in between)
bool drawsOneToOne (juce::Graphics& g)
{
    return std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) < 1.0e-4f;
}

juce::Font plainFont (float height)
{
    return juce::Font (height, juce::Font::plain);
}
juce::Font boldFont (float height)
{
    return juce::Font (height, juce::Font::bold);
}
} // namespace

Editor::Editor (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& s, juce::StringArray layout,
                juce::String titleText, juce::String captionWord, std::function<float()> reduction, float fullScale,
                std::function<juce::String()> reductionText, int maxColumns, int minHeight)
    : juce::AudioProcessorEditor (p), store (s)
{
    setLookAndFeel (&look);

    title = std::move (titleText);
    caption = std::move (captionWord);
    reductionSource = std::move (reduction);
    reductionTextSource = std::move (reductionText);
    fullScaleDb = fullScale;

    int logoSize = 0;
    if (const char* data = AmberBowResources::getNamedResource ("logo_png", logoSize))
        logo = juce::ImageCache::getFromMemory (data, logoSize);

    int cells = 0;
    for (const auto& entry : layout)
        if (!entry.startsWith ("#") && !entry.startsWith ("!"))
            ++cells;
    columns = juce::jlimit (1, juce::jmax (1, maxColumns), cells);

    int column = 0, y = 0, pitch = rowPitch;
    for (const auto& entry : layout)
        addEntry (entry, column, y, pitch);

    if (std::getenv ("QM_NEON") != nullptr)
    {
        setNeonBackdrop (true);
        repaint();
    }

    const int contentBottom = column > 0 ? y + pitch : y;
    const int height = contentBottom + bottomMargin + (groups.empty() ? 0 : groupMargin);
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

void Editor::addEntry (const juce::String& entry, int& column, int& y, int& pitch)
{
    const auto advance = [&]
    {
        if (column + 1 == columns)
        {
            y += pitch;
            pitch = rowPitch;
            column = 0;
        }
        else
            ++column;
    };

    if (entry.startsWith ("#"))
    {
        if (column > 0)
        {
            y += pitch;
            pitch = rowPitch;
        }
        column = 0;
        if (!(sections.empty() && y == 0))
            y += sectionGap;
        sections.push_back ({ entry.substring (1), y });
        y += headingBand;
    }
    else if (entry.startsWith ("!"))
        addBypassButton (entry.substring (1));
    else if (entry == "_")
        advance();
    else if (entry.startsWith ("*"))
    {
        addResetButton (entry.substring (1), column, y);
        advance();
    }
    else
    {
        addControl (entry, column, y, pitch);
        advance();
    }
}

void Editor::addBypassButton (const juce::String& id)
{
    auto* param = store.getParameter (id);
    jassert (param != nullptr); // the layout list names only parameters of the store
    if (param == nullptr)
        return;

    bypassButton = std::make_unique<juce::TextButton> ("BYPASS");
    auto& b = *bypassButton;
    b.getProperties().set ("qmFlat", true);
    b.getProperties().set ("qmPower", true);
    b.setColour (juce::TextButton::buttonOnColourId, kBlue);
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    addAndMakeVisible (b);
    bypassAttachment = std::make_unique<juce::ParameterAttachment> (
        *param, [&b] (float v) { b.setToggleState (v > 0.5f, juce::dontSendNotification); });
    b.onClick = [this, param] { toggleAsGesture (*bypassAttachment, *param); };
    bypassAttachment->sendInitialUpdate();
}

void Editor::addResetButton (const juce::String& rest, int column, int y)
{
    auto control = std::make_unique<Control>();
    control->x = column * cellWidth;
    control->y = y;
    const int colon = rest.indexOfChar (':');
    control->button = std::make_unique<juce::TextButton> (colon < 0 ? rest : rest.substring (0, colon));
    juce::StringArray ids;
    if (colon >= 0)
        ids.addTokens (rest.substring (colon + 1), ",", {});
    control->button->onClick = [this, ids]
    {
        for (const auto& id : ids)
            if (auto* param = store.getParameter (id.trim()))
            {
                param->beginChangeGesture();
                param->setValueNotifyingHost (param->getDefaultValue());
                param->endChangeGesture();
            }
    };
    addAndMakeVisible (*control->button);
    controls.push_back (std::move (control));
}

void Editor::addControl (juce::String entry, int column, int y, int& pitch)
{
    const int index = (int) controls.size();
    if (entry.startsWith ("["))
    {
        entry = entry.substring (1);
        groupOpen = true;
        groups.push_back ({ index, index });
    }
    bool closes = false;
    if (entry.endsWith ("]"))
    {
        entry = entry.dropLastCharacters (1);
        closes = true;
    }
    juce::juce_wchar mark = 0;
    if (entry.isNotEmpty() && juce::String ("=~|?").containsChar (entry[0]))
    {
        mark = entry[0];
        entry = entry.substring (1);
    }
    const int arrow = entry.indexOfChar ('>');
    const auto id = arrow < 0 ? entry : entry.substring (0, arrow);
    const auto bypassId = arrow < 0 ? juce::String() : entry.substring (arrow + 1);

    auto owned = std::make_unique<Control>();
    auto& c = *owned;
    c.x = column * cellWidth;
    c.y = y;
    c.id = id;
    controls.push_back (std::move (owned));
    if (groupOpen)
    {
        c.inGroup = true;
        groups.back().last = index;
        if (closes)
            groupOpen = false;
    }
    if (mark == '|')
    {
        c.height = faderHeight;
        pitch = faderRowPitch;
    }

    auto* param = store.getParameter (id);
    jassert (param != nullptr); // the layout list names only parameters of the store
    if (param == nullptr)
        return;

    c.label.setText (param->getName (64), juce::dontSendNotification);
    c.label.setJustificationType (juce::Justification::centred);
    c.label.setFont (plainFont (13.0f));
    addAndMakeVisible (c.label);

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
        addChoiceWidget (c, *choice, mark);
    else
        addSliderWidget (c, *param, mark, bypassId);
}

void Editor::addChoiceWidget (Control& c, juce::AudioParameterChoice& param, juce::juce_wchar mark)
{
    const auto& names = param.choices;
    const bool cycling = names.size() == 3 && mark == '~';
    if (mark == '=' || (names.size() != 2 && !cycling))
    {
        c.comboBox = std::make_unique<juce::ComboBox>();
        c.comboBox->addItemList (names, 1);
        addAndMakeVisible (*c.comboBox);
        c.comboBox->sendLookAndFeelChange(); // its label copies the colours of the inherited look
        c.comboAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (store, c.id, *c.comboBox);
        return;
    }

    c.button = std::make_unique<juce::TextButton>();
    auto& b = *c.button;
    addAndMakeVisible (b);

    if (!cycling)
    {
        const bool inverted = mark == '~';
        c.attachment = std::make_unique<juce::ParameterAttachment> (
            param,
            [&b, names, inverted] (float v)
            {
                const int index = v > 0.5f ? 1 : 0;
                b.setButtonText (names[index]); // repaints only on a change
                b.setToggleState ((index == 1) != inverted, juce::dontSendNotification);
            });
        auto* attachment = c.attachment.get();
        const juce::RangedAudioParameter* ranged = &param;
        b.onClick = [attachment, ranged] { toggleAsGesture (*attachment, *ranged); };
    }
    else
    {
        const bool hasOff = names.contains ("Off");
        c.attachment = std::make_unique<juce::ParameterAttachment> (
            param,
            [&b, names, hasOff] (float v)
            {
                const int n = juce::roundToInt (v);
                const int index = juce::jlimit (0, 2, n);
                b.setColour (juce::TextButton::buttonOnColourId, n == 2 && hasOff ? kDynOrange : kCyan);
                b.setButtonText (names[index]);
                b.setToggleState (names[index] != "Off", juce::dontSendNotification);
            });
        auto* attachment = c.attachment.get();
        const juce::RangedAudioParameter* ranged = &param;
        b.onClick = [attachment, ranged, hasOff]
        {
            // with "Off" among the choices the cycle runs backwards through the list
            static const int nextOff[] = { 2, 0, 1 };
            static const int nextSeq[] = { 1, 2, 0 };
            const int index = juce::jlimit (0, 2, juce::roundToInt (ranged->convertFrom0to1 (ranged->getValue())));
            attachment->setValueAsCompleteGesture ((float) (hasOff ? nextOff[index] : nextSeq[index]));
        };
    }
    c.attachment->sendInitialUpdate();
}

void Editor::addSliderWidget (Control& c, juce::RangedAudioParameter&, juce::juce_wchar mark,
                              const juce::String& bypassId)
{
    c.slider = std::make_unique<juce::Slider> (mark == '|' ? juce::Slider::LinearVertical
                                                           : juce::Slider::RotaryHorizontalVerticalDrag,
                                               juce::Slider::NoTextBox);
    auto& slider = *c.slider;
    if (mark == '|')
    {
        slider.setColour (juce::Slider::trackColourId, kCyan);
        slider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff3a3f4d));
        slider.setColour (juce::Slider::thumbColourId, kCream);
    }
    addAndMakeVisible (slider);
    // The panel repaints whole every tick for its meters; a knob's gradients are then blitted from its
    // own cache, which the knob redraws only when it changes itself.
    slider.setBufferedToImage (true);
    // the text box takes its colours when it is created, so only now that the look is inherited
    if (bypassId.isEmpty())
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 18);
    c.sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (store, c.id, slider);

    if (mark == '?')
    {
        c.dimmed = true;
        slider.setAlpha (0.38f);
        c.label.setAlpha (0.55f);
        slider.setInterceptsMouseClicks (false, false);
    }

    if (bypassId.isEmpty())
        return;
    auto* bypass = store.getParameter (bypassId);
    jassert (bypass != nullptr); // the layout list names only parameters of the store
    if (bypass == nullptr)
        return;

    c.button = std::make_unique<juce::TextButton>();
    auto& b = *c.button;
    b.setColour (juce::TextButton::buttonOnColourId, kBlue);
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    c.hasPowerButton = true;
    addAndMakeVisible (b);

    juce::String offLabel = "BYPASS";
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (bypass);
        choice != nullptr && choice->choices.size() > 1)
        offLabel = choice->choices[1].toUpperCase();
    if (offLabel == "OFF")
    {
        b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff3a4050));
        b.setColour (juce::TextButton::textColourOnId, kCream.withAlpha (0.8f));
    }

    c.bypassParameter = bypass;
    // the power button doubles as the knob's value display, since such a knob has no text box
    const auto refresh = [&c, offLabel]
    {
        const bool bypassed = c.bypassParameter->getValue() > 0.5f;
        c.slider->setInterceptsMouseClicks (!bypassed, !bypassed);
        c.button->setButtonText (bypassed ? offLabel : c.slider->getTextFromValue (c.slider->getValue()));
        c.button->setToggleState (bypassed, juce::dontSendNotification);
        c.slider->setAlpha (bypassed ? 0.35f : 1.0f);
    };
    c.attachment = std::make_unique<juce::ParameterAttachment> (*bypass, [refresh] (float) { refresh(); });
    auto* attachment = c.attachment.get();
    b.onClick = [attachment, bypass] { toggleAsGesture (*attachment, *bypass); };
    slider.onValueChange = refresh;
    refresh();
}

void Editor::addMiniToggle (const juce::String& hostId, const juce::String& paramId, const juce::String& text)
{
    auto* param = store.getParameter (paramId);
    if (param == nullptr)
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

    MiniRef mini;
    mini.host = host;
    mini.button = std::make_unique<juce::TextButton> (text);
    auto& b = *mini.button;
    b.getProperties().set ("qmMini", true); // a caption readable at 75 %
    b.setColour (juce::TextButton::buttonOnColourId, kDynOrange);
    b.setColour (juce::TextButton::textColourOnId, kBg);
    b.setColour (juce::TextButton::textColourOffId, kCream.withAlpha (0.6f));
    mini.attachment = std::make_unique<juce::ParameterAttachment> (
        *param, [&b] (float v) { b.setToggleState (v > 0.5f, juce::dontSendNotification); });
    auto* attachment = mini.attachment.get();
    b.onClick = [attachment, param] { toggleAsGesture (*attachment, *param); };
    attachment->sendInitialUpdate();
    addAndMakeVisible (b);
    minis.push_back (std::move (mini));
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
    backdropImage = {};
    backdropAtOneToOne = {};
    if (on)
        backdrop = [this] (juce::Graphics& g, juce::Rectangle<int> bounds) { paintBackdrop (g, bounds); };
    else
        backdrop = nullptr;
    repaint();
}

void Editor::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    const int left = juce::jmin (W, leftPanelWidth);
    const int top = juce::jmin (H, headerHeight);
    int remaining = W - left;

    for (auto m = meters.rbegin(); m != meters.rend(); ++m)
    {
        const int column = juce::jmin (remaining, meterColumn);
        m->bounds = { left + remaining - column + meterInset, top + meterCaptionHeight,
                      juce::jmax (column - 2 * meterInset, 0),
                      juce::jmax (H - top - meterCaptionHeight - meterReadoutHeight, 0) };
        remaining -= column;
    }
    {
        const int column = juce::jmin (remaining, reductionMeterColumn);
        reductionBounds = { left + remaining - column + reductionMeterInset, top + meterCaptionHeight,
                            juce::jmax (column - 2 * reductionMeterInset, 0),
                            juce::jmax (H - top - meterCaptionHeight - meterReadoutHeight, 0) };
    }

    if (bypassButton != nullptr)
        bypassButton->setBounds (columns * cellWidth + bypassOffsetX, bypassY, bypassWidth, bypassHeight);

    for (auto& owned : controls)
    {
        auto& c = *owned;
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
            continue;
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
    placeRings();
}

void Editor::paint (juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();
    const int left = juce::jmin (W, leftPanelWidth);

    g.fillAll (kBg);
    if (backdrop)
        backdrop (g, { 0, 0, W, H });

    if (logo.isValid())
        paintLogo (g, { 12, 12, juce::jmax (left - 24, 0), juce::jmax (H - 24, 0) });

    paintHeader (g, W, H, left);

    for (const auto& s : sections)
    {
        g.setColour (kCyan);
        g.setFont (boldFont (15.0f));
        g.drawText (s.title.toUpperCase(), 196, s.y + 48, columns * cellWidth - 12, 24,
                    juce::Justification::centredLeft, true);
        g.setColour (kCyan.withAlpha (0.35f));
        g.fillRect (196, s.y + 71, columns * cellWidth - 12, 1);
    }

    paintGroups (g);

    {
        // what the timer last decided to show (before its first tick, what there is now)
        const auto shown = shownReduction.fill >= 0 ? shownReduction : reductionNow();
        const auto bar = reductionBounds.toFloat();
        g.setColour (kPanel);
        g.fillRoundedRectangle (bar, 4.0f);
        g.setColour (kCyan);
        g.fillRoundedRectangle (bar.withHeight (shownFraction (shown) * bar.getHeight()), 4.0f);
        paintMeterTicks (g, bar, fullScaleDb, reductionTickStep, 0.0f, true);

        auto value = shown.text;
        auto captionText = caption;
        if (reductionTextSource)
        {
            value = shown.text.upToFirstOccurrenceOf ("\n", false, false);
            if (shown.text.containsChar ('\n'))
                captionText = shown.text.fromFirstOccurrenceOf ("\n", false, false);
        }
        g.setColour (kCream);
        g.setFont (plainFont (12.0f));
        const auto r = reductionBounds;
        g.drawText (captionText, r.getX() - 24, r.getBottom() + 2, r.getWidth() + 48, 16, juce::Justification::centred,
                    true);
        g.drawText (value, r.getX() - 24, r.getY() - 18, r.getWidth() + 48, 16, juce::Justification::centred, true);
    }

    for (size_t i = 0; i < meters.size(); ++i)
    {
        const auto& m = meters[i];
        const auto shown = i < shownMeters.size() && shownMeters[i].fill >= 0 ? shownMeters[i] : meterNow (m);
        const auto bar = m.bounds.toFloat();
        g.setColour (kPanel);
        g.fillRoundedRectangle (bar, 4.0f);
        const float filled = shownFraction (shown) * bar.getHeight();
        g.setColour (kCyan);
        if (m.fromTop)
            g.fillRoundedRectangle (bar.withHeight (filled), 4.0f);
        else
            g.fillRoundedRectangle (bar.withTop (bar.getBottom() - filled), 4.0f);
        paintMeterTicks (g, bar, m.hi - m.lo, m.tickStep, m.lo, m.fromTop);

        juce::String value = shown.text, captionText = m.label;
        if (m.text)
        {
            value = shown.text.upToFirstOccurrenceOf ("\n", false, false);
            if (shown.text.containsChar ('\n'))
                captionText = shown.text.fromFirstOccurrenceOf ("\n", false, false);
        }
        g.setColour (kCream);
        g.setFont (plainFont (12.0f));
        const auto r = m.bounds;
        g.drawText (captionText, r.getX() - 26, r.getBottom() + 2, r.getWidth() + 52, 16, juce::Justification::centred,
                    true);
        g.drawText (value, r.getX() - 26, r.getY() - 18, r.getWidth() + 52, 16, juce::Justification::centred, true);
    }
}

Editor::MeterShown Editor::reductionNow() const
{
    return { fillSteps (smoothedReductionDb / fullScaleDb),
             reductionTextSource ? reductionTextSource() : dbText (-smoothedReductionDb) };
}

Editor::MeterShown Editor::meterNow (const Meter& m)
{
    const float value = m.value();
    return { fillSteps ((value - m.lo) / (m.hi - m.lo)), m.text ? m.text() : dbText (value) };
}

int Editor::fillSteps (float fraction)
{
    return fraction > 0.0f ? juce::roundToInt (juce::jmin (fraction, 1.0f) * (float) fillResolution) : 0;
}

float Editor::shownFraction (const MeterShown& shown)
{
    return (float) shown.fill / (float) fillResolution;
}

void Editor::paintLogo (juce::Graphics& g, juce::Rectangle<int> area)
{
    // Resampling the 360-pixel logo is the dearest part of a repaint, so at 1:1 the fitted picture is
    // made once and blitted; a scaled context (the size wrapper) resamples the original for sharpness.
    if (!drawsOneToOne (g))
    {
        g.drawImageWithin (logo, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                           juce::RectanglePlacement::centred);
        return;
    }
    const auto fitted = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                            .appliedTo (logo.getBounds().toFloat(), area.toFloat());
    const int w = juce::roundToInt (fitted.getWidth()), h = juce::roundToInt (fitted.getHeight());
    if (w <= 0 || h <= 0)
        return;
    if (fittedLogo.getWidth() != w || fittedLogo.getHeight() != h)
        fittedLogo = logo.rescaled (w, h, juce::Graphics::highResamplingQuality);
    g.drawImageAt (fittedLogo, juce::roundToInt (fitted.getX()), juce::roundToInt (fitted.getY()));
}

void Editor::paintHeader (juce::Graphics& g, int W, int H, int left)
{
    const auto titleFont = boldFont (22.0f);
    g.setColour (kCyan);
    g.setFont (titleFont);
    g.drawText (title, left + 8, 0, juce::jmax (W - left - 8, 0), juce::jmin (H, 44), juce::Justification::centredLeft,
                true);

    lastLatency = processor.getLatencySamples();
    const auto text = latencyText (lastLatency, processor.getSampleRate());
    const int t = juce::roundToInt (titleFont.getStringWidthFloat (title));
    g.setColour (kCream.withAlpha (0.45f));
    g.setFont (boldFont (10.5f));
    g.drawText (text, left + t + 22, 15, 150, 14, juce::Justification::centredLeft, true);
}

juce::String Editor::latencyText (int latencySamples, double sampleRate)
{
    if (latencySamples <= 0)
        return "ZERO LATENCY";
    const double ms = sampleRate > 0.0 ? latencySamples * 1000.0 / sampleRate : 0.0;
    return "LATENCY " + (ms < 10.0 ? juce::String (ms, 1) : juce::String (juce::roundToInt (ms))) + " ms";
}

void Editor::paintGroups (juce::Graphics& g)
{
    for (const auto& group : groups)
    {
        const auto& c0 = *controls[(size_t) group.first];
        const auto& c1 = *controls[(size_t) group.last];
        const float x0 = (float) c0.x, y0 = (float) c0.y, h0 = (float) c0.height;
        const float X = x0 + 193.0f, Y = y0 + 47.0f;
        const float Wd = (float) c1.x - x0 + 98.0f, Ht = h0 + 10.0f;
        const float right = X + Wd, bottom = Y + Ht;

        bool tab = group.last > group.first && c0.slider != nullptr;
        for (int i = group.first + 1; tab && i <= group.last; ++i)
            tab = controls[(size_t) i]->button != nullptr && controls[(size_t) i]->slider == nullptr;

        juce::Path outline;
        if (tab)
        {
            // hugs the knob and the narrower strip of buttons beside it
            const float cy = y0 + 66.0f + (float) ((c0.height - 18) / 2);
            const float t = cy - 46.0f, b = cy + 26.0f;
            const float xa = x0 + 286.0f, xb = xa + 40.0f, xm = xa + 20.0f;
            outline.startNewSubPath (X + 8.0f, Y);
            outline.lineTo (xa, Y);
            outline.cubicTo (xm, Y, xm, t, xb, t);
            outline.lineTo (right - 8.0f, t);
            outline.quadraticTo (right, t, right, t + 8.0f);
            outline.lineTo (right, b - 8.0f);
            outline.quadraticTo (right, b, right - 8.0f, b);
            outline.lineTo (xb, b);
            outline.cubicTo (xm, b, xm, bottom, xa, bottom);
            outline.lineTo (X + 8.0f, bottom);
            outline.quadraticTo (X, bottom, X, bottom - 8.0f);
            outline.lineTo (X, Y + 8.0f);
            outline.quadraticTo (X, Y, X + 8.0f, Y);
            outline.closeSubPath();
        }
        else
            outline.addRoundedRectangle (X, Y, Wd, Ht, 8.0f);

        g.setColour (kCyan.withAlpha (0.03f));
        g.fillPath (outline);
        g.setColour (kCyan.withAlpha (0.18f));
        g.strokePath (outline, juce::PathStrokeType (1.0f));
    }
}

void Editor::paintMeterTicks (juce::Graphics& g, juce::Rectangle<float> bar, float range, float step, float lo,
                              bool fromTop)
{
    if (step <= 0.0f)
        return;
    const auto saved = g.getCurrentFont();
    g.setFont (plainFont (9.5f));
    for (float m = step; m < range - 0.01f; m += step)
    {
        const float f = juce::jlimit (0.0f, 1.0f, m / range);
        const float ty = fromTop ? bar.getY() + f * bar.getHeight() : bar.getBottom() - f * bar.getHeight();
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillRect (bar.getX(), ty - 0.5f, bar.getWidth(), 1.0f);
        g.setColour (kCream.withAlpha (0.55f));
        g.fillRect (bar.getX() - 4.0f, ty - 0.5f, 3.0f, 1.0f);
        g.drawText (juce::String (juce::roundToInt (lo + m)),
                    juce::Rectangle<float> (bar.getX() - 25.0f, ty - 6.0f, 19.0f, 12.0f),
                    juce::Justification::centredRight, true);
    }
    g.setFont (saved);
}

void Editor::paintOverChildren (juce::Graphics& g)
{
    for (const auto& km : knobMeters)
        for (const auto& c : controls)
        {
            if (c->id != km.id || c->slider == nullptr || !c->slider->isVisible())
                continue;

            auto& slider = *c->slider;
            const auto layout = slider.getLookAndFeel().getSliderLayout (slider);
            const auto bounds = layout.sliderBounds.translated (slider.getX(), slider.getY()).toFloat();
            const float w2 = juce::jmax (bounds.getWidth() - 12.0f, 0.0f);
            const float h2 = juce::jmax (bounds.getHeight() - 12.0f, 0.0f);
            const float cx = bounds.getX() + 6.0f + w2 / 2.0f;
            const float cy = bounds.getY() + 6.0f + h2 / 2.0f;
            const float r = juce::jmin (w2, h2) / 2.0f + 3.5f;
            const auto rotary = slider.getRotaryParameters();
            const float a0 = rotary.startAngleRadians, a1 = rotary.endAngleRadians;
            const juce::PathStrokeType stroke (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

            juce::Path track;
            track.addCentredArc (cx, cy, r, r, 0.0f, a0, a1, true);
            g.setColour (kPanel.brighter (0.12f));
            g.strokePath (track, stroke);
            // the length the timer last asked to have painted (before its first tick, what there is now)
            const float shown = km.shownLength >= 0 ? (float) km.shownLength / (float) arcResolution
                                                    : (km.smoothed > arcVisibleFrom ? km.smoothed : 0.0f);
            if (shown > 0.0f)
            {
                // grows backwards from the end of the knob's travel
                juce::Path arc;
                arc.addCentredArc (cx, cy, r, r, 0.0f, a1 - shown * (a1 - a0), a1, true);
                g.setColour (kDynOrange);
                g.strokePath (arc, stroke);
            }
        }
}

juce::String Editor::dbText (float db)
{
    // a meter at rest shows a reduction of nothing, and nothing has no sign: "-0.0" reads like a fault
    const float tenths = std::round (db * 10.0f);
    return juce::String (tenths == 0.0f ? 0.0f : tenths / 10.0f, 1) + " dB";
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
    const auto meterArea = [] (juce::Rectangle<int> bar) { return bar.expanded (30, 22); };
    if (auto now = reductionNow(); now != shownReduction)
    {
        shownReduction = std::move (now);
        changed = true;
        repaint (meterArea (reductionBounds));
    }
    shownMeters.resize (meters.size());
    for (size_t i = 0; i < meters.size(); ++i)
        if (auto now = meterNow (meters[i]); now != shownMeters[i])
        {
            shownMeters[i] = std::move (now);
            changed = true;
            repaint (meterArea (meters[i].bounds));
        }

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
                repaint (knobMeterArea (*c->slider));
    }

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

juce::Rectangle<int> Editor::knobMeterArea (juce::Slider& slider)
{
    // the arc lies inside the knob's own square; a pixel or two more for its antialiased edge
    const auto layout = slider.getLookAndFeel().getSliderLayout (slider);
    return layout.sliderBounds.translated (slider.getX(), slider.getY()).expanded (2);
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

void Editor::paintBackdrop (juce::Graphics& g, juce::Rectangle<int> bounds)
{
    // rendered once at twice the size for dense screens; every later paint is one image blit
    if (!backdropImage.isValid() || backdropImage.getWidth() != bounds.getWidth() * 2
        || backdropImage.getHeight() != bounds.getHeight() * 2)
    {
        backdropAtOneToOne = {};
        if (bounds.isEmpty())
            return;
        backdropImage = juce::Image (juce::Image::ARGB, bounds.getWidth() * 2, bounds.getHeight() * 2, true);
        juce::Graphics ig (backdropImage);
        ig.addTransform (juce::AffineTransform::scale (2.0f));
        paintNeonBackdrop (ig, bounds.withZeroOrigin().toFloat());
    }
    if (!drawsOneToOne (g))
    {
        g.drawImageTransformed (backdropImage, juce::AffineTransform::scale (0.5f).translated ((float) bounds.getX(),
                                                                                               (float) bounds.getY()));
        return;
    }
    // at 1:1 the halving is done once, so the blit is a plain copy instead of a resampling pass
    if (!backdropAtOneToOne.isValid())
        backdropAtOneToOne =
            backdropImage.rescaled (bounds.getWidth(), bounds.getHeight(), juce::Graphics::highResamplingQuality);
    g.drawImageAt (backdropAtOneToOne, bounds.getX(), bounds.getY());
}

} // namespace qm
