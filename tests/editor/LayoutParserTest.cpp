// The knob panel's layout language read on its own, before any widget exists: where each cell lands, which
// cells a group spans and what a reset or bypass entry carries.
#include <editor/LayoutParser.h>

#include <gtest/gtest.h>

using qm::PanelLayout;

namespace
{
struct Expected
{
    const char* id;
    int x, y, height;
    bool inGroup;
};
} // namespace

TEST (LayoutParser, CellsGroupsAndRowPitch)
{
    struct Case
    {
        const char* name;
        juce::StringArray layout;
        int maxColumns;
        std::vector<Expected> cells;
        std::vector<std::pair<int, int>> groups;
        int contentBottom;
    };
    const Case cases[] = {
        // a fader makes its whole row taller; the next row starts one fader pitch down
        { "fader row",
          { "a", "|b", "c", "d" },
          3,
          { { "a", 0, 0, 122, false },
            { "b", 104, 0, 206, false },
            { "c", 208, 0, 122, false },
            { "d", 0, 210, 122, false } },
          {},
          336 },
        // a group runs from "[" to "]" over control cells; a reset button inside neither joins nor ends it
        { "group with reset inside",
          { "[a", "*Reset:b", "c]", "d" },
          4,
          { { "a", 0, 0, 122, true },
            { "", 104, 0, 122, false },
            { "c", 208, 0, 122, true },
            { "d", 312, 0, 122, false } },
          { { 0, 2 } },
          126 },
        // a group left open takes every later control
        { "open group",
          { "a", "[=b", "~c", "?d>e" },
          2,
          { { "a", 0, 0, 122, false },
            { "b", 104, 0, 122, true },
            { "c", 0, 126, 122, true },
            { "d", 104, 126, 122, true } },
          { { 1, 3 } },
          252 },
        // a heading ends a part-filled row and leaves a gap and its band; empty cells count as cells
        { "heading after half a row",
          { "a", "_", "#Next", "b" },
          3,
          { { "a", 0, 0, 122, false }, { "b", 0, 166, 122, false } },
          {},
          292 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = PanelLayout::parse (c.layout, c.maxColumns, {});
        ASSERT_EQ (layout.cells.size(), c.cells.size());
        for (size_t i = 0; i < c.cells.size(); ++i)
        {
            SCOPED_TRACE (i);
            const auto& cell = layout.cells[i];
            EXPECT_EQ (cell.id, c.cells[i].id);
            EXPECT_EQ (cell.x, c.cells[i].x);
            EXPECT_EQ (cell.y, c.cells[i].y);
            EXPECT_EQ (cell.height, c.cells[i].height);
            EXPECT_EQ (cell.inGroup, c.cells[i].inGroup);
        }
        ASSERT_EQ (layout.groups.size(), c.groups.size());
        for (size_t i = 0; i < c.groups.size(); ++i)
        {
            EXPECT_EQ (layout.groups[i].first, c.groups[i].first);
            EXPECT_EQ (layout.groups[i].last, c.groups[i].second);
        }
        EXPECT_EQ (layout.contentBottom, c.contentBottom);
    }
}

TEST (LayoutParser, MarksBypassesAndResets)
{
    const auto layout = PanelLayout::parse ({ "!byp", "|a>two", "=b", "*All:a, b,c", "*Plain", "!byp2" }, 8, {});
    EXPECT_EQ (layout.columns, 4) << "BYPASS entries and headings take no cell";

    ASSERT_EQ (layout.cells.size(), 4u);
    EXPECT_EQ (layout.cells[0].mark, '|');
    EXPECT_EQ (layout.cells[0].id, "a");
    EXPECT_EQ (layout.cells[0].bypassId, "two");
    EXPECT_EQ (layout.cells[1].mark, '=');
    EXPECT_TRUE (layout.cells[1].bypassId.isEmpty());

    EXPECT_TRUE (layout.cells[2].isReset);
    EXPECT_EQ (layout.cells[2].resetText, "All");
    EXPECT_EQ (layout.cells[2].resetIds, juce::StringArray ({ "a", " b", "c" })) << "ids are trimmed when used";
    EXPECT_TRUE (layout.cells[3].isReset);
    EXPECT_EQ (layout.cells[3].resetText, "Plain");
    EXPECT_TRUE (layout.cells[3].resetIds.isEmpty());

    ASSERT_EQ (layout.bypassEntries.size(), 2u);
    EXPECT_EQ (layout.bypassEntries[0].id, "byp");
    EXPECT_EQ (layout.bypassEntries[0].cellsBefore, 0);
    EXPECT_EQ (layout.bypassEntries[1].id, "byp2");
    EXPECT_EQ (layout.bypassEntries[1].cellsBefore, 4);
}
