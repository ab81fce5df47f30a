// What the knob panel paints and animates: header readout, meters, ticks, knob arcs, and its own clicks.
#include "PanelTestSupport.h"

using qm::Editor;
using qm::test::coloursNear;
using qm::test::findControl;
using qm::test::GestureLog;
using qm::test::LayoutProcessor;
using qm::test::setParam;

namespace
{
struct EditorPaintTest : ::testing::Test
{
    void SetUp() override { unsetenv ("QM_NEON"); }

    std::unique_ptr<Editor> make (const juce::StringArray& layout = { "a>byp", "?b", "c" })
    {
        return std::make_unique<Editor> (
            proc, proc.store, layout, "Title", "Cap", [this] { return reductionDb; }, 18.0f,
            std::function<juce::String()> {}, 8, 220);
    }

    LayoutProcessor proc;
    float reductionDb = 0.0f;
};

// the runs of lit pixels down one column of the image, as their first rows
std::vector<int> litRuns (const juce::Image& image, int x, int y0, int y1, juce::Colour background)
{
    std::vector<int> runs;
    bool inRun = false;
    for (int y = y0; y <= y1; ++y)
    {
        const bool lit = !coloursNear (image.getPixelAt (x, y), background, 8);
        if (lit && !inRun)
            runs.push_back (y);
        inRun = lit;
    }
    return runs;
}
} // namespace

TEST (EditorLatency, ReadoutText)
{
    struct Case
    {
        int samples;
        double rate;
        const char* text;
    };
    const Case cases[] = {
        { 0, 44100.0, "ZERO LATENCY" },     { -5, 48000.0, "ZERO LATENCY" },
        { 441, 44100.0, "LATENCY 10 ms" }, // 10 is not below 10
        { 312, 48000.0, "LATENCY 6.5 ms" }, { 2048, 44100.0, "LATENCY 46 ms" },
        { 4096, 96000.0, "LATENCY 43 ms" }, { 100, 0.0, "LATENCY 0.0 ms" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Editor::latencyText (c.samples, c.rate), c.text) << c.samples << " at " << c.rate;
}

TEST_F (EditorPaintTest, ReductionMeterFullEmptyAndSmoothing)
{
    auto editor = make();
    const auto bar = editor->getReductionMeterBounds();
    // 3 columns: 572 wide; the meter's column is the last 70 pixels right of the grid area
    EXPECT_EQ (bar, juce::Rectangle<int> (572 - 70 + 24, 66, 22, 220 - 48 - 44));

    reductionDb = 30.0f; // beyond full scale: the bar is full
    editor->timerCallback();
    auto image = qm::test::paintComponent (*editor);
    EXPECT_TRUE (coloursNear (image.getPixelAt (bar.getCentreX(), bar.getBottom() - 3), qm::kCyan));

    reductionDb = 0.0f; // instant rise, then 20 % of the distance per tick
    editor->timerCallback();
    EXPECT_FLOAT_EQ (editor->getSmoothedReductionDb(), 24.0f);
    editor->timerCallback();
    EXPECT_FLOAT_EQ (editor->getSmoothedReductionDb(), 19.2f);

    auto fresh = make();
    reductionDb = -4.0f; // a negative reading counts as none
    fresh->timerCallback();
    EXPECT_FLOAT_EQ (fresh->getSmoothedReductionDb(), 0.0f);
    image = qm::test::paintComponent (*fresh);
    EXPECT_TRUE (coloursNear (image.getPixelAt (bar.getCentreX(), bar.getY() + 3), qm::kPanel));

    reductionDb = 9.0f; // half scale hangs from the top
    fresh->timerCallback();
    image = qm::test::paintComponent (*fresh);
    const int half = bar.getY() + bar.getHeight() / 2;
    EXPECT_TRUE (coloursNear (image.getPixelAt (bar.getCentreX(), half - 3), qm::kCyan));
    EXPECT_TRUE (coloursNear (image.getPixelAt (bar.getCentreX(), half + 3), qm::kPanel));
}

TEST_F (EditorPaintTest, TicksEveryStepButNoneAtFullScale)
{
    auto editor = make();
    const auto bar = editor->getReductionMeterBounds();
    const int tickX = bar.getX() - 3; // the small cream tick left of the bar
    EXPECT_TRUE (
        litRuns (qm::test::paintComponent (*editor), tickX, bar.getY() - 2, bar.getBottom() + 1, qm::kBg).empty());

    editor->reductionTickStep = 3.0f;
    const auto runs = litRuns (qm::test::paintComponent (*editor), tickX, bar.getY() - 2, bar.getBottom() + 1, qm::kBg);
    ASSERT_EQ (runs.size(), 5u); // 3, 6, 9, 12, 15
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR (runs[(size_t) i], bar.getY() + (3.0 * (i + 1)) / 18.0 * bar.getHeight() - 0.5, 1.0);
}

TEST_F (EditorPaintTest, AddedMetersTakeColumnsFromTheRightAndFill)
{
    auto editor = make();
    for (const bool fromTop : { false, true })
    {
        Editor::Meter m;
        m.label = fromTop ? "Top" : "Up";
        m.value = [] { return -45.0f; }; // a quarter of -60..0
        m.fromTop = fromTop;
        editor->meters.push_back (m);
        editor->setSize (editor->getWidth() + Editor::meterColumn, editor->getHeight());
    }
    const int W = editor->getWidth();
    EXPECT_EQ (W, 572 + 2 * 76);
    EXPECT_EQ (editor->meters[1].bounds, juce::Rectangle<int> (W - 76 + 27, 66, 22, 128));
    EXPECT_EQ (editor->meters[0].bounds, juce::Rectangle<int> (W - 152 + 27, 66, 22, 128));
    EXPECT_EQ (editor->getReductionMeterBounds().getX(), W - 152 - 70 + 24);

    const auto image = qm::test::paintComponent (*editor);
    const auto up = editor->meters[0].bounds;
    const auto top = editor->meters[1].bounds;
    EXPECT_TRUE (coloursNear (image.getPixelAt (up.getCentreX(), up.getBottom() - 3), qm::kCyan));
    EXPECT_TRUE (coloursNear (image.getPixelAt (up.getCentreX(), up.getY() + 40), qm::kPanel));
    EXPECT_TRUE (coloursNear (image.getPixelAt (top.getCentreX(), top.getY() + 3), qm::kCyan));
    EXPECT_TRUE (coloursNear (image.getPixelAt (top.getCentreX(), top.getBottom() - 40), qm::kPanel));
}

TEST_F (EditorPaintTest, KnobArcRisesAtOnceAndDecaysByAFifthPerTick)
{
    auto editor = make();
    float activity = 0.0f;
    editor->knobMeters.push_back ({ "c", [&] { return activity; }, 10.0f, 0.0f });
    auto& arc = editor->knobMeters[0];

    editor->timerCallback();
    EXPECT_FLOAT_EQ (arc.smoothed, 0.0f);
    activity = 25.0f; // beyond full scale
    editor->timerCallback();
    const auto full = qm::test::paintComponent (*editor);
    EXPECT_FLOAT_EQ (arc.smoothed, 1.0f);
    // painting does not step the arc: only the timer does, so a repaint of something else leaves it be
    qm::test::paintComponent (*editor);
    EXPECT_FLOAT_EQ (arc.smoothed, 1.0f);
    activity = 0.0f;
    const float expected[] = { 0.8f, 0.64f, 0.512f };
    for (float e : expected)
    {
        editor->timerCallback();
        EXPECT_NEAR (arc.smoothed, e, 1e-6f);
    }

    // the full arc lies outside the knob's own ring: orange at twelve o'clock on radius r
    auto& slider = *findControl (*editor, "c")->slider;
    const auto sb =
        slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.translated (slider.getX(), slider.getY());
    const float w2 = (float) sb.getWidth() - 12.0f, h2 = (float) sb.getHeight() - 12.0f;
    const float cx = (float) sb.getX() + 6.0f + w2 / 2.0f, cy = (float) sb.getY() + 6.0f + h2 / 2.0f;
    const float r = std::min (w2, h2) / 2.0f + 3.5f;
    EXPECT_TRUE (coloursNear (full.getPixelAt ((int) cx, (int) std::lround (cy - r - 0.5f)), qm::kDynOrange, 30));

    activity = 0.0f;
    auto quiet = make();
    quiet->knobMeters.push_back ({ "c", [] { return -3.0f; }, 10.0f, 0.0f });
    quiet->timerCallback();
    const auto none = qm::test::paintComponent (*quiet);
    EXPECT_FALSE (coloursNear (none.getPixelAt ((int) cx, (int) std::lround (cy - r - 0.5f)), qm::kDynOrange, 30));
}

TEST_F (EditorPaintTest, ClickOnDimmedKnobOnlyWakesIt)
{
    auto editor = make();
    auto& c = *findControl (*editor, "b");
    GestureLog log (*proc.store.getParameter ("b"));
    qm::test::clickAt (*editor, c.slider->getBounds().getCentre());
    EXPECT_FALSE (c.dimmed);
    EXPECT_NEAR (c.slider->getAlpha(), 1.0f, 0.003f);
    EXPECT_NEAR (c.label.getAlpha(), 1.0f, 0.003f);
    EXPECT_TRUE (qm::test::takesClicks (*c.slider));
    EXPECT_TRUE (log.events.empty());
}

TEST_F (EditorPaintTest, ClickOnBypassedKnobTurnsItsSectionOnInOneGesture)
{
    setParam (proc.store, "byp", 1.0f);
    auto editor = make();
    auto& c = *findControl (*editor, "a");
    EXPECT_NEAR (c.slider->getAlpha(), 0.35f, 0.003f);
    GestureLog log (*proc.store.getParameter ("byp"));
    qm::test::clickAt (*editor, c.slider->getBounds().getCentre());
    EXPECT_EQ (proc.store.getParameter ("byp")->getValue(), 0.0f);
    EXPECT_EQ (log.gestures(), 1);
    EXPECT_TRUE (log.onlyCompleteGestures());
    EXPECT_NEAR (c.slider->getAlpha(), 1.0f, 0.003f);
    EXPECT_TRUE (qm::test::takesClicks (*c.slider));

    // a click beside every knob does nothing
    setParam (proc.store, "byp", 1.0f);
    qm::test::clickAt (*editor, { 5, 5 });
    EXPECT_EQ (proc.store.getParameter ("byp")->getValue(), 1.0f);
}

TEST_F (EditorPaintTest, NeonBackdropFromTheEnvironmentPaintsBehindEverything)
{
    auto plain = make();
    setenv ("QM_NEON", "1", 1);
    auto neon = make();
    unsetenv ("QM_NEON");
    // bottom left: the violet glow and the first strand bundle, left of the logo plate
    const auto a = qm::test::paintComponent (*plain).getPixelAt (4, plain->getHeight() - 60);
    const auto b = qm::test::paintComponent (*neon).getPixelAt (4, neon->getHeight() - 60);
    EXPECT_TRUE (coloursNear (a, qm::kBg));
    EXPECT_FALSE (coloursNear (b, qm::kBg, 6));
    // the cached picture paints the same again
    const auto again = qm::test::paintComponent (*neon).getPixelAt (4, neon->getHeight() - 60);
    EXPECT_EQ (again, b);
    neon->setNeonBackdrop (false);
    EXPECT_TRUE (coloursNear (qm::test::paintComponent (*neon).getPixelAt (4, neon->getHeight() - 60), qm::kBg));
}

TEST_F (EditorPaintTest, HeadingsAndGroupOutlines)
{
    auto editor = make ({ "#Sec", "[a", "two]", "c", "[b", "d]" });
    const auto image = qm::test::paintComponent (*editor);
    // the rule under the heading: (196, y + 71, columns * 104 - 12, 1) in cyan at 0.35 over the background
    const auto rule = qm::kBg.overlaidWith (qm::kCyan.withAlpha (0.35f));
    EXPECT_TRUE (coloursNear (image.getPixelAt (300, 71), rule, 4));
    EXPECT_TRUE (coloursNear (image.getPixelAt (300, 73), qm::kBg, 4));

    // the tab group (knob + button) leaves the space above the button strip outside; the plain
    // rounded group (two knobs) covers its whole rectangle
    const auto outline = [&] (int x, int y) { return !coloursNear (image.getPixelAt (x, y), qm::kBg, 1); };
    const int groupTop = 30 + 47;
    EXPECT_TRUE (outline (250, groupTop));            // top edge over the knob
    EXPECT_FALSE (outline (360, groupTop));           // the tab steps down beside the knob
    EXPECT_TRUE (outline (193 + 312 + 50, groupTop)); // the rounded rectangle of the second group
}

TEST_F (EditorPaintTest, TimerSlowsWhileNothingMovesAndHurriesOnAChange)
{
    auto editor = make();
    ASSERT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), Editor::fastPeriodMs);
    reductionDb = 0.0f;
    editor->timerCallback(); // the meters as first seen
    for (int tick = 1; tick < Editor::quietTicksBeforeSlow; ++tick)
        editor->timerCallback();
    EXPECT_EQ (editor->getTimerInterval(), Editor::fastPeriodMs) << "not yet a second at rest";
    editor->timerCallback();
    EXPECT_EQ (editor->getTimerInterval(), Editor::slowPeriodMs) << "a second at rest";
    EXPECT_GE (Editor::slowPeriodMs, 5 * Editor::fastPeriodMs);
    reductionDb = 6.0f;
    editor->timerCallback();
    EXPECT_EQ (editor->getTimerInterval(), Editor::fastPeriodMs) << "the meter moved";

    // a panel whose timer was stopped (tests and benchmarks drive it by hand) is not started by a tick
    editor->stopTimer();
    for (int tick = 0; tick <= Editor::quietTicksBeforeSlow; ++tick)
        editor->timerCallback();
    EXPECT_FALSE (editor->isTimerRunning());
}
