#pragma once

#include <juce_core/juce_core.h>

namespace qm::FreeEq
{

/** The one way to form an EQ band parameter id: prefix + (band + 1) + suffix, e.g. pid (0, "f", "fq") is
    "fq1f". Bands count from 0 in code. Allocates: never call on the audio thread. */
juce::String pid (int band, const char* suffix, const juce::String& prefix);

/** Number of EQ bands. */
inline constexpr int numBands = 8;

} // namespace qm::FreeEq
