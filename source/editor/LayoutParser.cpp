/*
 * Turns the layout list into cells, section headings, groups and bypass entries placed on the
 * unscaled grid. PanelLayout::parse first counts the entries that take a cell to fix the column
 * count, then feeds every entry in order to a Parser. The Parser keeps the current column, the
 * row's top y and the row's pitch between entries. Each entry's first character picks its kind:
 * "#" heading, "!" bypass, "_" empty cell, "*" reset button, anything else a control.
 */
#include "LayoutParser.h"

namespace qm
{
namespace
{
/** Walks the layout list once, keeping the grid position between entries. */
class Parser
{
public:
    Parser (PanelLayout& result, const PanelLayout::Grid& geometry)
        : out (result), grid (geometry), pitch (geometry.rowPitch)
    {
    }

    void add (const juce::String& entry)
    {
        if (entry.startsWith ("#"))
            addSection (entry.substring (1));
        else if (entry.startsWith ("!"))
            out.bypassEntries.push_back ({ entry.substring (1), (int) out.cells.size() });
        else if (entry == "_")
            advance();
        else if (entry.startsWith ("*"))
        {
            addReset (entry.substring (1));
            advance();
        }
        else
        {
            addControl (entry);
            advance();
        }
    }

    // A partly filled row still takes its whole pitch: with 3 columns and 4 controls, y is 126
    // after the first row, so the bottom is 252.
    int contentBottom() const { return column > 0 ? y + pitch : y; }

private:
    void advance()
    {
        if (column + 1 == out.columns)
        {
            // Wrapping adds the pitch of the row just finished, which a fader in it may have
            // raised, then resets it for the next row.
            y += pitch;
            pitch = grid.rowPitch;
            column = 0;
        }
        else
            ++column;
    }

    void addSection (const juce::String& title)
    {
        // A heading always starts a new row; the gap above it is skipped only for a first heading
        // at the very top.
        if (column > 0)
        {
            y += pitch;
            pitch = grid.rowPitch;
        }
        column = 0;
        if (!(out.sections.empty() && y == 0))
            y += grid.sectionGap;
        out.sections.push_back ({ title, y });
        y += grid.headingBand;
    }

    PanelLayout::Cell& newCell()
    {
        auto& cell = out.cells.emplace_back();
        cell.x = column * grid.cellWidth;
        cell.y = y;
        cell.height = grid.cellHeight;
        return cell;
    }

    void addReset (const juce::String& rest)
    {
        auto& cell = newCell();
        cell.isReset = true;
        const int colon = rest.indexOfChar (':');
        cell.resetText = colon < 0 ? rest : rest.substring (0, colon);
        if (colon >= 0)
            cell.resetIds.addTokens (rest.substring (colon + 1), ",", {});
    }

    void addControl (juce::String entry)
    {
        const int index = (int) out.cells.size();
        // The brackets come off before the mark and the '>' split, so a grouped fader with a
        // bypass reads "[|id>bypassId" and the last grouped entry ends with "]".
        if (entry.startsWith ("["))
        {
            entry = entry.substring (1);
            groupOpen = true;
            out.groups.push_back ({ index, index });
        }
        bool closes = false;
        if (entry.endsWith ("]"))
        {
            entry = entry.dropLastCharacters (1);
            closes = true;
        }
        juce::juce_wchar mark = 0;
        if (entry.isNotEmpty() && juce::String ("=~|?").containsChar (entry[0]))
        {
            mark = entry[0];
            entry = entry.substring (1);
        }
        const int arrow = entry.indexOfChar ('>');

        auto& cell = newCell();
        cell.id = arrow < 0 ? entry : entry.substring (0, arrow);
        cell.bypassId = arrow < 0 ? juce::String() : entry.substring (arrow + 1);
        cell.mark = mark;
        if (groupOpen)
        {
            cell.inGroup = true;
            out.groups.back().last = index;
            if (closes)
                groupOpen = false;
        }
        // Only this cell gets the fader's height, but the whole row wraps with faderRowPitch,
        // including cells placed before it.
        if (mark == '|')
        {
            cell.height = grid.faderHeight;
            pitch = grid.faderRowPitch;
        }
    }

    PanelLayout& out;
    const PanelLayout::Grid& grid;
    int column = 0, y = 0, pitch;
    bool groupOpen = false;
};
} // namespace

PanelLayout PanelLayout::parse (const juce::StringArray& layout, int maxColumns, const Grid& grid)
{
    PanelLayout out;
    int cells = 0;
    for (const auto& entry : layout)
        if (!entry.startsWith ("#") && !entry.startsWith ("!"))
            ++cells;
    // "_" and "*" entries count as cells too; an empty list, or a maxColumns below 1, still gives
    // one column.
    out.columns = juce::jlimit (1, juce::jmax (1, maxColumns), cells);

    Parser parser (out, grid);
    for (const auto& entry : layout)
        parser.add (entry);
    out.contentBottom = parser.contentBottom();
    return out;
}

} // namespace qm
