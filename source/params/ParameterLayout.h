#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qm
{

/** Adds the twenty parameters outside the EQ bands, in host order. */
void addMainParams (juce::AudioProcessorValueTreeState::ParameterLayout& layout);
/** Adds the parameters that follow the EQ band parameters: "hfocus". A state block saved before they
    existed restores their defaults. */
void addLaterParams (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

/** Helpers shared by the parameter tables: a float with a unit label, and a choice list. Both ignore a
    non-finite value (FiniteParameters.h). */
std::unique_ptr<juce::AudioParameterFloat> makeFloatParam (const juce::String& id, const juce::String& name,
                                                           float start, float end, float step, float skew,
                                                           float defaultValue, const juce::String& label);
std::unique_ptr<juce::AudioParameterChoice> makeChoiceParam (const juce::String& id, const juce::String& name,
                                                             const juce::StringArray& choices, int defaultIndex);

} // namespace qm
