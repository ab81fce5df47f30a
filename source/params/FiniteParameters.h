#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qm
{

/** The framework's float parameter, except that a non-finite value (NaN or an infinity, normalised or in the
    parameter's own units) is ignored and the parameter keeps its value. JUCE's range clamp lets NaN through
    and turns an infinity into an end of the range. A host's automation (the VST3 and LV2 wrappers both end
    in setValueNotifyingHost, the LV2 one after convertTo0to1), a restored state and the shared file all
    reach the value through the range's conversions and setValue, so the guard sits in both: the range maps
    a non-finite value to NaN instead of an end, and setValue ignores it. Finite values behave exactly as in
    the framework's class. */
class FiniteFloatParameter : public juce::AudioParameterFloat
{
public:
    FiniteFloatParameter (const juce::ParameterID& parameterID, const juce::String& parameterName,
                          juce::NormalisableRange<float> valueRange, float defaultValue,
                          const juce::AudioParameterFloatAttributes& attributes);

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guardedRange; }

private:
    void setValue (float newValue) override;

    const juce::NormalisableRange<float> guardedRange;
};

/** The framework's choice parameter with the same guard as FiniteFloatParameter. */
class FiniteChoiceParameter : public juce::AudioParameterChoice
{
public:
    FiniteChoiceParameter (const juce::ParameterID& parameterID, const juce::String& parameterName,
                           const juce::StringArray& choiceNames, int defaultItemIndex);

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guardedRange; }

private:
    void setValue (float newValue) override;

    const juce::NormalisableRange<float> guardedRange;
};

} // namespace qm
