/*
 * Tests pin down the parameter list AmberBowProcessor shows a host, and how the EQ binds to that
 * list. The first test walks a sampled table of 1-based positions, checking each entry's ID, name,
 * default text and version hint, then checks the hint on all parameters. The second checks plain
 * ranges, steps, units and skews through the parameter store. The rest check that a choice's raw
 * value is its index, how band IDs are built, and that a DynEq attached after prepareToPlay finds
 * its bindings.
 */
#include <engine/AmberBowProcessor.h>
#include <params/FreeEqIds.h>

#include <gtest/gtest.h>

namespace
{
struct Expected
{
    int index; // position in the host list, from 1
    const char* id;
    const char* name;
    const char* defaultText;
};

// Maps a 1-based position to the host list's zero-based index, so valid positions run from 1 to
// the list size; a parameter of any other class comes back as null, which the caller asserts
// against.
const juce::AudioProcessorParameterWithID* paramAt (AmberBowProcessor& p, int oneBased)
{
    return dynamic_cast<const juce::AudioProcessorParameterWithID*> (p.getParameters()[oneBased - 1]);
}
} // namespace

TEST (ParameterLayout, HostSeesAllParametersInOrderWithNamesAndDefaults)
{
    AmberBowProcessor processor;
    ASSERT_EQ (processor.getParameters().size(), 134);

    // The rows sample the order rather than list all of it: the global controls take positions 1
    // to 21, each EQ band takes six consecutive slots from 22 (band 8 ends with fq8t at 69), each
    // band's dynamic controls take eight slots from 70 (fq8aatt at 133), and hfocus comes last, so
    // 21 + 6·8 + 8·8 + 1 = 134.
    const Expected table[] = {
        { 1, "bypass", "Bypass", "Active" },
        { 2, "hpf", "High Pass", "80" },
        { 3, "hthr", "Threshold", "0.0" },
        { 4, "hbyp", "Threshold (off)", "Active" },
        { 5, "hratio", "Ratio", "8:1" },
        { 6, "hmk", "Makeup", "On" },
        { 7, "width", "Width", "165" },
        { 8, "rng", "Range", "9.0" },
        { 9, "soft", "Soft Attack", "5.0" },
        { 10, "lo", "From", "2400" },
        { 11, "hi", "To", "8000" },
        { 12, "listen", "Listen", "Off" },
        { 13, "body", "Body", "0.0" },
        { 14, "bodybyp", "Body (bypass)", "Active" },
        { 15, "cthr", "Comp", "0.0" },
        { 16, "cbyp", "Comp (bypass)", "Active" },
        { 17, "enh", "Lush", "0.0" },
        { 18, "enhbyp", "Lush (bypass)", "Active" },
        { 19, "enhad", "Adaptive", "On" },
        { 20, "out", "Output", "0.0" },
        { 21, "fqbyp", "EQ Bypass", "Active" },
        { 22, "fq1on", "EQ 1 On", "Off" },
        { 23, "fq1f", "EQ 1 Freq", "1000" },
        { 24, "fq1g", "EQ 1 Gain", "0.0" },
        { 25, "fq1q", "EQ 1 Q", "1.00" },
        { 27, "fq1t", "EQ 1 Type", "Bell" },
        { 28, "fq2on", "EQ 2 On", "Off" },
        { 69, "fq8t", "EQ 8 Type", "Bell" },
        { 70, "fq1dyn", "EQ 1 Dynamic", "Off" },
        { 71, "fq1rng", "EQ 1 Range", "-6.0" },
        { 72, "fq1thr", "EQ 1 Threshold", "-30.0" },
        { 73, "fq1athr", "EQ 1 Auto Threshold", "Auto" },
        { 74, "fq1att", "EQ 1 Attack", "10.0" },
        { 75, "fq1rel", "EQ 1 Release", "150" },
        { 76, "fq1arel", "EQ 1 Auto Release", "Auto" },
        { 133, "fq8aatt", "EQ 8 Auto Attack", "Auto" },
        { 134, "hfocus", "Focus", "Band" },
    };

    for (const auto& e : table)
    {
        SCOPED_TRACE (e.id);
        const auto* param = paramAt (processor, e.index);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), e.id);
        // A length of 100 is longer than every expected name, so no name is shortened before the
        // comparison.
        EXPECT_EQ (param->getName (100), e.name);
        EXPECT_EQ (param->getCurrentValueAsText(), e.defaultText);
        EXPECT_EQ (param->getVersionHint(), 1);
    }

    // The table covers only some positions, so this loop extends the version-hint check to every
    // parameter.
    for (auto* param : processor.getParameters())
        EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (param)->getVersionHint(), 1);
}

TEST (ParameterLayout, RangesStepsAndLabels)
{
    AmberBowProcessor processor;
    auto& state = processor.getParameterStore();
    struct Range
    {
        const char* id;
        float start, end, step;
        const char* label;
    };
    const Range ranges[] = {
        { "hpf", 20, 500, 1, "Hz" },      { "hthr", -60, 0, 0.1f, "dB" },      { "width", 70, 500, 1, "Hz" },
        { "rng", 0, 18, 0.1f, "dB" },     { "soft", 0, 10, 0.1f, "dB" },       { "lo", 1000, 6000, 10, "Hz" },
        { "hi", 4000, 16000, 10, "Hz" },  { "body", 0, 12, 0.1f, "dB" },       { "cthr", -50, 0, 0.1f, "dB" },
        { "enh", 0, 100, 0.1f, "%" },     { "out", -12, 24, 0.1f, "dB" },      { "fq3f", 20, 20000, 1, "Hz" },
        { "fq3g", -18, 18, 0.1f, "dB" },  { "fq3q", 0.3f, 30, 0.01f, "" },     { "fq3rng", -18, 18, 0.1f, "dB" },
        { "fq3thr", -70, 0, 0.1f, "dB" }, { "fq3att", 0.1f, 200, 0.1f, "ms" }, { "fq3rel", 10, 2000, 1, "ms" },
    };
    for (const auto& r : ranges)
    {
        SCOPED_TRACE (r.id);
        auto* param = state.getParameter (r.id);
        ASSERT_NE (param, nullptr);
        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, r.start);
        EXPECT_FLOAT_EQ (range.end, r.end);
        EXPECT_FLOAT_EQ (range.interval, r.step);
        EXPECT_EQ (param->getLabel(), r.label);
        // The normalised ends 0 and 1 map to the range's start and end whatever the skew, so these
        // checks hold for skewed and linear ranges alike.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (0.0f), r.start);
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (1.0f), r.end);
    }
    // A skew below 1 gives more of the normalised travel to low values; for hpf, 0.5 maps to 20 +
    // 480 × 0.5² = 140 Hz rather than 260 Hz.
    EXPECT_FLOAT_EQ (state.getParameter ("hpf")->getNormalisableRange().skew, 0.5f);
    EXPECT_FLOAT_EQ (state.getParameter ("lo")->getNormalisableRange().skew, 0.6f);
    EXPECT_FLOAT_EQ (state.getParameter ("fq1f")->getNormalisableRange().skew, 0.25f);
    EXPECT_FLOAT_EQ (state.getParameter ("fq1q")->getNormalisableRange().skew, 0.4f);
}

TEST (ParameterLayout, ChoiceRawValueIsTheIndex)
{
    AmberBowProcessor processor;
    auto* enhad = processor.getParameterStore().getParameter ("enhad");
    // On the two-choice enhad, index 1 is selected through its normalised form and shows as Off,
    // against the default On; the raw value read back is the index itself.
    enhad->setValueNotifyingHost (enhad->convertTo0to1 (1.0f));
    EXPECT_EQ (enhad->getCurrentValueAsText(), "Off");
    EXPECT_FLOAT_EQ (processor.getParameterStore().getRawParameterValue ("enhad")->load(), 1.0f);
}

TEST (ParameterLayout, BandIdsAreFormedOneWay)
{
    // The band number passed in is zero-based and appears one-based after the prefix, with the
    // suffix last: band 7 with "aatt" gives fq8aatt.
    EXPECT_EQ (qm::FreeEq::pid (0, "f", "fq"), "fq1f");
    EXPECT_EQ (qm::FreeEq::pid (7, "aatt", "fq"), "fq8aatt");
    EXPECT_EQ (qm::FreeEq::pid (0, "byp", "fq"), "fq1byp");
    // The global EQ bypass fqbyp can never come out of pid, so no band's ID collides with it.
    EXPECT_NE (qm::FreeEq::pid (0, "byp", "fq"), "fqbyp");
}

TEST (ParameterLayout, EqBindingsAfterPrepareHaveNoPlacement)
{
    AmberBowProcessor processor;
    // Preparing first means the bindings checked below are those of a processor that is ready to
    // play.
    processor.prepareToPlay (48000.0, 512);
    // every band binds its fourteen parameters; the placement slot finds none and runs as stereo
    qm::DynEq eq;
    // The six EQ and eight dynamic parameters each band has in the layout account for its fourteen
    // bindings.
    eq.attach (processor.getParameterStore(), "fq");
    ASSERT_NE (eq.globalBypassBinding(), nullptr);
    for (int b = 0; b < 8; ++b)
    {
        for (int s = 0; s < qm::DynEq::st; ++s)
            EXPECT_NE (eq.binding (b, (qm::DynEq::Slot) s), nullptr) << "band " << b << " slot " << s;
        EXPECT_EQ (eq.binding (b, qm::DynEq::st), nullptr);
    }
}
