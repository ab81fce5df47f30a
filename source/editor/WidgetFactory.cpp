/*
 * Builds the panel's widgets from layout cells, binds each to a parameter of `store` and adds it
 * to `panel`. makeCell sends reset cells to makeResetButton; any other cell gets a label plus
 * either a choice widget (combo box, two-state button or three-state cycling button) or a slider
 * (knob or vertical fader), and a knob with a bypass id also gets a power button. Attachment
 * callbacks keep widgets in step with their parameters, and clicks write through
 * setValueAsCompleteGesture so a host records one edit per click. Callbacks capture the addresses
 * of heap-held widgets and controls, so those addresses stay valid when the returned holders move.
 */
#include "WidgetFactory.h"

#include "Palette.h"

namespace qm
{
namespace
{
// one gesture, so a host records a click as one user edit
void toggleAsGesture (juce::ParameterAttachment& attachment, const juce::RangedAudioParameter& param)
{
    // Flips a two-state parameter: a normalised value above one half sends 0, anything else sends
    // 1. For example, 1.0 becomes 0 and 0.3 becomes 1.
    attachment.setValueAsCompleteGesture (param.getValue() > 0.5f ? 0.0f : 1.0f);
}
} // namespace

std::unique_ptr<PanelControl> WidgetFactory::makeCell (const PanelLayout::Cell& cell) const
{
    // A reset cell has no parameter of its own and gets no label.
    if (cell.isReset)
        return makeResetButton (cell);

    auto owned = std::make_unique<PanelControl>();
    auto& c = *owned;
    c.x = cell.x;
    c.y = cell.y;
    c.height = cell.height;
    c.id = cell.id;
    c.inGroup = cell.inGroup;

    auto* param = store.getParameter (cell.id);
    jassert (param != nullptr); // the layout list names only parameters of the store
    // In release builds an unknown id still yields a control with its position, but it has no
    // widgets.
    if (param == nullptr)
        return owned;

    c.label.setText (param->getName (64), juce::dontSendNotification);
    c.label.setJustificationType (juce::Justification::centred);
    c.label.setFont (juce::Font (13.0f, juce::Font::plain));
    panel.addAndMakeVisible (c.label);

    // Only choice parameters get a choice widget; every other parameter kind becomes a slider.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
        addChoiceWidget (c, *choice, cell.mark);
    else
        addSliderWidget (c, cell.mark, cell.bypassId);
    return owned;
}

std::unique_ptr<PanelControl> WidgetFactory::makeResetButton (const PanelLayout::Cell& cell) const
{
    auto control = std::make_unique<PanelControl>();
    control->x = cell.x;
    control->y = cell.y;
    control->height = cell.height;
    control->button = std::make_unique<juce::TextButton> (cell.resetText);
    // Ids are trimmed, and unknown ones are skipped. Each parameter is reset to its default in a
    // gesture of its own, so one click gives the host one edit per parameter.
    control->button->onClick = [&s = store, ids = cell.resetIds]
    {
        for (const auto& id : ids)
            if (auto* param = s.getParameter (id.trim()))
            {
                param->beginChangeGesture();
                param->setValueNotifyingHost (param->getDefaultValue());
                param->endChangeGesture();
            }
    };
    panel.addAndMakeVisible (*control->button);
    return control;
}

bool WidgetFactory::makeBypassButton (const juce::String& id, std::unique_ptr<juce::TextButton>& button,
                                      std::unique_ptr<juce::ParameterAttachment>& attachment) const
{
    auto* param = store.getParameter (id);
    jassert (param != nullptr); // the layout list names only parameters of the store
    // On failure, button and attachment are left as they were.
    if (param == nullptr)
        return false;

    button = std::make_unique<juce::TextButton> ("BYPASS");
    auto& b = *button;
    b.getProperties().set ("qmFlat", true);
    b.getProperties().set ("qmPower", true);
    b.setColour (juce::TextButton::buttonOnColourId, kBlue);
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    panel.addAndMakeVisible (b);
    // The button is heap-held by the caller, so `&b` stays valid while the caller keeps both
    // pointers.
    attachment = std::make_unique<juce::ParameterAttachment> (
        *param, [&b] (float v) { b.setToggleState (v > 0.5f, juce::dontSendNotification); });
    b.onClick = [a = attachment.get(), param] { toggleAsGesture (*a, *param); };
    // Sets the toggle state from the parameter's current value before any change arrives.
    attachment->sendInitialUpdate();
    return true;
}

void WidgetFactory::addChoiceWidget (PanelControl& c, juce::AudioParameterChoice& param, juce::juce_wchar mark) const
{
    const auto& names = param.choices;
    // Cycling needs exactly three choices and the '~' mark.
    const bool cycling = names.size() == 3 && mark == '~';
    // '=' always gives a combo box, and so does any choice count other than two unless cycling
    // applies. For example, four choices give a combo box, two choices with '~' give an inverted
    // toggle, and three choices with '~' cycle.
    if (mark == '=' || (names.size() != 2 && !cycling))
    {
        c.comboBox = std::make_unique<juce::ComboBox>();
        // Item ids start at 1 because a combo box treats 0 as no selection.
        c.comboBox->addItemList (names, 1);
        panel.addAndMakeVisible (*c.comboBox);
        c.comboBox->sendLookAndFeelChange(); // its label copies the colours of the inherited look
        c.comboAttachment =
            std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (store, c.id, *c.comboBox);
        return;
    }

    c.button = std::make_unique<juce::TextButton>();
    auto& b = *c.button;
    panel.addAndMakeVisible (b);

    if (!cycling)
    {
        const bool inverted = mark == '~';
        c.attachment = std::make_unique<juce::ParameterAttachment> (
            param,
            [&b, names, inverted] (float v)
            {
                // The value arrives denormalised, so a two-choice parameter gives index 0 or 1.
                // With '~' the light is inverted: index 1 shows unlit and index 0 lit.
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
                // `n` is tested before clamping, so orange shows only for a raw value of 2 with
                // "Off" among the choices; index is clamped to 0..2 before indexing names.
                const int n = juce::roundToInt (v);
                const int index = juce::jlimit (0, 2, n);
                b.setColour (juce::TextButton::buttonOnColourId, n == 2 && hasOff ? kDynOrange : kCyan);
                b.setButtonText (names[index]);
                // The button is lit for every choice except the one named "Off".
                b.setToggleState (names[index] != "Off", juce::dontSendNotification);
            });
        auto* attachment = c.attachment.get();
        const juce::RangedAudioParameter* ranged = &param;
        b.onClick = [attachment, ranged, hasOff]
        {
            // with "Off" among the choices the cycle runs backwards through the list
            static const int nextOff[] = { 2, 0, 1 };
            static const int nextSeq[] = { 1, 2, 0 };
            // Maps the normalised value back to a choice index. nextOff steps 0→2→1→0 and nextSeq
            // steps 0→1→2→0; the index is written denormalised, as the attachment expects.
            const int index = juce::jlimit (0, 2, juce::roundToInt (ranged->convertFrom0to1 (ranged->getValue())));
            attachment->setValueAsCompleteGesture ((float) (hasOff ? nextOff[index] : nextSeq[index]));
        };
    }
    // Gives the button its text, colour and toggle state from the current value.
    c.attachment->sendInitialUpdate();
}

void WidgetFactory::addSliderWidget (PanelControl& c, juce::juce_wchar mark, const juce::String& bypassId) const
{
    // '|' makes a vertical fader; any other mark makes a rotary knob.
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
    panel.addAndMakeVisible (slider);
    // The panel repaints whole every tick for its meters; a knob's gradients are then blitted from its
    // own cache, which the knob redraws only when it changes itself.
    slider.setBufferedToImage (true);
    // the text box takes its colours when it is created, so only now that the look is inherited
    if (bypassId.isEmpty())
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 18);
    // The attachment takes over the slider's range and keeps its value in step with the parameter.
    c.sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (store, c.id, slider);

    // '?' makes a read-only, dimmed display: the slider ignores the mouse entirely.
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
    if (bypass != nullptr)
        addPowerButton (c, *bypass);
}

void WidgetFactory::addPowerButton (PanelControl& c, juce::RangedAudioParameter& bypass) const
{
    c.button = std::make_unique<juce::TextButton>();
    auto& b = *c.button;
    b.setColour (juce::TextButton::buttonOnColourId, kBlue);
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    c.hasPowerButton = true;
    panel.addAndMakeVisible (b);

    juce::String offLabel = "BYPASS";
    // The label comes from the bypass choice at index 1, upper-cased; a non-choice parameter, or
    // one with a single choice, keeps "BYPASS".
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&bypass);
        choice != nullptr && choice->choices.size() > 1)
        offLabel = choice->choices[1].toUpperCase();
    // An "OFF" bypass is lit in grey instead of blue.
    if (offLabel == "OFF")
    {
        b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff3a4050));
        b.setColour (juce::TextButton::textColourOnId, kCream.withAlpha (0.8f));
    }

    c.bypassParameter = &bypass;
    // the power button doubles as the knob's value display, since such a knob has no text box
    const auto refresh = [&c, offLabel]
    {
        // While bypassed, the knob ignores the mouse, fades to 0.35 and the button shows offLabel;
        // otherwise the button shows the slider's formatted value.
        const bool bypassed = c.bypassParameter->getValue() > 0.5f;
        c.slider->setInterceptsMouseClicks (!bypassed, !bypassed);
        c.button->setButtonText (bypassed ? offLabel : c.slider->getTextFromValue (c.slider->getValue()));
        c.button->setToggleState (bypassed, juce::dontSendNotification);
        c.slider->setAlpha (bypassed ? 0.35f : 1.0f);
    };
    c.attachment = std::make_unique<juce::ParameterAttachment> (bypass, [refresh] (float) { refresh(); });
    auto* attachment = c.attachment.get();
    auto* param = &bypass;
    b.onClick = [attachment, param] { toggleAsGesture (*attachment, *param); };
    // Runs refresh on knob moves as well as bypass changes, so the value text keeps up with the
    // knob.
    c.slider->onValueChange = refresh;
    // Runs refresh once directly rather than through sendInitialUpdate, bringing both the knob and
    // the button up to date.
    refresh();
}

std::optional<PanelMiniToggle> WidgetFactory::makeMiniToggle (PanelControl& host, const juce::String& paramId,
                                                              const juce::String& text) const
{
    auto* param = store.getParameter (paramId);
    // Unlike the other builders, a missing parameter here is not asserted; it simply yields no
    // toggle.
    if (param == nullptr)
        return std::nullopt;

    PanelMiniToggle mini;
    mini.host = &host;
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
    // Sets the initial toggle state before the button joins the panel.
    attachment->sendInitialUpdate();
    panel.addAndMakeVisible (b);
    return mini;
}

} // namespace qm
