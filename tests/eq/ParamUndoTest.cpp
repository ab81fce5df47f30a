// The EQ graph's undo history, driven through the graph as the user drives it.
#include <support/GraphRig.h>

#include <params/FreeEqIds.h>

#include <gtest/gtest.h>

#include <cmath>

using qm::test::GestureLog;
using qm::test::GraphRig;

namespace
{
/** Drags band 0's handle to a new gain: one changing gesture. */
void dragGain (GraphRig& rig, float gainDb)
{
    auto& g = *rig.graph;
    const auto from = g.centre (0);
    const juce::Point<float> to { from.x, g.yOfGain (gainDb) };
    rig.press (from);
    rig.drag (from, to);
    rig.release (to);
}
} // namespace

TEST (ParamUndo, CoversTheFortyEightBandIdsInOrder)
{
    GraphRig rig;
    const auto& ids = rig.graph->undoHistory().ids;
    ASSERT_EQ (ids.size(), 48);
    EXPECT_EQ (ids[0], "fq1on");
    EXPECT_EQ (ids[1], "fq1f");
    EXPECT_EQ (ids[5], "fq1t");
    EXPECT_EQ (ids[6], "fq2on");
    EXPECT_EQ (ids[47], "fq8t");
    EXPECT_FALSE (ids.contains ("fqbyp"));
    EXPECT_FALSE (ids.contains ("fq1dyn"));
}

TEST (ParamUndo, SnapshotsCompareValueByValue)
{
    using qm::ParamUndo;
    EXPECT_TRUE (ParamUndo::same ({ 0.5f, 1.0f }, { 0.5f, 1.0f }));
    EXPECT_FALSE (ParamUndo::same ({ 0.5f, 1.0f }, { 0.5f }));
    EXPECT_FALSE (ParamUndo::same ({ 0.5f }, { 0.50001f }));
    EXPECT_FALSE (ParamUndo::same ({ std::nanf ("") }, { std::nanf ("") }));

    GraphRig rig;
    auto& undo = rig.graph->undoHistory();
    undo.push (rig.store());
    undo.push (rig.store());
    EXPECT_EQ (undo.stack.size(), 1u);
    EXPECT_FALSE (undo.canUndo (rig.store()));
    rig.set (3, "g", 4);
    EXPECT_TRUE (undo.canUndo (rig.store()));
    undo.push (rig.store());
    EXPECT_EQ (undo.stack.size(), 2u);
    EXPECT_TRUE (undo.canUndo (rig.store()));
}

TEST (ParamUndo, FortyOneGesturesKeepTheLastForty)
{
    GraphRig rig;
    auto& g = *rig.graph;
    rig.band (0, 0, 1000, 0, 1);
    for (int i = 1; i <= 41; ++i)
        dragGain (rig, (float) (i % 2 == 1 ? i % 17 + 1 : -(i % 17) - 1) * 0.5f + 0.1f * (float) (i % 3));
    const float last = rig.get (0, "g");
    EXPECT_EQ (g.undoHistory().stack.size(), 40u);

    std::vector<float> gains;
    g.timerCallback();
    for (int i = 0; i < 40; ++i)
    {
        ASSERT_TRUE (g.undoButton().isEnabled()) << i;
        EXPECT_FLOAT_EQ (g.undoButton().getAlpha(), 1.0f);
        g.undoButton().onClick();
        gains.push_back (rig.get (0, "g"));
        g.timerCallback();
    }
    EXPECT_TRUE (g.undoHistory().stack.empty());
    EXPECT_FALSE (g.undoButton().isEnabled());
    EXPECT_FLOAT_EQ (g.undoButton().getAlpha(), 0.4f);
    // the first change stays: the state before it was the snapshot dropped at the forty-first
    EXPECT_NEAR (gains.back(), 0.5f * 2.0f + 0.1f, 1e-4f);
    EXPECT_NE (gains.front(), last);
    g.undoButton().onClick();
    EXPECT_NEAR (rig.get (0, "g"), 1.1f, 1e-4f);
}

TEST (ParamUndo, PressesThatChangeNothingAreSkipped)
{
    GraphRig rig;
    auto& g = *rig.graph;
    rig.band (0, 0, 1000, 0, 1);
    dragGain (rig, 6.0f);
    const auto before = g.undoHistory().stack.size();
    // a press on empty space away from the curve: the snapshot equals the newest, or is skipped by undo
    rig.click ({ 300.0f, 30.0f });
    rig.click ({ 320.0f, 30.0f });
    EXPECT_EQ (g.undoHistory().stack.size(), before + 1);
    g.undoStep();
    EXPECT_NEAR (rig.get (0, "g"), 0.0f, 1e-6f);
    EXPECT_TRUE (g.undoHistory().stack.empty());
    // nothing left: the button does nothing
    g.undoStep();
    EXPECT_NEAR (rig.get (0, "g"), 0.0f, 1e-6f);
}

TEST (ParamUndo, AWheelRunIsOneStep)
{
    GraphRig rig;
    auto& g = *rig.graph;
    rig.band (0, 0, 1000, 3, 1);
    for (int i = 0; i < 10; ++i)
        rig.wheel (g.centre (0), 0.1f);
    EXPECT_GT (rig.get (0, "q"), 3.0f);
    EXPECT_EQ (g.undoHistory().stack.size(), 1u);
    g.undoStep();
    EXPECT_FLOAT_EQ (rig.get (0, "q"), 1.0f);
    // undo resets the wheel clock: the next wheel movement takes a fresh snapshot
    rig.wheel (g.centre (0), 0.1f);
    EXPECT_EQ (g.undoHistory().stack.size(), 1u);
    g.undoStep();
    EXPECT_FLOAT_EQ (rig.get (0, "q"), 1.0f);
}

TEST (ParamUndo, RestoresChangesMadeOutsideTheGraphButNeverDynamics)
{
    GraphRig rig;
    auto& g = *rig.graph;
    rig.band (0, 0, 1000, 3, 1);
    rig.band (1, 1, 100, 2, 1);
    rig.click ({ 300.0f, 30.0f }); // a snapshot of this state
    // automation and the drawer's controls change covered and uncovered parameters
    rig.set (0, "f", 4000);
    rig.set (1, "t", 2);
    rig.set (0, "dyn", 1);
    rig.set (0, "rng", -12);
    rig.harness.set ("fqbyp", 1);

    GestureLog log (rig.processor());
    g.undoStep();
    EXPECT_NEAR (rig.get (0, "f"), 1000.0f, 0.5f);
    EXPECT_EQ (rig.get (1, "t"), 1.0f);
    EXPECT_EQ (rig.get (0, "dyn"), 1.0f);
    EXPECT_FLOAT_EQ (rig.get (0, "rng"), -12.0f);
    EXPECT_EQ (rig.harness.get ("fqbyp"), 1.0f);
    // only what differed was written, each inside its own gesture
    EXPECT_EQ (log.totalBegins(), 2);
    EXPECT_EQ (log.begins ("fq1f"), 1);
    EXPECT_EQ (log.ends ("fq1f"), 1);
    EXPECT_EQ (log.begins ("fq2t"), 1);
    EXPECT_EQ (log.ends ("fq2t"), 1);
}
