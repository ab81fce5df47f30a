#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <optional>

namespace qm::StateBlock
{

/** "VC2!" read as a little-endian 32-bit value. */
inline constexpr juce::uint32 magic = 0x21324356;
/** The root element type of the parameter tree. */
inline constexpr const char* rootType = "QMAmberBow";

/** Writes magic, length, the tree as single-line XML, and a trailing zero byte. Allocates. */
void write (const juce::ValueTree& tree, juce::MemoryBlock& dest);

/** Parses a block; nothing when it is too short, larger than maxBlockBytes, foreign, empty, not XML or has
    another root (the root name is compared without regard to case), or when the text is not well-formed
    UTF-8. Also nothing when the text holds markup that write() never produces and that would make the
    framework's parser recurse, loop or expand without bound: a DOCTYPE or any other "<!" declaration, an
    entity reference beyond the five predefined ones and numeric character references, a processing
    instruction after the prolog, a tag that is not a name with name="value" attributes, elements nested
    deeper than maxDepth, more than maxAttributes attributes on one element or more than maxReferencesPerValue
    references in one value.

    The tree returned keeps only what the plug-in can save and read again, however write() escapes it:
    - "eqOpen" on the root as the integer 1 or 0 when its value is a number (non-zero is 1), else not at all;
    - for each parameter (a child of any type whose "id" isParameterId accepts), the last child naming it, as
      a "PARAM" with that "id" and, when the child has one, a "value" that is a plain number (PlainNumber),
      held as a number so the framework never reads it as text; a parameter whose value is not a plain number
      has no child, so it keeps its current value;
    - of everything else, what a newer version may have stored: other properties of the root, at most
      maxAttributes - 1 of them, and up to maxUnknownChildren other children kept whole with their properties
      (a "value" among them only when it is a plain number), together at most maxKeptBytes as written. A
      property is dropped (a child with it, whole) when its value would take more than maxReferencesPerValue
      references or maxValueBytes bytes when written, or holds a character that is not a Unicode scalar value.
    Time linear in the size of the block. Allocates; never throws. */
std::optional<juce::ValueTree> read (const void* data, int sizeInBytes,
                                     const std::function<bool (const juce::String&)>& isParameterId = {});

/** The root and one level of "PARAM" children is all that write() produces. */
inline constexpr int maxDepth = 2;
/** Far more than write() puts on an element ("id" and "value", or the root's own properties), and few enough
    that the framework's attribute look-ups stay cheap. */
inline constexpr int maxAttributes = 64;
/** The parser copies a value once for each reference in it, so its time grows with the square of their
    number; write() references only the rare markup character in a value. */
inline constexpr int maxReferencesPerValue = 64;

/** A block the plug-in writes holds its parameters in about 7 KB, plus at most maxKeptBytes of what a
    newer version stored; a block beyond this size is no saved state. */
inline constexpr int maxBlockBytes = 1 << 20;
/** Room for the parameters a newer version may add. */
inline constexpr int maxUnknownChildren = 256;
/** What is kept of the root's unknown properties and of unknown children, counted as write() writes it. */
inline constexpr int maxKeptBytes = 1 << 16;
/** The longest value kept on an unknown property, as written. */
inline constexpr int maxValueBytes = 1024;

/** True when text, as read() would see it, holds only markup that write() may produce. */
bool isPlainMarkup (const char* text, size_t length) noexcept;

} // namespace qm::StateBlock
