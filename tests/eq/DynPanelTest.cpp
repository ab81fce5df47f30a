// The dynamics panel of the selected band: sizes and parts per shape, the automatic values it shows and
// freezes, the AUTO round trip, the threshold strip and the gain strip against a running engine.
#include <eq/DynPanel.h>
#include <editor/Palette.h>
#include <engine/DynEq.h>
#include <params/FreeEqIds.h>

#include <support/EditorSupport.h>
#include <support/MessagePump.h>
#include <support/ProcessorHarness.h>

#include <gtest/gtest.h>

namespace
{
/** A panel over a processor's store and an engine of its own, so the test decides what the engine hears. */
struct PanelRig
{
    // Declared first because members are built in declaration order, and the panel below is
    // initialised from this harness's parameter store.
    qm::test::ProcessorHarness harness;
    // An engine apart from the processor's own, fed only by hear, so its published level,
    // threshold and gain depend on the test alone.
    qm::DynEq eq;
    qm::DynPanel panel { harness.processor().getParameterStore(), eq };
    // Counts calls of onLayoutChanged; the size test requires at least one per select.
    int layouts = 0;

    PanelRig()
    {
        // Attached to the same store under the "fq" ids that set and get build, so the engine
        // reads the very band values the panel edits.
        eq.attach (store(), "fq");
        eq.prepare (harness.sampleRate());
        panel.onLayoutChanged = [this] { ++layouts; };
    }

    juce::AudioProcessorValueTreeState& store() { return harness.processor().getParameterStore(); }

    // Store values go through the harness under the id pid builds from band, suffix and "fq".
    void set (int band, const char* suffix, float value)
    {
        harness.set (qm::FreeEq::pid (band, suffix, "fq").toRawUTF8(), value);
    }
    float get (int band, const char* suffix) { return harness.get (qm::FreeEq::pid (band, suffix, "fq").toRawUTF8()); }

    /** What the drawer does when the graph selects band b. */
    void select (int b)
    {
        panel.band = b;
        // The old attachments are released before new ones are made for band b, so the chooser and
        // the switch follow only the selected band.
        panel.switchAttachment.reset();
        panel.shapeAttachment.reset();
        panel.shapeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
            store(), qm::FreeEq::pid (b, "t", "fq"), panel.getShapeChooser());
        const int type = juce::roundToInt (get (b, "t"));
        // Types 3 and 4 forbid dynamics. This is set before layout and refresh run, and the size
        // test shows such bands at 226 pixels with the switch disabled.
        panel.dynamicsAllowed = type != 3 && type != 4;
        panel.switchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            store(), qm::FreeEq::pid (b, "dyn", "fq"), panel.getDynSwitch());
        panel.getRangeBar().bind (store(), qm::FreeEq::pid (b, "rng", "fq"));
        panel.getThresholdBar().bind (store(), qm::FreeEq::pid (b, "thr", "fq"));
        panel.getAttackBar().bind (store(), qm::FreeEq::pid (b, "att", "fq"));
        panel.getReleaseBar().bind (store(), qm::FreeEq::pid (b, "rel", "fq"));
        panel.setVisible (true);
        panel.layout();
        panel.refresh();
    }

    /** Runs a tone through the engine so it publishes level, threshold and gain change. */
    void hear (double freqHz, double levelDb, int samples = 48000)
    {
        auto buffer =
            qm::test::makeSine (harness.sampleRate(), 2, samples, freqHz, (float) std::pow (10.0, levelDb / 20.0));
        juce::ScopedNoDenormals noDenormals;
        // Feeds the engine in 512-sample views, and the last view takes what is left: 48000
        // samples give 93 full views and one of 384.
        for (int pos = 0; pos < samples; pos += 512)
        {
            // This constructor refers to the buffer's channel data from pos on without copying, so
            // the engine processes the sine in place.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, std::min (512, samples - pos));
            eq.process (view);
        }
    }

    // Both helpers require all five controls to agree, so a half-shown panel fails barsShown and
    // barsHidden alike.
    bool barsShown()
    {
        return panel.getRangeBar().isVisible() && panel.getThresholdBar().isVisible()
               && panel.getAttackBar().isVisible() && panel.getReleaseBar().isVisible()
               && panel.getAutoButton().isVisible();
    }
    bool barsHidden()
    {
        return !panel.getRangeBar().isVisible() && !panel.getThresholdBar().isVisible()
               && !panel.getAttackBar().isVisible() && !panel.getReleaseBar().isVisible()
               && !panel.getAutoButton().isVisible();
    }
};

/** Counts the change gestures and value changes of one parameter, as a host would record them. */
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // Registers on construction and removes itself on destruction, so a log must not outlive the
    // parameter it watches.
    explicit GestureLog (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureLog() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override { ++values; }
    // Begins and ends are counted apart, so an unmatched gesture shows up as differing counts.
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    juce::AudioProcessorParameter& param;
    int begins = 0, ends = 0, values = 0;
};
} // namespace

TEST (DynPanel, SizeAndPartsFollowShapeAndSwitch)
{
    struct Case
    {
        int type;
        bool dyn;
        int width;
        bool switchEnabled;
        bool bars;
    };
    // Only a shape able to take dynamics (0, 1 or 5 here) with the switch on widens the panel to
    // 830 pixels and shows the bars. Types 3 and 4 stay at 226 pixels with the switch disabled,
    // even when dyn is set.
    const Case cases[] = {
        { 0, false, 226, true, false }, { 0, true, 830, true, true },    { 1, true, 830, true, true },
        { 3, true, 226, false, false }, { 4, false, 226, false, false }, { 4, true, 226, false, false },
        { 5, true, 830, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("type " + juce::String (c.type) + (c.dyn ? ", dynamics on" : ", dynamics off"));
        // A fresh rig for each case, so layouts counts from zero.
        PanelRig rig;
        rig.set (2, "on", 1);
        rig.set (2, "t", (float) c.type);
        rig.set (2, "dyn", c.dyn ? 1.0f : 0.0f);
        rig.select (2);

        EXPECT_EQ (rig.panel.getWidth(), c.width);
        EXPECT_EQ (rig.panel.getHeight(), 62);
        EXPECT_EQ (rig.panel.getDynSwitch().isEnabled(), c.switchEnabled);
        // A disabled switch is drawn at 0.35 alpha; the tolerance is one 8-bit alpha step.
        EXPECT_NEAR (rig.panel.getDynSwitch().getAlpha(), c.switchEnabled ? 1.0f : 0.35f, 1.0f / 255);
        EXPECT_TRUE (c.bars ? rig.barsShown() : rig.barsHidden());
        EXPECT_GE (rig.layouts, 1) << "the drawer hears of every layout";
        // on the shape chooser's row, so the detail line above has the column's width
        EXPECT_EQ (rig.panel.getDynSwitch().getBounds(), juce::Rectangle<int> (162, 29, 54, 24));
        EXPECT_EQ (rig.panel.getDetailArea(), juce::Rectangle<int> (62, 10, 154, 16));
        EXPECT_EQ (rig.panel.getShapeChooser().getBounds(), juce::Rectangle<int> (12, 30, 106, 22));
        // Chooser ids are the type plus one, so type 5 is id 6.
        EXPECT_EQ (rig.panel.getShapeChooser().getSelectedId(), c.type + 1);
        if (c.bars)
        {
            // Range bar, AUTO button, threshold, attack and release sit left to right with
            // 14-pixel gaps: 230 + 124 = 354, then 368 + 50 = 418, 432 + 124 = 556 and 570 + 124 =
            // 694. The release bar ends at 708 + 112 = 820, 10 pixels from the 830 edge.
            EXPECT_EQ (rig.panel.getRangeBar().getBounds(), juce::Rectangle<int> (230, 8, 124, 38));
            EXPECT_EQ (rig.panel.getAutoButton().getBounds(), juce::Rectangle<int> (368, 19, 50, 24));
            EXPECT_EQ (rig.panel.getThresholdBar().getBounds(), juce::Rectangle<int> (432, 8, 124, 38));
            EXPECT_EQ (rig.panel.getAttackBar().getBounds(), juce::Rectangle<int> (570, 8, 124, 38));
            EXPECT_EQ (rig.panel.getReleaseBar().getBounds(), juce::Rectangle<int> (708, 8, 112, 38));
            // Both strips lie 3 pixels under the bars (8 + 38 = 46, strips from 49): the threshold
            // strip under the threshold bar, the gain strip under the range bar.
            EXPECT_EQ (rig.panel.getThresholdStrip(), juce::Rectangle<int> (432, 49, 124, 5));
            EXPECT_EQ (rig.panel.getGainStrip(), juce::Rectangle<int> (230, 49, 124, 5));
        }
    }
}

TEST (DynPanel, ShapeChangeToLowPassShrinksOnTheNextTick)
{
    PanelRig rig;
    EXPECT_TRUE (rig.panel.isTimerRunning());
    EXPECT_EQ (rig.panel.getTimerInterval(), 50);

    rig.set (0, "on", 1);
    rig.set (0, "dyn", 1);
    rig.select (0);
    ASSERT_EQ (rig.panel.getWidth(), 830);

    // The attachment moves the chooser to id 5 at once, but the width changes only when refresh
    // runs; the direct refresh call stands in for the next 50 ms tick.
    rig.set (0, "t", 4);
    EXPECT_EQ (rig.panel.getShapeChooser().getSelectedId(), 5);
    const int before = rig.layouts;
    rig.panel.refresh();
    EXPECT_EQ (rig.panel.getWidth(), 226);
    EXPECT_TRUE (rig.barsHidden());
    EXPECT_FALSE (rig.panel.getDynSwitch().isEnabled());
    EXPECT_GT (rig.layouts, before);

    // and back: Bell with dynamics still on
    rig.set (0, "t", 0);
    rig.panel.refresh();
    EXPECT_EQ (rig.panel.getWidth(), 830);
    EXPECT_TRUE (rig.barsShown());
}

TEST (DynPanel, SwitchClickWidensAndNarrows)
{
    PanelRig rig;
    rig.set (1, "on", 1);
    rig.select (1);
    ASSERT_EQ (rig.panel.getWidth(), 226);
    // triggerClick is delivered asynchronously, so the message loop is pumped until the width
    // follows.
    rig.panel.getDynSwitch().triggerClick();
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return rig.panel.getWidth() == 830; }));
    EXPECT_GT (rig.get (1, "dyn"), 0.5f);
    EXPECT_TRUE (rig.barsShown());
    rig.panel.getDynSwitch().triggerClick();
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return rig.panel.getWidth() == 226; }));
    EXPECT_LT (rig.get (1, "dyn"), 0.5f);
}

TEST (DynPanel, AutomaticTextsFollowTheBandFrequency)
{
    struct Case
    {
        float freqHz;
        const char* attack;
        const char* release;
    };
    // The expected texts fit an attack of 2000 / f ms kept between 1 and 20 ms and a release of
    // 8000 / f ms no shorter than 40 ms. At 40 Hz, 2000 / 40 = 50 is held at 20, and 8000 / 40 =
    // 200.
    const Case cases[] = { { 1000.0f, "2.0 ms", "40 ms" },
                           { 100.0f, "20.0 ms", "80 ms" },
                           { 20000.0f, "1.0 ms", "40 ms" },
                           { 20.0f, "20.0 ms", "400 ms" },
                           { 40.0f, "20.0 ms", "200 ms" } };
    PanelRig rig;
    rig.set (0, "on", 1);
    rig.set (0, "dyn", 1);
    rig.select (0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.freqHz);
        rig.set (0, "f", c.freqHz);
        // The texts follow each frequency change with no refresh call in between.
        EXPECT_EQ (rig.panel.getAttackBar().shownAutoText(), c.attack);
        EXPECT_EQ (rig.panel.getReleaseBar().shownAutoText(), c.release);
    }

    // the threshold text is what the engine uses
    rig.set (0, "athr", 0);
    rig.set (0, "thr", -42.5f);
    // With athr off, the engine takes the manual -42.5 dB; the tone lets it publish that
    // threshold, which the text then shows.
    rig.hear (1000.0, -20.0, 2048);
    EXPECT_EQ (rig.panel.getThresholdBar().shownAutoText(), "-42.5 dB");

    // automatic bars hide their slider and draw the text; manual ones show the slider
    rig.set (0, "athr", 1);
    rig.set (0, "arel", 0);
    rig.panel.refresh();
    EXPECT_TRUE (rig.panel.getThresholdBar().autoMode);
    EXPECT_FALSE (rig.panel.getThresholdBar().getSlider().isVisible());
    EXPECT_TRUE (rig.panel.getAttackBar().autoMode);
    EXPECT_FALSE (rig.panel.getReleaseBar().autoMode);
    EXPECT_TRUE (rig.panel.getReleaseBar().getSlider().isVisible());

    // Band -1 means no band is selected, so the automatic texts go empty, while a bar made on its
    // own shows the word auto.
    rig.panel.band = -1;
    EXPECT_EQ (rig.panel.getAttackBar().shownAutoText(), "");
    EXPECT_EQ (rig.panel.getThresholdBar().shownAutoText(), "");
    qm::MiniBar bare ("Range", "dB");
    EXPECT_EQ (bare.shownAutoText(), "auto");
}

TEST (DynPanel, AutoButtonRoundTrip)
{
    PanelRig rig;
    rig.set (0, "on", 1);
    rig.set (0, "f", 1000);
    rig.set (0, "dyn", 1);
    rig.select (0);
    rig.hear (1000.0, -18.0);
    // The threshold the engine arrived at for a -18 dB tone at the band frequency; the bounds only
    // require a value inside the -70 to 0 dB scale the strip uses.
    const float heardThreshold = rig.eq.thresholdDb (0);
    ASSERT_GT (heardThreshold, -70.0f);
    ASSERT_LT (heardThreshold, 0.0f);

    auto& autoButton = rig.panel.getAutoButton();
    EXPECT_TRUE (autoButton.getToggleState()) << "all three automatic by default";

    // all automatic: one click freezes what was heard
    autoButton.triggerClick();
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return rig.get (0, "athr") < 0.5f; }));
    EXPECT_LT (rig.get (0, "aatt"), 0.5f);
    EXPECT_LT (rig.get (0, "arel"), 0.5f);
    // The frozen values are the automatic ones at 1 kHz, attack 2.0 ms and release 40 ms, as in
    // the text test.
    EXPECT_NEAR (rig.get (0, "att"), 2.0f, 1e-4f);
    EXPECT_NEAR (rig.get (0, "rel"), 40.0f, 1e-4f);
    EXPECT_NEAR (rig.get (0, "thr"), heardThreshold, 0.05f);
    rig.panel.refresh();
    EXPECT_FALSE (autoButton.getToggleState());

    // again: all three automatic, the frozen values stay as they were
    autoButton.triggerClick();
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return rig.get (0, "athr") > 0.5f; }));
    EXPECT_GT (rig.get (0, "aatt"), 0.5f);
    EXPECT_GT (rig.get (0, "arel"), 0.5f);
    EXPECT_NEAR (rig.get (0, "att"), 2.0f, 1e-4f);
    rig.panel.refresh();
    EXPECT_TRUE (autoButton.getToggleState());

    // only the threshold automatic: the button is off and a click makes all three automatic
    rig.set (0, "aatt", 0);
    rig.set (0, "arel", 0);
    rig.set (0, "att", 33.0f);
    rig.panel.refresh();
    EXPECT_FALSE (autoButton.getToggleState());
    autoButton.triggerClick();
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return rig.get (0, "aatt") > 0.5f && rig.get (0, "arel") > 0.5f; }));
    EXPECT_GT (rig.get (0, "athr"), 0.5f);
    EXPECT_NEAR (rig.get (0, "att"), 33.0f, 1e-4f);
}

TEST (DynPanel, ThresholdStripPressesAndDrags)
{
    PanelRig rig;
    rig.set (0, "on", 1);
    rig.set (0, "f", 100);
    rig.set (0, "dyn", 1);
    rig.select (0);
    const auto strip = rig.panel.getThresholdStrip();
    ASSERT_EQ (strip.getWidth(), 124);

    struct Case
    {
        int x;
        float thresholdDb;
    };
    // The strip maps x linearly onto -70 to 0 dB: its middle, 62 of 124 pixels, gives -70 + 70 *
    // 62 / 124 = -35. Presses left or right of the strip clamp to the ends.
    const Case presses[] = { { strip.getX(), -70.0f },
                             { strip.getRight(), 0.0f },
                             { strip.getX() + 62, -35.0f },
                             { strip.getX() - 4, -70.0f },
                             { strip.getRight() + 3, 0.0f } };
    for (const auto& c : presses)
    {
        SCOPED_TRACE (c.x - strip.getX());
        // Reset before each press so every reading comes from that press alone.
        rig.set (0, "thr", -20.0f);
        rig.panel.mouseDown (qm::test::mouseAt (rig.panel, { c.x, strip.getCentreY() }));
        rig.panel.mouseUp (qm::test::mouseAt (rig.panel, { c.x, strip.getCentreY() }));
        EXPECT_NEAR (rig.get (0, "thr"), c.thresholdDb, 0.051f);
    }

    // the first press of an automatic band keeps the automatic attack and release as manual values but
    // takes the threshold from the mouse, and every step is a gesture of its own
    rig.set (0, "athr", 1);
    rig.set (0, "aatt", 1);
    rig.set (0, "arel", 1);
    GestureLog log (*rig.store().getParameter (qm::FreeEq::pid (0, "thr", "fq")));
    // The press at +31 gives -52.5 dB, the drag to +62 gives -35, and the drag to +93 gives -70 +
    // 70 * 93 / 124 = -17.5. The press 8 pixels above the strip and the drag 40 below still count,
    // which yields three begins and three ends.
    rig.panel.mouseDown (qm::test::mouseAt (rig.panel, { strip.getX() + 31, strip.getY() - 8 }));
    rig.panel.mouseDrag (qm::test::mouseAt (rig.panel, { strip.getX() + 62, strip.getY() + 40 }));
    rig.panel.mouseDrag (qm::test::mouseAt (rig.panel, { strip.getX() + 93, strip.getY() }));
    rig.panel.mouseUp (qm::test::mouseAt (rig.panel, { strip.getX() + 93, strip.getY() }));
    EXPECT_EQ (log.begins, 3);
    EXPECT_EQ (log.ends, 3);
    EXPECT_NEAR (rig.get (0, "thr"), -17.5f, 0.051f);
    EXPECT_LT (rig.get (0, "athr"), 0.5f);
    // Attack 20 ms and release 80 ms are the automatic values at 100 Hz, kept as manual values
    // once athr is cleared.
    EXPECT_NEAR (rig.get (0, "att"), 20.0f, 1e-4f);
    EXPECT_NEAR (rig.get (0, "rel"), 80.0f, 1e-4f);

    // outside the hit area, or with dynamics off, a press changes nothing
    rig.set (0, "thr", -20.0f);
    // 10 pixels above the strip lies outside the hit area, while 8 above was inside.
    rig.panel.mouseDown (qm::test::mouseAt (rig.panel, { strip.getX() + 62, strip.getY() - 10 }));
    EXPECT_NEAR (rig.get (0, "thr"), -20.0f, 0.051f);
    rig.set (0, "dyn", 0);
    rig.panel.layout();
    rig.panel.mouseDown (qm::test::mouseAt (rig.panel, { strip.getX() + 62, strip.getCentreY() }));
    EXPECT_NEAR (rig.get (0, "thr"), -20.0f, 0.051f);
}

TEST (DynPanel, GainStripShowsTheShareOfTheRange)
{
    struct Case
    {
        float gainDb, rangeDb, fraction;
    };
    // The fraction is the gain's share of the range, clamped to 0..1, and 0 when gain and range
    // differ in sign or the range is 0: -3 of -6 gives 0.5, and -12 of -6 is held at 1. The 0.04
    // dB range gives 0, although 0.03 / 0.04 would be 0.75.
    const Case cases[] = { { -3.0f, -6.0f, 0.5f }, { 3.0f, -6.0f, 0.0f }, { -3.0f, 0.0f, 0.0f },
                           { 0.03f, 0.04f, 0.0f }, { 3.0f, 6.0f, 0.5f },  { -12.0f, -6.0f, 1.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (qm::DynPanel::gainFraction (c.gainDb, c.rangeDb), c.fraction)
            << c.gainDb << " of " << c.rangeDb;

    // a real engine 5 dB over a -30 dB threshold applies half of a -6 dB range: half the strip is orange
    PanelRig rig;
    rig.set (0, "on", 1);
    rig.set (0, "f", 3000);
    rig.set (0, "dyn", 1);
    rig.set (0, "rng", -6);
    // With the automatic threshold off, the engine compares the -25 dB tone with a fixed -30 dB: 5
    // dB over.
    rig.set (0, "athr", 0);
    rig.set (0, "thr", -30);
    rig.select (0);
    rig.hear (3000.0, -25.0);
    ASSERT_NEAR (rig.eq.gainOffsetDb (0), -3.0f, 0.05f);

    const auto image = qm::test::render (rig.panel);
    const auto gain = rig.panel.getGainStrip();
    const int y = gain.getCentreY();
    int orange = 0;
    for (int x = gain.getX(); x < gain.getRight(); ++x)
        orange += qm::test::near (image.getPixelAt (x, y), qm::kDynOrange, 20) ? 1 : 0;
    // Half of the 124-pixel strip is 62, allowing 2 pixels either way.
    EXPECT_NEAR (orange, 62, 2);

    // the level fill and the threshold marker of the threshold strip
    const auto strip = rig.panel.getThresholdStrip();
    // Level -25 dB on the -70 to 0 scale: 124 * 45 / 70 = 79.7, rounded to 80 pixels. The pixel 3
    // before that point must be fill and the pixel 3 after it background.
    const int levelEnd = strip.getX() + juce::roundToInt (124.0f * 45.0f / 70.0f);
    EXPECT_FALSE (qm::test::near (image.getPixelAt (levelEnd - 3, strip.getY() + 2), qm::kBg));
    EXPECT_TRUE (qm::test::near (image.getPixelAt (levelEnd + 3, strip.getY() + 2), qm::kBg));
    // Threshold -30 dB: 124 * 40 / 70 = 70.9, rounded to 71; the cream marker is looked for 3
    // pixels above the strip.
    const int markX = strip.getX() + juce::roundToInt (124.0f * 40.0f / 70.0f);
    EXPECT_TRUE (qm::test::near (image.getPixelAt (markX, strip.getY() - 3), qm::kCream, 12));

    // no range: the strip stays empty
    rig.set (0, "rng", 0);
    const auto empty = qm::test::render (rig.panel);
    // Rendered again after the range is set to 0, with no refresh call in between.
    EXPECT_TRUE (qm::test::near (empty.getPixelAt (gain.getX() + 10, y), qm::kBg));
}

TEST (DynPanel, DetailLineNamesFrequencyAndQOrSlope)
{
    struct Case
    {
        int type;
        float freqHz, q;
        const char* text;
    };
    // Frequencies under 1 kHz print as whole hertz, so 999.4 shows as 999 Hz; from 1 kHz they
    // print in kHz with two decimals. Type 0 adds Q, types 1 and 2 a slope, and types 3 and 5 only
    // the frequency. The slope cases fit q held between 0.40 and 2.00.
    const Case cases[] = { { 0, 2400.0f, 1.0f, "2.40 kHz  Q 1.00" },
                           { 1, 850.0f, 0.3f, "850 Hz  slope 0.40" },
                           { 3, 60.0f, 2.0f, "60 Hz" },
                           { 2, 1000.0f, 5.0f, "1.00 kHz  slope 2.00" },
                           { 5, 12000.0f, 1.0f, "12.00 kHz" },
                           { 0, 999.4f, 0.71f, "999 Hz  Q 0.71" } };
    PanelRig rig;
    // Band 4 is selected without being switched on; detailLine follows each set straight away.
    rig.select (4);
    for (const auto& c : cases)
    {
        rig.set (4, "t", (float) c.type);
        rig.set (4, "f", c.freqHz);
        rig.set (4, "q", c.q);
        EXPECT_EQ (rig.panel.detailLine(), c.text);
    }
}

TEST (DynPanel, DetailLineFitsItsAreaForEveryShapeAndValue)
{
    // The longest lines each shape can produce, in the font they are drawn with: none may be cut (a shelf
    // at 1 kHz or above once lost its slope), and the area stays clear of the switch and the chooser. The
    // wrapper scales text and area alike, so what fits here fits at 85 and 75 %.
    struct Case
    {
        int type;
        float freqHz, q;
    };
    // Each shape gets its widest frequencies and two-decimal Q or slope values.
    const Case cases[] = { { 0, 20000.0f, 30.0f }, { 0, 18888.0f, 18.88f }, { 1, 9999.0f, 2.0f },
                           { 2, 20000.0f, 2.0f },  { 2, 2400.0f, 1.0f },    { 1, 888.0f, 0.88f },
                           { 3, 20000.0f, 4.0f },  { 4, 888.0f, 1.0f },     { 5, 18888.0f, 8.88f } };
    PanelRig rig;
    rig.set (4, "on", 1);
    rig.select (4);
    const auto area = rig.panel.getDetailArea();
    EXPECT_FALSE (area.intersects (rig.panel.getDynSwitch().getBounds()));
    EXPECT_FALSE (area.intersects (rig.panel.getShapeChooser().getBounds()));
    // At least 10 pixels are kept free at the panel's right edge.
    EXPECT_LE (area.getRight(), rig.panel.getWidth() - 10);
    const juce::Font font (11.0f);
    for (const auto& c : cases)
    {
        rig.set (4, "t", (float) c.type);
        rig.set (4, "f", c.freqHz);
        rig.set (4, "q", c.q);
        const auto text = rig.panel.detailLine();
        SCOPED_TRACE (text);
        // Two pixels of slack under the area's width.
        EXPECT_LE (font.getStringWidthFloat (text), (float) area.getWidth() - 2.0f);

        // drawn: the last characters reach past where the old 94-pixel box ended
        const auto image = qm::test::render (rig.panel);
        // textEnd is where the line's last glyph should end. Any pixel in the 6 columns before it
        // that is not close to the panel colour counts as ink.
        const int textEnd = area.getX() + juce::roundToInt (font.getStringWidthFloat (text));
        bool inkNearEnd = false;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = textEnd - 6; x < textEnd; ++x)
                inkNearEnd = inkNearEnd || !qm::test::near (image.getPixelAt (x, y), qm::kPanel, 40);
        EXPECT_TRUE (inkNearEnd) << "the end of the line is drawn";
    }
}

TEST (MiniBar, BarAreaUnderTheLabel)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> bar;
    };
    // The label takes the top 16 pixels. The bar starts at 18 and is at most 20 high, so a
    // 60-pixel height still yields a 20-pixel bar. When the height is too short, the bar gets
    // height 0 at y = h and the label shrinks to the whole height.
    const Case cases[] = { { 124, 38, { 0, 18, 124, 20 } },
                           { 124, 60, { 0, 18, 124, 20 } },
                           { 50, 17, { 0, 17, 50, 0 } },
                           { 50, 10, { 0, 10, 50, 0 } } };
    for (const auto& c : cases)
    {
        qm::MiniBar bar ("Attack", "ms");
        bar.setSize (c.w, c.h);
        EXPECT_EQ (bar.getBarArea(), c.bar) << c.w << "x" << c.h;
        EXPECT_EQ (bar.getSlider().getBounds(), c.bar);
        EXPECT_EQ (bar.getLabel().getHeight(), std::min (c.h, 16));
    }
    qm::MiniBar bar ("Attack", "ms");
    // The slider's suffix gets a leading space, and a press does not jump the value to the mouse.
    EXPECT_EQ (bar.getSlider().getTextValueSuffix(), " ms");
    EXPECT_FALSE (bar.getSlider().getSliderSnapsToMousePosition());
}
