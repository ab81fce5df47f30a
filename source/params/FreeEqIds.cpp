/*
 * Concatenates prefix, one-based band and suffix: (2, "q", "fq") gives "fq3q".
 */
#include "FreeEqIds.h"

namespace qm::FreeEq
{

juce::String pid (int band, const char* suffix, const juce::String& prefix)
{
    return prefix + juce::String (band + 1) + suffix;
}

} // namespace qm::FreeEq
