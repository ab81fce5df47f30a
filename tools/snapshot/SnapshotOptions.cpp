/*
 * Turns the snapshot tool's command line into SnapshotOptions. Each flag in the option table has a
 * handler that checks its value and writes it into a shared Parsing record. The argument reader
 * walks the arguments against that table, and checkCombinations then refuses flags that only make
 * sense together, once every argument has been read. parse seeds the default output before
 * reading, so a later -o replaces it, and on any malformed argument or combination it returns
 * nothing with a one-line error.
 */
#include "SnapshotOptions.h"

#include <FileNames.h>
#include <OptionTable.h>

#include <utility>

namespace qm
{

juce::String SnapshotOptions::usage()
{
    // Kept in step with optionTable and checkCombinations: the values listed here are exactly the
    // ones the handlers test for.
    return "usage: amberbow-snapshot [-o FILE.png] [--scale 100|85|75] [--set ID=VALUE]... [--neon]\n"
           "                         [--view panel|graph|both|window] [--hover N | --drag N]\n"
           "                         [--drawer open|closed] [--band N] [--preset NAME]\n"
           "  Paints the knob panel and/or the EQ graph while the processor plays the built-in bowed-string phrase.\n"
           "  -o, --output     where to write the PNG (default: panel.png)\n"
           "  --scale N        100, 85 or 75 percent (default 100)\n"
           "  --set ID=VALUE   a parameter in its own units (hthr=-24, listen=On); choices by index or "
           "name;\n"
           "                   without any, demonstration settings that move every meter\n"
           "  --neon           with the neon backdrop\n"
           "  --view V         panel (default), graph (the EQ graph alone) or both (the graph under the panel);\n"
           "                   EQ bands come from --set (fq1on=On fq1f=2500 fq1g=-4 ...), without any from a demo set\n"
           "  --hover N        EQ band N (1 to 8) under the mouse: its chips and readout show\n"
           "  --drag N         EQ band N (1 to 8) held by the mouse\n"
           "  --view window    the whole window as the host shows it: size strip, knob panel and EQ drawer\n"
           "  --drawer STATE   window view: the EQ drawer open (default) or closed\n"
           "  --band N         window view: EQ band N (1 to 8) selected, with its dynamics panel\n"
           "  --preset NAME    window view: a factory or user preset loaded (its name in the header), under any\n"
           "                   --set, instead of the demonstration settings\n";
}

namespace
{
/** The options as they are parsed, and what the checks after the last argument need to know. */
struct Parsing
{
    SnapshotOptions options;
    // Set only by --drawer. drawerOpen defaults to true, so this is the only way the checks can
    // tell an explicit --drawer open from no --drawer at all.
    bool drawerGiven = false;
};

using Option = cli::Option<Parsing>;
using cli::fail;

bool isBandNumber (const juce::String& value)
{
    // A single digit from 1 to 8, so '08', '+3' or ' 3' are refused even where getIntValue would
    // read a number. For example, '8' passes, '9' and '0' fail the range, and '10' fails the
    // length.
    return value.containsOnly ("0123456789") && value.length() == 1 && value.getIntValue() >= 1
           && value.getIntValue() <= 8;
}

bool takeHelp (Parsing& parsing, const juce::String&, const juce::String&, juce::String&)
{
    parsing.options.showHelp = true;
    return true;
}

bool takeOutput (Parsing& parsing, const juce::String&, const juce::String& value, juce::String& error)
{
    // Only the text is checked; the file is resolved against the current folder, so shots/a.png
    // lands under it, while getChildFile keeps an absolute path as given.
    if (value.isEmpty() || !value.endsWithIgnoreCase (".png"))
        return fail (error, "the output must be a .png file, got '" + value + "'");
    parsing.options.output = currentFolder().getChildFile (value);
    return true;
}

bool takeScale (Parsing& parsing, const juce::String&, const juce::String& value, juce::String& error)
{
    // Compared as strings, so '100.0' or '085' are refused rather than read as a number.
    if (value != "100" && value != "85" && value != "75")
        return fail (error, "--scale takes 100, 85 or 75, got '" + value + "'");
    parsing.options.scalePercent = value.getIntValue();
    return true;
}

bool takeNeon (Parsing& parsing, const juce::String&, const juce::String&, juce::String&)
{
    parsing.options.neon = true;
    return true;
}

bool takeView (Parsing& parsing, const juce::String&, const juce::String& value, juce::String& error)
{
    using View = SnapshotOptions::View;
    // Each name maps to one View; any other value reaches the error below with view left
    // unchanged.
    static constexpr std::pair<const char*, View> views[] = {
        { "panel", View::panel }, { "graph", View::graph }, { "both", View::both }, { "window", View::window }
    };
    for (const auto& [name, view] : views)
        if (value == name)
        {
            parsing.options.view = view;
            return true;
        }
    return fail (error, "--view takes panel, graph, both or window, got '" + value + "'");
}

bool takeDrawer (Parsing& parsing, const juce::String&, const juce::String& value, juce::String& error)
{
    if (value != "open" && value != "closed")
        return fail (error, "--drawer takes open or closed, got '" + value + "'");
    // Either value marks the drawer as given, so --drawer closed with a view other than window is
    // refused too.
    parsing.options.drawerOpen = value == "open";
    parsing.drawerGiven = true;
    return true;
}

bool takeBand (Parsing& parsing, const juce::String&, const juce::String& value, juce::String& error)
{
    if (!isBandNumber (value))
        return fail (error, "--band takes a band number from 1 to 8, got '" + value + "'");
    // Stored 0-based: --band 3 becomes 2, and -1 stays the marker for no band that the checks
    // test.
    parsing.options.band = value.getIntValue() - 1;
    return true;
}

bool takePreset (Parsing& parsing, const juce::String&, const juce::String& value, juce::String& error)
{
    if (value.isEmpty())
        return fail (error, "--preset needs a preset's name");
    parsing.options.preset = value;
    return true;
}

// --hover and --drag
bool takeMouseBand (Parsing& parsing, const juce::String& flag, const juce::String& value, juce::String& error)
{
    if (!isBandNumber (value))
        return fail (error, flag + " takes a band number from 1 to 8, got '" + value + "'");
    (flag == "--hover" ? parsing.options.hoverBand : parsing.options.dragBand) = value.getIntValue() - 1;
    return true;
}

// Each entry is the flag, another spelling or nullptr, whether a value follows it, and its
// handler; --hover and --drag share one handler.
constexpr Option optionTable[] = {
    { "-h", "--help", false, takeHelp },        { "-o", "--output", true, takeOutput },
    { "--scale", nullptr, true, takeScale },    { "--set", nullptr, true, cli::takeSetting<Parsing> },
    { "--neon", nullptr, false, takeNeon },     { "--view", nullptr, true, takeView },
    { "--drawer", nullptr, true, takeDrawer },  { "--band", nullptr, true, takeBand },
    { "--preset", nullptr, true, takePreset },  { "--hover", nullptr, true, takeMouseBand },
    { "--drag", nullptr, true, takeMouseBand },
};

/** The options that only make sense together, checked once every argument is read. */
bool checkCombinations (const Parsing& parsing, juce::String& error)
{
    using View = SnapshotOptions::View;
    const auto& options = parsing.options;
    const bool mouse = options.hoverBand >= 0 || options.dragBand >= 0;
    // Tested first, so giving both flags reports this conflict rather than a view error.
    if (options.hoverBand >= 0 && options.dragBand >= 0)
        return fail (error, "--hover and --drag cannot be combined");
    // For example, --view both --band 2 fails here, before the drawer rule below is reached.
    if ((parsing.drawerGiven || options.band >= 0 || options.preset.isNotEmpty()) && options.view != View::window)
        return fail (error, "--drawer, --band and --preset need --view window");
    // Only reachable in window view, since the rule above has already refused --band with any
    // other view.
    if (options.band >= 0 && !options.drawerOpen)
        return fail (error, "--band needs the drawer open");
    // paintPanelSnapshot aims the mouse only at a graph it builds itself, and paintWindowSnapshot
    // never reads these fields.
    if (mouse && (options.view == View::window || options.view == View::panel))
        return fail (error, "--hover and --drag need --view graph or both");
    return true;
}
} // namespace

std::optional<SnapshotOptions> SnapshotOptions::parse (const std::vector<std::string>& args, juce::String& error)
{
    Parsing parsing;
    // Set before reading so that -o overrides it; the default resolves against the folder current
    // at parse time.
    parsing.options.output = currentFolder().getChildFile ("panel.png");
    // Called for any argument the table does not name, and points the user to --help.
    auto refuse = [] (Parsing&, const juce::String& arg, juce::String& message)
    { return cli::fail (message, "unknown argument '" + arg + "' (see --help)"); };
    // The combinations are checked only once every argument has been accepted, so each flag has
    // already taken its last value.
    if (!cli::readArguments (args, optionTable, parsing, refuse, error) || !checkCombinations (parsing, error))
        return std::nullopt;
    return parsing.options;
}

} // namespace qm
