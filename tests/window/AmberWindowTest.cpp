// The product window: what createEditor hands the host, the ratio buttons, the overlays and the harshness
// curve over a processor that plays the built-in phrase, and the drawer flag through the state.
#include <editor/PanelTestSupport.h>

#include <window/AmberWindow.h>
#include <editor/ScaledEditor.h>
#include <support/AudioThread.h>
#include <support/EditorSupport.h>
#include <support/MessagePump.h>
#include <support/ProcessorHarness.h>
#include <support/WindowMapping.h>

#include <DefaultPhrase.h>

using qm::test::GestureLog;

namespace
{
// The fixture holds one processor at 48 kHz through the harness; each test builds its own windows
// and editors over it.
struct AmberWindowTest : ::testing::Test
{
    void SetUp() override
    {
        // QM_NEON is cleared so no test inherits it from the environment it was started in.
        unsetenv ("QM_NEON");
        qm::uiScaleFile().deleteFile(); // a new editor opens at 100 %
    }

    juce::AudioProcessorValueTreeState& store() { return harness.processor().getParameterStore(); }
    AmberBowProcessor& proc() { return harness.processor(); }

    /** Plays the phrase to a moment with harshness, compressor and onset activity. */
    void playPhrase()
    {
        // Low thresholds plus body and enhancement settings make the phrase drive harshness
        // reduction, the compressor and both overlays. The bypass test's opening assertions depend
        // on these values.
        harness.set ({ { "hthr", -30.0f }, { "cthr", -20.0f }, { "body", 6.0f }, { "enh", 40.0f } });
        auto phrase = qm::makeDefaultPhrase (harness.sampleRate(), 2, 2.2);
        harness.process (phrase);
    }

    qm::test::ProcessorHarness harness { 48000.0 };
};
} // namespace

TEST_F (AmberWindowTest, HostGetsTheScaledWindowAtTheProductsSize)
{
    struct Case
    {
        bool open;
        const char* scaleFile;
        int width, height;
    };
    // Heights are the window's plus the 26-pixel strip: 385 closed, 709 open. At 85 % 1168×709
    // scales to 993×603 (992.8 and 602.65 rounded). At 75 % 1168×385 scales to 876×289 (288.75).
    // The strip stays 26 throughout.
    const Case cases[] = { { false, nullptr, 1168, 385 + 26 },
                           { true, nullptr, 1168, 709 + 26 },
                           { true, "85", 993, 603 + 26 },
                           { false, "75", 876, 289 + 26 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.open ? "open" : "closed") + " " + (c.scaleFile != nullptr ? c.scaleFile : "100"));
        // Cases without a scale file rely on SetUp or the previous case having deleted it. The
        // parent folder is created first because it may not exist yet.
        if (c.scaleFile != nullptr)
        {
            qm::uiScaleFile().getParentDirectory().createDirectory();
            qm::uiScaleFile().replaceWithText (c.scaleFile);
        }
        proc().drawerOpen = c.open;
        EXPECT_TRUE (proc().hasEditor());
        // The host receives the ScaledEditor wrapper, whose content is the unscaled AmberWindow.
        // Its knob panel fills the top 385 rows whatever the drawer state.
        std::unique_ptr<juce::AudioProcessorEditor> editor (proc().createEditor());
        auto* wrapper = dynamic_cast<qm::ScaledEditor*> (editor.get());
        ASSERT_NE (wrapper, nullptr);
        auto* window = dynamic_cast<AmberWindow*> (wrapper->getContent());
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getWidth(), 1168);
        EXPECT_EQ (window->getHeight(), c.open ? 709 : 385);
        EXPECT_EQ (window->getKnobPanel().getBounds(), juce::Rectangle<int> (0, 0, 1168, 385));
        EXPECT_EQ (wrapper->getWidth(), c.width);
        EXPECT_EQ (wrapper->getHeight(), c.height);
        // The file is deleted at the end of each case so the next case opens at 100 % unless it
        // writes its own.
        qm::uiScaleFile().deleteFile();
    }
}

TEST_F (AmberWindowTest, RatioButtonsBesideTheThreshold)
{
    auto window = qm::makeAmberWindow (proc());
    // Three 40×17 buttons at x 304, stacked 20 pixels apart.
    const juce::Rectangle<int> places[] = { { 304, 109, 40, 17 }, { 304, 129, 40, 17 }, { 304, 149, 40, 17 } };
    const char* texts[] = { "4:1", "8:1", "12:1" };
    for (int i = 0; i < 3; ++i)
    {
        auto& b = window->getRatioButton (i);
        EXPECT_EQ (b.getButtonText(), texts[i]);
        EXPECT_EQ (b.getBounds(), places[i]);
        EXPECT_EQ (b.getParentComponent(), &window->getKnobPanel());
        EXPECT_TRUE (b.getProperties().contains ("qmFlat"));
        EXPECT_TRUE (b.isVisible());
    }

    // the default "8:1" lights the middle one only; the host's changes show
    auto lit = [&]
    {
        return std::array<bool, 3> { window->getRatioButton (0).getToggleState(),
                                     window->getRatioButton (1).getToggleState(),
                                     window->getRatioButton (2).getToggleState() };
    };
    EXPECT_EQ (lit(), (std::array<bool, 3> { false, true, false }));
    // hratio works as an index into the three buttons: 0 lights 4:1, and the click below sets 2,
    // which is 12:1.
    harness.set ("hratio", 0.0f);
    EXPECT_EQ (lit(), (std::array<bool, 3> { true, false, false }));

    // a click on "12:1" is one undoable gesture
    GestureLog log (*store().getParameter ("hratio"));
    // The point (20, 8) lies inside the 40×17 button. The 20 ms dispatch loop then lets queued
    // updates reach the parameter and the buttons' toggle states.
    qm::test::clickAt (window->getRatioButton (2), { 20, 8 });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (juce::roundToInt (harness.get ("hratio")), 2);
    EXPECT_TRUE (log.onlyCompleteGestures());
    EXPECT_EQ (log.gestures(), 1);
    EXPECT_EQ (lit(), (std::array<bool, 3> { false, false, true }));
}

TEST_F (AmberWindowTest, BypassSilencesReductionArcAndCurveButNotTheCompressorMeter)
{
    playPhrase();
    auto window = qm::makeAmberWindow (proc());
    auto& panel = window->getKnobPanel();
    auto& graph = window->getGraph();
    // The curve is filled with -1 so a call that writes nothing can be told apart from one that
    // writes zeros.
    std::vector<float> curve (300, -1.0f);

    // These preconditions come from playPhrase: both reductions and the curve are active before
    // bypass.
    ASSERT_GT (proc().hostReductionDb.load(), 0.1f);
    ASSERT_GT (proc().compReductionDb.load(), 0.1f);
    ASSERT_TRUE (graph.harshnessCurve (curve.data(), 300));
    EXPECT_GT (*std::max_element (curve.begin(), curve.end()), 0.1f);
    // The curve never drops below zero, because each point starts from 0 and only takes larger bin
    // values (see the next test).
    EXPECT_GE (*std::min_element (curve.begin(), curve.end()), 0.0f);
    EXPECT_TRUE (graph.harshnessValid());
    EXPECT_EQ (graph.harshnessColour, juce::Colour (0xffff5a5a));

    harness.set ("bypass", 1.0f);
    // Bypass is set first, then more audio is processed so the processor has a chance to report
    // zero reduction.
    auto more = qm::makeDefaultPhrase (harness.sampleRate(), 2, 0.5);
    harness.process (more);

    std::fill (curve.begin(), curve.end(), -1.0f);
    EXPECT_FALSE (graph.harshnessCurve (curve.data(), 300));
    EXPECT_EQ (curve[0], -1.0f) << "the array is left untouched";
    // Twelve compute passes and forty panel ticks give the graph and the smoothed arc time to
    // fall. The compressor meter in meters[0] must still read above 0.1.
    for (int i = 0; i < 12; ++i)
        graph.compute();
    EXPECT_FALSE (graph.harshnessValid());
    EXPECT_EQ (proc().hostReductionDb.load(), 0.0f);
    for (int i = 0; i < 40; ++i)
        panel.timerCallback();
    EXPECT_LT (panel.getSmoothedReductionDb(), 0.01f);
    EXPECT_EQ (panel.knobMeters[0].value(), 0.0f);
    EXPECT_GT (panel.meters[0].value(), 0.1f) << "the compressor meter keeps working";
}

TEST_F (AmberWindowTest, HarshnessCurveTakesTheLargestBinNearEachFrequency)
{
    playPhrase();
    auto window = qm::makeAmberWindow (proc());
    const auto& harsh = proc().getSuppressor();
    const int bins = harsh.displaySize();
    // binHz is the width of one FFT bin. The suppressor's display holds one value per bin from 0
    // to Nyquist, frameSize/2+1 values in all.
    const double binHz = proc().getCurrentSampleRate() / (double) proc().getFrameSize();
    ASSERT_EQ (bins, proc().getFrameSize() / 2 + 1);

    // n = 2 gives only the two ends, 30 Hz and 20 kHz; 300 matches the size the other tests use.
    for (int n : { 2, 7, 300 })
    {
        SCOPED_TRACE (n);
        std::vector<float> curve ((size_t) n);
        ASSERT_TRUE (window->getGraph().harshnessCurve (curve.data(), n));
        for (int i = 0; i < n; ++i)
        {
            // Points lie on a log scale from 30 Hz at i = 0 to 20 kHz at i = n-1. For n = 7 each
            // step multiplies the frequency by (20000/30)^(1/6), about 2.96.
            const double f = 30.0 * std::pow (20000.0 / 30.0, (double) i / (n - 1));
            // The window covers bins within 1 % either side of f. lo rounds down and hi rounds up,
            // both clamped to the table, and hi is never below lo, so every point reads at least
            // one bin.
            const int lo = std::clamp ((int) std::floor (f / 1.01 / binHz), 0, bins - 1);
            const int hi = std::clamp ((int) std::ceil (f * 1.01 / binHz), lo, bins - 1);
            // Starting at 0 means a point whose bins are all below zero reads 0.
            float expected = 0.0f;
            for (int k = lo; k <= hi; ++k)
                expected = std::max (expected, harsh.displayDb (k));
            // Exact equality: the curve must use the same bins and take their maximum, with no
            // interpolation.
            EXPECT_EQ (curve[(size_t) i], expected) << "point " << i << " at " << f << " Hz";
        }
    }
}

TEST_F (AmberWindowTest, OverlaysFollowBodyAndLush)
{
    auto window = qm::makeAmberWindow (proc());
    auto& overlays = window->getGraph().overlays;
    ASSERT_EQ (overlays.size(), 2u);
    EXPECT_EQ (overlays[0].kind, 0);
    EXPECT_EQ (overlays[0].colour, qm::kDynOrange);
    EXPECT_EQ (overlays[1].kind, 1);
    EXPECT_EQ (overlays[1].colour, juce::Colour (0xffc77dff));
    EXPECT_EQ (overlays[1].label(), "LUSH");

    struct Case
    {
        float body, bodyBypass, lush, lushBypass;
        bool bodyShown, lushShown;
    };
    // "body" moves in steps of 0.1 dB: 0 is the largest value at or below 0.05
    const Case cases[] = { { 0.0f, 0, 0.5f, 0, false, false },
                           { 0.1f, 0, 0.6f, 0, true, true },
                           { 6.0f, 1, 40.0f, 1, false, false },
                           { 6.0f, 0, 40.0f, 0, true, true },
                           { 0.0f, 0, 100.0f, 1, false, false } };
    for (const auto& c : cases)
    {
        harness.set (
            { { "body", c.body }, { "bodybyp", c.bodyBypass }, { "enh", c.lush }, { "enhbyp", c.lushBypass } });
        EXPECT_EQ (overlays[0].active(), c.bodyShown) << "body " << c.body << ", bypass " << c.bodyBypass;
        EXPECT_EQ (overlays[1].active(), c.lushShown) << "Lush " << c.lush << ", bypass " << c.lushBypass;
    }

    // The pitch is rounded to the nearest hertz and follows two spaces: 196.4 gives 196, and 196.6
    // gives 197.
    const std::pair<float, const char*> labels[] = {
        { 196.4f, "BODY  196 Hz" }, { 196.6f, "BODY  197 Hz" }, { 55.0f, "BODY  55 Hz" }, { 1318.6f, "BODY  1319 Hz" }
    };
    // pitchTracked and pitchHz are written directly, without audio, so only the formatting is
    // tested here.
    proc().pitchTracked = true;
    for (const auto& [pitch, text] : labels)
    {
        proc().pitchHz = pitch;
        EXPECT_EQ (overlays[0].label(), text);
    }
}

TEST_F (AmberWindowTest, ReadoutsAtRestShowNoSignAndNoPitch)
{
    // every meter readout goes through one formatter: nothing that rounds to zero keeps a minus sign
    const std::pair<float, const char*> texts[] = { { 0.0f, "0.0 dB" },    { -0.0f, "0.0 dB" }, { -1.0e-30f, "0.0 dB" },
                                                    { -0.04f, "0.0 dB" },  { 0.04f, "0.0 dB" }, { -0.06f, "-0.1 dB" },
                                                    { -3.26f, "-3.3 dB" }, { 12.0f, "12.0 dB" } };
    // Values are rounded to one decimal: -0.04 gives 0.0 with no sign, while -0.06 rounds to -0.1
    // and keeps its sign.
    for (const auto& [db, text] : texts)
        EXPECT_EQ (qm::Editor::dbText (db), text) << db;

    auto window = qm::makeAmberWindow (proc());
    auto& body = window->getGraph().overlays[0];
    auto& comp = window->getKnobPanel().meters[0];
    EXPECT_EQ (comp.text(), "0.0 dB") << "the compressor meter at rest";
    EXPECT_EQ (body.label(), "BODY") << "no pitch before any sound";

    // a held note: the label follows it
    harness.set ({ { "body", 6.0f } });
    // A 440 Hz bowed tone; the label must read within 3 Hz of it.
    auto note = qm::makeBowedTone (harness.sampleRate(), 2, 1.0, 440.0, 0.0, 0.0, 0.3f);
    harness.process (note);
    const auto tracked = body.label();
    EXPECT_TRUE (tracked.startsWith ("BODY  ") && tracked.endsWith (" Hz")) << tracked;
    EXPECT_NEAR (tracked.fromFirstOccurrenceOf ("BODY  ", false, false).getIntValue(), 440, 3) << tracked;

    // silence: within half a second the label lets the last pitch go
    harness.processSilence (juce::roundToInt (harness.sampleRate() * 0.5));
    EXPECT_EQ (body.label(), "BODY");
    // Sixty panel ticks bring the compressor meter's readout back to 0.0 dB after the tone.
    for (int i = 0; i < 60; ++i)
        window->getKnobPanel().timerCallback();
    EXPECT_EQ (comp.text(), "0.0 dB");
}

TEST_F (AmberWindowTest, UndoKeysReachTheGraphFromAnywhereInTheWindow)
{
    // the host gives the wrapper the keyboard focus; a knob of the panel may have it too
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc().createEditor());
    // The cast is by reference, so a wrong type throws std::bad_cast instead of giving null.
    auto& wrapper = dynamic_cast<qm::ScaledEditor&> (*editor);
    auto* window = dynamic_cast<AmberWindow*> (wrapper.getContent());
    ASSERT_NE (window, nullptr);
    auto& graph = window->getGraph();
    harness.set ({ { "fq1on", 1.0f }, { "fq1g", 0.0f } });
    // A snapshot with gain 0 is pushed before the gain moves to 5, so undo returns to 0. The 0.06
    // margin allows the restored value to differ slightly from the one stored.
    graph.undoHistory().push (store());
    harness.set ("fq1g", 5.0f);

    const juce::KeyPress undoKey ('z', juce::ModifierKeys::commandModifier, 0);
    const juce::KeyPress redoKey ('y', juce::ModifierKeys::commandModifier, 0);
    // Undo sent to the wrapper and redo sent to the window both reach the graph's history.
    EXPECT_TRUE (wrapper.keyPressed (undoKey));
    EXPECT_NEAR (harness.get ("fq1g"), 0.0f, 0.06f);
    EXPECT_TRUE (window->keyPressed (redoKey));
    EXPECT_NEAR (harness.get ("fq1g"), 5.0f, 0.06f);

    // with the drawer closed the graph's history is out of sight and the keys are left alone
    window->getToggle().triggerClick();
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return !proc().drawerOpen.load(); }));
    // With the drawer closed, keyPressed returns false, leaving the key for the host, and the gain
    // stays at 5.
    EXPECT_FALSE (wrapper.keyPressed (undoKey));
    EXPECT_NEAR (harness.get ("fq1g"), 5.0f, 0.06f);
}

TEST_F (AmberWindowTest, DrawerFlagTravelsWithTheState)
{
    for (bool open : { false, true })
    {
        SCOPED_TRACE (open ? "saved open" : "saved closed");
        // Each case uses fresh harnesses, so nothing carries over except the saved state.
        qm::test::ProcessorHarness source;
        source.processor().drawerOpen = open;
        juce::MemoryBlock state;
        source.processor().getStateInformation (state);

        qm::test::ProcessorHarness restored;
        // The flag is set opposite to the saved one, so the window's height and the graph's
        // visibility show that the state overrode it.
        restored.processor().drawerOpen = !open;
        restored.processor().setStateInformation (state.getData(), (int) state.getSize());
        std::unique_ptr<juce::AudioProcessorEditor> editor (restored.processor().createEditor());
        auto* window = dynamic_cast<AmberWindow*> (dynamic_cast<qm::ScaledEditor&> (*editor).getContent());
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getHeight(), open ? 709 : 385);
        EXPECT_EQ (window->getGraph().isVisible(), open);

        // the toggle changes the processor's flag, which the next save carries
        window->getToggle().triggerClick();
        // The click flips the flag through the message loop, waited for up to 5000 ms. The wrapper
        // then takes the other height plus the strip: 385+26 after closing, 709+26 after opening.
        ASSERT_TRUE (qm::test::pumpUntil ([&] { return restored.processor().drawerOpen.load() != open; }, 5000));
        EXPECT_EQ (editor->getHeight(), (open ? 385 : 709) + 26);
        // The editor is destroyed before the save, so the state written comes from the processor
        // alone.
        editor.reset();
        juce::MemoryBlock saved;
        restored.processor().getStateInformation (saved);
        qm::test::ProcessorHarness third;
        third.processor().setStateInformation (saved.getData(), (int) saved.getSize());
        // A third processor loads that save and must find the flipped flag.
        EXPECT_EQ (third.processor().drawerOpen.load(), !open);
    }
}

TEST_F (AmberWindowTest, OpenedAndClosedWhileAudioRunsAndParametersMove)
{
    auto& p = proc();
    auto* hthr = store().getParameter ("hthr");
    auto* bandFreq = store().getParameter ("fq1f");
    harness.set ({ { "fq1on", 1.0f }, { "fq1dyn", 1.0f } });
    qm::test::AudioThread::Options options;
    // Blocks match the harness's block size, and seed 5 makes the random automation the same on
    // every run.
    options.blockSize = harness.blockSize;
    options.seed = 5;
    // automation from the host, as the audio thread sees it
    options.beforeBlock = [&] (juce::Random& random)
    {
        // Each block moves the harshness threshold and band 1's frequency to random normalised
        // values between 0 and 1.
        hthr->setValueNotifyingHost (random.nextFloat());
        bandFreq->setValueNotifyingHost (random.nextFloat());
    };
    qm::test::AudioThread audio (p, options);

    for (int i = 0; i < 40; ++i)
    {
        // The drawer is closed when i is a multiple of 3. A band is selected on even i when the
        // graph offers the callback. Every fifth pass dispatches for 80 ms instead of 2, giving
        // timers time to fire.
        p.drawerOpen = (i % 3) != 0;
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        auto* window = dynamic_cast<AmberWindow*> (dynamic_cast<qm::ScaledEditor&> (*editor).getContent());
        if (i % 2 == 0 && window->getGraph().onBandSelected)
            window->getGraph().onBandSelected (0);
        qm::test::paintComponent (*editor);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (i % 5 == 0 ? 80 : 2);
    }
    audio.stop();
    EXPECT_GT (audio.blocks(), 0);
    // No allocation may happen on the audio thread across all blocks while editors are created and
    // destroyed.
    EXPECT_EQ (audio.allocations(), 0);
}

TEST_F (AmberWindowTest, TimersRepaintsAddUpToAWholePaint)
{
    // What the timers ask to have repainted, painted as a window's peer would, must leave the same pixels
    // as painting the whole window: nothing moving may lie outside the areas they name.
    using Recorder = qm::test::RepaintRecorder;

    // Band 3 at 2.6 kHz with dynamics on, so selecting index 2 below opens its dynamics panel.
    harness.set (
        { { "fq3on", 1.0f }, { "fq3f", 2600.0f }, { "fq3g", -1.0f }, { "fq3dyn", 1.0f }, { "fq3rng", -6.0f } });
    playPhrase();
    proc().drawerOpen = true;
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc().createEditor());
    auto& wrapper = dynamic_cast<qm::ScaledEditor&> (*editor);
    auto& window = dynamic_cast<AmberWindow&> (*wrapper.getContent());
    auto& panel = window.getKnobPanel();
    auto& graph = window.getGraph();
    // The timers are stopped so that only the explicit calls in the loop change anything, always
    // in the same order.
    panel.stopTimer();
    graph.stopTimer();
    graph.onBandSelected (2);
    ASSERT_NE (window.getDynPanel(), nullptr);
    auto& dyn = *window.getDynPanel();
    dyn.stopTimer();
    ASSERT_TRUE (dyn.isVisible());

    // The recorder, installed as the wrapper's cached image, collects every area asked to be
    // repainted. The wrapper holds it until it is replaced with nullptr at the end.
    auto* recorder = new Recorder (wrapper);
    wrapper.setCachedComponentImage (recorder);
    wrapper.setVisible (true);
    const auto blank = [&] {
        return juce::Image (juce::Image::ARGB, wrapper.getWidth(), wrapper.getHeight(), true,
                            juce::SoftwareImageType());
    };
    auto image = blank();
    juce::Graphics g (image);
    // The starting image is a full paint. Each tick then repaints only inside the dirty areas, so
    // anything that changed outside them leaves stale pixels behind.
    wrapper.paintEntireComponent (g, true);

    auto more = qm::makeDefaultPhrase (harness.sampleRate(), 2, 0.1);
    for (int tick = 0; tick < 60; ++tick)
    {
        if (tick < 20) // the last ticks without new audio, so the smoothed arcs and meters come to rest
            harness.process (more);
        panel.timerCallback();
        graph.compute();
        dyn.refresh();
        window.place();
        // The saved state restores the clip after each tick. dirty is cleared once it has been
        // used as the clip, so the next tick starts empty.
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (recorder->dirty);
        recorder->dirty.clear();
        wrapper.paintEntireComponent (g, true);
    }
    auto whole = blank();
    {
        juce::Graphics wg (whole);
        wrapper.paintEntireComponent (wg, true);
    }
    int differing = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            differing += image.getPixelAt (x, y) != whole.getPixelAt (x, y) ? 1 : 0;
    // Any differing pixel marks a change that none of the named repaint areas covered.
    EXPECT_EQ (differing, 0);
    wrapper.setCachedComponentImage (nullptr);
}

TEST_F (AmberWindowTest, TimersStopWhileTheWindowCannotBeSeen)
{
    // A window on the screen that nobody can see (hidden, minimised, covered, off the screen) stops its
    // timers, and starts them again at their own periods when it can be seen; a window only painted into
    // images keeps them.
    harness.set ({ { "fq3on", 1.0f }, { "fq3f", 2600.0f } });
    proc().drawerOpen = true;
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc().createEditor());
    auto& wrapper = dynamic_cast<qm::ScaledEditor&> (*editor);
    auto& window = dynamic_cast<AmberWindow&> (*wrapper.getContent());
    auto& panel = window.getKnobPanel();
    auto& graph = window.getGraph();
    graph.onBandSelected (2); // the dynamics panel shows, with its own two timers
    ASSERT_NE (window.getDynPanel(), nullptr);
    auto& dyn = *window.getDynPanel();
    // Running means every timer is on, the tick interval is 66, and the preset control and A/B
    // switch are following. Stopped means all of these are off and the interval is 0.
    const auto allRunning = [&]
    {
        return window.timersRunning() && panel.isTimerRunning() && graph.isTimerRunning() && dyn.isTimerRunning()
               && window.getTickInterval() == 66 && window.getPresetControl()->isFollowing()
               && window.getAbSwitch()->isFollowing();
    };
    const auto noneRunning = [&]
    {
        return !window.timersRunning() && !panel.isTimerRunning() && !graph.isTimerRunning() && !dyn.isTimerRunning()
               && window.getTickInterval() == 0 && !window.getPresetControl()->isFollowing()
               && !window.getAbSwitch()->isFollowing();
    };
    // settlesTo calls followPresence on every pump and waits up to 5000 ms for the state to hold.
    const auto settlesTo = [&] (std::function<bool()> state)
    {
        return qm::test::pumpUntil (
            [&]
            {
                window.followPresence();
                return state();
            },
            5000);
    };

    // Before the wrapper is placed on the desktop it is only painted into images, so its timers
    // keep running.
    window.followPresence();
    EXPECT_TRUE (allRunning()) << "no window of its own";

    qm::test::ignoreXErrors();
    wrapper.setTopLeftPosition (40, 40);
    wrapper.addToDesktop (0);
    wrapper.setVisible (true);
    ASSERT_TRUE (qm::test::pumpUntil ([&] { return wrapper.isShowing(); }));
    EXPECT_TRUE (settlesTo (allRunning)) << "on the screen";

    wrapper.setVisible (false);
    EXPECT_TRUE (settlesTo (noneRunning)) << "hidden";
    wrapper.setVisible (true);
    EXPECT_TRUE (settlesTo (allRunning)) << "shown again";

    // what a window manager does to a window it minimises (the virtual server the tests run on has none)
    ASSERT_TRUE (qm::test::setWindowMapped (wrapper, false));
    EXPECT_TRUE (settlesTo (noneRunning)) << "unmapped";
    ASSERT_TRUE (qm::test::setWindowMapped (wrapper, true));
    EXPECT_TRUE (settlesTo (allRunning)) << "mapped again";

    // another program's window over it, and the window moved about the screen; the watch alone notices
    const auto watchSettlesTo = [&] (std::function<bool()> state) { return qm::test::pumpUntil (state, 5000); };
    const auto bounds = wrapper.getScreenBounds();
    qm::test::OtherClientWindow cover;
    ASSERT_TRUE (cover.isOpen());
    // Expanded by 10 pixels, the cover hides the whole window. Trimmed by 40 on the left, it
    // leaves a strip showing, which is enough to restart the timers.
    cover.place (bounds.expanded (10));
    EXPECT_TRUE (watchSettlesTo (noneRunning)) << "covered";
    cover.place (bounds.withTrimmedLeft (40));
    EXPECT_TRUE (watchSettlesTo (allRunning)) << "a strip left uncovered";
    cover.place (bounds);
    EXPECT_TRUE (watchSettlesTo (noneRunning)) << "covered again";
    cover.hide();
    EXPECT_TRUE (watchSettlesTo (allRunning)) << "uncovered";
    // x = -3000 puts the window wholly outside the screen.
    wrapper.setTopLeftPosition (-3000, 40);
    EXPECT_TRUE (watchSettlesTo (noneRunning)) << "off the screen";
    wrapper.setTopLeftPosition (40, 40);
    EXPECT_TRUE (watchSettlesTo (allRunning)) << "back on the screen";

    // The wrapper leaves the desktop before the editor is destroyed at the end of the test.
    wrapper.removeFromDesktop();
}
