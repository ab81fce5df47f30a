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
    (the root name is compared without regard to case), or when the text is not well-formed UTF-8. Also
    nothing when the text holds markup that write() never produces and that would make the framework's
    parser recurse, loop or expand without bound: a DOCTYPE or any other "<!" declaration, an entity
    reference beyond the five predefined ones and numeric character references, a processing instruction
    after the prolog, a tag that is not a name with name="value" attributes, elements nested deeper than
    maxDepth, more than maxAttributes attributes on one element or more than maxReferencesPerValue references
    in one value. Time linear in the size of the block. Allocates; never throws. */
std::optional<juce::ValueTree> read (const void* data, int sizeInBytes);

/** The root and one level of "PARAM" children is all that write() produces. */
inline constexpr int maxDepth = 2;
/** Far more than write() puts on an element ("id" and "value", or the root's own properties), and few enough
    that the framework's attribute look-ups stay cheap. */
inline constexpr int maxAttributes = 64;
/** The parser copies a value once for each reference in it, so its time grows with the square of their
    number; write() references only the rare markup character in a value. */
inline constexpr int maxReferencesPerValue = 64;

/** True when text, as read() would see it, holds only markup that write() may produce. */
bool isPlainMarkup (const char* text, size_t length) noexcept;

/** True when a "value" read from a block is a finite number that fits a float: NaN, the infinities and
    numbers beyond float's range are not. */
bool isFiniteValue (const juce::var& value);

} // namespace qm::StateBlock
