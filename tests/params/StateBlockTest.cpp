// The state block: its layout, the round trip of every value, and the blocks it refuses.
#include "StateBlockRig.h"

#include <gtest/gtest.h>

using namespace qm::test::stateblock;

// Checks the layout a fresh processor saves, the same layout that blockFromText builds by hand for
// the other tests.
TEST (StateBlock, FreshInstanceBlockLayout)
{
    AmberBowProcessor processor;
    const auto block = save (processor);
    const auto* bytes = static_cast<const char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    // The stored length leaves out the 8 header bytes and the closing zero, hence size − 9.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The text starts after the 8-byte header and is read up to the closing zero.
    const juce::String text (juce::CharPointer_UTF8 (bytes + 8));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QMAmberBow"));
    // The saved XML is a single line; a test that rebuilds a block from parsed XML writes it
    // single-line too.
    EXPECT_FALSE (text.containsChar ('\n'));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // A fresh instance saves the drawer open. Tests that never set drawerOpen rely on this to tell
    // refused blocks apart from accepted ones that close it.
    EXPECT_EQ (xml->getIntAttribute ("eqOpen", -1), 1);
    // There is one child per parameter: 134, the same count the host sees.
    EXPECT_EQ (xml->getNumChildElements(), 134);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "hpf")->getDoubleAttribute ("value"), 80.0);
}

// Sets a mix of float and choice parameters, among them the last two in host order, plus a closed
// drawer, then carries them over through a saved block.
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

    // Compares every parameter, not only the ones set above, so untouched defaults must also
    // survive the round trip.
    for (auto* param : a.getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (param)->getParameterID();
        EXPECT_FLOAT_EQ (valueOf (b, id.toRawUTF8()), valueOf (a, id.toRawUTF8())) << id;
    }
    EXPECT_FALSE (b.drawerOpen.load());

    // Loading a fresh instance's block over b brings back the open drawer and hthr's default 0,
    // because that block names every parameter.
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
    // Removes hfocus and hpf, leaving 134 − 2 = 132 children, so that a parameter with a load-time
    // default can be compared with one that has none.
    xml->removeChildElement (xml->getChildByAttribute ("id", "hfocus"), true);
    xml->removeChildElement (xml->getChildByAttribute ("id", "hpf"), true);
    ASSERT_EQ (xml->getNumChildElements(), 132);
    const auto block = blockFromText (xml->toString (juce::XmlElement::TextFormat().singleLine()));

    AmberBowProcessor processor;
    // hfocus is set to index 1 before loading, so the load must actively move it back to index 0,
    // Band.
    setValue (processor, "hfocus", 1.0f);
    setValue (processor, "hpf", 120.0f);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (valueOf (processor, "hthr"), -33.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, "hfocus"), 0.0f);
    EXPECT_EQ (processor.getParameterStore().getParameter ("hfocus")->getCurrentValueAsText(), "Band");
    // hpf is also missing from the block, but it keeps 120 instead of returning to its default 80,
    // unlike hfocus.
    EXPECT_FLOAT_EQ (valueOf (processor, "hpf"), 120.0f);

    // a block that names it restores what it names
    setValue (older, "hfocus", 1.0f);
    // older now holds hfocus at 1, and its full block carries that value across.
    const auto withFocus = save (older);
    processor.setStateInformation (withFocus.getData(), (int) withFocus.getSize());
    EXPECT_FLOAT_EQ (valueOf (processor, "hfocus"), 1.0f);
}

// Each case starts from hthr −3, hpf 120 and an open drawer. A refused block must leave all three
// unchanged; an accepted block sets hthr and the drawer from its text.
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
    // Removing 20 bytes drops the closing zero and 19 bytes of XML, so the stored length now
    // exceeds the text actually present.
    cutShort.setSize (cutShort.getSize() - 20); // the XML itself is cut: not a document any more
    auto zeroLength = blockFromText (prolog + "<QMAmberBow/>");
    // The text is far shorter than 65536 bytes, so its little-endian length sits in bytes 4 and 5
    // alone; zeroing them stores a length of 0.
    static_cast<char*> (zeroLength.getData())[4] = 0;
    static_cast<char*> (zeroLength.getData())[5] = 0;
    auto negativeLength = blockFromText (prolog + "<QMAmberBow/>");
    // Setting the top bit of the last length byte makes the length negative when it is read as a
    // signed 32-bit number.
    static_cast<juce::uint8*> (negativeLength.getData())[7] = 0x80;

    std::vector<Case> cases;
    // A zero-filled 8-byte block has a header only, with neither the magic nor any text.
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
    // The stored length still covers the whole text, so only the closing zero is missing, and the
    // block is accepted.
    cases.push_back ({ "no trailing zero", truncated, true, false, -12.0f });
    cases.push_back (
        { "root in other case",
          blockFromText (prolog + "<qmamberbow eqOpen=\"0\"><PARAM id=\"hthr\" value=\"-12\"/></qmamberbow>"), true,
          false, -12.0f });
    cases.push_back ({ "no eqOpen opens drawer",
                       blockFromText (prolog + "<QMAmberBow><PARAM id=\"hthr\" value=\"-12\"/></QMAmberBow>"), true,
                       true, -12.0f });
    // A PARAM without a value attribute returns hthr to its default 0 rather than keeping −3.
    cases.push_back ({ "param without value resets",
                       blockFromText (prolog + "<QMAmberBow eqOpen=\"0\"><PARAM id=\"hthr\"/></QMAmberBow>"), true,
                       false, 0.0f });
    cases.push_back ({ "unknown id ignored",
                       blockFromText (prolog
                                      + "<QMAmberBow eqOpen=\"1\"><PARAM id=\"nope\" value=\"3\"/><PARAM id=\"hthr\" "
                                        "value=\"-7\"/></QMAmberBow>"),
                       true, true, -7.0f });
    // −500 is clamped to −60, the bottom of hthr's range; with no eqOpen, the drawer stays open.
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

// A closed drawer has to be written as 0 explicitly, because a block without eqOpen opens the
// drawer on load.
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
    // This is one reference more than the per-value limit; it is placed in a root attribute in the
    // case below.
    const auto references = repeated ("&amp;", qm::StateBlock::maxReferencesPerValue + 1);
    juce::String manyAttributes = prolog + "<QMAmberBow eqOpen=\"0\"";
    // Together with eqOpen, these make maxAttributes + 1 attributes on the root, one past the
    // limit.
    for (int i = 0; i < qm::StateBlock::maxAttributes; ++i)
        manyAttributes << " p" << i << "=\"1\"";
    manyAttributes << ">" << body << "</QMAmberBow>";
    std::string children;
    // 20000 flat siblings are accepted while 20000 nested elements are not: width is kept within
    // bounds after loading, but depth is refused outright.
    for (int i = 0; i < 20000; ++i)
        children += "<PARAM id=\"unknown" + std::to_string (i) + "\" value=\"" + std::to_string (i) + "\"/>";
    const auto wide = prolog + "<QMAmberBow eqOpen=\"0\">" + body + juce::String (children) + "</QMAmberBow>";

    struct Case
    {
        const char* name;
        juce::String text;
        bool accepted;
    };
    // Refused cases keep −3 and the open drawer. Every accepted case closes the drawer with eqOpen
    // 0 in some spelling, so its outcome shows on both checks. Even a child inside a PARAM is
    // already one level too deep.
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

        // A refused block leaves the drawer as it was set above; an accepted one closes it.
        EXPECT_EQ (processor.drawerOpen.load(), !c.accepted);
        EXPECT_FLOAT_EQ (valueOf (processor, "hthr"), c.accepted ? -12.0f : -3.0f);

        // whatever an accepted block carried, the block saved from it is accepted again
        const auto saved = save (processor);
        // Even accepted blocks carrying comments, instructions or 20000 unknown children must save
        // a block that reads back.
        EXPECT_TRUE (qm::StateBlock::read (saved.getData(), (int) saved.getSize()).has_value());
    }
}

// The framework's decoder trusts the length a lead byte claims; malformed UTF-8 near the end of the text
// made its parser read past the string (found by the state-block fuzzer). Such text is refused; well-formed
// multi-byte characters are not.
TEST (StateBlock, RefusesMalformedUtf8)
{
    // Each byte sequence under test sits inside a PARAM id between this prolog and the epilog, so
    // the text differs from a valid block only in its encoding.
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
        // Every one of the 8 + size bytes is written below, and no byte is left over for a closing
        // zero, so a lead byte at the end sits at the very end of the block.
        block.setSize (8 + c.text.size());
        auto* data = static_cast<char*> (block.getData());
        const juce::uint32 header[2] = { qm::StateBlock::magic, (juce::uint32) c.text.size() };
        std::memcpy (data, header, 8);
        std::memcpy (data + 8, c.text.data(), c.text.size()); // no trailing zero: the text runs to the end

        AmberBowProcessor processor;
        setValue (processor, "hthr", -3.0f);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (valueOf (processor, "hthr"), c.accepted ? -12.0f : -3.0f);
        // No drawer state is set beforehand: a fresh processor starts open, so an accepted block
        // (eqOpen 0) closes the drawer and a refused one leaves it open.
        EXPECT_EQ (processor.drawerOpen.load(), !c.accepted);
    }
}
