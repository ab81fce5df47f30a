// Settings loaded as one step for the host, and the A/B slots: switching, copying, and the slots in the
// state block.
#include <engine/AmberBowProcessor.h>
#include <params/AbSlots.h>
#include <params/ParameterValues.h>
#include <params/StateBlock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>

namespace
{
/** What a host hears of a processor: gesture begins and ends and values, per parameter id, in order. */
struct HostLog : juce::AudioProcessorListener
{
    // Registers on construction and unregisters on destruction, so a log records only what happens
    // during its own lifetime.
    explicit HostLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    // One entry per listener callback, in the order the host would hear them.
    struct Event
    {
        char kind; // 'b' begin, 'v' value, 'e' end
        juce::String id;
    };
    std::vector<Event> events;

    // Maps a listener's parameter index to its id through the processor's list; a parameter that
    // is not ranged maps to an empty string.
    juce::String idOf (int index) const
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
        return p != nullptr ? p->getParameterID() : juce::String();
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        events.push_back ({ 'v', idOf (index) });
    }
    // Structural changes are ignored; only parameter events count toward a step.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ 'b', idOf (index) });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ 'e', idOf (index) });
    }

    /** The ids that changed, when the events form one step: every gesture opened before any closes, each
        parameter begun, set and ended exactly once. Empty with a failure otherwise. */
    ::testing::AssertionResult oneStep (std::set<juce::String>& ids) const
    {
        // Cleared first, so a failure leaves the set empty, as the contract above says.
        ids.clear();
        std::map<juce::String, std::string> perId;
        // Flips at the first end; any begin after that fails. For example, begin hthr, begin body,
        // two values, two ends passes, but begin hthr, value, end hthr, begin body fails.
        bool closing = false;
        for (const auto& e : events)
        {
            // Collects each id's kinds in order, so anything but "bve" fails: a value with no
            // gesture reads "v", and a doubled set reads "bvve". An empty log passes with no ids.
            perId[e.id] += e.kind;
            if (e.kind == 'e')
                closing = true;
            else if (e.kind == 'b' && closing)
                return ::testing::AssertionFailure() << "a gesture on " << e.id << " began after one ended";
        }
        for (const auto& [id, kinds] : perId)
        {
            if (kinds != "bve")
                return ::testing::AssertionFailure() << id << " saw \"" << kinds << "\", not begin, value, end";
            ids.insert (id);
        }
        return ::testing::AssertionSuccess();
    }

    juce::AudioProcessor& processor;
};

juce::AudioProcessorValueTreeState& storeOf (AmberBowProcessor& p)
{
    return p.getParameterStore();
}

// Sets a value in plain units through convertTo0to1 and notifies the host, with no gesture around
// it.
void setPlain (AmberBowProcessor& p, const juce::String& id, float value)
{
    auto* param = storeOf (p).getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Reads the plain value from the store's atomic, not the normalised one.
float plain (AmberBowProcessor& p, const juce::String& id)
{
    return storeOf (p).getRawParameterValue (id)->load();
}

juce::MemoryBlock save (AmberBowProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

// Applying a set of values changes only the parameters that differ, inside one host step, and
// returns how many changed. Bypass is never applied, and NaN or unknown ids are skipped. A value
// beyond the range still counts as a change.
TEST (ParameterValues, ApplyingIsOneHostStepOverTheParametersThatChange)
{
    struct Case
    {
        const char* what;
        qm::ParameterValues::Values values;
        std::set<juce::String> changed;
    };
    const Case cases[] = {
        { "two values differ", { { "hthr", -40.0f }, { "hpf", 80.0f }, { "fq3g", 4.5f } }, { "hthr", "fq3g" } },
        { "a choice by index", { { "hratio", 2.0f }, { "fq1t", 5.0f } }, { "hratio", "fq1t" } },
        { "nothing differs", { { "hpf", 80.0f }, { "out", 0.0f } }, {} },
        { "bypass is no setting", { { "bypass", 1.0f }, { "body", 4.0f } }, { "body" } },
        { "not finite, unknown ids", { { "hthr", std::nanf ("") }, { "nosuch", 3.0f }, { "enh", 30.0f } }, { "enh" } },
        { "a value beyond the range", { { "hpf", 1.0e6f } }, { "hpf" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AmberBowProcessor processor;
        // Captured before the log attaches, so parameters not changed can be checked against their
        // values from before.
        const auto before = qm::ParameterValues::capture (storeOf (processor));
        HostLog log (processor);
        const int changed = qm::ParameterValues::apply (storeOf (processor), c.values);

        std::set<juce::String> ids;
        EXPECT_TRUE (log.oneStep (ids));
        EXPECT_EQ (ids, c.changed);
        EXPECT_EQ (changed, (int) c.changed.size());
        EXPECT_FALSE (qm::ParameterValues::anyDiffer (storeOf (processor), c.values))
            << "after applying, no setting differs";
        // what was not named, or not a setting, kept its value
        for (const auto& [id, value] : before)
            if (c.changed.count (id) == 0)
                EXPECT_EQ (plain (processor, id), value) << id;

        // the same values once more change nothing
        log.events.clear();
        // Applying the same values again must change nothing and send the host nothing.
        EXPECT_EQ (qm::ParameterValues::apply (storeOf (processor), c.values), 0);
        EXPECT_TRUE (log.events.empty());
    }
}

// Each step states its action's return value, the active slot, hthr and body afterwards, and the
// count of changed parameters. Switching to the active slot or to a slot that does not exist
// returns 0.
TEST (AbSlots, SwitchingKeepsEachSlotsSettingsAndCopyingGoesFromAToB)
{
    AmberBowProcessor processor;
    auto& slots = processor.getAbSlots();
    auto& store = storeOf (processor);
    // A fresh processor has A active and nothing stored in B.
    EXPECT_EQ (slots.getActive(), qm::AbSlots::slotA);
    EXPECT_FALSE (slots.holds (qm::AbSlots::slotB));

    struct Step
    {
        const char* what;
        std::function<int()> action;
        int active;
        float hthr, body;
        int changed;
    };
    // a user's edit: one gesture
    const auto edit = [&] (const char* id, float value)
    {
        auto* param = store.getParameter (id);
        param->beginChangeGesture();
        setPlain (processor, id, value);
        param->endChangeGesture();
        return 0;
    };
    // Set before the first switch, so the copy that starts B carries hthr -40.
    setPlain (processor, "hthr", -40.0f);
    slots.setPreset ("Violin Close Mic");
    // For example, at "to B" the live A has hthr -20 and body 0 while B holds -40 and 5, so two
    // parameters change. From B, copyAToB loads A's settings live; from A, it only stores them
    // into B.
    const Step steps[] = {
        { "B starts as a copy of A", [&] { return slots.switchTo (qm::AbSlots::slotB, store); }, 1, -40.0f, 0.0f, 0 },
        { "B moves on its own", [&] { return edit ("body", 5.0f); }, 1, -40.0f, 5.0f, 0 },
        { "back to A", [&] { return slots.switchTo (qm::AbSlots::slotA, store); }, 0, -40.0f, 0.0f, 1 },
        { "A again does nothing", [&] { return slots.switchTo (qm::AbSlots::slotA, store); }, 0, -40.0f, 0.0f, 0 },
        { "A moves", [&] { return edit ("hthr", -20.0f); }, 0, -20.0f, 0.0f, 0 },
        { "to B", [&] { return slots.switchTo (qm::AbSlots::slotB, store); }, 1, -40.0f, 5.0f, 2 },
        { "A to B from B loads A", [&] { return slots.copyAToB (store); }, 1, -20.0f, 0.0f, 2 },
        { "B moves", [&] { return edit ("hthr", -10.0f); }, 1, -10.0f, 0.0f, 0 },
        { "to A", [&] { return slots.switchTo (qm::AbSlots::slotA, store); }, 0, -20.0f, 0.0f, 1 },
        { "A to B from A stores A", [&] { return slots.copyAToB (store); }, 0, -20.0f, 0.0f, 0 },
        { "B holds A now", [&] { return slots.switchTo (qm::AbSlots::slotB, store); }, 1, -20.0f, 0.0f, 0 },
        { "no such slot", [&] { return slots.switchTo (7, store); }, 1, -20.0f, 0.0f, 0 },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        // A fresh log for each step, so oneStep judges that step alone: every slot load must reach
        // the host as one step.
        HostLog log (processor);
        const int version = slots.getVersion();
        EXPECT_EQ (s.action(), s.changed);
        EXPECT_EQ (slots.getActive(), s.active);
        EXPECT_FLOAT_EQ (plain (processor, "hthr"), s.hthr);
        EXPECT_FLOAT_EQ (plain (processor, "body"), s.body);
        std::set<juce::String> ids;
        EXPECT_TRUE (log.oneStep (ids));
        // The version is checked only when something changed.
        if (s.changed > 0)
            EXPECT_GT (slots.getVersion(), version);
    }
    EXPECT_EQ (slots.getPreset(), "Violin Close Mic") << "the name travels with the settings";
}

// Saves with B active and A stored, then checks two things. The stored slot travels as child
// elements, each within the attribute limit, and it survives two rounds of restore and save.
TEST (AbSlots, TheOtherSlotTravelsInTheStateBlock)
{
    AmberBowProcessor source;
    auto& slots = source.getAbSlots();
    setPlain (source, "hthr", -44.0f);
    setPlain (source, "fq2f", 1234.0f);
    slots.setPreset ("Cello");
    slots.switchTo (qm::AbSlots::slotB, storeOf (source));
    setPlain (source, "hthr", -12.0f);
    setPlain (source, "hratio", 2.0f);
    slots.setPreset ("Mine");

    // The live settings here are B's; slot A holds hthr -44, fq2f 1234 and preset "Cello".
    const auto block = save (source);
    // every element within what a state block keeps of what it does not know
    const auto tree =
        qm::StateBlock::read (block.getData(), (int) block.getSize(),
                              [&] (const juce::String& id) { return storeOf (source).getParameter (id) != nullptr; });
    ASSERT_TRUE (tree.has_value());
    // Counts the slot children and the values they carry, as the reader keeps them.
    int slotChildren = 0, slotValues = 0;
    for (const auto& child : *tree)
        if (child.hasType (qm::AbSlots::childType))
        {
            ++slotChildren;
            // A slot child must stay below the reader's attribute limit, or values beyond it would
            // be lost.
            EXPECT_LT (child.getNumProperties(), qm::StateBlock::maxAttributes);
            // Two properties of each child are not values (the slot letter and the preset, as in
            // the XML of the next test), so they are left out of the count.
            slotValues += child.getNumProperties() - 2;
        }
    EXPECT_EQ (slotValues, source.getParameters().size()) << "all of slot A's values survive reading";
    EXPECT_GE (slotChildren, 1);
    // The whole block, both slots included, stays under 16 KiB.
    EXPECT_LT (block.getSize(), 16u * 1024u);

    // twice: a restored tree keeps the slot children, which the next save must not repeat
    AmberBowProcessor first, restored;
    // The first restore reads the block; its save is what the second processor restores.
    first.setStateInformation (block.getData(), (int) block.getSize());
    const auto again = save (first);
    restored.setStateInformation (again.getData(), (int) again.getSize());

    // the live tree holds no slot data of its own: what a save writes comes from the slots alone
    const auto live = restored.getParameterStore().copyState();
    EXPECT_FALSE (live.getChildWithName (qm::AbSlots::childType).isValid());
    EXPECT_FALSE (live.hasProperty ("preset"));
    EXPECT_FALSE (live.hasProperty ("abSlot"));

    auto& r = restored.getAbSlots();
    EXPECT_EQ (r.getActive(), qm::AbSlots::slotB);
    EXPECT_EQ (r.getPreset(), "Mine");
    EXPECT_TRUE (r.holds (qm::AbSlots::slotA));
    EXPECT_FLOAT_EQ (plain (restored, "hthr"), -12.0f);
    EXPECT_FLOAT_EQ (plain (restored, "hratio"), 2.0f);
    // hthr and hratio differ between the slots, while fq2f was set before the switch and is the
    // same in both, so two parameters change.
    EXPECT_EQ (r.switchTo (qm::AbSlots::slotA, storeOf (restored)), 2);
    EXPECT_FLOAT_EQ (plain (restored, "hthr"), -44.0f);
    EXPECT_FLOAT_EQ (plain (restored, "fq2f"), 1234.0f);
    EXPECT_FLOAT_EQ (plain (restored, "hratio"), 1.0f);
    EXPECT_EQ (r.getPreset(), "Cello");
}

// Blocks built by hand, some with no slot data and some with damaged slot data. Each restore must
// replace the earlier A/B state, pick the active letter, and decide whether the other slot is
// held. A value that cannot be read is never applied.
TEST (AbSlots, BlocksWithoutOrWithDamagedSlotsLeaveAActiveAndNothingBroken)
{
    const auto param = [] (const char* id, const char* value)
    { return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>"; };
    struct Case
    {
        const char* what;
        juce::String rootExtra, children;
        int active;
        bool holdsOther;
        float otherHthr; // in the other slot, once switched to
    };
    // For example, with "a value that is no number", B is active and A is stored, but hthr "0x20"
    // is not applied, so switching to A leaves the live -30. With "another letter", the unknown C
    // falls back to A, and the child for B is kept.
    const Case cases[] = {
        { "an older block", "", "", 0, false, -30.0f },
        { "B active, A stored", " abSlot=\"B\" preset=\"x\"", "<ABSLOT slot=\"A\" preset=\"y\" hthr=\"-50\"/>", 1, true,
          -50.0f },
        { "a value that is no number", " abSlot=\"B\"", "<ABSLOT slot=\"A\" preset=\"\" hthr=\"0x20\" body=\"2\"/>", 1,
          true, -30.0f },
        { "an unknown id and an infinity", "", "<ABSLOT slot=\"B\" zzz=\"1\" hthr=\"1e999\"/>", 0, false, -30.0f },
        { "a slot for the active letter", "", "<ABSLOT slot=\"A\" hthr=\"-50\"/>", 0, false, -30.0f },
        { "another letter", " abSlot=\"C\"", "<ABSLOT slot=\"B\" hthr=\"-50\"/>", 0, true, -50.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The root element with optional extra attributes, one PARAM setting hthr to -30, then any
        // slot children.
        const juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QMAmberBow eqOpen=\"1\"" + c.rootExtra
                                 + ">" + param ("hthr", "-30") + c.children + "</QMAmberBow>";
        juce::MemoryBlock block;
        const auto bytes = xml.getNumBytesAsUTF8();
        // Layout: an 8-byte header of magic and XML byte count, the UTF-8 text, then one zero byte
        // left by the zero-filling setSize.
        block.setSize (8 + bytes + 1, true);
        const juce::uint32 header[2] = { qm::StateBlock::magic, (juce::uint32) bytes };
        std::memcpy (block.getData(), header, 8);
        std::memcpy (static_cast<char*> (block.getData()) + 8, xml.toRawUTF8(), bytes);

        AmberBowProcessor processor;
        // an earlier A/B state is replaced, not merged
        processor.getAbSlots().switchTo (qm::AbSlots::slotB, storeOf (processor));
        processor.getAbSlots().setPreset ("old");
        processor.setStateInformation (block.getData(), (int) block.getSize());
        auto& slots = processor.getAbSlots();
        EXPECT_EQ (slots.getActive(), c.active);
        EXPECT_NE (slots.getPreset(), "old");
        // Slots are numbered 0 and 1, so 1 minus active names the other one.
        const int other = 1 - c.active;
        EXPECT_EQ (slots.holds (other), c.holdsOther);
        slots.switchTo (other, storeOf (processor));
        EXPECT_FLOAT_EQ (plain (processor, "hthr"), c.otherHthr);
        EXPECT_FLOAT_EQ (plain (processor, "hpf"), 80.0f) << "an unreadable value is no value";
    }
}
