/*
 * Checks how ViewerOptions turns --set B.KEY=VALUE into a band, a value index and a number, what
 * its usage text says about each key, and how describeAdopted prints a value the instance took.
 * Parsing and printing are called as plain functions, with no file or instance involved. Each
 * error is expected as a single line that contains a given phrase.
 */
#include <SettingsWriter.h>
#include <ViewerOptions.h>

#include <gtest/gtest.h>

#include <cmath>

using qm::ViewerOptions;

// Band numbers are 1-based on the command line and 0-based in the result, so 8.g gives band 7.
// Keys are case-sensitive, so F is unknown, while the values of on, byp and t ignore case. t also
// takes its index 0 to 5.
TEST (ViewerOptions, BandValuesParseToTheirNumbersOrGiveOneLineErrors)
{
    struct Case
    {
        const char* set;
        int band;       // 0-based; -1 for an error
        int valueIndex; // on f g q byp t
        float value;
        // Matched with contains, so a leading part such as "t takes bell" is enough.
        const char* error; // part of the message
    };
    // Values outside a key's range, such as g=40, still parse. 1e39 overflows a float and so
    // counts as not finite, as does an empty value.
    const Case cases[] = {
        { "1.f=2000", 0, 1, 2000.0f, "" },
        { "8.g=-3.5", 7, 2, -3.5f, "" },
        { "4.q=1e1", 3, 3, 10.0f, "" },
        { "1.g=40", 0, 2, 40.0f, "" }, // the instance clamps it
        { "2.on=on", 1, 0, 1.0f, "" },
        { "2.on=OFF", 1, 0, 0.0f, "" },
        { "2.on=1", 1, 0, 1.0f, "" },
        { "2.byp=0", 1, 4, 0.0f, "" },
        { "2.byp=On", 1, 4, 1.0f, "" },
        { "3.t=bell", 2, 5, 0.0f, "" },
        { "3.t=Low Shelf", 2, 5, 1.0f, "" },
        { "3.t=HIGH SHELF", 2, 5, 2.0f, "" },
        { "3.t=high pass", 2, 5, 3.0f, "" },
        { "3.t=low pass", 2, 5, 4.0f, "" },
        { "3.t=Air", 2, 5, 5.0f, "" },
        { "3.t=4", 2, 5, 4.0f, "" },
        { "0.f=100", -1, 0, 0, "band must be a number from 1 to 8" },
        { "9.f=100", -1, 0, 0, "band must be a number from 1 to 8" },
        { "16.f=100", -1, 0, 0, "band must be a number from 1 to 8" },
        { "x.f=100", -1, 0, 0, "band must be a number from 1 to 8" },
        { "1.z=1", -1, 0, 0, "unknown band key \"z\"" },
        { "1.F=1", -1, 0, 0, "unknown band key \"F\"" },
        { "1.f=nan", -1, 0, 0, "f takes a finite number" },
        { "1.g=1e39", -1, 0, 0, "g takes a finite number" },
        { "1.q=", -1, 0, 0, "q takes a finite number" },
        { "1.on=maybe", -1, 0, 0, "on takes on or off (or 1 or 0)" },
        { "1.byp=2", -1, 0, 0, "byp takes on or off (or 1 or 0)" },
        { "1.t=6", -1, 0, 0, "t takes bell, low shelf, high shelf, high pass, low pass or air (or 0 to 5)" },
        { "1.t=shelf", -1, 0, 0, "t takes bell" },
        { "1.t=-1", -1, 0, 0, "t takes bell" },
        { "1f=2", -1, 0, 0, "--set expects BAND.KEY=VALUE" },
        { "1.f", -1, 0, 0, "--set expects BAND.KEY=VALUE" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.set);
        juce::String error;
        // Every case runs with --slot 3, so each good parse is checked to be in set mode for that
        // slot, with exactly one change.
        const auto options = ViewerOptions::parse ({ "--slot", "3", "--set", c.set }, error);
        if (c.band < 0)
        {
            EXPECT_FALSE (options.has_value());
            EXPECT_TRUE (error.contains (c.error)) << error;
            EXPECT_EQ (error.indexOfChar ('\n'), -1) << error;
            continue;
        }
        ASSERT_TRUE (options.has_value()) << error;
        EXPECT_EQ (options->mode, ViewerOptions::Mode::set);
        EXPECT_EQ (options->slot, 3);
        ASSERT_EQ (options->changes.size(), 1u);
        EXPECT_EQ (options->changes[0].band, c.band);
        EXPECT_EQ (options->changes[0].valueIndex, c.valueIndex);
        EXPECT_EQ (options->changes[0].value, c.value);
    }
}

// The usage text must hold each key's line word for word, leading spaces included, with its range
// and alternatives; both --help and -h parse to help mode.
TEST (ViewerOptions, HelpNamesEveryBandKeyWithItsUnitAndValues)
{
    const auto help = ViewerOptions::usage();
    const char* lines[] = {
        "  on    on or off (or 1 or 0)",
        "  f     frequency in Hz, 20 to 20000",
        "  g     gain in dB, -18 to 18",
        "  q     Q (no unit), 0.3 to 30",
        "  byp   on or off (or 1 or 0)",
        "  t     type: bell, low shelf, high shelf, high pass, low pass or air (any case), or 0 to 5",
        "B is the band, 1 to 8",
    };
    for (const auto* line : lines)
        EXPECT_TRUE (help.contains (line)) << line;

    juce::String error;
    for (const char* flag : { "--help", "-h" })
    {
        const auto options = ViewerOptions::parse ({ flag }, error);
        ASSERT_TRUE (options.has_value());
        EXPECT_EQ (options->mode, ViewerOptions::Mode::help);
    }
}

// describeAdopted prints the band 1-based and the value in its unit, on/off for on and byp, and
// the type's lower-case name for t. It adds the asked value only when that differs from the
// adopted one, as with g 40 clamped to 18 or -3.05 stepped to -3.1.
TEST (ViewerOptions, AdoptedValuesArePrintedInTheirUnitsWithWhatWasAsked)
{
    struct Case
    {
        int band, valueIndex;
        float asked, adopted;
        const char* printed;
    };
    const Case cases[] = {
        { 0, 1, 2000.0f, 2000.0f, "1.f = 2000 Hz" },
        { 0, 2, 40.0f, 18.0f, "1.g = 18 dB (asked 40 dB)" },
        { 2, 3, 0.1f, 0.3f, "3.q = 0.3 (asked 0.1)" },
        { 1, 0, 1.0f, 1.0f, "2.on = on" },
        { 1, 4, 0.0f, 0.0f, "2.byp = off" },
        { 7, 5, 1.0f, 1.0f, "8.t = low shelf" },
        { 0, 2, -3.05f, -3.1f, "1.g = -3.1 dB (asked -3.05 dB)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.printed);
        EXPECT_EQ (qm::viewer::describeAdopted ({ c.band, c.valueIndex, c.asked }, c.adopted), c.printed);
    }
}
