/*
 * Captures a processor's parameters into maps of plain values and writes such maps back to them;
 * differs decides which entries anyDiffer and apply treat as changes.
 */
#include "ParameterValues.h"

#include "ParameterIds.h"

#include <cmath>
#include <vector>

namespace qm::ParameterValues
{

bool isSetting (const juce::String& id)
{
    return id != ParamId::bypass;
}

Values capture (juce::AudioProcessorValueTreeState& store)
{
    Values values;
    // Parameters that are not RangedAudioParameter are left out; each value is the normalised
    // value converted back to the parameter's own units.
    for (auto* p : store.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

// Round trip example: for a 0 to 18 range with 0.1 steps, 9.04 targets 9.0 and 25 targets 18; the
// two sides are then compared in normalised form.
bool differs (const juce::RangedAudioParameter& param, float plainValue)
{
    // what the parameter would hold after taking the value: its range limits and snaps it
    const float target = param.convertTo0to1 (param.convertFrom0to1 (param.convertTo0to1 (plainValue)));
    return std::abs (param.getValue() - target) > 1.0e-6f;
}

bool anyDiffer (juce::AudioProcessorValueTreeState& store, const Values& values)
{
    for (const auto& [id, value] : values)
        if (auto* param = store.getParameter (id);
            param != nullptr && isSetting (id) && std::isfinite (value) && differs (*param, value))
            return true;
    return false;
}

int apply (juce::AudioProcessorValueTreeState& store, const Values& values)
{
    // All changes are collected before any parameter is touched, so every gesture opens before the
    // first value is set.
    std::vector<std::pair<juce::RangedAudioParameter*, float>> changes;
    for (const auto& [id, value] : values)
        if (auto* param = store.getParameter (id);
            param != nullptr && isSetting (id) && std::isfinite (value) && differs (*param, value))
            changes.emplace_back (param, param->convertTo0to1 (value));

    // overlapping gestures: a host records them as one edit, undone in one step
    for (auto& [param, normalised] : changes)
        param->beginChangeGesture();
    for (auto& [param, normalised] : changes)
        param->setValueNotifyingHost (normalised);
    for (auto& [param, normalised] : changes)
        param->endChangeGesture();
    return (int) changes.size();
}

} // namespace qm::ParameterValues
