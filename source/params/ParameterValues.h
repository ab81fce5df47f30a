#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace qm::ParameterValues
{

/** Parameter id to plain (not normalised) value; the same map a preset carries. */
using Values = std::map<juce::String, float>;

/** "bypass" is the host's and the user's switch, not a setting: loading settings never touches it, and a
    difference in it does not make the settings differ. */
bool isSetting (const juce::String& id);

/** Every parameter's plain value (a choice as its index). Message thread. */
Values capture (juce::AudioProcessorValueTreeState& store);

/** Whether a parameter at its current value differs from a plain value as the parameter would hold it
    (snapped to its steps and range), within a millionth of the range. */
bool differs (const juce::RangedAudioParameter& param, float plainValue);

/** True when any setting named in values differs from the store's current value; parameters the map does
    not name and ids the store does not have are ignored. */
bool anyDiffer (juce::AudioProcessorValueTreeState& store, const Values& values);

/** Sets every setting named in values that differs from its current value, as one step a host can undo:
    first a change gesture is opened on each of them, then each takes its value notifying the host, then
    the gestures close. Parameters that do not change are not touched; non-finite values, ids the store does
    not have and "bypass" are skipped. Returns the number of parameters changed. Message thread. */
int apply (juce::AudioProcessorValueTreeState& store, const Values& values);

} // namespace qm::ParameterValues
