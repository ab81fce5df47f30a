#include "StateBlock.h"

#include "PlainNumber.h"

#include <cstring>
#include <map>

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

    if (!startsWith (p, end, "&#"))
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

// Characters the framework's XML writer puts into a value as they are; it writes every other one as a
// reference ("&amp;", "&#228;").
bool isWrittenAsIs (juce::juce_wchar c) noexcept
{
    // only ASCII: a search by the low byte alone would take U+0724 for '$'
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || (c > 0 && c < 128 && std::strchr (" .,;:-()_+=?!$#@[]/|*%~{}'\\", (int) c) != nullptr);
}

// The size of value as write() writes it between its quotes, or nothing when it cannot be kept: more
// references than read() takes, more than maxValueBytes, or a character that is no Unicode scalar value
// (a reference such as "&#xD800;" puts one into the parsed text, and the writer would not give it back).
std::optional<int> writtenValueBytes (const juce::String& value)
{
    int bytes = 0;
    int references = 0;
    for (auto p = value.getCharPointer(); !p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();
        if (c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return std::nullopt;
        if (isWrittenAsIs ((juce::juce_wchar) c))
        {
            ++bytes;
            continue;
        }
        ++references;
        switch (c)
        {
        case '&':
            bytes += 5;
            break;
        case '"':
            bytes += 6;
            break;
        case '<':
        case '>':
            bytes += 4;
            break;
        default:
            bytes += 3 + juce::String ((int) c).length();
            break;
        }
    }
    if (references > maxReferencesPerValue || bytes > maxValueBytes)
        return std::nullopt;
    return bytes;
}

// The last value an element gives a name: the parser keeps repeated attributes, a tree keeps the last.
const juce::String* lastAttribute (const juce::XmlElement& element, const juce::String& name)
{
    const juce::String* found = nullptr;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName (i) == name)
            found = &element.getAttributeValue (i);
    return found;
}

// An unknown child with every property it can keep, and its size as written; nothing when one of its
// properties cannot be kept. A "value" that is no plain number is dropped, as on a parameter's child.
std::optional<std::pair<juce::ValueTree, int>> keptChild (const juce::XmlElement& element)
{
    juce::ValueTree child (element.getTagName());
    int bytes = element.getTagName().length() + 3; // "<" name "/>"
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto& name = element.getAttributeName (i);
        const auto& value = element.getAttributeValue (i);
        if (name == "value" && !PlainNumber::parse (value))
        {
            child.removeProperty ("value", nullptr);
            continue;
        }
        const auto valueBytes = writtenValueBytes (value);
        if (!valueBytes)
            return std::nullopt;
        bytes += name.length() + *valueBytes + 4; // ' ' name '="' value '"'
        child.setProperty (name, value, nullptr);
    }
    return std::make_pair (child, bytes);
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

void write (const juce::ValueTree& tree, juce::MemoryBlock& dest)
{
    const auto xml = tree.createXml();
    const juce::String text =
        xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String();

    const auto utf8Bytes = text.getNumBytesAsUTF8();
    dest.setSize (8 + utf8Bytes + 1, true);
    auto* bytes = static_cast<char*> (dest.getData());
    const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian (magic),
                                     juce::ByteOrder::swapIfBigEndian ((juce::uint32) utf8Bytes) };
    std::memcpy (bytes, header, sizeof (header));
    std::memcpy (bytes + 8, text.toRawUTF8(), utf8Bytes);
    bytes[8 + utf8Bytes] = 0;
}

namespace
{
// What read() keeps of a parsed document (see there).
juce::ValueTree keptTree (const juce::XmlElement& root, const std::function<bool (const juce::String&)>& isParameterId)
{
    juce::ValueTree tree (rootType);
    int keptBytes = 0;

    int rootProperties = 0;
    for (int i = 0; i < root.getNumAttributes(); ++i)
    {
        const auto& name = root.getAttributeName (i);
        const auto& value = root.getAttributeValue (i);
        if (name == "eqOpen")
        {
            if (const auto number = PlainNumber::parse (value))
                tree.setProperty (name, *number != 0.0 ? 1 : 0, nullptr);
            else
                tree.removeProperty (name, nullptr);
            continue;
        }
        const auto valueBytes = writtenValueBytes (value);
        const auto bytes = valueBytes ? name.length() + *valueBytes + 4 : 0;
        // "eqOpen", which every save adds, must still fit
        const bool room = tree.hasProperty (name) || rootProperties < maxAttributes - 1;
        if (valueBytes && room && keptBytes + bytes <= maxKeptBytes)
        {
            rootProperties += tree.hasProperty (name) ? 0 : 1;
            tree.setProperty (name, value, nullptr);
            keptBytes += bytes;
        }
    }

    // The framework sets a parameter from every child that names it, of any type, so the last one wins.
    std::map<juce::String, const juce::XmlElement*> lastNaming;
    for (const auto* element : root.getChildIterator())
        if (!element->isTextElement())
            if (const auto* id = lastAttribute (*element, "id"); id != nullptr && isParameterId && isParameterId (*id))
                lastNaming[*id] = element;

    int unknownChildren = 0;
    for (const auto* element : root.getChildIterator())
    {
        if (element->isTextElement())
            continue;

        const auto* id = lastAttribute (*element, "id");
        const auto naming = id != nullptr ? lastNaming.find (*id) : lastNaming.end();
        if (naming != lastNaming.end())
        {
            if (naming->second != element)
                continue;
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", *id, nullptr);
            if (const auto* value = lastAttribute (*element, "value"))
            {
                const auto number = PlainNumber::parse (*value);
                if (!number)
                    continue;
                child.setProperty ("value", *number, nullptr);
            }
            tree.appendChild (child, nullptr);
            continue;
        }

        if (unknownChildren >= maxUnknownChildren)
            continue;
        if (auto kept = keptChild (*element); kept && keptBytes + kept->second <= maxKeptBytes)
        {
            tree.appendChild (kept->first, nullptr);
            keptBytes += kept->second;
            ++unknownChildren;
        }
    }
    return tree;
}
} // namespace

std::optional<juce::ValueTree> read (const void* data, int sizeInBytes,
                                     const std::function<bool (const juce::String&)>& isParameterId)
{
    if (data == nullptr || sizeInBytes < 9 || sizeInBytes > maxBlockBytes)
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

    if (!isValidUtf8 (text, length))
        return std::nullopt;

    // checked as decoded, so the check sees exactly the characters the parser will see
    const auto decoded = juce::String::fromUTF8 (text, (int) length);
    if (!isPlainMarkup (decoded.toRawUTF8(), decoded.getNumBytesAsUTF8()))
        return std::nullopt;

    const auto xml = juce::parseXML (decoded);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (rootType))
        return std::nullopt;

    // a root spelt in another case is accepted, but the live tree keeps its own type
    return keptTree (*xml, isParameterId);
}

} // namespace qm::StateBlock
