// The product's knob panel over the real processor: geometry of every cell, every widget bound both ways,
// the value sources, and opening and closing it while audio runs.
#include <editor/PanelTestSupport.h>

#include <window/ProductPanel.h>
#include <support/AudioThread.h>
#include <support/EditorSupport.h>
#include <support/MessagePump.h>
#include <support/ProcessorHarness.h>

#include <thread>

using qm::Editor;
using qm::test::findControl;
using qm::test::GestureLog;

namespace
{
struct ProductPanelTest : ::testing::Test
{
    // QM_NEON is cleared so that a value left in the environment cannot change how these panels
    // are built.
    void SetUp() override { unsetenv ("QM_NEON"); }

    juce::AudioProcessorValueTreeState& store() { return harness.processor().getParameterStore(); }
    // The parameter's current value in plain units, converted from its normalised 0..1 value.
    float real (const char* id)
    {
        auto* p = store().getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }
    static void click (juce::Button& b)
    {
        // The parameter change from a click is completed through the message loop, which is run
        // for 20 ms afterwards.
        b.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    qm::test::ProcessorHarness harness { 44100.0 };
};
} // namespace

TEST_F (ProductPanelTest, SizeBeforeAndAfterTheCompressorMeter)
{
    // A bare Editor over the product layout has 8 columns and measures 1092 by 385. The product
    // panel below is 76 px wider, at 1168, with the same height.
    Editor bare (
        harness.processor(), store(), qm::productLayout(), "Amber Bow", "Harsh", [] { return 0.0f; }, 18.0f, {}, 8,
        220);
    EXPECT_EQ (bare.getNumColumns(), 8);
    EXPECT_EQ (bare.getWidth(), 1092);
    EXPECT_EQ (bare.getHeight(), 385);

    auto panel = qm::makeProductPanel (harness.processor());
    EXPECT_EQ (panel->getWidth(), 1168);
    EXPECT_EQ (panel->getHeight(), 385);
    ASSERT_EQ (panel->meters.size(), 1u);
    // The compressor meter sits at x 1119, right of the reduction meter at x 1046. Both are 22 px
    // wide and 293 tall from y 66.
    EXPECT_EQ (panel->meters[0].bounds, juce::Rectangle<int> (1119, 66, 22, 293));
    EXPECT_EQ (panel->getReductionMeterBounds(), juce::Rectangle<int> (1046, 66, 22, 293));
    ASSERT_NE (panel->getBypassButton(), nullptr);
    EXPECT_EQ (panel->getBypassButton()->getBounds(), juce::Rectangle<int> (916, 11, 98, 24));
}

TEST_F (ProductPanelTest, EveryCellWhereItBelongs)
{
    auto panel = qm::makeProductPanel (harness.processor());
    const struct
    {
        const char* id;
        int x, y;
    } cells[] = { { "hthr", 190, 78 },  { "rng", 398, 78 },   { "width", 502, 78 },  { "soft", 606, 78 },
                  { "lo", 710, 78 },    { "hi", 814, 78 },    { "listen", 918, 78 }, { "hpf", 190, 244 },
                  { "body", 294, 244 }, { "cthr", 398, 244 }, { "enh", 502, 244 },   { "enhad", 606, 244 },
                  { "out", 710, 244 } };
    for (const auto& cell : cells)
    {
        SCOPED_TRACE (cell.id);
        auto* c = findControl (*panel, cell.id);
        ASSERT_NE (c, nullptr);
        EXPECT_EQ (c->x + Editor::leftPanelWidth, cell.x);
        EXPECT_EQ (c->y + Editor::headerHeight, cell.y);
        if (c->slider != nullptr)
            EXPECT_EQ (c->slider->getBounds().getTopLeft(), juce::Point<int> (cell.x, cell.y + 18));
    }
    // Thirteen controls, the same number as the cells listed, so no control is left unchecked.
    EXPECT_EQ (panel->getControls().size(), 13u);
    ASSERT_EQ (panel->getSections().size(), 2u);
    // Adding 48 puts the two sections at 48 and 214.
    EXPECT_EQ (panel->getSections()[0].y + 48, 48);
    EXPECT_EQ (panel->getSections()[1].y + 48, 214);
    ASSERT_EQ (panel->getGroups().size(), 1u);
    // The one group runs from "enh" to "enhad", the enhancer's two cells.
    EXPECT_EQ (panel->getControls()[(size_t) panel->getGroups()[0].first]->id, "enh");
    EXPECT_EQ (panel->getControls()[(size_t) panel->getGroups()[0].last]->id, "enhad");

    // the power buttons with their off labels and the accent colours
    EXPECT_TRUE (findControl (*panel, "hthr")->hasPowerButton);
    EXPECT_EQ (findControl (*panel, "hthr")->slider->findColour (juce::Slider::rotarySliderFillColourId),
               juce::Colour (0xffff5a5a));
    EXPECT_EQ (findControl (*panel, "body")->label.findColour (juce::Label::textColourId), qm::kDynOrange);
    // Two mini toggles: MAKEUP hangs on "rng" and RES on "hthr".
    ASSERT_EQ (panel->getMiniToggles().size(), 2u);
    EXPECT_EQ (panel->getMiniToggles()[0].host, findControl (*panel, "rng"));
    EXPECT_EQ (panel->getMiniToggles()[0].button->getButtonText(), "MAKEUP");
    // the focus hangs on the threshold's label, right of its text, clear of the ratio buttons below it
    EXPECT_EQ (panel->getMiniToggles()[1].host, findControl (*panel, "hthr"));
    EXPECT_EQ (panel->getMiniToggles()[1].button->getButtonText(), "RES");
    EXPECT_TRUE (panel->getMiniToggles()[1].button->isVisible());
    // A bottom at 96 keeps RES within the threshold's label row, clear of what lies below it.
    EXPECT_LE (panel->getMiniToggles()[1].button->getBottom(), 96);
}

TEST_F (ProductPanelTest, EveryButtonDrivesItsParameterAsOneGesture)
{
    auto panel = qm::makeProductPanel (harness.processor());
    struct Case
    {
        const char* id;
        juce::Button* button;
    };
    // Every toggle-style control, including the two mini toggles and the global bypass, is listed
    // with the parameter it drives.
    const Case cases[] = {
        { "bypass", panel->getBypassButton() },
        { "hbyp", findControl (*panel, "hthr")->button.get() },
        { "listen", findControl (*panel, "listen")->button.get() },
        { "hfocus", panel->getMiniToggles()[1].button.get() },
        { "bodybyp", findControl (*panel, "body")->button.get() },
        { "cbyp", findControl (*panel, "cthr")->button.get() },
        { "enhbyp", findControl (*panel, "enh")->button.get() },
        { "enhad", findControl (*panel, "enhad")->button.get() },
        { "hmk", panel->getMiniToggles()[0].button.get() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        ASSERT_NE (c.button, nullptr);
        auto* param = store().getParameter (c.id);
        const float before = param->getValue();
        GestureLog log (*param);
        // Two clicks must flip the value and restore it, producing exactly two gestures with each
        // begin matched by an end.
        click (*c.button);
        EXPECT_NE (param->getValue(), before);
        click (*c.button);
        EXPECT_EQ (param->getValue(), before);
        EXPECT_EQ (log.gestures(), 2);
        EXPECT_TRUE (log.onlyCompleteGestures());
    }
}

TEST_F (ProductPanelTest, KnobDragsAreGesturesAndEveryParameterChangeShows)
{
    auto panel = qm::makeProductPanel (harness.processor());
    // Only the knobs; "listen" is driven by a button, not a slider.
    for (const char* id : { "hthr", "rng", "width", "soft", "lo", "hi", "hpf", "body", "cthr", "enh", "out" })
    {
        SCOPED_TRACE (id);
        auto& slider = *findControl (*panel, id)->slider;
        GestureLog log (*store().getParameter (id));
        const float before = store().getParameter (id)->getValue();

        // a real drag upwards on the knob
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto start = slider.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const auto event = [&] (juce::Point<float> pos, bool down)
        {
            return juce::MouseEvent (
                source, pos, down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now, start, now, 1,
                false);
        };
        // up from the lower half of the range, down from the upper half
        const auto end = start.translated (0.0f, before < 0.5f ? -40.0f : 40.0f);
        slider.mouseDown (event (start, true));
        slider.mouseDrag (event (end, true));
        slider.mouseUp (event (end, false));
        // The drag must move the value by more than 0.05 normalised, within one gesture.
        EXPECT_GT (std::abs (store().getParameter (id)->getValue() - before), 0.05f);
        EXPECT_EQ (log.gestures(), 1);
        EXPECT_TRUE (log.onlyCompleteGestures());

        // automation shows on the knob
        auto* param = store().getParameter (id);
        // Sets the value as a host would. The knob is read right after, on the message thread,
        // with 0.01 allowed for the parameter's step.
        param->setValueNotifyingHost (0.25f);
        // the knob's value snaps to the parameter's step
        EXPECT_NEAR (slider.valueToProportionOfLength (slider.getValue()), 0.25, 0.01);
    }
}

TEST_F (ProductPanelTest, RestoredStateShowsOnEveryWidget)
{
    auto panel = qm::makeProductPanel (harness.processor());
    harness.set ({ { "hthr", -33.0f },
                   { "hbyp", 1.0f },
                   { "listen", 1.0f },
                   { "enhad", 1.0f },
                   { "bypass", 1.0f },
                   { "hmk", 1.0f },
                   { "out", 3.0f } });
    // The state is saved with one set of values, then every listed value is changed. Restoring the
    // saved state afterwards must show the first set on each widget.
    juce::MemoryBlock state;
    harness.processor().getStateInformation (state);
    harness.set ({ { "hthr", -10.0f },
                   { "hbyp", 0.0f },
                   { "listen", 0.0f },
                   { "enhad", 0.0f },
                   { "bypass", 0.0f },
                   { "hmk", 0.0f },
                   { "out", 0.0f } });
    EXPECT_FALSE (panel->getBypassButton()->getToggleState());

    harness.processor().setStateInformation (state.getData(), (int) state.getSize());
    // Restoring updates the widgets through the message loop, which runs for 50 ms before anything
    // is read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_NEAR (findControl (*panel, "hthr")->slider->getValue(), -33.0, 0.05);
    // With hbyp at 1 the threshold's button reads "OFF".
    EXPECT_EQ (findControl (*panel, "hthr")->button->getButtonText(), "OFF");
    EXPECT_EQ (findControl (*panel, "listen")->button->getButtonText(), "On");
    EXPECT_TRUE (findControl (*panel, "listen")->button->getToggleState());
    EXPECT_EQ (findControl (*panel, "enhad")->button->getButtonText(), "Off");
    EXPECT_FALSE (findControl (*panel, "enhad")->button->getToggleState()); // "~": lit on "On" only
    EXPECT_TRUE (panel->getBypassButton()->getToggleState());
    EXPECT_TRUE (panel->getMiniToggles()[0].button->getToggleState());
    EXPECT_NEAR (findControl (*panel, "out")->slider->getValue(), 3.0, 0.05);
}

TEST_F (ProductPanelTest, ClickOnBypassedThresholdTurnsTheHarshnessStageOnAsOneUndoableGesture)
{
    // hbyp is set before the panel is built, so the panel starts with the harshness stage shown as
    // bypassed.
    harness.set ("hbyp", 1.0f);
    auto panel = qm::makeProductPanel (harness.processor());
    auto& c = *findControl (*panel, "hthr");
    GestureLog log (*store().getParameter ("hbyp"));
    // A click at the knob's centre switches the stage on as one gesture, and the knob returns to
    // full opacity.
    qm::test::clickAt (*panel, c.slider->getBounds().getCentre());
    EXPECT_EQ (real ("hbyp"), 0.0f);
    EXPECT_EQ (log.gestures(), 1);
    EXPECT_TRUE (log.onlyCompleteGestures());
    EXPECT_NEAR (c.slider->getAlpha(), 1.0f, 0.003f);
}

TEST_F (ProductPanelTest, ValueSourcesReadWhatTheAudioThreadPublished)
{
    auto panel = qm::makeProductPanel (harness.processor());
    auto& proc = harness.processor();
    // Writing the processor's published value directly is enough for the meter's value source to
    // read it.
    proc.compReductionDb = 4.26f;
    EXPECT_FLOAT_EQ (panel->meters[0].value(), 4.26f);
    // The 4.26 dB reduction shows as "-4.3 dB", rounded to one decimal and signed.
    EXPECT_EQ (panel->meters[0].text(), "-4.3 dB");
    EXPECT_EQ (panel->meters[0].label, "Comp");
    EXPECT_FLOAT_EQ (panel->meters[0].tickStep, 3.0f);
    EXPECT_TRUE (panel->meters[0].fromTop);
    EXPECT_FLOAT_EQ (panel->reductionTickStep, 3.0f);

    proc.hostReductionDb = 7.0f;
    // One timer tick takes the smoothed host reduction to 7.0 dB.
    panel->timerCallback();
    EXPECT_FLOAT_EQ (panel->getSmoothedReductionDb(), 7.0f);

    ASSERT_EQ (panel->knobMeters.size(), 1u);
    EXPECT_EQ (panel->knobMeters[0].id, "soft");
    EXPECT_FLOAT_EQ (panel->knobMeters[0].fullScale, 10.0f);
    // The "soft" arc reads the suppressor's published onset, on a 10 dB full scale.
    EXPECT_FLOAT_EQ (panel->knobMeters[0].value(), proc.getSuppressor().onsetDb.load());
    // with everything bypassed the onset arc falls to 0 whatever the stage last published
    harness.set ("bypass", 1.0f);
    EXPECT_FLOAT_EQ (panel->knobMeters[0].value(), 0.0f);
}

TEST_F (ProductPanelTest, OpenedAndClosedAHundredTimesWhileAudioRuns)
{
    auto& proc = harness.processor();
    qm::test::AudioThread::Options options;
    options.blockSize = harness.blockSize;
    // A fixed seed makes the audio thread's input repeatable from run to run.
    options.seed = 3;
    qm::test::AudioThread audio (proc, options);

    for (int i = 0; i < 100; ++i)
    {
        auto panel = qm::makeProductPanel (proc);
        // Every tenth panel also turns on the neon backdrop, so that path is painted too.
        if (i % 10 == 0)
            panel->setNeonBackdrop (true);
        panel->timerCallback();
        qm::test::paintComponent (*panel);
        ProductPanelTest::click (*findControl (*panel, "listen")->button);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    audio.stop();
    EXPECT_GT (audio.blocks(), 0);
    // Panels built, painted, clicked and destroyed a hundred times over must never make the audio
    // thread allocate.
    EXPECT_EQ (audio.allocations(), 0);
}

TEST_F (ProductPanelTest, AutomationFromAHostThreadShowsAfterTheMessageLoopRuns)
{
    auto panel = qm::makeProductPanel (harness.processor());
    std::thread host (
        [this]
        {
            // A plain thread sets three parameters the way a host's automation thread does, then
            // is joined before anything is checked.
            for (const auto& [id, normalised] : { std::pair { "cthr", 0.2f }, { "bodybyp", 1.0f }, { "listen", 1.0f } })
                store().getParameter (id)->setValueNotifyingHost (normalised);
        });
    host.join();
    auto& cthr = *findControl (*panel, "cthr")->slider;
    auto& body = *findControl (*panel, "body");
    auto& listen = *findControl (*panel, "listen")->button;
    // The widgets catch up only through the message loop. It is pumped for up to 5000 ms until
    // "listen" is lit and the body button reads BYPASS.
    EXPECT_TRUE (qm::test::pumpUntil (
        [&] { return listen.getToggleState() && body.button->getButtonText() == "BYPASS"; }, 5000));
    EXPECT_NEAR (cthr.valueToProportionOfLength (cthr.getValue()), 0.2, 0.01);
    // A bypassed stage dims its knob to 0.35 opacity.
    EXPECT_NEAR (body.slider->getAlpha(), 0.35f, 0.003f);
}

TEST_F (ProductPanelTest, TimerRepaintsTheMetersAndTheSoftArcOnlyWhenTheyChange)
{
    // stands in for the window's peer: collects the areas the panel asks to have repainted
    using Recorder = qm::test::RepaintRecorder;

    auto panel = qm::makeProductPanel (harness.processor());
    // The timer is stopped so that only the explicit calls below tick the panel.
    panel->stopTimer();
    // The panel takes ownership of the recorder through setCachedComponentImage. Setting it to
    // null at the end deletes it before the panel goes.
    auto* recorder = new Recorder (*panel);
    panel->setCachedComponentImage (recorder);
    panel->setVisible (true);
    panel->timerCallback(); // the header once, for the latency first seen, and the meters as first seen
    // Cleared after the first tick, so only what later ticks ask to repaint is recorded.
    recorder->dirty.clear();

    // nothing moved: a panel at rest asks for no painting at all
    for (int tick = 0; tick < 3; ++tick)
        panel->timerCallback();
    EXPECT_TRUE (recorder->dirty.isEmpty()) << recorder->dirty.getBounds().toString();

    // both meters and the arc move
    harness.processor().hostReductionDb = 6.0f;
    harness.processor().compReductionDb = 3.0f;
    panel->knobMeters[0].value = [] { return 5.0f; };
    panel->timerCallback();

    // each meter with its readout, caption and tick labels, as far as the panel reaches
    const auto meterArea = [&] (juce::Rectangle<int> bar)
    { return bar.expanded (30, 22).getIntersection (panel->getLocalBounds()); };
    EXPECT_TRUE (recorder->dirty.containsRectangle (meterArea (panel->getReductionMeterBounds())));
    EXPECT_TRUE (recorder->dirty.containsRectangle (meterArea (panel->meters[0].bounds)));
    const auto* soft = findControl (*panel, "soft");
    ASSERT_NE (soft, nullptr);
    const auto& knob = *soft->slider;
    // The slider's drawing square, as its look and feel lays it out, shifted into panel
    // coordinates by the slider's position.
    const auto square =
        knob.getLookAndFeel().getSliderLayout (const_cast<juce::Slider&> (knob)).sliderBounds + knob.getPosition();
    EXPECT_TRUE (recorder->dirty.containsRectangle (square));
    // every other knob stays as it was drawn (a neighbour's edge may lie in the arc's margin)
    for (const auto& c : panel->getControls())
        if (c->slider != nullptr && c->id != "soft")
            EXPECT_FALSE (recorder->dirty.containsPoint (c->slider->getBounds().getCentre())) << c->id;
    // Removing the recorder also deletes it.
    panel->setCachedComponentImage (nullptr);
}

TEST_F (ProductPanelTest, MiniToggleCaptionIsReadableAtEverySize)
{
    // The caption's ink, found as what differs from the same button painted without its text: at 75 % the
    // framework's own text came out 4 rows high; the whole word must be there, and tall enough to read.
    auto panel = qm::makeProductPanel (harness.processor());
    auto& button = *panel->getMiniToggles()[0].button;
    ASSERT_EQ (button.getButtonText(), "MAKEUP");

    for (const float scale : { 1.0f, 0.85f, 0.75f })
    {
        for (const bool on : { false, true })
        {
            SCOPED_TRACE (juce::String (juce::roundToInt (scale * 100)) + " %" + (on ? ", on" : ", off"));
            button.setToggleState (on, juce::dontSendNotification);
            const auto paintAt = [&]
            {
                // The image is one pixel larger than the scaled button each way, so rounding
                // cannot clip the last row or column.
                juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) button.getWidth() * scale) + 1,
                                   juce::roundToInt ((float) button.getHeight() * scale) + 1, true);
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale (scale));
                button.paintEntireComponent (g, false);
                return image;
            };
            const auto withText = paintAt();
            // Painting again with no text leaves the frame and fill alone. The differing pixels
            // are then only the caption.
            button.setButtonText ({});
            const auto without = paintAt();
            button.setButtonText ("MAKEUP");

            // Starts as an empty box, with top above bottom. It then grows to cover each pixel
            // whose colours differ by more than 40.
            int top = withText.getHeight(), bottom = -1, left = withText.getWidth(), right = -1;
            for (int y = 0; y < withText.getHeight(); ++y)
                for (int x = 0; x < withText.getWidth(); ++x)
                    if (!qm::test::near (withText.getPixelAt (x, y), without.getPixelAt (x, y), 40))
                    {
                        top = std::min (top, y);
                        bottom = std::max (bottom, y);
                        left = std::min (left, x);
                        right = std::max (right, x);
                    }
            // No differing pixel at all leaves bottom at -1 and fails here.
            ASSERT_GE (bottom, top) << "no caption drawn";
            // capitals of a 12-pixel bold font: 9 rows at 100 %, at least 6 at 75 % (the framework's: 4)
            EXPECT_GE (bottom - top + 1, juce::roundToInt (8.4f * scale)) << "ink rows " << top << " to " << bottom;
            // The caption must span at least 28, 24 and 21 px at the three scales, so the whole
            // word is drawn.
            EXPECT_GE (right - left + 1, juce::roundToInt (28.0f * scale)) << "the whole word";
        }
    }
}
