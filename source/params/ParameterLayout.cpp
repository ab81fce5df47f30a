/*
 * Builds the parameters outside the EQ bands through two factories. The factories create
 * FiniteFloatParameter and FiniteChoiceParameter with version hint 1, so every parameter made here
 * ignores non-finite values. The order of the layout.add calls is the order hosts see, and
 * addLaterParams holds the parameters that come after the band parameters.
 */
#include "ParameterLayout.h"

#include "FiniteParameters.h"
#include "ParameterIds.h"

namespace qm
{

std::unique_ptr<juce::AudioParameterFloat> makeFloatParam (const juce::String& id, const juce::String& name,
                                                           float start, float end, float step, float skew,
                                                           float defaultValue, const juce::String& label)
{
    // NormalisableRange takes start, end, step and skew; a skew below 1, such as 0.5 for High
    // Pass, gives more of the control's travel to the low end of the range.
    return std::make_unique<FiniteFloatParameter> (
        juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (start, end, step, skew), defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (label));
}

std::unique_ptr<juce::AudioParameterChoice> makeChoiceParam (const juce::String& id, const juce::String& name,
                                                             const juce::StringArray& choices, int defaultIndex)
{
    return std::make_unique<FiniteChoiceParameter> (juce::ParameterID { id, 1 }, name, choices, defaultIndex);
}

void addMainParams (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    namespace id = ParamId;
    // Index 0 of each list is its first name, so a choice default of 0 means Active or Off.
    const juce::StringArray activeBypass { "Active", "Bypass" };
    const juce::StringArray offOn { "Off", "On" };

    // Adding, removing or reordering these calls changes the order hosts see; newer parameters go
    // in addLaterParams instead.
    layout.add (makeChoiceParam (id::bypass, "Bypass", activeBypass, 0));
    layout.add (makeFloatParam (id::hpf, "High Pass", 20.0f, 500.0f, 1.0f, 0.5f, 80.0f, "Hz"));
    layout.add (makeFloatParam (id::hthr, "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, 0.0f, "dB"));
    layout.add (makeChoiceParam (id::hbyp, "Threshold (off)", { "Active", "Off" }, 0));
    // Ratio stores an index: 0 is 4:1, 1 (the default) is 8:1 and 2 is 12:1.
    layout.add (makeChoiceParam (id::hratio, "Ratio", { "4:1", "8:1", "12:1" }, 1));
    layout.add (makeChoiceParam (id::hmk, "Makeup", offOn, 1));
    layout.add (makeFloatParam (id::width, "Width", 70.0f, 500.0f, 1.0f, 0.5f, 165.0f, "Hz"));
    layout.add (makeFloatParam (id::rng, "Range", 0.0f, 18.0f, 0.1f, 1.0f, 9.0f, "dB"));
    layout.add (makeFloatParam (id::soft, "Soft Attack", 0.0f, 10.0f, 0.1f, 1.0f, 5.0f, "dB"));
    layout.add (makeFloatParam (id::lo, "From", 1000.0f, 6000.0f, 10.0f, 0.6f, 2400.0f, "Hz"));
    layout.add (makeFloatParam (id::hi, "To", 4000.0f, 16000.0f, 10.0f, 0.6f, 8000.0f, "Hz"));
    layout.add (makeChoiceParam (id::listen, "Listen", offOn, 0));
    layout.add (makeFloatParam (id::body, "Body", 0.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB"));
    layout.add (makeChoiceParam (id::bodybyp, "Body (bypass)", activeBypass, 0));
    layout.add (makeFloatParam (id::cthr, "Comp", -50.0f, 0.0f, 0.1f, 1.0f, 0.0f, "dB"));
    layout.add (makeChoiceParam (id::cbyp, "Comp (bypass)", activeBypass, 0));
    layout.add (makeFloatParam (id::enh, "Lush", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%"));
    layout.add (makeChoiceParam (id::enhbyp, "Lush (bypass)", activeBypass, 0));
    // Here index 0 is On, the reverse of offOn, so the default of 0 turns Adaptive on.
    layout.add (makeChoiceParam (id::enhad, "Adaptive", { "On", "Off" }, 0));
    layout.add (makeFloatParam (id::out, "Output", -12.0f, 24.0f, 0.1f, 1.0f, 0.0f, "dB"));
}

// The default index 0 is Band, so a state block from before this parameter existed restores Band.
void addLaterParams (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    // what the suppressor's threshold judges: the level of every peak in the band, or how far a peak
    // stands above its own harmonic neighbourhood
    layout.add (makeChoiceParam (ParamId::hfocus, "Focus", { "Band", "Resonance" }, 0));
}

} // namespace qm
