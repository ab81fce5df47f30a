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
    // The press lands on band 0's centre and the drag keeps its x, so only the gain moves; one
    // press, drag and release make a single gesture and so a single snapshot.
    auto& g = *rig.graph;
    const auto from = g.centre (0);
    const juce::Point<float> to { from.x, g.yOfGain (gainDb) };
    rig.press (from);
    rig.drag (from, to);
    rig.release (to);
}
} // namespace

// Eight bands with six ids each give 48: band 1 fills slots 0 to 5, from "fq1on" to "fq1t", and
// band 2 starts at 6. The bypass and dynamics ids are left out, which is why a later test finds
// undo leaves them alone.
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
    // The snapshots must have the same length and exactly equal values: 0.5 against 0.50001
    // already differs. Two NaNs are expected to compare as different.
    EXPECT_TRUE (ParamUndo::same ({ 0.5f, 1.0f }, { 0.5f, 1.0f }));
    EXPECT_FALSE (ParamUndo::same ({ 0.5f, 1.0f }, { 0.5f }));
    EXPECT_FALSE (ParamUndo::same ({ 0.5f }, { 0.50001f }));
    EXPECT_FALSE (ParamUndo::same ({ std::nanf ("") }, { std::nanf ("") }));

    GraphRig rig;
    auto& undo = rig.graph->undoHistory();
    // The second push sees a snapshot equal to the newest one and adds nothing. canUndo stays
    // false while the store still matches that snapshot and turns true once band 3's gain differs.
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
    // 41 changing gestures push 41 snapshots. The cap of 40 drops the oldest one, which is the
    // state from before the first drag.
    EXPECT_EQ (g.undoHistory().stack.size(), 40u);

    std::vector<float> gains;
    // The buttons' enabled state and alpha are checked only after timerCallback, so it runs before
    // the loop and again after each click.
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
    // The first undo gives the gain after drag 40: -(6+1)·0.5 + 0.1 = -3.4. The last drag set 41 %
    // 17 + 1 = 8, and 8·0.5 + 0.2 = 4.2.
    EXPECT_NE (gains.front(), last);
    // With the stack empty, a further click changes nothing, and the gain stays at drag 1's 1.1.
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
    // The newest snapshot equals the current values, so undo skips it and restores the one beneath
    // it, taken before the drag at gain 0. That single step empties the stack.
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
    // Ten wheel movements in quick succession count as one run, so only the first one takes a
    // snapshot.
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
    // Whatever the click does to the graph, the test needs only that it records the two bands'
    // current state.
    rig.click ({ 300.0f, 30.0f }); // a snapshot of this state
    // automation and the drawer's controls change covered and uncovered parameters
    rig.set (0, "f", 4000);
    rig.set (1, "t", 2);
    rig.set (0, "dyn", 1);
    rig.set (0, "rng", -12);
    rig.harness.set ("fqbyp", 1);

    GestureLog log (rig.processor());
    // Only ids in the undo list are restored: band 1's frequency and band 2's "t". The dynamics
    // switch, "rng" and "fqbyp" keep the values set above.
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

TEST (ParamUndo, UndoAndRedoByButtonsAndKeys)
{
    enum Kind
    {
        drag,    // a changing gesture in the graph: band 1 to this gain
        outside, // the gain set from outside the graph (automation, another control)
        empty,   // a click on empty graph space: a snapshot, no change
        undoButton,
        redoButton,
        ctrlZ,
        ctrlShiftZ,
        ctrlY
    };
    struct Step
    {
        Kind kind;
        float gain = 0.0f;     // for drag and outside
        float expected = 0.0f; // band 1's gain after the step
        bool undoable = false, redoable = false;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    // In each row the fields are the kind, the target gain, band 1's expected gain after the step,
    // and whether undo and redo are enabled afterwards.
    const Case cases[] = {
        { "buttons",
          { { drag, 3, 3, true, false },
            { drag, 6, 6, true, false },
            { undoButton, 0, 3, true, true },
            { redoButton, 0, 6, true, false },
            { redoButton, 0, 6, true, false } } },
        { "keys",
          { { drag, 3, 3, true, false },
            { drag, 6, 6, true, false },
            { ctrlZ, 0, 3, true, true },
            { ctrlZ, 0, 0, false, true },
            { ctrlShiftZ, 0, 3, true, true },
            { ctrlY, 0, 6, true, false } } },
        { "a new edit clears the redo history",
          { { drag, 3, 3, true, false },
            { drag, 6, 6, true, false },
            { undoButton, 0, 3, true, true },
            { drag, 9, 9, true, false },
            { ctrlY, 0, 9, true, false },
            { ctrlZ, 0, 3, true, true },
            { ctrlZ, 0, 0, false, true } } },
        { "a press that changes nothing keeps it",
          { { drag, 3, 3, true, false },
            { undoButton, 0, 0, false, true },
            { empty, 0, 0, false, true },
            { redoButton, 0, 3, true, false } } },
        { "redo, then undo again",
          { { drag, 3, 3, true, false },
            { ctrlZ, 0, 0, false, true },
            { ctrlY, 0, 3, true, false },
            { ctrlZ, 0, 0, false, true } } },
        { "a change from outside clears it",
          { { drag, 3, 3, true, false },
            { ctrlZ, 0, 0, false, true },
            { outside, 5, 5, false, false },
            { ctrlShiftZ, 0, 5, false, false } } },
    };
    // commandModifier stands for Cmd on macOS and Ctrl elsewhere, so the same cases cover both
    // platforms.
    const auto command = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GraphRig rig;
        auto& g = *rig.graph;
        rig.band (0, 0, 1000, 0, 1);
        GestureLog log (rig.processor());
        int step = 0;
        for (const auto& s : c.steps)
        {
            SCOPED_TRACE ("step " + juce::String (++step));
            // The gain before the step decides below whether an undo or redo should have sent a
            // gesture for "fq1g".
            const float before = rig.get (0, "g");
            // Clearing the log makes its counts belong to this step alone.
            log.clear();
            switch (s.kind)
            {
            case drag:
                dragGain (rig, s.gain);
                break;
            case outside:
                rig.set (0, "g", s.gain);
                break;
            case empty:
                rig.click ({ 300.0f, 30.0f });
                break;
            case undoButton:
                g.undoButton().onClick();
                break;
            case redoButton:
                g.redoButton().onClick();
                break;
            case ctrlZ:
                EXPECT_TRUE (g.keyPressed (juce::KeyPress ('z', command, 0)));
                break;
            case ctrlShiftZ:
                EXPECT_TRUE (g.keyPressed (juce::KeyPress ('Z', command | shift, 0)));
                break;
            case ctrlY:
                EXPECT_TRUE (g.keyPressed (juce::KeyPress ('y', command, 0)));
                break;
            }
            EXPECT_NEAR (rig.get (0, "g"), s.expected, 0.06f);
            // The button state and the redo alpha (1.0 enabled, 0.4 disabled) are read only after
            // the timer has refreshed them.
            g.timerCallback();
            EXPECT_EQ (g.undoButton().isEnabled(), s.undoable);
            EXPECT_EQ (g.redoButton().isEnabled(), s.redoable);
            EXPECT_FLOAT_EQ (g.redoButton().getAlpha(), s.redoable ? 1.0f : 0.4f);
            // This depends on the order of the enum: undoButton and every kind after it are undo
            // or redo actions, so drags and outside sets skip the gesture checks.
            if (s.kind >= undoButton)
            {
                // what the host records: one complete gesture per parameter that moved, none left open
                EXPECT_EQ (log.begins ("fq1g"), std::abs (before - s.expected) > 1e-3f ? 1 : 0);
                EXPECT_EQ (log.ends ("fq1g"), log.begins ("fq1g"));
                EXPECT_EQ (log.totalBegins(), log.begins ("fq1g")) << "nothing else is touched";
            }
        }
    }
}

TEST (ParamUndo, KeysWithOtherModifiersAreNotUndo)
{
    GraphRig rig;
    auto& g = *rig.graph;
    rig.band (0, 0, 1000, 0, 1);
    dragGain (rig, 4.0f);
    const auto command = juce::ModifierKeys::commandModifier;
    // A bare z, Cmd+Alt+Z, Cmd+Shift+Y and Cmd+X must all be refused. Only the exact combinations
    // used above count as undo or redo.
    for (const auto& key :
         { juce::KeyPress ('z', 0, 0), juce::KeyPress ('z', command | juce::ModifierKeys::altModifier, 0),
           juce::KeyPress ('y', command | juce::ModifierKeys::shiftModifier, 0), juce::KeyPress ('x', command, 0) })
    {
        SCOPED_TRACE (key.getTextDescription());
        EXPECT_FALSE (g.undoKey (key));
        // A refused key must also leave the value alone, so the gain stays at the 4 dB the drag
        // set.
        EXPECT_NEAR (rig.get (0, "g"), 4.0f, 0.06f);
    }
}
