#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace qm::StateBlock
{

/** "VC2!" read as a little-endian 32-bit value. */
inline constexpr juce::uint32 magic = 0x21324356;
/** The root element type of the parameter tree. */
inline constexpr const char* rootType = "QMAmberBow";

/** Writes magic, length, the tree as single-line XML, and a trailing zero byte. Allocates. */
void write (const juce::ValueTree& tree, juce::MemoryBlock& dest);

/** Parses a block; nothing when it is too short, foreign, empty, not XML or has another root
    (the root name is compared without regard to case). Allocates; never throws. */
std::optional<juce::ValueTree> read (const void* data, int sizeInBytes);

} // namespace qm::StateBlock
