#include "StateBlock.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace qm::StateBlock
{

namespace
{
bool startsWith (const char* p, const char* end, const char* prefix) noexcept
{
    const auto n = std::strlen (prefix);
    return (size_t) (end - p) >= n && std::memcmp (p, prefix, n) == 0;
}

// Position just after the first occurrence of terminator at or after p, or nullptr.
const char* skipPast (const char* p, const char* end, const char* terminator) noexcept
{
    const auto n = std::strlen (terminator);
    for (; (size_t) (end - p) >= n; ++p)
        if (std::memcmp (p, terminator, n) == 0)
            return p + n;
    return nullptr;
}

// Well-formed UTF-8 (no overlong forms, surrogates or code points beyond U+10FFFF). The framework's decoder
// trusts a lead byte's length, so a malformed sequence near the end of the text made its XML parser read past
// the end of the string.
bool isValidUtf8 (const char* text, size_t length) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* end = p + length;
    while (p < end)
    {
        const unsigned char c = *p;
        int extra = 0;
        unsigned char lo = 0x80, hi = 0xbf; // allowed range of the first continuation byte
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xc2 && c <= 0xdf)
            extra = 1;
        else if (c >= 0xe0 && c <= 0xef)
        {
            extra = 2;
            lo = c == 0xe0 ? 0xa0 : 0x80;
            hi = c == 0xed ? 0x9f : 0xbf;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            extra = 3;
            lo = c == 0xf0 ? 0x90 : 0x80;
            hi = c == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i)
        {
            const unsigned char next = p[i];
            if (next < (i == 1 ? lo : 0x80) || next > (i == 1 ? hi : 0xbf))
                return false;
        }
        p += extra + 1;
    }
    return true;
}

bool isHexDigit (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// p points at '&'; returns the position after the reference's ';', or nullptr for anything but the five
// predefined entities and short numeric character references.
const char* skipReference (const char* p, const char* end) noexcept
{
    for (const char* name : { "&lt;", "&gt;", "&amp;", "&quot;", "&apos;" })
        if (startsWith (p, end, name))
            return p + std::strlen (name);

    if (! startsWith (p, end, "&#"))
        return nullptr;
    p += 2;
    const bool hex = p < end && *p == 'x';
    if (hex)
        ++p;
    int digits = 0;
    for (; p < end && digits <= 8 && (hex ? isHexDigit (*p) : (*p >= '0' && *p <= '9')); ++p)
        ++digits;
    return digits > 0 && digits <= 8 && p < end && *p == ';' ? p + 1 : nullptr;
}

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The ASCII part of what the parser takes for a name; it also takes letters beyond ASCII, which write()
// never produces and which are refused here.
bool isNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
        || c == ':' || c == '.';
}

const char* skipSpace (const char* p, const char* end) noexcept
{
    while (p < end && isSpace (*p))
        ++p;
    return p;
}

const char* skipName (const char* p, const char* end) noexcept
{
    while (p < end && isNameChar (*p))
        ++p;
    return p;
}

// p points just after a tag's '<'. Returns the position after its '>', or nullptr unless the tag is a name
// followed by name="value" attributes exactly as the parser reads them. Where the parser meets anything else
// in a tag it gives up on the element but reads on from the middle of the tag, so a stray quote could hide
// from this check elements the parser then nests without bound.
const char* skipTag (const char* p, const char* end, bool& selfClosing) noexcept
{
    const auto* name = p;
    p = skipName (p, end);
    if (p == name)
        return nullptr;

    for (int attributes = 0;; ++attributes)
    {
        p = skipSpace (p, end);
        if (p < end && *p == '>')
            return p + 1;
        if (startsWith (p, end, "/>"))
        {
            selfClosing = true;
            return p + 2;
        }

        const auto* attribute = p;
        p = skipName (p, end);
        if (p == attribute || attributes >= maxAttributes)
            return nullptr;
        p = skipSpace (p, end);
        if (p == end || *p != '=')
            return nullptr;
        p = skipSpace (p + 1, end);
        if (p == end || (*p != '"' && *p != '\''))
            return nullptr;

        // the parser appends each reference to the value on its own, copying the value each time
        const char quote = *p++;
        for (int references = 0; p < end && *p != quote;)
        {
            if (*p != '&')
                ++p;
            else if (++references > maxReferencesPerValue || (p = skipReference (p, end)) == nullptr)
                return nullptr;
        }
        if (p == end)
            return nullptr;
        ++p;
    }
}
} // namespace

bool isPlainMarkup (const char* text, size_t length) noexcept
{
    const char* p = text;
    const char* const end = text + length;
    int depth = 0;
    bool inProlog = true;

    while (p < end)
    {
        if (*p == '&')
        {
            p = skipReference (p, end);
            if (p == nullptr)
                return false;
            continue;
        }
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith (p, end, "<!--"))
        {
            p = skipPast (p + 4, end, "-->");
        }
        else if (startsWith (p, end, "<?"))
        {
            // Inside an element the parser skips an instruction as white space, then finds no text where it
            // expected some and goes back to the instruction, for ever.
            p = inProlog ? skipPast (p + 2, end, "?>") : nullptr;
        }
        else if (startsWith (p, end, "<!"))
        {
            return false; // DOCTYPE, entity declarations, CDATA
        }
        else if (startsWith (p, end, "</"))
        {
            if (--depth < 0)
                return false;
            p = skipPast (p + 2, end, ">");
        }
        else
        {
            inProlog = false;
            if (++depth > maxDepth)
                return false;
            bool selfClosing = false;
            p = skipTag (p + 1, end, selfClosing);
            if (selfClosing)
                --depth;
        }

        // unterminated constructs are refused too: the parser would refuse them anyway
        if (p == nullptr)
            return false;
    }
    return true;
}

bool isFiniteValue (const juce::var& value)
{
    const auto v = (double) value;
    return std::isfinite (v) && std::abs (v) <= (double) std::numeric_limits<float>::max();
}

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

    if (! isValidUtf8 (text, length))
        return std::nullopt;

    // checked as decoded, so the check sees exactly the characters the parser will see
    const auto decoded = juce::String::fromUTF8 (text, (int) length);
    if (! isPlainMarkup (decoded.toRawUTF8(), decoded.getNumBytesAsUTF8()))
        return std::nullopt;

    const auto xml = juce::parseXML (decoded);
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
