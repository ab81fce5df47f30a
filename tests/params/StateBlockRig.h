/*
 * Helpers build blocks in the layout the processor writes: an 8-byte header holding the magic and
 * the text length, then the UTF-8 text, then a closing zero. setValue and valueOf take and return
 * values in each parameter's own units.
 */
#pragma once

// What the state-block tests share: a processor's saved block, a block made from a text, and parameter access.
#include <engine/AmberBowProcessor.h>
#include <params/StateBlock.h>

#include <cstring>

namespace qm::test::stateblock
{
inline juce::MemoryBlock save (AmberBowProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline juce::MemoryBlock blockFromText (const juce::String& xml, juce::uint32 magic = qm::StateBlock::magic)
{
    juce::MemoryBlock block;
    const auto bytes = xml.getNumBytesAsUTF8();
    // The extra byte is the closing zero: setSize with true zero-fills, so only the header and the
    // text need copying. A 60-byte text gives a 69-byte block.
    block.setSize (8 + bytes + 1, true);
    auto* data = static_cast<char*> (block.getData());
    // The stored length counts the text only, without the header or the closing zero.
    const juce::uint32 header[2] = { magic, (juce::uint32) bytes };
    std::memcpy (data, header, 8);
    std::memcpy (data + 8, xml.toRawUTF8(), bytes);
    return block;
}

inline void setValue (AmberBowProcessor& p, const char* id, float value)
{
    auto* param = p.getParameterStore().getParameter (id);
    // Converts to normalised form first, so callers pass plain units such as -3 dB.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline float valueOf (AmberBowProcessor& p, const char* id)
{
    return p.getParameterStore().getRawParameterValue (id)->load();
}
} // namespace qm::test::stateblock
