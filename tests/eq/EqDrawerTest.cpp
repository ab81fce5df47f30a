// The EQ drawer: window sizes open and closed, the toggle, the hint, the dynamics panel placed under the
// selected band and hidden when the band goes away, and the functions it gives the graph.
#include <eq/EqDrawer.h>
#include <editor/Editor.h>
#include <editor/Palette.h>
#include <editor/ScaledEditor.h>
#include <params/FreeEqIds.h>

#include <support/EditorSupport.h>
#include <support/MessagePump.h>
#include <support/ProcessorHarness.h>

#include <gtest/gtest.h>

namespace
{
const juce::String openText = juce::CharPointer_UTF8 ("EQ \xe2\x96\xb4");
const juce::String closedText = juce::CharPointer_UTF8 ("EQ \xe2\x96\xbe");

// One processor harness plus a drawer built around a fresh Editor knob panel, with setters and
// getters for the processor's band parameters. The rig keeps no pointer to the panel after handing
// it to the drawer. Fields are destroyed in reverse order, so the drawer goes before the harness
// whose processor it refers to.
struct DrawerRig
{
    qm::test::ProcessorHarness harness;
    std::unique_ptr<qm::EqDrawer> drawer;

    // The defaults are a 700x300 panel, drawer open, dynamics engine present. With withEngine
    // false the drawer gets nullptr for the dynamic EQ, and WindowSizeOpenAndClosed shows that it
    // then has no DynPanel, no onBandSelected and no dynamicGain.
    DrawerRig (int panelWidth = 700, int panelHeight = 300, bool open = true, bool withEngine = true)
    {
        auto& p = harness.processor();
        // The flag is set before the drawer is built because the drawer receives it in its
        // constructor, and its first size already depends on it: 700x300 closed stays 700x300,
        // open becomes 850x624.
        p.drawerOpen = open;
        auto* panel = new qm::Editor (p, p.getParameterStore(), { "hpf", "out" }, "Test", "Harsh", [] { return 0.0f; });
        panel->setSize (panelWidth, panelHeight);
        drawer = std::make_unique<qm::EqDrawer> (
            p, panel, p.getParameterStore(), p.getScope(), [&p] { return p.getCurrentSampleRate(); }, p.drawerOpen,
            &p.soloBand, withEngine ? &p.getDynEq() : nullptr);
    }

    void set (int band, const char* suffix, float value)
    {
        // The band index and suffix become a full parameter id through FreeEq::pid with the "fq"
        // prefix, so every helper below names parameters only by band and suffix.
        harness.set (qm::FreeEq::pid (band, suffix, "fq").toRawUTF8(), value);
    }
    float get (int band, const char* suffix) { return harness.get (qm::FreeEq::pid (band, suffix, "fq").toRawUTF8()); }

    // Switches the band on first, then writes type, frequency and the dynamics flag. Type 0 is
    // used for an ordinary band; types 3 and 4 are the pass bands tested below.
    void addBand (int band, float freqHz, int type = 0, bool dyn = false)
    {
        set (band, "on", 1);
        set (band, "t", (float) type);
        set (band, "f", freqHz);
        set (band, "dyn", dyn ? 1.0f : 0.0f);
    }
    void select (int band) { drawer->getGraph().onBandSelected (band); }
    // Dereferences the drawer's DynPanel, which is null in a rig built without the engine.
    qm::DynPanel& panel() { return *drawer->getDynPanel(); }
    void toggle() { drawer->getToggle().triggerClick(); }
};

/** Any pixel in the area that differs clearly from the background: text or a panel is drawn there. */
bool drawnIn (const juce::Image& image, juce::Rectangle<int> area)
{
    // Scans the area row by row and stops at the first pixel not near kBg within a tolerance of
    // 12. An empty area finds nothing and returns false.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (!qm::test::near (image.getPixelAt (x, y), qm::kBg, 12))
                return true;
    return false;
}
} // namespace

// Open with the engine adds 324 to the height: 250 for the graph plus the dynamics strip. For
// example, 300 becomes 624 and 385 becomes 709. The width is raised to at least 850, so 700
// becomes 850 while 900 and 1168 stay. Without the engine only the 250-pixel graph is added (300
// becomes 550), and the width is kept. Closed, the drawer is exactly the knob panel.
TEST (EqDrawer, WindowSizeOpenAndClosed)
{
    struct Case
    {
        int panelWidth, panelHeight;
        bool open, engine;
        int width, height;
    };
    const Case cases[] = {
        { 700, 300, false, true, 700, 300 },    { 700, 300, true, true, 850, 624 },
        { 900, 300, true, true, 900, 624 },     { 700, 300, true, false, 700, 550 },
        { 1168, 385, true, true, 1168, 709 },   { 1168, 385, false, true, 1168, 385 },
        { 1168, 385, false, false, 1168, 385 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.panelWidth) + "x" + juce::String (c.panelHeight) + (c.open ? " open" : " closed")
                      + (c.engine ? "" : ", no engine"));
        DrawerRig rig (c.panelWidth, c.panelHeight, c.open, c.engine);
        auto& d = *rig.drawer;
        EXPECT_EQ (d.getWidth(), c.width);
        EXPECT_EQ (d.getHeight(), c.height);
        EXPECT_EQ (d.getToggle().getButtonText(), c.open ? openText : closedText);
        EXPECT_EQ (d.getToggle().getToggleState(), c.open);
        // The toggle sits inside the knob panel, 26 pixels above its bottom edge, whether the
        // drawer is open or not.
        EXPECT_EQ (d.getToggle().getBounds(), juce::Rectangle<int> (60, c.panelHeight - 26, 70, 20));
        EXPECT_EQ (d.getKnobPanel().getBounds(), juce::Rectangle<int> (0, 0, c.panelWidth, c.panelHeight));
        EXPECT_EQ (d.getGraph().isVisible(), c.open);
        // The graph keeps its bounds under the panel even when closed; only its visibility follows
        // the flag.
        EXPECT_EQ (d.getGraph().getBounds(), juce::Rectangle<int> (0, c.panelHeight, c.width, 250));
        EXPECT_EQ (d.getDynPanel() != nullptr, c.engine);
        // The placement tick only runs while a band's panel is shown, so a fresh drawer reports an
        // interval of 0.
        EXPECT_EQ (d.getTickInterval(), 0) << "no band's panel shown: nothing to place";
        EXPECT_EQ ((bool) d.getGraph().onBandSelected, c.engine);
        EXPECT_EQ ((bool) d.getGraph().dynamicGain, c.engine);
        EXPECT_EQ (d.getGraph().soloBand, &rig.harness.processor().soloBand);
    }
}

// The drawer is released from the rig and given to a ScaledEditor, so the rig's unique_ptr no
// longer holds it. At scale 0.75 the wrapper is round(385 × 0.75) + 26 = 289 + 26 = 315 pixels
// high.
TEST (EqDrawer, ToggleFlipsTheFlagAndTheWrapperFollows)
{
    DrawerRig rig (1168, 385, false);
    auto& p = rig.harness.processor();
    auto* drawer = rig.drawer.release();
    qm::ScaledEditor wrapper (p, drawer);
    wrapper.setScale (0.75f);
    ASSERT_EQ (wrapper.getHeight(), juce::roundToInt (385 * 0.75f) + 26);

    drawer->getToggle().triggerClick();
    // The click's effect on the flag is awaited by pumping the message loop rather than checked
    // right after the click.
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return p.drawerOpen.load(); }));
    EXPECT_EQ (drawer->getHeight(), 709);
    EXPECT_EQ (drawer->getToggle().getButtonText(), openText);
    // When open, round(709 × 0.75) + 26 = 532 + 26 = 558, so the wrapper grows by 243, which is
    // round(324 × 0.75).
    EXPECT_EQ (wrapper.getHeight(), juce::roundToInt (709 * 0.75f) + 26);
    EXPECT_EQ (wrapper.getHeight() - (juce::roundToInt (385 * 0.75f) + 26), juce::roundToInt (324 * 0.75f));

    drawer->getToggle().triggerClick();
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return !p.drawerOpen.load(); }));
    EXPECT_EQ (drawer->getHeight(), 385);
    EXPECT_FALSE (drawer->getGraph().isVisible());
    // The width is 1168 × 0.75 = 876 whether open or closed.
    EXPECT_EQ (wrapper.getWidth(), 876);
}

TEST (EqDrawer, HintUntilABandIsSelected)
{
    DrawerRig rig;
    auto& d = *rig.drawer;
    EXPECT_TRUE (d.hintShown());
    // The hint strip starts where the graph ends (300 + 250 = 550), spans the whole 850-pixel
    // width, and is 66 high.
    EXPECT_EQ (d.getHintArea(), juce::Rectangle<int> (0, 550, 850, 66));
    EXPECT_TRUE (drawnIn (qm::test::render (d), d.getHintArea().withSizeKeepingCentre (500, 14)));

    rig.addBand (0, 1000.0f);
    rig.select (0);
    EXPECT_FALSE (d.hintShown());
    EXPECT_TRUE (rig.panel().isVisible());
    EXPECT_EQ (rig.panel().band, 0);
    // The panel's top is 4 pixels below the graph's bottom edge at 550, inside the hint's strip.
    EXPECT_EQ (rig.panel().getY(), 300 + 254);
    const auto image = qm::test::render (d);
    // the panel is 226 wide around the band; the rest of the hint's strip stays empty
    EXPECT_FALSE (drawnIn (image, { 0, 560, rig.panel().getX() - 2, 40 }));
    // The panel's interior, inset by 20 horizontally and 10 vertically, must show drawing.
    EXPECT_TRUE (drawnIn (image, rig.panel().getBounds().reduced (20, 10)));

    // the drawer closed: no hint and no panel; opened again: the hint until the next selection
    rig.toggle();
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return !rig.harness.processor().drawerOpen.load(); }));
    EXPECT_FALSE (rig.panel().isVisible());
    EXPECT_EQ (rig.panel().band, -1);
    EXPECT_FALSE (d.hintShown());
    EXPECT_EQ (rig.panel().switchAttachment, nullptr);
    rig.toggle();
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return rig.harness.processor().drawerOpen.load(); }));
    EXPECT_TRUE (d.hintShown());
    EXPECT_FALSE (rig.panel().isVisible());

    // a selection arriving while the drawer is closed counts as none
    rig.harness.processor().drawerOpen = false;
    rig.select (0);
    EXPECT_FALSE (rig.panel().isVisible());
    EXPECT_EQ (rig.panel().band, -1);
}

TEST (EqDrawer, HintStripIsRepaintedWholeWhenThePanelComesAndGoes)
{
    // The hint spans the window; the panel covers a part of it. Showing the panel must clear the whole hint,
    // and hiding it (a selection going away, e.g. UNDO removing the band) must bring the whole hint back,
    // not only where the panel was.
    DrawerRig rig;
    auto& d = *rig.drawer;
    d.setVisible (true);
    // The recorder is installed as the drawer's cached image so that it sees every repaint region.
    // It is removed at the end of the test, before the rig is destroyed.
    auto* recorder = new qm::test::RepaintRecorder (d);
    d.setCachedComponentImage (recorder);
    rig.addBand (0, 1000.0f);

    struct Step
    {
        const char* name;
        int band;
    };
    const Step steps[] = { { "selected", 0 }, { "the selection went away", -1 }, { "selected again", 0 } };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        recorder->dirty.clear();
        rig.select (s.band);
        EXPECT_EQ (d.hintShown(), s.band < 0);
        // The union of dirty regions must contain the whole hint rectangle, not just the panel's
        // part of it.
        EXPECT_TRUE (recorder->dirty.containsRectangle (d.getHintArea()))
            << "dirty: " << recorder->dirty.getBounds().toString() << ", hint " << d.getHintArea().toString();
    }

    // the tick that hides the panel of a band switched off repaints as well
    recorder->dirty.clear();
    rig.set (0, "on", 0.0f);
    // place() is called directly, standing in for one run of the tick, so no message pumping is
    // needed.
    d.place();
    EXPECT_TRUE (d.hintShown());
    EXPECT_TRUE (recorder->dirty.containsRectangle (d.getHintArea()));
    d.setCachedComponentImage (nullptr);
}

// A plain panel is 226 wide and a dynamic one 830. The panel is centred on the band's handle (x
// minus 113) and clamped 10 pixels inside the drawer. At 1168 wide, the right clamp puts a plain
// panel at x = 1168 − 226 − 10 = 932 and a dynamic one at 1168 − 830 − 10 = 328.
TEST (EqDrawer, PanelFollowsItsBandWithinTheWindow)
{
    struct Case
    {
        float freqHz;
        bool dyn;
        const char* where;
    };
    const Case cases[] = { { 30.0f, false, "left" },
                           { 40.0f, true, "left" },
                           { 20000.0f, false, "right" },
                           { 20000.0f, true, "right" },
                           { 1000.0f, false, "centre" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.freqHz) + (c.dyn ? " Hz, dynamic" : " Hz"));
        DrawerRig rig (1168, 385);
        rig.addBand (2, c.freqHz, 0, c.dyn);
        rig.select (2);
        auto& panel = rig.panel();
        const int W = rig.drawer->getWidth();
        ASSERT_EQ (panel.getWidth(), c.dyn ? 830 : 226);
        EXPECT_EQ (panel.getY(), 385 + 254);
        const juce::String where (c.where);
        if (where == "left")
            EXPECT_EQ (panel.getX(), 10);
        else if (where == "right")
            EXPECT_EQ (panel.getX(), W - panel.getWidth() - 10);
        else
            EXPECT_EQ (panel.getX(), juce::roundToInt (rig.drawer->getGraph().centre (2).x) - 113);

        // the band moves: the tick moves the panel with it
        rig.set (2, "f", 30.0f);
        // After the band moves to 30 Hz, one placement clamps the panel back to the left margin.
        rig.drawer->place();
        EXPECT_EQ (panel.getX(), 10);
    }
}

TEST (EqDrawer, BandSwitchedOffHidesThePanelOnTheNextTick)
{
    DrawerRig rig;
    rig.addBand (1, 500.0f, 0, true);
    rig.select (1);
    ASSERT_TRUE (rig.panel().isVisible());
    ASSERT_NE (rig.panel().switchAttachment, nullptr);

    rig.set (1, "on", 0);
    // one tick of the drawer (every 66 ms) is what it takes
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return !rig.panel().isVisible(); }, 2000));
    EXPECT_EQ (rig.panel().band, -1);
    EXPECT_EQ (rig.panel().switchAttachment, nullptr);
    EXPECT_EQ (rig.panel().shapeAttachment, nullptr);
    EXPECT_TRUE (rig.drawer->hintShown());

    // the graph tells the drawer too, with -1 and with indices it never sends
    for (int band : { -1, -7, 8, 99 })
    {
        rig.set (1, "on", 1);
        rig.select (1);
        ASSERT_TRUE (rig.panel().isVisible());
        rig.select (band);
        EXPECT_FALSE (rig.panel().isVisible()) << band;
        EXPECT_EQ (rig.panel().band, -1);
    }
}

TEST (EqDrawer, PassBandsShowTheSwitchDisabled)
{
    // For types 3 and 4 the dynamics switch is disabled and the panel keeps its narrow 226 width
    // even though the band's dyn flag is set. The chooser ids are one above the type.
    for (int type : { 3, 4 })
    {
        DrawerRig rig;
        rig.addBand (5, 200.0f, type, true);
        rig.select (5);
        EXPECT_TRUE (rig.panel().isVisible());
        EXPECT_FALSE (rig.panel().getDynSwitch().isEnabled());
        EXPECT_EQ (rig.panel().getWidth(), 226);
        EXPECT_EQ (rig.panel().getShapeChooser().getSelectedId(), type + 1);
        EXPECT_TRUE (rig.panel().getDynSwitch().getToggleState()) << "the switch shows the band's own flag";
    }
}

TEST (EqDrawer, SelectionBindsThePanelToTheBand)
{
    DrawerRig rig;
    rig.addBand (6, 800.0f, 0, false);
    rig.select (6);
    auto& panel = rig.panel();

    // the shape chooser and the switch write the selected band's parameters
    panel.getShapeChooser().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (juce::roundToInt (rig.get (6, "t")), 1);
    panel.getDynSwitch().triggerClick();
    // The switch's write reaches the parameter only after messages are pumped.
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return rig.get (6, "dyn") > 0.5f; }));
    EXPECT_EQ (panel.getWidth(), 830) << "the switch's click lays the panel out";

    // the bars are bound in the order range, threshold, attack, release
    panel.getRangeBar().getSlider().setValue (-9.0, juce::sendNotificationSync);
    panel.getThresholdBar().getSlider().setValue (-44.0, juce::sendNotificationSync);
    panel.getAttackBar().getSlider().setValue (25.0, juce::sendNotificationSync);
    panel.getReleaseBar().getSlider().setValue (300.0, juce::sendNotificationSync);
    EXPECT_NEAR (rig.get (6, "rng"), -9.0f, 0.05f);
    EXPECT_NEAR (rig.get (6, "thr"), -44.0f, 0.05f);
    EXPECT_NEAR (rig.get (6, "att"), 25.0f, 0.05f);
    EXPECT_NEAR (rig.get (6, "rel"), 300.0f, 0.5f);

    // another band: the old one is left alone
    rig.addBand (7, 3000.0f);
    rig.select (7);
    panel.getShapeChooser().setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (juce::roundToInt (rig.get (7, "t")), 5);
    EXPECT_EQ (juce::roundToInt (rig.get (6, "t")), 1);
}

TEST (EqDrawer, DynamicFunctionsReadTheEngineAndTheBandParameters)
{
    DrawerRig rig;
    auto& graph = rig.drawer->getGraph();
    rig.set (3, "rng", -7.5f);
    rig.set (3, "dyn", 0);
    // With dyn off, dynamicRange reports 0 whatever "rng" holds; with dyn on, it reports "rng"
    // itself.
    EXPECT_EQ (graph.dynamicRange (3), 0.0f);
    rig.set (3, "dyn", 1);
    EXPECT_NEAR (graph.dynamicRange (3), -7.5f, 1e-4f);
    // dynamicGain passes the engine's gainOffsetDb through unchanged, so exact equality is
    // expected.
    EXPECT_EQ (graph.dynamicGain (3), rig.harness.processor().getDynEq().gainOffsetDb (3));

    // a dynamic bell over its threshold: the graph's function reports the engine's published change
    rig.addBand (0, 3000.0f, 0, true);
    rig.set (0, "rng", -6);
    rig.set (0, "athr", 0);
    rig.set (0, "thr", -30);
    rig.harness.neutral();
    // The band is added again after neutral(), so it is on and dynamic when the tone is processed.
    rig.addBand (0, 3000.0f, 0, true);
    auto tone = qm::test::makeSine (48000.0, 2, 48000, 3000.0, 0.3f);
    rig.harness.process (tone);
    const float published = rig.harness.processor().getDynEq().gainOffsetDb (0);
    // The engine must have published a cut of more than half a decibel for the tone at the band's
    // frequency.
    EXPECT_LT (published, -0.5f);
    EXPECT_EQ (graph.dynamicGain (0), published);
}

TEST (EqDrawer, FirstPaintShowsSettledSpectra)
{
    qm::test::ProcessorHarness harness;
    harness.neutral();
    auto tone = qm::test::makeSine (48000.0, 2, 16384, 1000.0, 0.5f);
    harness.process (tone);

    auto& p = harness.processor();
    auto* panel = new qm::Editor (p, p.getParameterStore(), { "hpf" }, "Test", "Harsh", [] { return 0.0f; });
    qm::EqDrawer drawer (
        p, panel, p.getParameterStore(), p.getScope(), [&p] { return p.getCurrentSampleRate(); }, p.drawerOpen,
        &p.soloBand, &p.getDynEq());
    auto& graph = drawer.getGraph();
    int peak = 0;
    // The search starts from bin 0. The strict comparison keeps the first of several equal maxima.
    for (int i = 1; i < qm::FreeEqGraph::numPoints; ++i)
        if (graph.outputSpectrum()[(size_t) i] > graph.outputSpectrum()[(size_t) peak])
            peak = i;
    EXPECT_NEAR (qm::FreeEqGraph::displayFreq (peak), 1000.0, 40.0);
    const float settled = graph.outputSpectrum()[(size_t) peak];
    graph.compute();
    // A further compute may move the peak by at most 0.01, which shows the drawer's construction
    // already ran the graph to a steady value.
    EXPECT_NEAR (graph.outputSpectrum()[(size_t) peak], settled, 0.01f) << "twelve computes have already settled it";
}

TEST (EqDrawer, ClosesWithThePanelShown)
{
    // destroyed with a band selected, bars bound and the tick running: nothing outlives its owner
    for (bool dyn : { false, true })
    {
        DrawerRig rig;
        rig.addBand (0, 1000.0f, 0, dyn);
        rig.select (0);
        ASSERT_TRUE (rig.panel().isVisible());
        // A predicate that never holds turns pumpUntil into a plain 150 ms pump, long enough for
        // the 66 ms drawer tick and the 50 ms panel timer to run.
        qm::test::pumpUntil ([] { return false; }, 150);
        rig.drawer.reset();
        // These writes hit parameters the panel was bound to, after its owner is gone, and the
        // following pump lets any pending callbacks fire.
        rig.set (0, "dyn", dyn ? 0.0f : 1.0f);
        rig.set (0, "t", 3);
        qm::test::pumpUntil ([] { return false; }, 100);
        EXPECT_TRUE (rig.harness.processor().drawerOpen.load()) << "the flag stays with the processor";
    }
}

TEST (EqDrawer, TheDynamicsPanelTicksOnlyWhileShown)
{
    DrawerRig rig;
    auto& d = *rig.drawer;
    // While a panel is shown, the drawer ticks every 66 ms and the panel's own timer every 50 ms.
    // When nothing is shown, both are stopped.
    const auto ticking = [&]
    { return d.getTickInterval() == 66 && rig.panel().isTimerRunning() && rig.panel().getTimerInterval() == 50; };
    const auto still = [&] { return d.getTickInterval() == 0 && !rig.panel().isTimerRunning(); };
    EXPECT_TRUE (still());

    rig.addBand (0, 1000.0f);
    rig.select (0);
    EXPECT_TRUE (ticking()) << "selected";
    rig.select (-1);
    EXPECT_TRUE (still()) << "the selection went away";
    rig.select (0);
    ASSERT_TRUE (ticking()) << "selected again";
    // the band switched off: the next placement hides the panel
    rig.drawer->getGraph().remove (0);
    d.place();
    EXPECT_FALSE (rig.panel().isVisible());
    EXPECT_TRUE (still()) << "the band went away";
}
