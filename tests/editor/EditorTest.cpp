// The knob panel's layout language: grid, headings, groups, widgets, their bounds and their bindings.
#include "PanelTestSupport.h"

using qm::Editor;
using qm::test::findControl;
using qm::test::GestureLog;
using qm::test::LayoutProcessor;
using qm::test::setParam;

namespace
{
// Builds a real Editor from a list of layout entries and checks where its controls land, which
// widget each entry gets, and how buttons, sliders and combos stay in step with the parameters in
// the fixture's store. make hands the editor the fixture's processor and store, a caption lambda
// that reads reductionDb, and an 8 and a 220 that match the widest column count and the smallest
// height the cases expect. Tests find controls by parameter id with findControl, press buttons
// through click, and push values with setParam to see the panel follow. GestureLog watches one
// parameter and reports whether every change came inside a complete begin/end gesture.
struct EditorTest : ::testing::Test
{
    // Runs before every test, so each one sees QM_NEON absent whatever the shell has set.
    void SetUp() override { unsetenv ("QM_NEON"); }

    std::unique_ptr<Editor> make (const juce::StringArray& layout)
    {
        // The editor holds references to proc and its store, so the fixture must outlive it; the
        // editor is a local in each test body, so it is destroyed before these members. The lambda
        // captures this, so a test that changes reductionDb afterwards changes what the editor
        // reads.
        return std::make_unique<Editor> (
            proc, proc.store, layout, "Title", "Cap", [this] { return reductionDb; }, 18.0f,
            std::function<juce::String()> {}, 8, 220);
    }

    static void click (juce::Button& b)
    {
        // triggerClick only posts the click, so nothing has happened yet when it returns.
        b.triggerClick();
        // Pumping the message loop for up to 20 ms lets the posted click, and any parameter
        // updates it causes, run before the caller asserts.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    LayoutProcessor proc;
    float reductionDb = 0.0f;
};

// Expected grid-relative position of one control, compared with the control's x and y fields
// rather than its pixel bounds.
struct Cell
{
    const char* id;
    int x, y;
};
} // namespace

// Width follows 260 + 104 per column: two columns give 260 + 208 = 468, and eight give 1092. A
// plain row is 126 high, a heading adds a 40-pixel gap, so the row after it starts at 126 + 40 =
// 166, and a short panel is held up at 220.
TEST_F (EditorTest, GridColumnsRowsHeadingsAndHeight)
{
    struct Case
    {
        const char* name;
        juce::StringArray layout;
        int columns, width, height;
        std::vector<Cell> cells;
        // Top y of each heading band, in order.
        std::vector<int> sectionYs;
    };
    const Case cases[] = {
        // a heading at the very top gets no gap; one short row still gives the minimum height
        { "heading first", { "#Top", "a", "b" }, 2, 468, 220, { { "a", 0, 30 }, { "b", 104, 30 } }, { 0 } },
        { "no controls", { "#Only", "!two" }, 1, 364, 220, {}, { 0 } },
        { "ten cells wrap",
          { "a", "b", "c", "d", "e", "f", "g", "h", "two", "inv" },
          8,
          1092,
          308,
          { { "a", 0, 0 }, { "h", 728, 0 }, { "two", 0, 126 }, { "inv", 104, 126 } },
          {} },
        // a heading after a full row adds only the gap, no extra row pitch
        { "heading after full row",
          { "a", "b", "c", "d", "e", "f", "g", "h", "#Next", "two" },
          8,
          1092,
          348,
          { { "h", 728, 0 }, { "two", 0, 166 } },
          { 136 } },
        { "heading closes a row", { "a", "#Next", "b" }, 2, 468, 348, { { "a", 0, 0 }, { "b", 0, 166 } }, { 136 } },
        // "_" as the last cell of a row wraps like any cell
        { "empty cell wraps",
          { "a", "b", "c", "d", "e", "f", "g", "_", "h" },
          8,
          1092,
          308,
          { { "g", 624, 0 }, { "h", 0, 126 } },
          {} },
        { "fader row", { "|a", "b", "c" }, 3, 572, 266, { { "a", 0, 0 }, { "b", 104, 0 } }, {} },
        { "fader row pitch", { "|a", "b", "c", "d" }, 4, 676, 266, { { "d", 312, 0 } }, {} },
        { "group adds seven", { "[|a", "b]" }, 2, 468, 273, { { "a", 0, 0 }, { "b", 104, 0 } }, {} },
        { "reset cell", { "*Reset:a,b", "c" }, 2, 468, 220, { { "c", 104, 0 } }, {} },
    };
    // Each case builds a fresh editor, but all of them share one store, so values set in one case
    // would carry into the next; these cases set none.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto editor = make (c.layout);
        EXPECT_EQ (editor->getNumColumns(), c.columns);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        for (const auto& cell : c.cells)
        {
            SCOPED_TRACE (cell.id);
            const auto* control = findControl (*editor, cell.id);
            ASSERT_NE (control, nullptr);
            EXPECT_EQ (control->x, cell.x);
            EXPECT_EQ (control->y, cell.y);
        }
        // Checked with ASSERT first so that a missing heading stops the case instead of indexing
        // past the end below.
        ASSERT_EQ (editor->getSections().size(), c.sectionYs.size());
        for (size_t i = 0; i < c.sectionYs.size(); ++i)
            EXPECT_EQ (editor->getSections()[i].y, c.sectionYs[i]);
    }
}

// Each entry is built alone and checked for which widgets exist. A plain id gets a knob with its
// text box below; ">" adds a power button and drops that text box; "?" and "|" still get knobs;
// "=" forces a combo and "~" forces a button, except that "~four" still gets a combo.
TEST_F (EditorTest, MarksChooseTheWidget)
{
    struct Case
    {
        const char* entry;
        const char* id;
        bool slider, combo, button, power, textBox;
    };
    const Case cases[] = {
        { "a", "a", true, false, false, false, true },
        { "a>byp", "a", true, false, true, true, false },
        { "?b", "b", true, false, false, false, true },
        { "|c", "c", true, false, false, false, true },
        { "two", "two", false, false, true, false, false },
        { "=two", "two", false, true, false, false, false },
        { "~inv", "inv", false, false, true, false, false },
        { "three", "three", false, true, false, false, false },
        { "~three", "three", false, false, true, false, false },
        { "four", "four", false, true, false, false, false },
        { "~four", "four", false, true, false, false, false },
        // only the first character is a mark: the id keeps the rest
        { "[~tri]", "tri", false, false, true, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        auto editor = make ({ c.entry });
        auto* control = findControl (*editor, c.id);
        ASSERT_NE (control, nullptr);
        EXPECT_EQ (control->slider != nullptr, c.slider);
        EXPECT_EQ (control->comboBox != nullptr, c.combo);
        EXPECT_EQ (control->button != nullptr, c.button);
        EXPECT_EQ (control->hasPowerButton, c.power);
        if (control->slider != nullptr)
            EXPECT_EQ (control->slider->getTextBoxPosition() == juce::Slider::TextBoxBelow, c.textBox);
        // The label shows the parameter's own name, not the entry, so mark characters never reach
        // it.
        EXPECT_EQ (control->label.getText(), proc.store.getParameter (c.id)->getName (64));
    }
    // A fader column is a vertical slider 206 high. A "?" knob draws at 0.38 alpha with its label
    // at 0.55, and it ignores the mouse.
    auto editor = make ({ "|c", "?b" });
    EXPECT_EQ (findControl (*editor, "c")->slider->getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ (findControl (*editor, "c")->height, 206);
    auto* dimmed = findControl (*editor, "b");
    EXPECT_TRUE (dimmed->dimmed);
    EXPECT_NEAR (dimmed->slider->getAlpha(), 0.38f, 0.003f);
    EXPECT_NEAR (dimmed->label.getAlpha(), 0.55f, 0.003f);
    EXPECT_FALSE (qm::test::takesClicks (*dimmed->slider));
}

// "!two" is a bypass entry and takes no cell, so the six cells run a, b, two, four, c, inv from x
// 190 to 710. The power knob's slider gives up 20 pixels of the 104 to its button, which is inset
// 14 on each side (190 + 14 = 204, 104 - 28 = 76). Choice buttons and combos are inset 6 (92
// wide), grouped ones 10 (84 wide), and their labels sit 22 above them at y 82.
TEST_F (EditorTest, ChildBoundsFollowTheCellRules)
{
    auto editor = make ({ "!two", "a>byp", "b", "two", "four", "[c", "inv]" });
    // cells: x = 190 + column * 104, y = 48; label 18 high, then r = 104
    const auto* power = findControl (*editor, "a");
    EXPECT_EQ (power->label.getBounds(), juce::Rectangle<int> (190, 48, 104, 18));
    EXPECT_EQ (power->button->getBounds(), juce::Rectangle<int> (204, 150, 76, 20));
    EXPECT_EQ (power->slider->getBounds(), juce::Rectangle<int> (190, 66, 104, 84));
    EXPECT_EQ (findControl (*editor, "b")->slider->getBounds(), juce::Rectangle<int> (294, 66, 104, 104));
    const auto* choice = findControl (*editor, "two");
    EXPECT_EQ (choice->button->getBounds(), juce::Rectangle<int> (404, 104, 92, 28));
    EXPECT_EQ (choice->label.getBounds(), juce::Rectangle<int> (398, 82, 104, 18));
    const auto* combo = findControl (*editor, "four");
    EXPECT_EQ (combo->comboBox->getBounds(), juce::Rectangle<int> (508, 105, 92, 26));
    EXPECT_EQ (combo->label.getBounds(), juce::Rectangle<int> (502, 82, 104, 18));
    const auto* grouped = findControl (*editor, "inv");
    EXPECT_TRUE (grouped->inGroup);
    EXPECT_EQ (grouped->button->getBounds(), juce::Rectangle<int> (720, 104, 84, 28));
    ASSERT_EQ (editor->getGroups().size(), 1u);
    // Group bounds are cell indices: c is cell 4 and inv is cell 5.
    EXPECT_EQ (editor->getGroups()[0].first, 4);
    EXPECT_EQ (editor->getGroups()[0].last, 5);
    // 6 columns: 6 * 104 + 84
    ASSERT_NE (editor->getBypassButton(), nullptr);
    EXPECT_EQ (editor->getBypassButton()->getBounds(), juce::Rectangle<int> (708, 11, 98, 24));
    // LookTest shows what these two properties change when the button is drawn.
    EXPECT_TRUE (editor->getBypassButton()->getProperties().contains ("qmFlat"));
    EXPECT_TRUE (editor->getBypassButton()->getProperties().contains ("qmPower"));
}

// Index 0 shows "Off" unlit on a plain button, but "On" and lit on a "~" one; each click flips the
// parameter between 0 and 1 and must count as one full gesture.
TEST_F (EditorTest, TwoWayButtonsLightAndToggleAsOneGesture)
{
    auto editor = make ({ "two", "~inv" });
    auto& plain = *findControl (*editor, "two")->button;
    auto& inverted = *findControl (*editor, "inv")->button;
    EXPECT_EQ (plain.getButtonText(), "Off");
    EXPECT_FALSE (plain.getToggleState());
    EXPECT_EQ (inverted.getButtonText(), "On");
    EXPECT_TRUE (inverted.getToggleState()); // "~" lights index 0

    GestureLog log (*proc.store.getParameter ("two"));
    click (plain);
    EXPECT_EQ (proc.store.getParameter ("two")->getValue(), 1.0f);
    EXPECT_EQ (plain.getButtonText(), "On");
    EXPECT_TRUE (plain.getToggleState());
    click (plain);
    EXPECT_EQ (proc.store.getParameter ("two")->getValue(), 0.0f);
    EXPECT_TRUE (log.onlyCompleteGestures());
    EXPECT_EQ (log.gestures(), 2);

    setParam (proc.store, "inv", 1.0f); // automation shows on the button
    EXPECT_EQ (inverted.getButtonText(), "Off");
    EXPECT_FALSE (inverted.getToggleState());
}

// Three clicks must bring each button back to index 0. The button is lit whenever its choice text
// is not "Off", and only "~tri" at index 2 uses orange instead of cyan.
TEST_F (EditorTest, ThreeWayCycleOrderAndOrangeState)
{
    struct Case
    {
        const char* entry;
        const char* id;
        std::vector<int> indices; // after 0, 1, 2 and 3 clicks
        bool orangeAtTwo;
    };
    const Case cases[] = {
        { "~tri", "tri", { 0, 2, 1, 0 }, true },      // "Off" among the choices: backwards
        { "~three", "three", { 0, 1, 2, 0 }, false }, // forwards
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        auto editor = make ({ c.entry });
        auto* param = dynamic_cast<juce::AudioParameterChoice*> (proc.store.getParameter (c.id));
        auto& b = *findControl (*editor, c.id)->button;
        GestureLog log (*param);
        for (size_t step = 0; step < c.indices.size(); ++step)
        {
            SCOPED_TRACE (step);
            if (step > 0)
                click (b);
            const int index = c.indices[step];
            EXPECT_EQ (param->getIndex(), index);
            EXPECT_EQ (b.getButtonText(), param->choices[index]);
            EXPECT_EQ (b.getToggleState(), param->choices[index] != "Off");
            const auto lit = b.findColour (juce::TextButton::buttonOnColourId);
            EXPECT_EQ (lit, index == 2 && c.orangeAtTwo ? qm::kDynOrange : qm::kCyan);
        }
        EXPECT_EQ (log.gestures(), 3);
        EXPECT_TRUE (log.onlyCompleteGestures());
    }
}

// The entry after ">" names the bypass parameter. Each case fixes the colour of the lit power
// button and the text shown when it is pressed.
TEST_F (EditorTest, PowerButtonShowsValueOrOffLabelAndDimsTheKnob)
{
    struct Case
    {
        const char* entry;
        const char* bypassId;
        const char* offLabel;
        juce::Colour litColour;
    };
    const Case cases[] = {
        { "a>byp", "byp", "OFF", juce::Colour (0xff3a4050) },
        { "a>byp2", "byp2", "BYPASS", qm::kBlue },
        { "a>two", "two", "ON", qm::kBlue },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        // The store outlives each loop pass, so the bypass is switched off before building;
        // otherwise a bypass left on by an earlier case would start this one pressed.
        setParam (proc.store, c.bypassId, 0.0f);
        auto editor = make ({ c.entry });
        auto& control = *findControl (*editor, "a");
        auto& slider = *control.slider;
        auto& button = *control.button;
        EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), c.litColour);

        // While the section is on, the power button shows the knob's value text and stays unlit.
        setParam (proc.store, "a", 7.0f);
        EXPECT_EQ (button.getButtonText(), slider.getTextFromValue (7.0));
        EXPECT_FALSE (button.getToggleState());
        EXPECT_NEAR (slider.getAlpha(), 1.0f, 0.003f);
        EXPECT_TRUE (qm::test::takesClicks (slider));

        GestureLog log (*proc.store.getParameter (c.bypassId));
        // Pressing it bypasses the section: the button lights with the off label, and the knob
        // fades to 0.35 and ignores the mouse.
        click (button);
        EXPECT_EQ (button.getButtonText(), c.offLabel);
        EXPECT_TRUE (button.getToggleState());
        EXPECT_NEAR (slider.getAlpha(), 0.35f, 0.003f);
        EXPECT_FALSE (qm::test::takesClicks (slider));
        EXPECT_EQ (log.gestures(), 1);
        EXPECT_TRUE (log.onlyCompleteGestures());

        setParam (proc.store, c.bypassId, 0.0f); // a restored state turns the section back on
        EXPECT_EQ (button.getButtonText(), slider.getTextFromValue (7.0));
        EXPECT_NEAR (slider.getAlpha(), 1.0f, 0.003f);
    }
}

// "!mk" becomes the header's BYPASS button. The reset entry lists " a ", " b" and "nope": the
// spaced ids still reset a and b, and the unknown id adds nothing that breaks the click.
TEST_F (EditorTest, GlobalBypassAndResetButtons)
{
    auto editor = make ({ "!mk", "*Reset: a , b,nope", "a", "b" });
    auto& bypass = *editor->getBypassButton();
    EXPECT_EQ (bypass.getButtonText(), "BYPASS");
    GestureLog bypassLog (*proc.store.getParameter ("mk"));
    click (bypass);
    EXPECT_TRUE (bypass.getToggleState());
    EXPECT_EQ (proc.store.getParameter ("mk")->getValue(), 1.0f);
    EXPECT_TRUE (bypassLog.onlyCompleteGestures());
    setParam (proc.store, "mk", 0.0f);
    EXPECT_FALSE (bypass.getToggleState());

    setParam (proc.store, "a", 9.0f);
    setParam (proc.store, "b", 1.0f);
    // The reset entry is the first cell, so it is control 0; it has no parameter id and hides its
    // label.
    auto& reset = *editor->getControls()[0];
    EXPECT_TRUE (reset.id.isEmpty());
    EXPECT_EQ (reset.button->getButtonText(), "Reset");
    EXPECT_FALSE (reset.label.isVisible());
    GestureLog aLog (*proc.store.getParameter ("a"));
    click (*reset.button);
    // Both parameters read 5.0 after the click, from 9.0 and 1.0, and the knob for a follows.
    EXPECT_FLOAT_EQ (proc.store.getParameter ("a")->convertFrom0to1 (proc.store.getParameter ("a")->getValue()), 5.0f);
    EXPECT_FLOAT_EQ (proc.store.getParameter ("b")->convertFrom0to1 (proc.store.getParameter ("b")->getValue()), 5.0f);
    EXPECT_TRUE (aLog.onlyCompleteGestures());
    EXPECT_DOUBLE_EQ (findControl (*editor, "a")->slider->getValue(), 5.0);
}

// The first mini toggle hangs right of the label's text and the second hangs left. Entries naming
// an unknown control or parameter are dropped, so only two exist.
TEST_F (EditorTest, TwoMiniTogglesOnOneLabelHangRightThenLeft)
{
    auto editor = make ({ "a", "b" });
    editor->addMiniToggle ("a", "mk", "MAKEUP");
    editor->addMiniToggle ("a", "mk2", "X");
    editor->addMiniToggle ("zz", "mk", "NO");  // no such control
    editor->addMiniToggle ("b", "nope", "NO"); // no such parameter
    ASSERT_EQ (editor->getMiniToggles().size(), 2u);

    const auto& label = findControl (*editor, "a")->label;
    const auto lb = label.getBounds();
    const int t = juce::roundToInt (label.getFont().getStringWidthFloat (label.getText()));
    const int cx = lb.getX() + lb.getWidth() / 2;
    const auto& right = *editor->getMiniToggles()[0].button;
    const auto& left = *editor->getMiniToggles()[1].button;
    // a long caption is as wide as its font needs, squeezed by a fifth at most, and never under 40
    const int w =
        std::max (40, (int) std::ceil (qm::Look::miniCaptionFont().getStringWidthFloat ("MAKEUP") * 0.8f) + 8);
    EXPECT_GE (w, 40);
    // The right toggle starts 4 pixels past the end of the text, or w - 4 in from the label's
    // right edge, whichever is further right. It sits 1 pixel below the label's top and is 16
    // high.
    EXPECT_EQ (right.getBounds(),
               juce::Rectangle<int> (std::max (cx + t / 2 + 4, lb.getRight() - w + 4), lb.getY() + 1, w, 16));
    // The left toggle is a fixed 18 wide. It ends 4 pixels before the text, or starts 4 left of
    // the label, whichever is further left.
    EXPECT_EQ (left.getBounds(),
               juce::Rectangle<int> (std::min (cx - t / 2 - 18 - 4, lb.getX() - 4), lb.getY() + 1, 18, 16));
    EXPECT_GT (right.getX(), cx);
    EXPECT_LT (left.getRight(), cx);

    GestureLog log (*proc.store.getParameter ("mk"));
    click (*editor->getMiniToggles()[0].button);
    EXPECT_EQ (proc.store.getParameter ("mk")->getValue(), 1.0f);
    EXPECT_TRUE (right.getToggleState());
    EXPECT_TRUE (log.onlyCompleteGestures());

    // placeRings checks the label's visibility again, and the toggles follow it.
    findControl (*editor, "a")->label.setVisible (false);
    editor->placeRings();
    EXPECT_FALSE (right.isVisible());
}

TEST_F (EditorTest, SlidersAndCombosFollowTheirParameters)
{
    auto editor = make ({ "a", "four" });
    setParam (proc.store, "a", 2.5f);
    EXPECT_DOUBLE_EQ (findControl (*editor, "a")->slider->getValue(), 2.5);
    setParam (proc.store, "four", 2.0f);
    // Index 2 shows as item id 3, because combo ids start at 1 and JUCE keeps 0 for no selection.
    EXPECT_EQ (findControl (*editor, "four")->comboBox->getSelectedId(), 3);

    GestureLog log (*proc.store.getParameter ("a"));
    auto& slider = *findControl (*editor, "a")->slider;
    slider.setValue (8.0, juce::sendNotificationSync); // what a drag or a typed value ends in
    EXPECT_FLOAT_EQ (proc.store.getParameter ("a")->convertFrom0to1 (proc.store.getParameter ("a")->getValue()), 8.0f);
}
