#pragma once

#include "LayoutParser.h"
#include "PanelControl.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace qm
{

/** Makes the knob panel's widgets and binds them to the parameter store: a knob, a fader, a button or a
    choice box for a control cell (chosen by its parameter and mark), a reset button, the header's BYPASS
    button and the small toggles hung on labels. Every widget is added to the panel, visible; every change
    it makes is a complete gesture or goes through an attachment. Widgets are made after the panel has its
    look, so that they inherit it. Message thread only. */
class WidgetFactory
{
public:
    /** The panel and the store must outlive the widgets made. */
    WidgetFactory (juce::Component& owner, juce::AudioProcessorValueTreeState& parameters)
        : panel (owner), store (parameters)
    {
    }

    /** The widgets of one cell. A control whose parameter the store lacks gets its place but no widgets. */
    std::unique_ptr<PanelControl> makeCell (const PanelLayout::Cell& cell) const;

    /** The header's BYPASS button on the two-way parameter id; false (and nothing changed) when the store
        lacks it. */
    bool makeBypassButton (const juce::String& id, std::unique_ptr<juce::TextButton>& button,
                           std::unique_ptr<juce::ParameterAttachment>& attachment) const;

    /** A small toggle for the two-way parameter paramId to hang on host's label; nothing when the store
        lacks the parameter. */
    std::optional<PanelMiniToggle> makeMiniToggle (PanelControl& host, const juce::String& paramId,
                                                   const juce::String& text) const;

private:
    std::unique_ptr<PanelControl> makeResetButton (const PanelLayout::Cell& cell) const;
    void addChoiceWidget (PanelControl& c, juce::AudioParameterChoice& param, juce::juce_wchar mark) const;
    void addSliderWidget (PanelControl& c, juce::juce_wchar mark, const juce::String& bypassId) const;
    void addPowerButton (PanelControl& c, juce::RangedAudioParameter& bypass) const;

    juce::Component& panel;
    juce::AudioProcessorValueTreeState& store;
};

} // namespace qm
