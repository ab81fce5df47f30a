#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace qm
{

/** A section heading of the knob panel and its y relative to the grid origin. */
struct PanelSection
{
    juce::String title;
    int y = 0;
};

/** Cells first..last (indices into the panel's cell list) outlined together. */
struct PanelGroup
{
    int first = 0, last = 0;
};

/** The knob panel's grid as its layout list describes it, before any widget exists.

    The layout language, one entry per string:
    - "#Title" starts a section with this heading on a new row;
    - "!id" puts the header's BYPASS button on the two-way parameter id;
    - "_" leaves a cell empty;
    - "*Text:id1,id2" is a button that resets the listed parameters to their defaults;
    - anything else is a control on the parameter it names, optionally opening a group with "[" before it
      and closing it with "]" after it, marked by one character before the id ("=" a choice box, "~" a
      two-way button lit when off or a three-way button that cycles, "|" a vertical fader, "?" a dimmed
      knob woken by a click) and bound to a bypass parameter with ">bypassId" after it.

    Plain data, any thread. */
struct PanelLayout
{
    /** One cell of the grid: a control entry or a reset button. */
    struct Cell
    {
        int x = 0, y = 0;          // relative to the grid origin
        int height = 0;            // a knob's cell, or a vertical fader's taller one
        juce::String id;           // empty for a reset button
        juce::juce_wchar mark = 0; // one of "=~|?", or 0
        juce::String bypassId;     // after ">", or empty
        bool inGroup = false;
        bool isReset = false;
        juce::String resetText; // a reset button's caption
        juce::StringArray resetIds;
    };

    /** The grid's geometry, in pixels of the unscaled panel. */
    struct Grid
    {
        int cellWidth = 104;
        int cellHeight = 122, faderHeight = 206;
        int rowPitch = 126, faderRowPitch = 210;
        int sectionGap = 10, headingBand = 30;
    };

    /** Reads the layout list into cells, sections and groups on at most maxColumns columns (at least one,
        at most as many as there are cells). */
    static PanelLayout parse (const juce::StringArray& layout, int maxColumns, const Grid& grid);

    int columns = 1;
    std::vector<Cell> cells;
    std::vector<PanelSection> sections;
    std::vector<PanelGroup> groups;
    /** A BYPASS entry for the header: the parameter's id and how many cells came before it. */
    struct BypassEntry
    {
        juce::String id;
        int cellsBefore = 0;
    };
    /** The header's BYPASS entries in order (the last that names a parameter wins). */
    std::vector<BypassEntry> bypassEntries;
    /** Where the content ends below the grid origin. */
    int contentBottom = 0;
};

} // namespace qm
