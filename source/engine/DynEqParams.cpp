// The 113 EQ parameters: the global bypass, then six basic parameters per band, then eight dynamics
// parameters per band (all basic ones first; hosts list them in this order).
#include <engine/DynEq.h>
#include <params/FreeEqIds.h>
#include <params/ParameterLayout.h>

namespace qm
{

// Each layout.add call appends one parameter, so the order of the calls here is the order the
// parameters take in the layout. idPrefix goes in front of every parameter ID, and namePrefix
// starts every display name. Each choice parameter defaults to the index given as its last
// argument.
void DynEq::addParams (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& idPrefix,
                       const juce::String& namePrefix)
{
    const juce::StringArray activeBypass { "Active", "Bypass" };
    const juce::StringArray offOn { "Off", "On" };
    const juce::StringArray manualAuto { "Manual", "Auto" };

    layout.add (makeChoiceParam (idPrefix + "byp", namePrefix + " Bypass", activeBypass, 0));

    // Display names count bands from 1. For example, band 0 gets the stem "<namePrefix> 1 ", which
    // gives names such as "<namePrefix> 1 Freq".
    auto stem = [&] (int band) { return namePrefix + " " + juce::String (band + 1) + " "; };

    for (int b = 0; b < FreeEq::numBands; ++b)
    {
        const auto s = stem (b);
        layout.add (makeChoiceParam (FreeEq::pid (b, "on", idPrefix), s + "On", offOn, 0));
        // The frequency runs from 20 Hz to 20 kHz and starts at 1000 Hz. Gain and Q below follow
        // the same pattern: a range, a step, one more shaping number, the default and a unit.
        layout.add (
            makeFloatParam (FreeEq::pid (b, "f", idPrefix), s + "Freq", 20.0f, 20000.0f, 1.0f, 0.25f, 1000.0f, "Hz"));
        layout.add (makeFloatParam (FreeEq::pid (b, "g", idPrefix), s + "Gain", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f, "dB"));
        layout.add (makeFloatParam (FreeEq::pid (b, "q", idPrefix), s + "Q", 0.3f, 30.0f, 0.01f, 0.4f, 1.0f, {}));
        layout.add (makeChoiceParam (FreeEq::pid (b, "byp", idPrefix), s + "Bypass", activeBypass, 0));
        // A stored type is the index into this label list, so index 0 (Bell) is the default.
        // Inserting or reordering labels would change the meaning of saved values.
        layout.add (makeChoiceParam (FreeEq::pid (b, "t", idPrefix), s + "Type",
                                     { "Bell", "Low Shelf", "High Shelf", "High Pass", "Low Pass", "Air" }, 0));
    }

    for (int b = 0; b < FreeEq::numBands; ++b)
    {
        const auto s = stem (b);
        // Dynamics start off for every band. The range defaults to a 6 dB cut and the manual
        // threshold to -30 dB.
        layout.add (makeChoiceParam (FreeEq::pid (b, "dyn", idPrefix), s + "Dynamic", offOn, 0));
        layout.add (
            makeFloatParam (FreeEq::pid (b, "rng", idPrefix), s + "Range", -18.0f, 18.0f, 0.1f, 1.0f, -6.0f, "dB"));
        layout.add (
            makeFloatParam (FreeEq::pid (b, "thr", idPrefix), s + "Threshold", -70.0f, 0.0f, 0.1f, 1.0f, -30.0f, "dB"));
        // Index 1 means "Auto", so auto threshold, auto release and auto attack all start enabled.
        layout.add (makeChoiceParam (FreeEq::pid (b, "athr", idPrefix), s + "Auto Threshold", manualAuto, 1));
        layout.add (
            makeFloatParam (FreeEq::pid (b, "att", idPrefix), s + "Attack", 0.1f, 200.0f, 0.1f, 0.35f, 10.0f, "ms"));
        layout.add (
            makeFloatParam (FreeEq::pid (b, "rel", idPrefix), s + "Release", 10.0f, 2000.0f, 1.0f, 0.4f, 150.0f, "ms"));
        layout.add (makeChoiceParam (FreeEq::pid (b, "arel", idPrefix), s + "Auto Release", manualAuto, 1));
        layout.add (makeChoiceParam (FreeEq::pid (b, "aatt", idPrefix), s + "Auto Attack", manualAuto, 1));
    }
}

} // namespace qm
