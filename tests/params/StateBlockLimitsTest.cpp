// The state block at its limits: every block it writes is accepted again, values that are no plain numbers are ignored,
// and what a newer version stored is kept within bounds.
#include "StateBlockRig.h"

#include <gtest/gtest.h>

using namespace qm::test::stateblock;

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
