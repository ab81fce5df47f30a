#include "StateBlock.h"

namespace qm::StateBlock
{

void write (const juce::ValueTree& tree, juce::MemoryBlock& dest)
{
    const auto xml = tree.createXml();
    const juce::String text = xml != nullptr
        ? xml->toString (juce::XmlElement::TextFormat().singleLine())
        : juce::String();

    const auto utf8Bytes = text.getNumBytesAsUTF8();
    dest.setSize (8 + utf8Bytes + 1, true);
    auto* bytes = static_cast<char*> (dest.getData());
    const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian (magic),
                                     juce::ByteOrder::swapIfBigEndian ((juce::uint32) utf8Bytes) };
    std::memcpy (bytes, header, sizeof (header));
    std::memcpy (bytes + 8, text.toRawUTF8(), utf8Bytes);
    bytes[8 + utf8Bytes] = 0;
}

std::optional<juce::ValueTree> read (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return std::nullopt;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return std::nullopt;

    const auto storedLength = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength <= 0)
        return std::nullopt;

    // a block cut short is read from the bytes present; the text ends at the first zero byte
    const auto available = std::min ((size_t) storedLength, (size_t) sizeInBytes - 8);
    const auto* text = bytes + 8;
    const auto* end = static_cast<const char*> (std::memchr (text, 0, available));
    const auto length = end != nullptr ? (size_t) (end - text) : available;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) length));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (rootType))
        return std::nullopt;

    const auto parsed = juce::ValueTree::fromXml (*xml);
    if (! parsed.isValid())
        return std::nullopt;

    // a root spelt in another case is accepted, but the live tree keeps its own type
    juce::ValueTree tree (rootType);
    tree.copyPropertiesAndChildrenFrom (parsed, nullptr);
    return tree;
}

} // namespace qm::StateBlock
