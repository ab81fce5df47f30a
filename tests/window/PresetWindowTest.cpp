// The header's preset control and A/B switch, driven with mouse events through the window's peer as the
// host's window system delivers them (hit-testing through the scaling wrapper included): the menu,
// previous and next, A | B and A→B, Save as... and Delete, what the host hears, and a damaged user file.
#include <window/AmberWindow.h>
#include <editor/ScaledEditor.h>
#include <params/ParameterValues.h>
#include <presets/FactoryPresets.h>
#include <presets/PresetLibrary.h>
#include <support/ProcessorHarness.h>
#include <support/WindowMapping.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace
{
/** What the host hears: per parameter id, the begin, value and end events in order, and whether every
    gesture opened before any closed (one step to undo). */
struct HostLog : juce::AudioProcessorListener
{
    // Registering in the constructor means every parameter event from here on is logged until
    // destruction. Removing the listener in the destructor keeps the processor from calling into a
    // destroyed log, so a log must not outlive its processor.
    explicit HostLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    juce::String idOf (int index) const
    {
        // The listener gets only an index, so it is mapped back to the id through the processor's
        // list. A parameter that is not a RangedAudioParameter maps to an empty string, which puts
        // all such parameters under one key.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
        return p != nullptr ? p->getParameterID() : juce::String();
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        // One letter per event, appended in arrival order, so a clean single change of one id
        // reads "bve". A second value inside the gesture gives "bvve", and a value with no gesture
        // gives just "v".
        perId[idOf (index)] += 'v';
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        perId[idOf (index)] += 'b';
        // This flag latches across all ids, not per id. For example, b(hthr) e(hthr) b(body) sets
        // it: the host would see two separate gestures and so two undo steps.
        beganAfterEnd = beganAfterEnd || ended;
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        perId[idOf (index)] += 'e';
        ended = true;
    }
    /** The ids changed in one step, each begun, set and ended once; a failure otherwise. */
    ::testing::AssertionResult oneStep (const std::set<juce::String>& expected) const
    {
        // Every id that heard anything must read exactly "bve". Each such id is collected so it
        // can be compared with the ids that really changed.
        std::set<juce::String> ids;
        for (const auto& [id, kinds] : perId)
        {
            if (kinds != "bve")
                return ::testing::AssertionFailure() << id << " saw \"" << kinds << "\", not begin, value, end";
            ids.insert (id);
        }
        // This is checked after the per-id strings, so a malformed gesture is reported before any
        // ordering problem.
        if (beganAfterEnd)
            return ::testing::AssertionFailure() << "a gesture began after another ended: two steps";
        // The ids must match exactly both ways. A parameter that changed without the host hearing
        // it fails, and so does one the host heard about although its value did not change.
        if (ids != expected)
        {
            juce::StringArray got;
            for (const auto& id : ids)
                got.add (id);
            return ::testing::AssertionFailure() << "changed: " << got.joinIntoString (" ");
        }
        return ::testing::AssertionSuccess();
    }
    void clear()
    {
        // Both flags are reset along with the map. Without this, an end from one case would make
        // the first begin of the next case count as a second step.
        perId.clear();
        ended = beganAfterEnd = false;
    }

    juce::AudioProcessor& processor;
    // Keyed by parameter id. Each string holds that id's event letters 'b', 'v' and 'e' in the
    // order they arrived.
    std::map<juce::String, std::string> perId;
    bool ended = false, beganAfterEnd = false;
};

/** The ids whose values differ between two captures. */
std::set<juce::String> differing (const qm::ParameterValues::Values& a, const qm::ParameterValues::Values& b)
{
    std::set<juce::String> ids;
    // Only the ids of `a` are walked, so an id present only in `b` is never reported. An id
    // missing from `b` counts as differing, and values are compared exactly, with no tolerance.
    for (const auto& [id, value] : a)
        if (b.count (id) == 0 || b.at (id) != value)
            ids.insert (id);
    return ids;
}

struct PresetWindowTest : ::testing::Test
{
    void SetUp() override
    {
        // QM_NEON is cleared so that a value left in the environment cannot change how the editor
        // is built for these tests.
        unsetenv ("QM_NEON");
        qm::test::ignoreXErrors();
        // The saved scale and the whole user preset folder are removed before the editor opens.
        // Each test therefore starts with factory presets only and with the scale that open()
        // sets.
        qm::uiScaleFile().deleteFile();
        qm::PresetLibrary::defaultUserFolder().deleteRecursively();
        // Opens at 100 %; tests that need another scale call open() again, which replaces this
        // editor.
        open();
    }
    void TearDown() override { close(); }

    /** The editor as the host gets it, shown on screen at a scale. */
    void open (int percent = 100)
    {
        // close() runs first, so opening again within a test replaces the editor. The processor,
        // with its A/B slots and parameter values, is kept across windows.
        close();
        editor.reset (proc().createEditor());
        // The host's editor is a ScaledEditor wrapper whose content is the AmberWindow. Both casts
        // are asserted, and an ASSERT in a void function returns early, leaving the pointers null.
        wrapper = dynamic_cast<qm::ScaledEditor*> (editor.get());
        ASSERT_NE (wrapper, nullptr);
        window = dynamic_cast<AmberWindow*> (wrapper->getContent());
        ASSERT_NE (window, nullptr);
        // The scale is set before the editor joins the desktop, so the peer and all hit-testing
        // use the scaled layout from the start.
        wrapper->setScale ((float) percent / 100.0f);
        editor->setOpaque (true);
        // Putting the editor on the desktop gives it a peer. click() needs that peer to deliver
        // mouse events the way the window system does.
        editor->addToDesktop (0);
        editor->setVisible (true);
        ASSERT_NE (editor->getPeer(), nullptr);
    }
    void close()
    {
        // A popup menu is a desktop window of its own, so it is dismissed first. Otherwise it
        // could stay open past the editor it belongs to.
        juce::PopupMenu::dismissAllActiveMenus();
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        window = nullptr;
        wrapper = nullptr;
    }

    /** A left click at a point of a component, delivered to the window's peer at the matching point of the
        window: whatever lies on top there gets it, as on screen. */
    void click (juce::Component& target, juce::Point<int> local)
    {
        // Converts the target's local point into editor coordinates through the wrapper's scale.
        // At 75 %, for example, a point 40 px into a control lands 30 px further in.
        const auto at = editor->getLocalPoint (&target, local.toFloat());
        auto* hit = editor->getComponentAt (at.roundToInt());
        // Fails if another component lies on top of the target at that point, naming it and its
        // type. The click is still delivered afterwards, so later expectations show what it did
        // reach.
        EXPECT_TRUE (hit == &target || target.isParentOf (hit))
            << target.getName() << " is covered at " << at.toString() << " by "
            << (hit != nullptr ? hit->getName() + " " + juce::String (typeid (*hit).name()) : "nothing");
        auto* peer = editor->getPeer();
        // Each click is 1000 ms after the last, so two clicks in a row never count as a
        // double-click. The release follows 80 ms after the press.
        time += 1000; // never a double-click
        // Press with the left button and release with no buttons at the same point. Both go
        // through the peer, which routes them to whatever component is topmost there.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, 0.0f, time + 80);
        // The menu or dialog a click opens is posted to the message loop, so the loop must run
        // before the test looks for it.
        settle();
    }
    void click (juce::Component& target) { click (target, target.getLocalBounds().getCentre()); }

    /** Lets posted calls (a menu's or a dialog's result) run. */
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

    qm::PresetControl& presets() { return *window->getPresetControl(); }
    qm::AbSwitch& ab() { return *window->getAbSwitch(); }
    AmberBowProcessor& proc() { return harness.processor(); }
    juce::AudioProcessorValueTreeState& store() { return proc().getParameterStore(); }
    qm::PresetLibrary library() { return qm::PresetLibrary(); }

    /** The open menu's item with this text, or null (the menu is a window of its own on the desktop). */
    static juce::Component* menuItem (const juce::String& text)
    {
        // Scans the desktop windows for a showing one named "menu" and matches its children by
        // accessibility title. It returns the first match, or null when no menu is open.
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isShowing())
                for (auto* item : c->getChildren())
                    if (auto* handler = item->getAccessibilityHandler();
                        handler != nullptr && handler->getTitle() == text)
                        return item;
        return nullptr;
    }
    /** Chooses an item of the open menu as a click (or a screen reader's press) on it does. */
    static bool choose (const juce::String& text)
    {
        // Returns false when no item has this text.
        auto* item = menuItem (text);
        if (item == nullptr)
            return false;
        // An item that cannot be chosen offers no press action, so invoke returns false. This is
        // how disabled entries such as a factory preset's Delete or an unreadable file are told
        // apart.
        const bool pressed =
            item->getAccessibilityHandler()->getActions().invoke (juce::AccessibilityActionType::press);
        // The menu's result is delivered asynchronously, so the loop runs before returning.
        settle();
        return pressed;
    }
    /** Opens the menu with a click on the name box and chooses an item. */
    bool fromMenu (const juce::String& text)
    {
        click (presets().getNameBox());
        const bool chosen = choose (text);
        // Menus are dismissed even after a successful choice, so an item that was not found cannot
        // leave a menu open for the next step.
        juce::PopupMenu::dismissAllActiveMenus();
        settle();
        return chosen;
    }

    /** The open dialog's button with this text, its message and its text box. */
    juce::Button* dialogButton (const juce::String& text)
    {
        // Only the dialog's direct children are searched, and only TextButtons with this exact
        // caption count. Null when no dialog is open.
        if (auto* d = presets().getDialog())
            for (auto* c : d->getChildren())
                if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getButtonText() == text)
                    return b;
        return nullptr;
    }
    juce::String dialogMessage()
    {
        // The first Label child of the dialog is taken as its message. Empty when no dialog is
        // open.
        if (auto* d = presets().getDialog())
            for (auto* c : d->getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (c))
                    return label->getText();
        return {};
    }

    // Reads the plain value, for example in dB, from the store's atomic. This is unlike a
    // parameter's getValue, which is normalised to 0..1.
    float value (const juce::String& id) { return store().getRawParameterValue (id)->load(); }
    // Wraps the change in a begin/end gesture the way a host knob move does. The plain value is
    // converted to 0..1 before it is set.
    void edit (const juce::String& id, float plainValue)
    {
        auto* p = store().getParameter (id);
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
        p->endChangeGesture();
    }
    std::map<juce::String, float> factory (const juce::String& name)
    {
        // The optional is dereferenced without a check, so only names of existing factory presets
        // may be passed.
        return *qm::PresetLibrary::factoryValues (name);
    }

    qm::test::ProcessorHarness harness { 48000.0 };
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    qm::ScaledEditor* wrapper = nullptr;
    AmberWindow* window = nullptr;
    // Starts from the current time and only grows, so click timestamps stay increasing across
    // every click in a test.
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace

TEST_F (PresetWindowTest, HeaderControlsSitBetweenTheReadoutAndBypassAtEveryScale)
{
    // Each scale opens a fresh window over the same processor.
    for (int percent : { 100, 85, 75 })
    {
        SCOPED_TRACE (percent);
        open (percent);
        auto& panel = window->getKnobPanel();
        // Maps a control's bounds into the knob panel's coordinates. The bounds below are all
        // compared in that space, against the bypass button and the header height.
        const auto inPanel = [&] (juce::Component& c) { return panel.getLocalArea (&c, c.getLocalBounds()); };
        const juce::Rectangle<int> areas[] = {
            inPanel (presets().getPreviousButton()), inPanel (presets().getNameBox()),
            inPanel (presets().getNextButton()),     inPanel (ab().getSlotButton (0)),
            inPanel (ab().getSlotButton (1)),        inPanel (ab().getCopyButton())
        };
        const auto bypass = panel.getBypassButton()->getBounds();
        // the title and the latency readout end before x 440 (see Editor::paintHeader)
        for (size_t i = 0; i < std::size (areas); ++i)
        {
            EXPECT_GE (areas[i].getX(), 440);
            EXPECT_LE (areas[i].getBottom(), qm::Editor::headerHeight);
            EXPECT_GE (areas[i].getY(), 0);
            EXPECT_FALSE (areas[i].intersects (bypass));
            // Each pair is compared once, i < j, so any overlap among the six controls fails with
            // both indices named.
            for (size_t j = i + 1; j < std::size (areas); ++j)
                EXPECT_FALSE (areas[i].intersects (areas[j])) << i << " and " << j;
        }
        // every control takes the click at its centre and at its corners, through the scaling
        for (auto* c : { &presets().getPreviousButton(), &presets().getNextButton(), &presets().getNameBox(),
                         (juce::Button*) &ab().getCopyButton() })
            for (auto p : { c->getLocalBounds().getCentre(), juce::Point<int> (3, 3),
                            juce::Point<int> (c->getWidth() - 3, c->getHeight() - 3) })
            {
                const auto at = editor->getLocalPoint (c, p.toFloat()).roundToInt();
                EXPECT_EQ (editor->getComponentAt (at), c) << c->getName() << " at " << p.toString();
            }
        // Clears any menu before the next scale reopens the window.
        juce::PopupMenu::dismissAllActiveMenus();
    }
}

TEST_F (PresetWindowTest, ABSwitchAndCopyByClicksAtEveryScale)
{
    for (int percent : { 100, 75 })
    {
        SCOPED_TRACE (percent);
        // Reading from an empty tree leaves both slots empty. Each scale therefore starts over,
        // and the two edits that follow are A's settings.
        harness.processor().getAbSlots().readFrom (juce::ValueTree ("QMAmberBow"), store()); // A, B empty
        edit ("hthr", -30.0f);
        edit ("body", 0.0f);
        open (percent);
        struct Step
        {
            const char* what;
            std::function<void()> act;
            bool bLit;
            float hthr, body;
        };
        // Each step gives the lit slot and the expected hthr and body after it. The first click on
        // an empty B takes a copy of A (-30, 0), and A→B while on B loads A's settings into it.
        const Step steps[] = {
            { "B: a copy of A", [&] { click (ab().getSlotButton (1)); }, true, -30.0f, 0.0f },
            { "B changes", [&] { edit ("body", 4.0f); }, true, -30.0f, 4.0f },
            { "A: back", [&] { click (ab().getSlotButton (0)); }, false, -30.0f, 0.0f },
            { "lit A again: nothing", [&] { click (ab().getSlotButton (0)); }, false, -30.0f, 0.0f },
            { "A changes", [&] { edit ("hthr", -45.0f); }, false, -45.0f, 0.0f },
            { "B: its own", [&] { click (ab().getSlotButton (1)); }, true, -30.0f, 4.0f },
            { "A→B on B loads A", [&] { click (ab().getCopyButton()); }, true, -45.0f, 0.0f },
            { "A: the same", [&] { click (ab().getSlotButton (0)); }, false, -45.0f, 0.0f },
            { "A changes", [&] { edit ("hthr", -20.0f); }, false, -20.0f, 0.0f },
            { "A→B on A", [&] { click (ab().getCopyButton()); }, false, -20.0f, 0.0f },
            { "B: A's copy", [&] { click (ab().getSlotButton (1)); }, true, -20.0f, 0.0f },
        };
        for (const auto& s : steps)
        {
            SCOPED_TRACE (s.what);
            s.act();
            // Exactly one slot button is lit after each step.
            EXPECT_EQ (ab().getSlotButton (1).getToggleState(), s.bLit);
            EXPECT_EQ (ab().getSlotButton (0).getToggleState(), !s.bLit);
            EXPECT_FLOAT_EQ (value ("hthr"), s.hthr);
            EXPECT_FLOAT_EQ (value ("body"), s.body);
        }
        // the slots are the processor's: a new window shows B lit and switches back to A's settings
        open (percent);
        EXPECT_TRUE (ab().getSlotButton (1).getToggleState());
        click (ab().getSlotButton (0));
        EXPECT_FLOAT_EQ (value ("hthr"), -20.0f);
    }
}

TEST_F (PresetWindowTest, LoadingAndSwitchingAreOneHostStepOverWhatChanges)
{
    struct Case
    {
        const char* what;
        std::function<void()> act;
    };
    // Turning band 4 on with gain before the log exists gives "Default" something to switch back.
    // Because the log is created afterwards, these edits are not counted.
    edit ("fq4on", 1.0f);
    edit ("fq4g", 3.0f);
    const Case cases[] = {
        { "menu: Cello", [&] { EXPECT_TRUE (fromMenu ("Cello")); } },
        { "next: String Section", [&] { click (presets().getNextButton()); } },
        { "to B (no change)", [&] { click (ab().getSlotButton (1)); } },
        { "previous on B: Cello", [&] { click (presets().getPreviousButton()); } },
        { "to A: String Section", [&] { click (ab().getSlotButton (0)); } },
        { "A→B (no change)", [&] { click (ab().getCopyButton()); } },
        { "menu: Default", [&] { EXPECT_TRUE (fromMenu ("Default")); } },
    };
    HostLog log (proc());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case is judged only over the ids it really changed. A case that changes nothing
        // must make the host hear nothing, since an empty log equals an empty set.
        const auto before = qm::ParameterValues::capture (store());
        log.clear();
        c.act();
        const auto after = qm::ParameterValues::capture (store());
        EXPECT_TRUE (log.oneStep (differing (before, after)));
        // The bypass is never part of a load or a switch.
        EXPECT_EQ (after.at ("bypass"), before.at ("bypass"));
    }
    EXPECT_EQ (value ("fq4on"), 0.0f) << "the defaults switch the band off again";
}

TEST_F (PresetWindowTest, MenuPreviousAndNextLoadPresetsAndTheMarkShowsAnEdit)
{
    const auto& factoryList = qm::factoryPresets();
    ASSERT_GE (factoryList.size(), 3u);
    // The user preset "Zz Mine" holds the second factory preset's values, so loading it must
    // produce exactly those values.
    const juce::String first = factoryList.front().name, second = factoryList[1].name, last = factoryList.back().name;
    juce::String error;
    ASSERT_TRUE (library().saveUser ("Zz Mine", factory (second), error)) << error;

    struct Step
    {
        const char* what;
        std::function<void()> act;
        juce::String shown;
        juce::String valuesOf; // the preset whose values the settings hold now; empty for unchanged
    };
    // "shown" is the name the control displays, with " *" for an edit. In "valuesOf", "=" means
    // the defaults, a name means that factory preset's values, and empty means unchecked.
    const Step steps[] = {
        { "fresh", [] {}, "Default", {} },
        { "next from the defaults: the first", [&] { click (presets().getNextButton()); }, first, first },
        { "next", [&] { click (presets().getNextButton()); }, second, second },
        { "previous", [&] { click (presets().getPreviousButton()); }, first, first },
        { "previous wraps to the user's last", [&] { click (presets().getPreviousButton()); }, "Zz Mine", second },
        { "next wraps to the first", [&] { click (presets().getNextButton()); }, first, first },
        { "an edit marks it", [&] { edit ("hthr", -3.0f); }, first + " *", {} },
        { "the menu loads another", [&] { EXPECT_TRUE (fromMenu (last)); }, last, last },
        { "the user's from the menu", [&] { EXPECT_TRUE (fromMenu ("Zz Mine")); }, "Zz Mine", second },
        { "an edit of the bypass is no edit", [&] { edit ("bypass", 1.0f); }, "Zz Mine", {} },
        { "an edit back to the preset's value is none",
          [&]
          {
              edit ("hthr", -1.0f);
              // The refresh between the two edits makes the control see the changed value first.
              // Only after that does the value return to the preset's own.
              presets().refresh();
              edit ("hthr", factory (second).at ("hthr"));
          },
          "Zz Mine",
          {} },
        { "the defaults", [&] { EXPECT_TRUE (fromMenu ("Default")); }, "Default", "=" },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        s.act();
        // The shown name is read only after a refresh, so each step's edit is reflected.
        presets().refresh();
        EXPECT_EQ (presets().getShownName(), s.shown);
        if (s.valuesOf == "=")
            EXPECT_FALSE (qm::ParameterValues::anyDiffer (store(), qm::PresetLibrary::defaultValues()));
        else if (s.valuesOf.isNotEmpty())
            EXPECT_FALSE (qm::ParameterValues::anyDiffer (store(), factory (s.valuesOf)));
    }
    // The bypass was set to 1 on "Zz Mine" and the later load of "Default" left it there.
    EXPECT_EQ (value ("bypass"), 1.0f) << "no preset touches the bypass";

    // the menu ticks the current preset and offers no delete for the defaults or a factory preset
    click (presets().getNameBox());
    ASSERT_NE (menuItem ("Default"), nullptr);
    // The current preset, Default after the last step, is the only one ticked.
    EXPECT_TRUE (menuItem ("Default")->getAccessibilityHandler()->getCurrentState().isChecked());
    EXPECT_FALSE (menuItem (first)->getAccessibilityHandler()->getCurrentState().isChecked());
    EXPECT_NE (menuItem ("Save as..."), nullptr);
    ASSERT_NE (menuItem ("Delete"), nullptr);
    // Delete is listed but offers no press action while a factory entry or the defaults are
    // current.
    EXPECT_FALSE (choose ("Delete"));
    juce::PopupMenu::dismissAllActiveMenus();
}

TEST_F (PresetWindowTest, SaveAsAndDeleteThroughTheirDialogs)
{
    edit ("hthr", -41.0f);
    edit ("fq2on", 1.0f);
    // The bypass is switched on before saving, so the file check below can show that a saved
    // preset still holds 0 for it.
    edit ("bypass", 1.0f);
    const auto file = [] (const juce::String& name)
    { return qm::PresetLibrary::defaultUserFolder().getChildFile (name + qm::PresetLibrary::fileExtension); };
    // An ASSERT inside this lambda returns only from the lambda. The step's expectations still run
    // and report what state was left.
    const auto saveAs = [&] (const juce::String& name)
    {
        ASSERT_TRUE (fromMenu ("Save as..."));
        ASSERT_NE (presets().getDialog(), nullptr);
        auto* box = presets().getDialog()->getTextEditor ("name");
        ASSERT_NE (box, nullptr);
        box->setText (name);
        ASSERT_NE (dialogButton ("Save"), nullptr);
        click (*dialogButton ("Save"));
    };

    struct Step
    {
        const char* what;
        std::function<void()> act;
        juce::String shown;
        bool mineExists;
        juce::String message; // in the dialog left open, empty for none
        float savedHthr;      // what the file holds; NaN: not read
    };
    const float none = std::nanf ("");
    // The name "  Mine " is saved as "Mine" with the outer spaces trimmed. "cello" is refused
    // because it matches a factory preset's name, and a second save as "Mine" asks before
    // replacing the file.
    const Step steps[] = {
        { "save as", [&] { saveAs ("  Mine "); }, "Mine", true, {}, -41.0f },
        { "a factory name is refused", [&] { saveAs ("cello"); }, "Mine", true, "factory preset", none },
        { "its message closes", [&] { click (*dialogButton ("OK")); }, "Mine", true, {}, -41.0f },
        { "an edit", [&] { edit ("hthr", -12.0f); }, "Mine *", true, {}, -41.0f },
        { "the same name asks first", [&] { saveAs ("Mine"); }, "Mine *", true, "exists. Replace it?", none },
        { "cancelled: nothing written", [&] { click (*dialogButton ("Cancel")); }, "Mine *", true, {}, -41.0f },
        { "again, replaced",
          [&]
          {
              saveAs ("Mine");
              click (*dialogButton ("Replace"));
          },
          "Mine",
          true,
          {},
          -12.0f },
        { "delete asks",
          [&] { EXPECT_TRUE (fromMenu (juce::CharPointer_UTF8 ("Delete \xe2\x80\x9cMine\xe2\x80\x9d"))); }, "Mine",
          true, "Delete the user preset", none },
        { "deleted: the settings stay", [&] { click (*dialogButton ("Delete")); }, "Default *", false, {}, none },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        s.act();
        presets().refresh();
        EXPECT_EQ (presets().getShownName(), s.shown);
        // After every step the file exists exactly while the user preset does, so Cancel must
        // write nothing and Delete must remove the file.
        EXPECT_EQ (file ("Mine").existsAsFile(), s.mineExists);
        // No message means no dialog may be left open.
        if (s.message.isEmpty())
            EXPECT_EQ (presets().getDialog(), nullptr);
        else
        {
            EXPECT_NE (presets().getDialog(), nullptr);
            EXPECT_TRUE (dialogMessage().contains (s.message)) << dialogMessage();
        }
        // NaN marks steps where the file is not checked. Elsewhere its hthr must be the value from
        // the last completed save: -41 until the replace, then -12.
        if (!std::isnan (s.savedHthr))
        {
            // what the file holds is what was saved last
            const auto entry = library().find ("Mine");
            ASSERT_TRUE (entry.has_value());
            const auto saved = library().values (*entry);
            ASSERT_TRUE (saved.has_value());
            EXPECT_FLOAT_EQ (saved->at ("hthr"), s.savedHthr);
            EXPECT_EQ (saved->at ("fq2on"), 1.0f);
            EXPECT_EQ (saved->at ("bypass"), 0.0f) << "a preset never holds a bypassed plug-in";
        }
    }
    // Deleting the preset leaves the settings as they were, hthr -12 with band 2 on.
    EXPECT_FLOAT_EQ (value ("hthr"), -12.0f);
    EXPECT_EQ (value ("fq2on"), 1.0f);
}

TEST_F (PresetWindowTest, DialogInsideTheWindowBlocksTheControlsUntilAnswered)
{
    ASSERT_TRUE (fromMenu ("Save as..."));
    auto* dialog = presets().getDialog();
    ASSERT_NE (dialog, nullptr);
    // above the knob panel, whose knob arcs are painted over its own children
    EXPECT_EQ (dialog->getParentComponent(), window);
    EXPECT_TRUE (window->getKnobPanel().getBounds().contains (dialog->getBounds()));
    EXPECT_EQ (&dialog->getLookAndFeel(), &window->getKnobPanel().getLookAndFeel());
    EXPECT_TRUE (dialog->isCurrentlyModal());

    // a click on "next" while the question is open reaches nothing
    const auto at = editor->getLocalPoint (&presets().getNextButton(),
                                           presets().getNextButton().getLocalBounds().getCentre().toFloat());
    auto* peer = editor->getPeer();
    // Raw peer events are sent here instead of click(), because click() would report the modal
    // dialog covering the button as a failure.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                            juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, time += 1000);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 1.0f, 0.0f, time + 80);
    settle();
    presets().refresh();
    // The click was swallowed while the dialog was modal, so no preset was loaded.
    EXPECT_EQ (presets().getShownName(), "Default");
    click (*dialogButton ("Cancel"));
    EXPECT_EQ (presets().getDialog(), nullptr);
    click (presets().getNextButton());
    // Once the dialog is cancelled, the same button works and moves from the defaults to the first
    // factory preset.
    EXPECT_EQ (presets().getShownName(), juce::String (qm::factoryPresets().front().name));
}

TEST_F (PresetWindowTest, DamagedUserPresetIsRefusedWithAMessageAndChangesNothing)
{
    juce::String error;
    ASSERT_TRUE (library().saveUser ("Fine", factory ("Cello"), error)) << error;
    ASSERT_TRUE (library().saveUser ("Spoilt later", factory ("Viola"), error)) << error;
    const auto folder = qm::PresetLibrary::defaultUserFolder();
    // Writes text that is not a preset into a third user file, so the listing sees an unreadable
    // entry.
    ASSERT_TRUE (folder.getChildFile (juce::String ("Broken") + qm::PresetLibrary::fileExtension)
                     .replaceWithText ("VC2! not a state block"));
    edit ("hthr", -33.0f);
    const auto before = qm::ParameterValues::capture (store());

    // listed greyed and never loadable from the menu
    click (presets().getNameBox());
    // An unreadable file is listed by name with "(unreadable)" after two spaces.
    auto* broken = menuItem ("Broken  (unreadable)");
    ASSERT_NE (broken, nullptr);
    EXPECT_FALSE (broken->getAccessibilityHandler()->getActions().contains (juce::AccessibilityActionType::press));
    EXPECT_NE (menuItem ("Fine"), nullptr);

    // damaged between the listing and the choice: refused with a message, nothing half-loaded
    ASSERT_TRUE (folder.getChildFile (juce::String ("Spoilt later") + qm::PresetLibrary::fileExtension)
                     .replaceWithText ("<QMAmberBow"));
    // The log is attached only now, so the earlier hthr edit is not counted.
    HostLog log (proc());
    EXPECT_TRUE (choose ("Spoilt later"));
    ASSERT_NE (presets().getDialog(), nullptr);
    EXPECT_TRUE (
        dialogMessage().contains (juce::CharPointer_UTF8 ("\xe2\x80\x9cSpoilt later\xe2\x80\x9d cannot be read")))
        << dialogMessage();
    // A refused load neither notifies the host nor changes any value.
    EXPECT_TRUE (log.perId.empty()) << "the host heard nothing";
    EXPECT_TRUE (differing (before, qm::ParameterValues::capture (store())).empty());
    presets().refresh();
    // The name falls back to the defaults, marked as edited because hthr is still -33.
    EXPECT_EQ (presets().getShownName(), "Default *");
    click (*dialogButton ("OK"));
    EXPECT_EQ (presets().getDialog(), nullptr);

    // previous and next step over the unreadable files
    EXPECT_TRUE (fromMenu ("Fine"));
    click (presets().getNextButton());
    EXPECT_EQ (presets().getShownName(), juce::String (qm::factoryPresets().front().name));
    click (presets().getPreviousButton());
    EXPECT_EQ (presets().getShownName(), "Fine");
}

TEST_F (PresetWindowTest, LoadingDropsTheEqHistoryWhichBelongsToTheSettingsLeft)
{
    // The graph's history is held by reference, so each case sees what the previous one left in
    // it.
    auto& history = window->getGraph().undoHistory();
    struct Case
    {
        const char* what;
        std::function<void()> act;
        bool historyKept;
    };
    const Case cases[] = {
        { "a preset that changes the EQ", [&] { EXPECT_TRUE (fromMenu ("Violin Piezo Pickup")); }, false },
        { "to B, a copy: nothing changes", [&] { click (ab().getSlotButton (1)); }, true },
        { "back to A after an EQ edit on B",
          [&]
          {
              edit ("fq5on", 1.0f);
              click (ab().getSlotButton (0));
          },
          false },
        { "the defaults", [&] { EXPECT_TRUE (fromMenu ("Default")); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // an EQ edit the graph's history holds
        history.push (store());
        edit ("fq3g", value ("fq3g") + 1.0f);
        ASSERT_TRUE (history.canUndo (store()));
        c.act();
        // Only the switch to an identical copy in B keeps the history. Any load that changes the
        // settings empties both the undo and the redo stack.
        EXPECT_EQ (history.canUndo (store()), c.historyKept);
        EXPECT_EQ (!history.redoStack.empty() || !history.stack.empty(), c.historyKept);
    }
}
