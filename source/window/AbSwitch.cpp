/*
 * Builds the header's A, B and copy buttons and sends their clicks to the AbSlots calls that
 * switch or copy settings. Each click then goes through settingsChanged, which redraws the toggles
 * and calls onSettingsLoaded. refresh lights the button of the active slot, but only when the
 * slots' version has moved since the last call. Following is turned on in the constructor and off
 * in the destructor.
 */
#include "AbSwitch.h"

#include <editor/Palette.h>

namespace qm
{

AbSwitch::AbSwitch (juce::AudioProcessorValueTreeState& s, AbSlots& abSlots) : store (s), slots (abSlots)
{
    copy.setButtonText (juce::CharPointer_UTF8 ("A\xe2\x86\x92"
                                                "B"));
    const auto style = [] (juce::TextButton& button, juce::Colour lit)
    {
        button.getProperties().set ("qmFlat", true);
        button.setColour (juce::TextButton::buttonColourId, kPanel);
        button.setColour (juce::TextButton::buttonOnColourId, lit);
        button.setColour (juce::TextButton::textColourOffId, kCream.withAlpha (0.75f));
        button.setColour (juce::TextButton::textColourOnId, kBg);
    };
    style (a, kCyan);
    style (b, kCyan);
    style (copy, kCyan);
    // the two halves of one switch
    a.setConnectedEdges (juce::Button::ConnectedOnRight);
    b.setConnectedEdges (juce::Button::ConnectedOnLeft);
    a.setTooltip ("Settings A (a click on the other slot keeps these and loads it)");
    b.setTooltip ("Settings B (a click on the other slot keeps these and loads it)");
    copy.setTooltip ("Copy settings A to B");

    // Each AbSlots call returns how many parameters it changed; settingsChanged fires
    // onSettingsLoaded only when that count is above zero.
    a.onClick = [this] { settingsChanged (slots.switchTo (AbSlots::slotA, store)); };
    b.onClick = [this] { settingsChanged (slots.switchTo (AbSlots::slotB, store)); };
    copy.onClick = [this] { settingsChanged (slots.copyAToB (store)); };
    for (auto* button : { &a, &b, &copy })
        addAndMakeVisible (*button);

    setSize (preferredWidth, preferredHeight);
    setFollowing (true);
}

AbSwitch::~AbSwitch()
{
    setFollowing (false);
}

void AbSwitch::settingsChanged (int changedCount)
{
    refresh();
    if (changedCount > 0 && onSettingsLoaded)
        onSettingsLoaded();
}

void AbSwitch::refresh()
{
    const int version = slots.getVersion();
    // Nothing changed since the last refresh, so the toggles stay as they are.
    if (version == shownVersion)
        return;
    shownVersion = version;
    const int active = slots.getActive();
    // dontSendNotification sets the lit state without firing the buttons' own click handlers.
    a.setToggleState (active == AbSlots::slotA, juce::dontSendNotification);
    b.setToggleState (active == AbSlots::slotB, juce::dontSendNotification);
}

void AbSwitch::resized()
{
    const int h = getHeight();
    a.setBounds (0, 0, 28, h);
    b.setBounds (28, 0, 28, h);
    // Copy starts after A and B (28 + 28) plus a gap of 6, so at the preferred width of 112 it
    // gets 50 pixels; jmax keeps the width from going negative when the switch is narrower than
    // 62.
    copy.setBounds (62, 0, juce::jmax (0, getWidth() - 62), h);
}

} // namespace qm
