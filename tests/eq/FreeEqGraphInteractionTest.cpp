// Every gesture of the graph, driven by mouse and key events on a graph bound to a real processor.
#include <support/AudioThread.h>
#include <support/GraphRig.h>

#include <params/FreeEqIds.h>

#include <gtest/gtest.h>

#include <thread>

using qm::FreeEqGraph;
using qm::test::GestureLog;
using qm::test::GraphRig;

namespace
{
constexpr float yMid = 16.0f + 93.0f;
const juce::ModifierKeys alt { juce::ModifierKeys::altModifier };
const juce::ModifierKeys popup { juce::ModifierKeys::rightButtonModifier };

int activeBands (GraphRig& rig)
{
    int n = 0;
    for (int b = 0; b < 8; ++b)
        n += rig.get (b, "on") > 0.5f ? 1 : 0;
    return n;
}
} // namespace

TEST (FreeEqGraphGestures, ClicksAddBandsByZoneAndFrequency)
{
    const struct
    {
        const char* name;
        float freqHz; // where to click: x of this frequency (or an explicit x below)
        float x, y;
        int type; // -1: nothing is added
    } cases[] = {
        { "bell on the curve", 1000, 0, yMid, 0 },
        { "bell on the curve, 11 px off", 200, 0, yMid + 11, 0 },
        { "low shelf below 80 Hz", 60, 0, yMid, 1 },
        { "high shelf above 8 kHz", 12000, 0, yMid - 10, 2 },
        { "high pass at the left edge, off the curve", 0, 60, 30, 3 },
        { "low pass at the right edge, off the curve", 0, 1130, 190, 4 },
        { "nothing away from the curve", 1000, 0, yMid - 20, -1 },
        { "nothing left of the plot", 0, 40, yMid, -1 },
        { "nothing below the plot", 1000, 0, 16 + 186 + 5, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GraphRig rig;
        GestureLog log (rig.processor());
        auto& g = *rig.graph;
        const juce::Point<float> p { c.x > 0 ? c.x : g.xOfFreq (c.freqHz), c.y };
        rig.press (p);
        if (c.type < 0)
        {
            EXPECT_EQ (activeBands (rig), 0);
            EXPECT_EQ (log.totalBegins(), 0);
            rig.release (p);
            continue;
        }
        EXPECT_EQ (rig.get (0, "on"), 1.0f);
        EXPECT_EQ (rig.get (0, "t"), (float) c.type);
        EXPECT_NEAR (rig.get (0, "f"), g.freqOfX (p.x), 0.51);
        EXPECT_EQ (rig.get (0, "g"), 0.0f);
        EXPECT_NEAR (rig.get (0, "q"), 1.0f, 1e-3f);
        EXPECT_EQ (g.draggedBand(), 0);
        EXPECT_EQ (g.chipBand(), 0);
        // the drag holds one gesture on "f" and one on "g" from the press to the release
        EXPECT_TRUE (log.open ("fq1f"));
        EXPECT_TRUE (log.open ("fq1g"));
        rig.release (p);
        EXPECT_EQ (log.begins ("fq1f"), 1);
        EXPECT_EQ (log.ends ("fq1f"), 1);
        EXPECT_EQ (log.begins ("fq1g"), 1);
        EXPECT_EQ (log.ends ("fq1g"), 1);
        EXPECT_EQ (g.draggedBand(), -1);
    }
}

TEST (FreeEqGraphGestures, NewBandSlidesAlongTheCurveThenDrags)
{
    GraphRig rig;
    GestureLog log (rig.processor());
    auto& g = *rig.graph;
    const juce::Point<float> start { g.xOfFreq (1000.0), yMid };
    rig.press (start);
    rig.drag (start, { g.xOfFreq (2000.0), yMid + 2.0f });
    EXPECT_EQ (rig.get (0, "g"), 0.0f);
    EXPECT_NEAR (rig.get (0, "f"), 2000.0f, 1.5f);
    const juce::Point<float> end { g.xOfFreq (500.0), g.yOfGain (-6.0) };
    rig.drag ({ g.xOfFreq (2000.0), yMid + 2.0f }, end);
    rig.release (end);
    EXPECT_NEAR (rig.get (0, "g"), -6.0f, 0.051f);
    EXPECT_NEAR (rig.get (0, "f"), 500.0f, 1.0f);
    EXPECT_EQ (log.begins ("fq1f"), 1);
    EXPECT_EQ (log.begins ("fq1g"), 1);
    EXPECT_EQ (log.ends ("fq1g"), 1);

    // an existing band is dragged from its handle; a pass band keeps its gain
    rig.band (1, 3, 100, 0, 2);
    const auto c = g.centre (1);
    rig.press (c);
    rig.drag (c, { g.xOfFreq (200.0), g.yOfGain (9.0) });
    rig.release ({ g.xOfFreq (200.0), g.yOfGain (9.0) });
    EXPECT_NEAR (rig.get (1, "f"), 200.0f, 1.0f);
    EXPECT_EQ (rig.get (1, "g"), 0.0f);
    EXPECT_EQ (log.begins ("fq2f"), 1);
    EXPECT_EQ (log.ends ("fq2g"), 1);
}

TEST (FreeEqGraphGestures, AllBandsInUse)
{
    GraphRig rig;
    auto& g = *rig.graph;
    for (int b = 0; b < 8; ++b)
        rig.band (b, 0, 200.0f * (float) (b + 1), 0, 1);
    rig.set (7, "g", 0.5f); // the curve still passes close to 0 dB
    const juce::Point<float> onCurve { g.xOfFreq (5000.0), g.yOfGain (g.curveDb (5000.0, false)) };
    ASSERT_EQ (g.lineAt (onCurve), 0);
    const auto before = g.undoHistory().now (rig.store());
    rig.click (onCurve);
    rig.doubleClick ({ 60.0f, 40.0f });
    rig.doubleClick ({ 1130.0f, 40.0f });
    EXPECT_TRUE (qm::ParamUndo::same (before, g.undoHistory().now (rig.store())));
}

TEST (FreeEqGraphGestures, SelectionGroupDragAndEscape)
{
    GraphRig rig;
    auto& g = *rig.graph;
    rig.band (0, 0, 1000, 0, 1);
    rig.band (1, 0, 300, -2, 2);
    rig.band (2, 3, 100, 0, 1);
    rig.band (3, 0, 15000, 17, 1);
    rig.band (4, 0, 3000, -10, 1); // left out of the rectangle

    // a rectangle from empty space around every band but band 4
    const juce::Point<float> from { 80.0f, 14.0f }, to { 1140.0f, g.yOfGain (-5.0) };
    ASSERT_EQ (g.lineAt (from), -1);
    rig.press (from);
    EXPECT_TRUE (g.isSelecting());
    rig.drag (from, to);
    rig.release (to);
    EXPECT_FALSE (g.isSelecting());
    EXPECT_EQ (g.groupMask(), 0b01111u);

    // dragging one band of the group moves all: 1 kHz to 2 kHz doubles the frequencies, +3 dB shifts the gains
    GestureLog log (rig.processor());
    const auto c = g.centre (0);
    const juce::Point<float> end { g.xOfFreq (2000.0), g.yOfGain (3.0) };
    rig.press (c);
    rig.drag (c, end);
    rig.release (end);
    EXPECT_NEAR (rig.get (0, "f"), 2000.0f, 2.0f);
    EXPECT_NEAR (rig.get (1, "f"), 600.0f, 1.0f);
    EXPECT_NEAR (rig.get (2, "f"), 200.0f, 1.0f);
    EXPECT_EQ (rig.get (3, "f"), 20000.0f);
    EXPECT_NEAR (rig.get (0, "g"), 3.0f, 0.051f);
    EXPECT_NEAR (rig.get (1, "g"), 1.0f, 0.051f);
    EXPECT_EQ (rig.get (2, "g"), 0.0f);
    EXPECT_EQ (rig.get (3, "g"), 18.0f);
    EXPECT_NEAR (rig.get (4, "f"), 3000.0f, 0.5f);
    EXPECT_EQ (rig.get (4, "g"), -10.0f);
    EXPECT_EQ (log.begins ("fq1f"), 1);
    EXPECT_EQ (log.begins ("fq1g"), 1);
    EXPECT_EQ (log.ends ("fq1g"), 1);
    EXPECT_EQ (g.groupMask(), 0b01111u);

    // Escape clears the group; a second Escape is not the graph's
    EXPECT_TRUE (g.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (g.groupMask(), 0u);
    EXPECT_FALSE (g.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));

    // a press on a band outside the group empties it
    rig.press (from);
    rig.drag (from, to);
    rig.release (to);
    ASSERT_NE (g.groupMask(), 0u);
    rig.click (g.centre (4));
    EXPECT_EQ (g.groupMask(), 0u);
}

TEST (FreeEqGraphGestures, RemovalByPopupClickDoubleClickAndKeys)
{
    GraphRig rig;
    auto& g = *rig.graph;
    rig.band (0, 0, 1000, 6, 4);
    rig.band (1, 0, 300, -3, 2);
    rig.band (2, 0, 5000, 3, 1);

    // right click and Ctrl-click remove the band; "f" and "q" stay for the next use of the index
    rig.click (g.centre (0), popup);
    EXPECT_EQ (rig.get (0, "on"), 0.0f);
    EXPECT_EQ (rig.get (0, "g"), 0.0f);
    EXPECT_NEAR (rig.get (0, "f"), 1000.0f, 0.5f);
    EXPECT_NEAR (rig.get (0, "q"), 4.0f, 1e-3f);
    rig.band (0, 0, 1000, 6, 4);
    rig.click (g.centre (0), juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
#if !JUCE_MAC
    // off the Mac, Ctrl with the left button is not the popup click: the press grabbed the handle instead
    EXPECT_EQ (rig.get (0, "on"), 1.0f);
#else
    EXPECT_EQ (rig.get (0, "on"), 0.0f);
#endif

    // a double-click on a handle removes it
    rig.doubleClick (g.centre (1));
    EXPECT_EQ (rig.get (1, "on"), 0.0f);

    // Delete removes the chip band; without a chip band or group the key is left to others
    g.mouseMove (rig.event (g.centre (2)));
    ASSERT_EQ (g.chipBand(), 2);
    EXPECT_TRUE (g.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_EQ (rig.get (2, "on"), 0.0f);
    g.mouseExit (rig.event ({ 0, 0 }));
    EXPECT_FALSE (g.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_FALSE (g.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    g.undoStep();
    EXPECT_EQ (rig.get (2, "on"), 1.0f);
}

TEST (FreeEqGraphGestures, GroupRemoval)
{
    GraphRig rig;
    auto& g = *rig.graph;
    rig.band (0, 0, 1000, 0, 1);
    rig.band (1, 0, 300, 3, 2);
    rig.band (2, 0, 5000, 3, 1);
    const juce::Point<float> from { 80.0f, 14.0f }, to { g.xOfFreq (2000.0), 16.0f + 186.0f };
    rig.press (from);
    rig.drag (from, to);
    rig.release (to);
    ASSERT_EQ (g.groupMask(), 0b011u);
    // a band outside the group goes alone and the group stays
    g.removeWithGroup (2);
    EXPECT_EQ (rig.get (2, "on"), 0.0f);
    EXPECT_EQ (g.groupMask(), 0b011u);
    // Backspace takes the whole group
    EXPECT_TRUE (g.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey)));
    EXPECT_EQ (activeBands (rig), 0);
    EXPECT_EQ (g.groupMask(), 0u);
    // a right click on a grouped handle takes the whole group; "f" and "q" stay
    rig.band (0, 0, 1000, 0, 1);
    rig.band (1, 0, 300, 3, 2);
    rig.press (from);
    rig.drag (from, to);
    rig.release (to);
    ASSERT_EQ (g.groupMask(), 0b011u);
    rig.click (g.centre (1), popup);
    EXPECT_EQ (activeBands (rig), 0);
    EXPECT_EQ (g.groupMask(), 0u);
    EXPECT_NEAR (rig.get (1, "f"), 300.0f, 0.5f);
    EXPECT_NEAR (rig.get (1, "q"), 2.0f, 1e-3f);

    // with modifiers the key is not the graph's
    rig.band (0, 0, 1000, 0, 1);
    g.mouseMove (rig.event (g.centre (0)));
    EXPECT_FALSE (g.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (rig.get (0, "on"), 1.0f);
}

TEST (FreeEqGraphGestures, EdgeDoubleClickKeepsThePassBand)
{
    for (const auto& [x, type] : { std::pair { 60.0f, 3 }, { 1130.0f, 4 } })
    {
        SCOPED_TRACE (type);
        GraphRig rig;
        auto& g = *rig.graph;
        // on the 0 dB line the second press lands on the handle the first one created
        rig.doubleClick ({ x, yMid });
        EXPECT_EQ (activeBands (rig), 1);
        EXPECT_EQ (rig.get (0, "on"), 1.0f);
        EXPECT_EQ (rig.get (0, "t"), (float) type);
        EXPECT_NEAR (rig.get (0, "q"), 1.0f, 1e-3f);
        EXPECT_EQ (g.chipBand(), 0);
        // a later double-click on the same handle removes it
        rig.doubleClick ({ x, yMid });
        EXPECT_EQ (activeBands (rig), 0);
    }
}

TEST (FreeEqGraphGestures, AltSoloAndChips)
{
    GraphRig rig;
    auto& g = *rig.graph;
    auto& solo = rig.processor().soloBand;
    rig.band (0, 0, 1000, 6, 1);
    rig.band (1, 0, 200, -6, 1);

    const auto c = g.centre (0);
    rig.press (c, alt);
    EXPECT_EQ (solo.load(), 0);
    rig.release (c, alt);
    EXPECT_EQ (solo.load(), -1);

    // another band already soloed: Alt leaves it
    solo = 1;
    rig.press (c, alt);
    EXPECT_EQ (solo.load(), 1);
    rig.release (c, alt);
    EXPECT_EQ (solo.load(), 1);

    // the soloed band's "S" chip switches its solo off; a chip band's "S" toggles its own
    const auto s1 = g.chipRow (g.centre (1)) + juce::Point<float> (9, 7);
    const auto undoDepth = g.undoHistory().stack.size();
    rig.click (s1);
    EXPECT_EQ (solo.load(), -1);
    g.mouseMove (rig.event (c));
    ASSERT_EQ (g.chipBand(), 0);
    const auto s0 = g.chipRow (c) + juce::Point<float> (9, 7);
    rig.click (s0);
    EXPECT_EQ (solo.load(), 0);
    rig.click (s0);
    EXPECT_EQ (solo.load(), -1);
    EXPECT_EQ (g.undoHistory().stack.size(), undoDepth); // "S" clicks take no snapshot

    // the "ON"/"OFF" chip bypasses the band inside one gesture
    GestureLog log (rig.processor());
    const auto on0 = g.chipRow (c) + juce::Point<float> (30, 7);
    rig.click (on0);
    EXPECT_EQ (rig.get (0, "byp"), 1.0f);
    rig.click (on0);
    EXPECT_EQ (rig.get (0, "byp"), 0.0f);
    EXPECT_EQ (log.begins ("fq1byp"), 2);
    EXPECT_EQ (log.ends ("fq1byp"), 2);
    EXPECT_EQ (log.begins ("fq1f"), 0);

    // chips without a solo index: no "S" to click, the press grabs nothing
    g.soloBand = nullptr;
    rig.click (s0);
    EXPECT_EQ (solo.load(), -1);
}

TEST (FreeEqGraphGestures, HoverAndChipBand)
{
    GraphRig rig;
    auto& g = *rig.graph;
    rig.band (0, 0, 1000, 6, 1);
    const auto c = g.centre (0);
    g.mouseMove (rig.event (c + juce::Point<float> (-13, 0)));
    EXPECT_EQ (g.hoveredBand(), 0);
    EXPECT_EQ (g.chipBand(), 0);
    EXPECT_EQ (g.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    g.mouseMove (rig.event (c + juce::Point<float> (-14, 0)));
    EXPECT_EQ (g.hoveredBand(), -1);
    EXPECT_EQ (g.chipBand(), 0); // the chips stay reachable
    g.mouseMove (rig.event (c + juce::Point<float> (-79, 0)));
    EXPECT_EQ (g.chipBand(), 0);
    g.mouseMove (rig.event (c + juce::Point<float> (-81, 0)));
    EXPECT_EQ (g.chipBand(), -1);
    // over the curve the crosshair says a click adds a band
    g.mouseMove (rig.event ({ g.xOfFreq (100.0), g.yOfGain (g.curveDb (100.0, false)) }));
    EXPECT_EQ (g.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::CrosshairCursor));
    g.mouseMove (rig.event ({ g.xOfFreq (100.0), 30.0f }));
    EXPECT_EQ (g.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    g.mouseMove (rig.event (c));
    g.mouseExit (rig.event ({ 0, 0 }));
    EXPECT_EQ (g.hoveredBand(), -1);
    EXPECT_EQ (g.chipBand(), -1);
}

TEST (FreeEqGraphGestures, WheelSetsQAndSlope)
{
    GraphRig rig;
    GestureLog log (rig.processor());
    auto& g = *rig.graph;
    rig.band (0, 0, 1000, 6, 1);
    rig.band (1, 3, 100, 0, 1);

    const struct
    {
        float q, delta, expected;
    } bell[] = {
        { 1.0f, 0.1f, 1.15f }, { 1.0f, 0.001f, 1.02f }, { 1.0f, 1.0f, 1.25f },  { 1.0f, -0.1f, 0.85f },
        { 1.0f, 0.0f, 0.98f }, { 29.0f, 1.0f, 30.0f },  { 0.31f, -1.0f, 0.3f },
    };
    for (const auto& c : bell)
    {
        SCOPED_TRACE (juce::String (c.q) + " " + juce::String (c.delta));
        rig.set (0, "q", c.q);
        rig.wheel (g.centre (0), c.delta);
        EXPECT_NEAR (rig.get (0, "q"), c.expected, 0.0051f);
    }
    EXPECT_EQ (log.begins ("fq1q"), 7);
    EXPECT_EQ (log.ends ("fq1q"), 7);

    // a pass band changes its slope by one section per accepted notch, at most one per 250 ms (on the
    // graph's clock, which the test moves)
    juce::uint32 nowMs = 100000;
    g.clock = [&] { return nowMs; };
    const auto c = g.centre (1);
    rig.wheel (c, 0.1f);
    EXPECT_NEAR (rig.get (1, "q"), 2.0f, 1e-3f);
    const struct
    {
        juce::uint32 laterMs; // after the wheel movement before
        float delta, expectedSections;
    } slope[] = {
        { 0, 0.1f, 2.0f },                                               // at once: ignored
        { 249, 0.5f, 2.0f },                                             // 249 ms after the last step: ignored
        { 1, 0.5f, 3.0f },                                               // 250 ms: a step
        { 249, -0.5f, 3.0f }, { 1, 0.5f, 4.0f },    { 250, 0.5f, 4.0f }, // at most four sections
        { 250, 0.0f, 3.0f },                                             // a sideways scroll counts as downward
        { 100, -0.5f, 3.0f }, { 150, -0.5f, 2.0f }, { 250, -0.5f, 1.0f }, { 250, -0.5f, 1.0f }, // at least one
        { 4000, 0.5f, 2.0f },                                                                   // a long pause
    };
    for (const auto& step : slope)
    {
        nowMs += step.laterMs;
        SCOPED_TRACE (juce::String ((int) nowMs - 100000) + " ms, wheel " + juce::String (step.delta));
        rig.wheel (c, step.delta);
        EXPECT_NEAR (rig.get (1, "q"), step.expectedSections, 1e-3f);
    }
    g.clock = [] { return juce::Time::getMillisecondCounter(); };
    rig.set (1, "q", 1.0f);

    // away from the handles: the band horizontally nearest within 60 pixels; else the reported band
    rig.set (0, "q", 1.0f);
    rig.wheel ({ g.centre (0).x + 50.0f, 30.0f }, 0.1f);
    EXPECT_NEAR (rig.get (0, "q"), 1.15f, 0.0051f);
    rig.wheel ({ 700.0f, 30.0f }, 0.1f); // no band within 60 pixels, none reported
    EXPECT_NEAR (rig.get (0, "q"), 1.15f, 0.0051f);
    rig.press (g.centre (0));
    g.timerCallback();
    rig.release (g.centre (0));
    rig.wheel ({ 700.0f, 30.0f }, 0.1f);
    EXPECT_NEAR (rig.get (0, "q"), 1.32f, 0.0051f);
    rig.wheel ({ 700.0f, 240.0f }, 0.1f); // outside the wheel zone
    EXPECT_NEAR (rig.get (0, "q"), 1.32f, 0.0051f);
}

TEST (FreeEqGraphGestures, AudioThreadNeverBlockedNorAllocates)
{
    GraphRig rig;
    auto& g = *rig.graph;
    auto& proc = rig.processor();
    // the processor was prepared by the rig
    qm::test::AudioThread::Options options;
    options.blockSize = 512;
    options.peak = 0.1f;
    options.seed = 5;
    qm::test::AudioThread audio (proc, options);

    const int startBlocks = audio.blocks();
    for (int round = 0; round < 20; ++round)
    {
        const juce::Point<float> p { g.xOfFreq (300.0 + 200.0 * round), yMid };
        rig.press (p, round % 3 == 0 ? alt : juce::ModifierKeys());
        rig.drag (p, { p.x + 40.0f, p.y - 30.0f });
        rig.release ({ p.x + 40.0f, p.y - 30.0f });
        for (int i = 0; i < 5; ++i)
            rig.wheel ({ p.x + 40.0f, p.y - 30.0f }, 0.1f);
        g.mouseMove (rig.event ({ p.x + 40.0f, p.y - 30.0f }));
        g.timerCallback();
        rig.render();
        if (round % 4 == 3)
            rig.click ({ p.x + 40.0f, p.y - 30.0f }, popup);
    }
    // the audio thread kept running while the gestures went on
    while (audio.blocks() < startBlocks + 50)
        std::this_thread::yield();
    audio.stop();
    EXPECT_GT (audio.blocks(), startBlocks);
    EXPECT_EQ (audio.allocations(), 0);
}

TEST (FreeEqGraphGestures, ATapSelectsLikeAPress)
{
    // a touchpad tap: press and release before the 33 ms timer ever runs
    struct Case
    {
        const char* name;
        int ticksWhilePressed;
    };
    const Case cases[] = { { "a tap", 0 }, { "a press over one tick", 1 }, { "a long press", 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GraphRig rig;
        auto& g = *rig.graph;
        std::vector<int> reports;
        g.onBandSelected = [&] (int b) { reports.push_back (b); };
        rig.band (2, 0, 1000, 6, 1);
        rig.band (5, 0, 4000, -4, 1);

        rig.click (g.centre (2));
        EXPECT_EQ (reports, std::vector<int> ({ 2 }));

        const auto p = g.centre (5);
        rig.press (p);
        for (int i = 0; i < c.ticksWhilePressed; ++i)
            g.timerCallback();
        rig.release (p);
        g.timerCallback();
        EXPECT_EQ (reports, std::vector<int> ({ 2, 5 })) << "told once per new selection";
        EXPECT_EQ (g.reportedBand(), 5);

        // a tap on empty space selects nothing
        rig.click ({ 300.0f, 30.0f });
        g.timerCallback();
        EXPECT_EQ (reports, std::vector<int> ({ 2, 5 }));
    }
}

TEST (FreeEqGraphGestures, ANewBandStartsFromTheBandDefaults)
{
    // a band taken out of use keeps its dynamics; made again by a click on the curve or a double-click at an
    // edge, it must not dip by its old range while its readout says 0 dB
    const std::pair<const char*, float> used[] = { { "dyn", 1.0f },  { "rng", -9.0f }, { "thr", -20.0f },
                                                   { "athr", 0.0f }, { "att", 3.0f },  { "rel", 400.0f },
                                                   { "arel", 0.0f }, { "aatt", 0.0f } };
    for (const bool edge : { false, true })
    {
        SCOPED_TRACE (edge ? "double-click at the left edge" : "click on the curve");
        GraphRig rig;
        auto& g = *rig.graph;
        rig.band (0, 0, 1000, 0, 1);
        for (const auto& [suffix, value] : used)
            rig.set (0, suffix, value);
        g.remove (0);
        ASSERT_EQ (rig.get (0, "on"), 0.0f);
        EXPECT_EQ (rig.get (0, "dyn"), 1.0f) << "removing keeps the dynamics (undo does not cover them)";

        GestureLog log (rig.processor());
        if (edge)
            rig.doubleClick ({ 60.0f, 30.0f });
        else
            rig.click ({ g.xOfFreq (1000), yMid });
        ASSERT_EQ (rig.get (0, "on"), 1.0f);
        for (const auto& [suffix, value] : used)
        {
            SCOPED_TRACE (suffix);
            auto* p = rig.store().getParameter (qm::FreeEq::pid (0, suffix, "fq"));
            EXPECT_EQ (p->getValue(), p->getDefaultValue());
            EXPECT_EQ (log.begins (p->paramID), 1) << "a host records the reset";
            EXPECT_EQ (log.ends (p->paramID), 1);
        }
        EXPECT_NEAR (g.curveDb (1000.0, true), g.curveDb (1000.0, false), 0.01) << "no dynamic range left";

        // a band that was never dynamic is left alone: no gestures for values already at their defaults
        log.clear();
        rig.click ({ g.xOfFreq (3000), yMid });
        ASSERT_EQ (rig.get (1, "on"), 1.0f);
        EXPECT_EQ (log.begins ("fq2dyn") + log.begins ("fq2rng") + log.begins ("fq2thr"), 0);
    }
}
