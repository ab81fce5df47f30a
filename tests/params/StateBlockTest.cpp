#include <engine/AmberBowProcessor.h>
#include <params/StateBlock.h>

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock save (AmberBowProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::MemoryBlock blockFromText (const juce::String& xml, juce::uint32 magic = qm::StateBlock::magic)
{
    juce::MemoryBlock block;
    const auto bytes = xml.getNumBytesAsUTF8();
    block.setSize (8 + bytes + 1, true);
    auto* data = static_cast<char*> (block.getData());
    const juce::uint32 header[2] = { magic, (juce::uint32) bytes };
    std::memcpy (data, header, 8);
    std::memcpy (data + 8, xml.toRawUTF8(), bytes);
    return block;
}

void setValue (AmberBowProcessor& p, const char* id, float value)
{
    auto* param = p.getParameterStore().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

float valueOf (AmberBowProcessor& p, const char* id)
{
    return p.getParameterStore().getRawParameterValue (id)->load();
}
} // namespace

TEST (StateBlock, FreshInstanceBlockLayout)
{
    AmberBowProcessor processor;
    const auto block = save (processor);
    const auto* bytes = static_cast<const char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 (bytes + 8));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QMAmberBow"));
    EXPECT_FALSE (text.containsChar ('\n'));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("eqOpen", -1), 1);
    EXPECT_EQ (xml->getNumChildElements(), 134);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "hpf")->getDoubleAttribute ("value"), 80.0);
}

TEST (StateBlock, RoundTripRestoresEveryValueAndTheDrawerFlag)
{
    AmberBowProcessor a;
    setValue (a, "hthr", -24.5f);
    setValue (a, "hratio", 2.0f);
    setValue (a, "fq3f", 2500.0f);
    setValue (a, "fq8aatt", 0.0f);
    setValue (a, "hfocus", 1.0f);
    a.drawerOpen = false;

    AmberBowProcessor b;
    const auto block = save (a);
    b.setStateInformation (block.getData(), (int) block.getSize());

    for (auto* param : a.getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (param)->getParameterID();
        EXPECT_FLOAT_EQ (valueOf (b, id.toRawUTF8()), valueOf (a, id.toRawUTF8())) << id;
    }
    EXPECT_FALSE (b.drawerOpen.load());

    AmberBowProcessor fresh;
    const auto freshBlock = save (fresh);
    b.setStateInformation (freshBlock.getData(), (int) freshBlock.getSize());
    EXPECT_TRUE (b.drawerOpen.load());
    EXPECT_FLOAT_EQ (valueOf (b, "hthr"), 0.0f);
}

// A project saved before "hfocus" existed sounded as "Band" does: loading it restores "Band" even over
// "Resonance", while the other parameters it does not name keep their values as usual.
TEST (StateBlock, ABlockWithoutTheFocusRestoresBand)
{
    AmberBowProcessor older;
    setValue (older, "hthr", -33.0f);
    auto xml =
        juce::parseXML (juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (save (older).getData()) + 8)));
    ASSERT_NE (xml, nullptr);
    xml->removeChildElement (xml->getChildByAttribute ("id", "hfocus"), true);
    xml->removeChildElement (xml->getChildByAttribute ("id", "hpf"), true);
    ASSERT_EQ (xml->getNumChildElements(), 132);
    const auto block = blockFromText (xml->toString (juce::XmlElement::TextFormat().singleLine()));

    AmberBowProcessor processor;
    setValue (processor, "hfocus", 1.0f);
    setValue (processor, "hpf", 120.0f);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (valueOf (processor, "hthr"), -33.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, "hfocus"), 0.0f);
    EXPECT_EQ (processor.getParameterStore().getParameter ("hfocus")->getCurrentValueAsText(), "Band");
    EXPECT_FLOAT_EQ (valueOf (processor, "hpf"), 120.0f);

    // a block that names it restores what it names
    setValue (older, "hfocus", 1.0f);
    const auto withFocus = save (older);
    processor.setStateInformation (withFocus.getData(), (int) withFocus.getSize());
    EXPECT_FLOAT_EQ (valueOf (processor, "hfocus"), 1.0f);
}

TEST (StateBlock, AcceptsAndRefuses)
{
    const juce::String prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        bool accepted;
        bool drawerAfter;
        float hthrAfter;
    };

    auto truncated =
        blockFromText (prolog + "<QMAmberBow eqOpen=\"0\"><PARAM id=\"hthr\" value=\"-12\"/></QMAmberBow>");
    truncated.setSize (truncated.getSize() - 1); // no trailing zero, stored length still fits
    auto cutShort = blockFromText (prolog + "<QMAmberBow eqOpen=\"0\"><PARAM id=\"hthr\" value=\"-12\"/></QMAmberBow>");
    cutShort.setSize (cutShort.getSize() - 20); // the XML itself is cut: not a document any more
    auto zeroLength = blockFromText (prolog + "<QMAmberBow/>");
    static_cast<char*> (zeroLength.getData())[4] = 0;
    static_cast<char*> (zeroLength.getData())[5] = 0;
    auto negativeLength = blockFromText (prolog + "<QMAmberBow/>");
    static_cast<juce::uint8*> (negativeLength.getData())[7] = 0x80;

    std::vector<Case> cases;
    cases.push_back ({ "8 bytes", juce::MemoryBlock (8, true), false, true, -3.0f });
    cases.push_back (
        { "other magic", blockFromText (prolog + "<QMAmberBow eqOpen=\"0\"/>", 0x21324357), false, true, -3.0f });
    cases.push_back ({ "zero length", zeroLength, false, true, -3.0f });
    cases.push_back ({ "negative length", negativeLength, false, true, -3.0f });
    cases.push_back ({ "not xml", blockFromText ("hello there"), false, true, -3.0f });
    cases.push_back ({ "foreign root",
                       blockFromText (prolog + "<Other eqOpen=\"0\"><PARAM id=\"hthr\" value=\"-12\"/></Other>"), false,
                       true, -3.0f });
    cases.push_back ({ "cut short", cutShort, false, true, -3.0f });
    cases.push_back ({ "no trailing zero", truncated, true, false, -12.0f });
    cases.push_back (
        { "root in other case",
          blockFromText (prolog + "<qmamberbow eqOpen=\"0\"><PARAM id=\"hthr\" value=\"-12\"/></qmamberbow>"), true,
          false, -12.0f });
    cases.push_back ({ "no eqOpen opens drawer",
                       blockFromText (prolog + "<QMAmberBow><PARAM id=\"hthr\" value=\"-12\"/></QMAmberBow>"), true,
                       true, -12.0f });
    cases.push_back ({ "param without value resets",
                       blockFromText (prolog + "<QMAmberBow eqOpen=\"0\"><PARAM id=\"hthr\"/></QMAmberBow>"), true,
                       false, 0.0f });
    cases.push_back ({ "unknown id ignored",
                       blockFromText (prolog
                                      + "<QMAmberBow eqOpen=\"1\"><PARAM id=\"nope\" value=\"3\"/><PARAM id=\"hthr\" "
                                        "value=\"-7\"/></QMAmberBow>"),
                       true, true, -7.0f });
    cases.push_back ({ "out of range is limited",
                       blockFromText (prolog + "<QMAmberBow><PARAM id=\"hthr\" value=\"-500\"/></QMAmberBow>"), true,
                       true, -60.0f });

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AmberBowProcessor processor;
        setValue (processor, "hthr", -3.0f);
        setValue (processor, "hpf", 120.0f);
        processor.drawerOpen = true;
        if (!c.accepted)
            processor.drawerOpen = true;

        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (processor.drawerOpen.load(), c.drawerAfter);
        EXPECT_FLOAT_EQ (valueOf (processor, "hthr"), c.hthrAfter);
        // parameters a block does not name keep their values
        EXPECT_FLOAT_EQ (valueOf (processor, "hpf"), 120.0f);
        // the live tree keeps its own type whatever the spelling of the root
        EXPECT_EQ (processor.getParameterStore().copyState().getType().toString(), "QMAmberBow");
    }
}

TEST (StateBlock, ClosedDrawerIsSavedAsZero)
{
    AmberBowProcessor processor;
    processor.drawerOpen = false;
    const auto block = save (processor);
    const auto xml =
        juce::parseXML (juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (block.getData()) + 8)));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("eqOpen", -1), 0);
}

// Markup the plug-in never writes is refused before the framework's parser sees it: a DOCTYPE with a
// self-referencing entity and deep nesting used to overflow its stack (or take seconds), and an instruction
// before text inside an element made it loop for ever (found by the state-block fuzzer).
TEST (StateBlock, RefusesMarkupItNeverWrites)
{
    const juce::String prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const juce::String body = "<PARAM id=\"hthr\" value=\"-12\"/>";
    // built as std::string: juce::String grows by exact sizes, which is quadratic over thousands of appends
    auto repeated = [] (const char* piece, int times)
    {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return juce::String (text);
    };
    auto nested = [&] (int depth)
    {
        return prolog + "<QMAmberBow eqOpen=\"0\">" + body + repeated ("<a>", depth) + repeated ("</a>", depth)
               + "</QMAmberBow>";
    };
    // a stray quote in a tag: the parser gives up on the attributes and reads on inside the quotes
    auto hiddenInQuotes = [&] (int depth)
    { return prolog + "<QMAmberBow eqOpen=\"0\" \"" + repeated ("<a>", depth) + "\">" + body + "</QMAmberBow>"; };
    const auto references = repeated ("&amp;", qm::StateBlock::maxReferencesPerValue + 1);
    juce::String manyAttributes = prolog + "<QMAmberBow eqOpen=\"0\"";
    for (int i = 0; i < qm::StateBlock::maxAttributes; ++i)
        manyAttributes << " p" << i << "=\"1\"";
    manyAttributes << ">" << body << "</QMAmberBow>";
    std::string children;
    for (int i = 0; i < 20000; ++i)
        children += "<PARAM id=\"unknown" + std::to_string (i) + "\" value=\"" + std::to_string (i) + "\"/>";
    const auto wide = prolog + "<QMAmberBow eqOpen=\"0\">" + body + juce::String (children) + "</QMAmberBow>";

    struct Case
    {
        const char* name;
        juce::String text;
        bool accepted;
    };
    const Case cases[] = {
        { "self-referencing entity", "<!DOCTYPE QMAmberBow [<!ENTITY a \"&a;\">]><QMAmberBow eqOpen=\"&a;\"/>", false },
        { "doctype alone", prolog + "<!DOCTYPE QMAmberBow><QMAmberBow eqOpen=\"0\">" + body + "</QMAmberBow>", false },
        { "undeclared entity",
          prolog + "<QMAmberBow eqOpen=\"0\"><PARAM id=\"&x;\" value=\"1\"/>" + body + "</QMAmberBow>", false },
        { "entity in text", prolog + "<QMAmberBow eqOpen=\"0\">" + body + "&lol;</QMAmberBow>", false },
        { "overlong character reference",
          prolog + "<QMAmberBow eqOpen=\"0\"><PARAM id=\"&#0000000065;\"/>" + body + "</QMAmberBow>", false },
        { "cdata", prolog + "<QMAmberBow eqOpen=\"0\">" + body + "<![CDATA[x]]></QMAmberBow>", false },
        { "30000 nested elements", nested (30000), false },
        { "20000 nested elements", nested (20000), false },
        { "one level too deep",
          prolog + "<QMAmberBow eqOpen=\"0\"><PARAM id=\"hthr\" value=\"-12\"><a/></PARAM></QMAmberBow>", false },
        { "too many attributes", manyAttributes, false },
        { "elements nested inside a stray quote", hiddenInQuotes (30000), false },
        { "attribute without a value", prolog + "<QMAmberBow eqOpen=\"0\" open>" + body + "</QMAmberBow>", false },
        { "instruction before text inside the root",
          prolog + "<QMAmberBow eqOpen=\"0\">" + body + "<?x?>text</QMAmberBow>", false },
        { "instruction inside a tag", prolog + "<QMAmberBow eqOpen=\"0\" <?x?>>" + body + "</QMAmberBow>", false },
        { "too many references in one value",
          prolog + "<QMAmberBow eqOpen=\"0\" note=\"" + references + "\">" + body + "</QMAmberBow>", false },
        { "closing more than was opened", prolog + "<QMAmberBow eqOpen=\"0\">" + body + "</QMAmberBow></x>", false },
        { "unterminated value", prolog + "<QMAmberBow eqOpen=\"0\">" + body + "<PARAM id=\"x", false },
        { "instructions and white space in the prolog",
          "<?xml version=\"1.0\"?>\n<?other?>\r\n<QMAmberBow  eqOpen = '0' >\n\t" + body + "\n</QMAmberBow>", true },
        { "predefined and numeric references",
          prolog + "<QMAmberBow eqOpen=\"0\"><PARAM id=\"a&lt;&gt;&amp;&quot;&apos;&#10;&#x41;\" value=\"1\"/>" + body
              + "</QMAmberBow>",
          true },
        { "comment and markup characters in values",
          prolog + "<!-- saved --><QMAmberBow eqOpen=\"0\"><PARAM id=\"x<!DOCTYPE>\" value='/>'/>" + body
              + "</QMAmberBow>",
          true },
        { "20000 children", wide, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AmberBowProcessor processor;
        setValue (processor, "hthr", -3.0f);
        processor.drawerOpen = true;

        const auto block = blockFromText (c.text);
        processor.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_EQ (processor.drawerOpen.load(), !c.accepted);
        EXPECT_FLOAT_EQ (valueOf (processor, "hthr"), c.accepted ? -12.0f : -3.0f);

        // whatever an accepted block carried, the block saved from it is accepted again
        const auto saved = save (processor);
        EXPECT_TRUE (qm::StateBlock::read (saved.getData(), (int) saved.getSize()).has_value());
    }
}

// The framework's decoder trusts the length a lead byte claims; malformed UTF-8 near the end of the text
// made its parser read past the string (found by the state-block fuzzer). Such text is refused; well-formed
// multi-byte characters are not.
TEST (StateBlock, RefusesMalformedUtf8)
{
    const std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QMAmberBow eqOpen=\"0\"><PARAM id=\"";
    const std::string epilog = "\" value=\"1\"/><PARAM id=\"hthr\" value=\"-12\"/></QMAmberBow>";
    struct Case
    {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        { "lone 0xff", prolog + "a\xff" + epilog, false },
        { "lead byte at the very end", prolog + "a" + epilog + "\xf0", false },
        { "cut sequence", prolog + "\xe2\x82" + epilog, false },
        { "overlong slash", prolog + "\xc0\xaf" + epilog, false },
        { "surrogate", prolog + "\xed\xa0\x80" + epilog, false },
        { "beyond U+10FFFF", prolog + "\xf4\x90\x80\x80" + epilog, false },
        { "two, three and four bytes", prolog + "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e" + epilog, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock block;
        block.setSize (8 + c.text.size());
        auto* data = static_cast<char*> (block.getData());
        const juce::uint32 header[2] = { qm::StateBlock::magic, (juce::uint32) c.text.size() };
        std::memcpy (data, header, 8);
        std::memcpy (data + 8, c.text.data(), c.text.size()); // no trailing zero: the text runs to the end

        AmberBowProcessor processor;
        setValue (processor, "hthr", -3.0f);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (valueOf (processor, "hthr"), c.accepted ? -12.0f : -3.0f);
        EXPECT_EQ (processor.drawerOpen.load(), !c.accepted);
    }
}

namespace
{
juce::String repeated (const juce::String& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece.toStdString();
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::String attributes (const char* prefix, int count)
{
    juce::String text;
    for (int i = 0; i < count; ++i)
        text << " " << prefix << i << "=\"" << i << "\"";
    return text;
}

juce::String savedText (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}
} // namespace

// The check counts references and attributes as they stand in the text, but the writer escapes every
// character beyond a small ASCII set as a reference and adds "eqOpen" to the root: what a block carries
// beyond the parameters is kept only as far as its written form is accepted again.
TEST (StateBlock, EverySavedBlockIsAcceptedAgain)
{
    const juce::String prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const juce::String body = "<PARAM id=\"hthr\" value=\"-12\"/>";
    const auto limit = qm::StateBlock::maxReferencesPerValue;
    struct Case
    {
        const char* name;
        juce::String rootAttributes;
        juce::String children;
        bool drawerOpen;
        const char* kept;    // in the saved text, or ""
        const char* dropped; // not in the saved text, or ""
    };
    const Case cases[] = {
        { "65 a-umlauts in a root value",
          " note=\"" + repeated (juce::String::fromUTF8 ("\xc3\xa4"), limit + 1) + "\" eqOpen=\"0\"", "", false, "",
          "note=" },
        { "64 a-umlauts in a root value",
          " note=\"" + repeated (juce::String::fromUTF8 ("\xc3\xa4"), limit) + "\" eqOpen=\"0\"", "", false,
          "note=\"&#228;", "" },
        { "64 a-umlauts and a U+0724, whose low byte is '$'",
          " note=\"" + repeated (juce::String::fromUTF8 ("\xc3\xa4"), limit) + juce::String::fromUTF8 ("\xdc\xa4")
              + "\" eqOpen=\"0\"",
          "", false, "", "note=" },
        { "65 newlines in a root value", " note=\"" + repeated ("\n", limit + 1) + "\" eqOpen=\"0\"", "", false, "",
          "note=" },
        { "65 '>' in a root value", " note=\"" + repeated (">", limit + 1) + "\" eqOpen=\"0\"", "", false, "",
          "note=" },
        { "64 references in a root value", " note=\"" + repeated ("&#228;", limit) + "\" eqOpen=\"0\"", "", false,
          "note=", "" },
        { "64 attributes on the root", attributes ("p", 63) + " eqOpen=\"0\"", "", false, "p62=", "" },
        { "64 attributes on the root, none of them eqOpen", attributes ("p", 64), "", true, "p62=", "p63=" },
        { "a surrogate in a root value", " note=\"&#xD800;\" eqOpen=\"0\"", "", false, "", "note=" },
        { "a root value of the longest kept size",
          " note=\"" + repeated ("x", qm::StateBlock::maxValueBytes) + "\" eqOpen=\"0\"", "", false, "note=", "" },
        { "a root value one byte longer",
          " note=\"" + repeated ("x", qm::StateBlock::maxValueBytes + 1) + "\" eqOpen=\"0\"", "", false, "", "note=" },
        { "an unknown child with 64 attributes", " eqOpen=\"0\"", "<EXTRA" + attributes ("a", 64) + "/>", false,
          "a63=", "" },
        { "an unknown child with 65 a-umlauts in a value", " eqOpen=\"0\"",
          "<EXTRA id=\"x\" note=\"" + repeated (juce::String::fromUTF8 ("\xc3\xa4"), limit + 1) + "\"/>", false, "",
          "EXTRA" },
        { "a parameter's child with 64 attributes and no value", " eqOpen=\"0\"",
          "<PARAM id=\"hpf\"" + attributes ("a", 63) + "/>", false, "", "a62=" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AmberBowProcessor first;
        setValue (first, "hthr", -3.0f);
        first.drawerOpen = !c.drawerOpen;
        const auto block =
            blockFromText (prolog + "<QMAmberBow" + c.rootAttributes + ">" + body + c.children + "</QMAmberBow>");
        first.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_FLOAT_EQ (valueOf (first, "hthr"), -12.0f) << "the block itself is accepted";
        ASSERT_EQ (first.drawerOpen.load(), c.drawerOpen);

        const auto saved = save (first);
        EXPECT_TRUE (qm::StateBlock::read (saved.getData(), (int) saved.getSize()).has_value());
        AmberBowProcessor second;
        setValue (second, "hthr", -3.0f);
        second.drawerOpen = !c.drawerOpen;
        second.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_FLOAT_EQ (valueOf (second, "hthr"), -12.0f);
        EXPECT_EQ (second.drawerOpen.load(), c.drawerOpen);
        EXPECT_EQ (savedText (save (second)), savedText (saved)) << "read and written again, nothing changes";

        const auto text = savedText (saved);
        if (*c.kept != 0)
            EXPECT_TRUE (text.contains (c.kept)) << c.kept;
        if (*c.dropped != 0)
            EXPECT_FALSE (text.contains (c.dropped)) << c.dropped;
    }
}

// A value is a number only in plain decimal: what is not one is ignored like a number out of float's range
// (the parameter keeps its value), and it never reaches the framework's reader, which took "0x10" as hex,
// "" and "abc" as 0 and overflowed on a long exponent (then "1e3995367432" became the bottom of the range).
TEST (StateBlock, ValuesThatAreNoPlainNumbersAreIgnored)
{
    struct Case
    {
        const char* value;
        float hpfAfter; // 120 when ignored
    };
    const Case cases[] = {
        { "200", 200.0f },
        { "2e2", 200.0f },
        { "+200.", 200.0f },
        { "1e-400", 20.0f }, // zero, limited to the range
        { "1e4", 500.0f },   // limited to the range
        { "1e3995367432", 120.0f },
        { "10.001e3995367432", 120.0f },
        { "-1e3995367432", 120.0f },
        { "1e39", 120.0f },
        { "", 120.0f },
        { "0x10", 120.0f },
        { "0x50", 120.0f },
        { "nan", 120.0f },
        { "inf", 120.0f },
        { "abc", 120.0f },
        { " 200", 120.0f },
        { "200Hz", 120.0f },
        { "base64:AAAA", 120.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("value=\"") + c.value + "\"");
        AmberBowProcessor processor;
        setValue (processor, "hpf", 120.0f);
        setValue (processor, "hthr", -3.0f);
        const auto block =
            blockFromText (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QMAmberBow eqOpen=\"0\">")
                           + "<PARAM id=\"hthr\" value=\"-12\"/><PARAM id=\"hpf\" value=\"" + c.value + "\"/>"
                           + "<PARAM id=\"fq9f\" value=\"" + c.value + "\"/></QMAmberBow>");
        processor.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_FLOAT_EQ (valueOf (processor, "hthr"), -12.0f);
        EXPECT_FLOAT_EQ (valueOf (processor, "hpf"), c.hpfAfter);

        // nothing of a value that is no number stays in the tree: a parameter holds its value, an unknown
        // child loses the value
        const auto saved = savedText (save (processor));
        const bool number = c.hpfAfter != 120.0f;
        const auto quoted = juce::String ("value=\"") + c.value + "\"";
        const auto unknown =
            saved.fromFirstOccurrenceOf ("id=\"fq9f\"", false, false).upToFirstOccurrenceOf ("/>", false, false);
        if (number)
            EXPECT_TRUE (unknown.contains (quoted)) << unknown;
        else
            EXPECT_FALSE (saved.contains (quoted) || unknown.contains ("value=")) << saved;
    }
}

// "eqOpen" is read as a number too: non-zero opens the drawer, and what is no number counts as absent
// (the framework read "1e3995367432" through an integer that overflowed).
TEST (StateBlock, DrawerFlagIsReadAsAPlainNumber)
{
    const std::pair<const char*, bool> cases[] = {
        { "0", false },
        { "1", true },
        { "2", true },
        { "0.0", false },
        { "-0", false },
        { "1e-400", false },
        { "0.5", true },
        { "abc", true },
        { "", true },
        { "1e3995367432", true },
        { "99999999999999999999", true },
        { "0x0", true },
        { "false", true },
    };
    for (const auto& [value, open] : cases)
    {
        SCOPED_TRACE (juce::String ("eqOpen=\"") + value + "\"");
        AmberBowProcessor processor;
        processor.drawerOpen = !open;
        const auto block =
            blockFromText (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QMAmberBow eqOpen=\"") + value
                           + "\"><PARAM id=\"hthr\" value=\"-12\"/></QMAmberBow>");
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (valueOf (processor, "hthr"), -12.0f);
        EXPECT_EQ (processor.drawerOpen.load(), open);
    }
}

// What a newer version may add (parameters this one lacks, properties on the root, children of its own) is
// kept and saved again, within bounds: a damaged project with millions of unknown children stays neither slow
// nor huge, and a block larger than any saved state is refused.
TEST (StateBlock, KeepsWhatANewerVersionStoredWithinBounds)
{
    const juce::String prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const juce::String body = "<PARAM id=\"hthr\" value=\"-12\"/>";
    auto unknownChildren = [] (int count, int valueBytes)
    {
        std::string text;
        const std::string value ((size_t) valueBytes, 'v');
        for (int i = 0; i < count; ++i)
            text += "<PARAM id=\"fq" + std::to_string (9 + i) + "st\" value=\"" + std::to_string (i) + "\" note=\""
                    + value + "\"/>";
        return juce::String (text);
    };
    const auto newer = prolog + "<QMAmberBow theme=\"dark &amp; warm\" eqOpen=\"0\">" + body
                       + "<PARAM id=\"fq1st\" value=\"2\"/><EDITOR zoom=\"1.5\" mode=\"wide\"/></QMAmberBow>";
    // about 900 KB, within the size of a block that is read at all
    const auto many = prolog + "<QMAmberBow eqOpen=\"0\">" + body + unknownChildren (20000, 0) + "</QMAmberBow>";
    const auto large = prolog + "<QMAmberBow eqOpen=\"0\">" + body + unknownChildren (100, 900) + "</QMAmberBow>";
    const auto absurd = prolog + "<QMAmberBow eqOpen=\"0\">" + body + "<!-- "
                        + juce::String::repeatedString ("x", qm::StateBlock::maxBlockBytes) + " --></QMAmberBow>";
    ASSERT_GT (blockFromText (absurd).getSize(), (size_t) qm::StateBlock::maxBlockBytes);
    ASSERT_LE (blockFromText (many).getSize(), (size_t) qm::StateBlock::maxBlockBytes);

    struct Case
    {
        const char* name;
        juce::String text;
        bool accepted;
        int unknownKept; // -1: some, but not all 100
        std::vector<const char*> keptTexts;
    };
    const Case cases[] = {
        { "a newer version's additions",
          newer,
          true,
          2,
          { "theme=\"dark &amp; warm\"", "<PARAM id=\"fq1st\" value=\"2\"/>",
            "<EDITOR zoom=\"1.5\" mode=\"wide\"/>" } },
        { "20000 unknown children",
          many,
          true,
          qm::StateBlock::maxUnknownChildren,
          { "id=\"fq9st\" value=\"0\"", "id=\"fq264st\" value=\"255\"" } },
        { "100 unknown children with long values", large, true, -1, { "id=\"fq9st\"" } },
        { "a block larger than any saved state", absurd, false, 0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AmberBowProcessor processor;
        setValue (processor, "hthr", -3.0f);
        const auto block = blockFromText (c.text);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (valueOf (processor, "hthr"), c.accepted ? -12.0f : -3.0f);
        if (!c.accepted)
            continue;

        const auto saved = save (processor);
        // the parameters' children take about 7 KB
        EXPECT_LT (saved.getSize(), (size_t) (10000 + qm::StateBlock::maxKeptBytes));
        const auto state = processor.getParameterStore().copyState();
        const int unknown = state.getNumChildren() - processor.getParameters().size();
        if (c.unknownKept >= 0)
        {
            EXPECT_EQ (unknown, c.unknownKept);
        }
        else
        {
            EXPECT_GT (unknown, 0);
            EXPECT_LT (unknown, 100);
        }
        for (const auto* kept : c.keptTexts)
            EXPECT_TRUE (savedText (saved).contains (kept)) << kept;

        // and the next load keeps all of it
        AmberBowProcessor again;
        again.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (savedText (save (again)), savedText (saved));
    }
}
