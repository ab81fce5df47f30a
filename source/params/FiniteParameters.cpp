#include "FiniteParameters.h"

#include <cmath>
#include <limits>

namespace
{
// JUCE 7 keeps both setValue and the stored value of its parameter classes private, so an override can
// neither call the framework's setValue nor store the value itself. An explicit template instantiation is
// the one place where C++ allows naming a private member; it hands the guarded setValue below a pointer to
// the framework's own storage, so the parameter stays a plain AudioParameterFloat or AudioParameterChoice to
// everything else (get(), getIndex(), the wrappers, the attachments).
template <typename Tag, typename Tag::Member member>
struct StorageOf
{
    friend typename Tag::Member storage (Tag) { return member; }
};

struct FloatStorage
{
    using Member = std::atomic<float> juce::AudioParameterFloat::*;
    friend Member storage (FloatStorage);
};

struct ChoiceStorage
{
    using Member = std::atomic<float> juce::AudioParameterChoice::*;
    friend Member storage (ChoiceStorage);
};

template struct StorageOf<FloatStorage, &juce::AudioParameterFloat::value>;
template struct StorageOf<ChoiceStorage, &juce::AudioParameterChoice::value>;

// The same mapping as plain, except that a non-finite value in the parameter's units becomes NaN (which
// setValue ignores) rather than an end of the range.
juce::NormalisableRange<float> guarded (const juce::NormalisableRange<float>& plain)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    juce::NormalisableRange<float> range (
        plain.start, plain.end, [plain] (float, float, float proportion) { return plain.convertFrom0to1 (proportion); },
        [plain] (float, float, float v) { return std::isfinite (v) ? plain.convertTo0to1 (v) : nan; },
        [plain] (float, float, float v) { return std::isfinite (v) ? plain.snapToLegalValue (v) : nan; });
    // what the framework and the editors read off a range for display: decimals, steps, skew
    range.interval = plain.interval;
    range.skew = plain.skew;
    range.symmetricSkew = plain.symmetricSkew;
    return range;
}
} // namespace

namespace qm
{

FiniteFloatParameter::FiniteFloatParameter (const juce::ParameterID& parameterID, const juce::String& parameterName,
                                            juce::NormalisableRange<float> valueRange, float defaultValue,
                                            const juce::AudioParameterFloatAttributes& attributes)
    : juce::AudioParameterFloat (parameterID, parameterName, valueRange, defaultValue, attributes),
      guardedRange (guarded (valueRange))
{
}

// Both setValue overrides do what the framework's does (store the snapped value, then call valueChanged)
// once the value is known to be finite.
void FiniteFloatParameter::setValue (float newValue)
{
    if (!std::isfinite (newValue))
        return;
    (this->*storage (FloatStorage {})) = convertFrom0to1 (newValue);
    valueChanged (get());
}

FiniteChoiceParameter::FiniteChoiceParameter (const juce::ParameterID& parameterID, const juce::String& parameterName,
                                              const juce::StringArray& choiceNames, int defaultItemIndex)
    : juce::AudioParameterChoice (parameterID, parameterName, choiceNames, defaultItemIndex),
      guardedRange (guarded (juce::AudioParameterChoice::getNormalisableRange()))
{
}

void FiniteChoiceParameter::setValue (float newValue)
{
    if (!std::isfinite (newValue))
        return;
    (this->*storage (ChoiceStorage {})) = convertFrom0to1 (newValue);
    valueChanged (getIndex());
}

} // namespace qm
