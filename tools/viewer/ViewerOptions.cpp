/*
 * Turns the viewer's command line into a ViewerOptions. Arguments are read left to right: flags
 * set state, valued options take the next argument, and each --set becomes a Change through a key
 * lookup in SpectraLayout::bandSuffixes and a parser chosen by the key's position. Once every
 * argument is read, the combination is checked and the mode is chosen. bandTypeNames, defined
 * here, is also what the settings writer prints for a type.
 */
#include "ViewerOptions.h"

#include <params/PlainNumber.h>
#include <share/SpectraTable.h>

#include <cmath>

namespace qm
{

const char* const bandTypeNames[numBandTypes] = { "bell", "low shelf", "high shelf", "high pass", "low pass", "air" };

namespace
{
std::optional<int> parseInt (const juce::String& text)
{
    // Only bare digits are accepted, so a sign fails ("-1" is refused rather than read as
    // negative) and surrounding spaces are trimmed (" 12 " gives 12). The nine-digit cap keeps
    // getIntValue from overflowing, since 999999999 is below 2^31.
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly ("0123456789") || trimmed.length() > 9)
        return std::nullopt;
    return trimmed.getIntValue();
}

// the system's one reading of a number, as the renderer's --set and the state block read it
std::optional<float> parseNumber (const juce::String& text)
{
    if (const auto value = PlainNumber::parse (text.trim()))
        return (float) *value;
    return std::nullopt;
}

std::optional<float> parseSwitch (const juce::String& text)
{
    // Lower-casing first makes "ON", "On" and "on" all read as 1.
    const auto word = text.trim().toLowerCase();
    if (word == "on" || word == "1")
        return 1.0f;
    if (word == "off" || word == "0")
        return 0.0f;
    return std::nullopt;
}

std::optional<float> parseType (const juce::String& text)
{
    const auto word = text.trim();
    // A type matches its name in any case, or its index written exactly as juce::String prints it:
    // "5" gives air, but "05" matches nothing.
    for (int t = 0; t < numBandTypes; ++t)
        if (word.equalsIgnoreCase (bandTypeNames[t]) || word == juce::String (t))
            return (float) t;
    return std::nullopt;
}

std::optional<ViewerOptions::Change> parseChange (const juce::String& text, juce::String& error)
{
    namespace L = SpectraLayout;
    // Without both separators the split below would yield empty parts, so the malformed text is
    // reported whole instead.
    if (!text.contains (".") || !text.contains ("="))
    {
        error = "--set expects BAND.KEY=VALUE, e.g. 1.f=2000, not \"" + text + "\"";
        return std::nullopt;
    }
    // The text splits at the first "." and then the first "=" after it: "2.g=1.5" gives band "2",
    // key "g" and value "1.5", so a decimal point in the value is kept.
    const auto bandText = text.upToFirstOccurrenceOf (".", false, false);
    const auto key = text.fromFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("=", false, false);
    const auto valueText = text.fromFirstOccurrenceOf ("=", false, false);

    ViewerOptions::Change change;
    const auto band = parseInt (bandText);
    // Bands are counted from 1 on the command line and stored from 0, so "0" and "9" are refused
    // and "1" becomes band 0.
    if (!band || *band < 1 || *band > ViewerOptions::numBands)
    {
        error =
            "band must be a number from 1 to " + juce::String (ViewerOptions::numBands) + ", not \"" + bandText + "\"";
        return std::nullopt;
    }
    change.band = *band - 1;

    // -1 stays when no suffix matches (keys are compared case-sensitively) and falls to the
    // default branch below. The positions match what the settings writer treats as switches (0, 4)
    // and as the type (5).
    change.valueIndex = -1;
    for (int k = 0; k < L::valuesPerBand; ++k)
        if (key == L::bandSuffixes[k])
            change.valueIndex = k;

    std::optional<float> value;
    switch (change.valueIndex)
    {
    case 0: // on
    case 4: // byp
        value = parseSwitch (valueText);
        if (!value)
            error = key + " takes on or off (or 1 or 0), not \"" + valueText + "\"";
        break;
    case 5: // t
        value = parseType (valueText);
        if (!value)
            error = "t takes bell, low shelf, high shelf, high pass, low pass or air (or 0 to 5), not \"" + valueText
                    + "\"";
        break;
    case 1:
    case 2:
    case 3:
        value = parseNumber (valueText);
        if (!value)
            error = key + " takes a finite number, not \"" + valueText + "\"";
        break;
    default:
        error = "unknown band key \"" + key + "\" (use on, f, g, q, byp or t)";
        return std::nullopt;
    }
    // Each failing branch above has already set error, so only the return is left.
    if (!value)
        return std::nullopt;
    change.value = *value;
    return change;
}
} // namespace

std::optional<ViewerOptions> ViewerOptions::parse (const std::vector<std::string>& args, juce::String& error)
{
    ViewerOptions options;
    bool watch = false, list = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const juce::String arg (juce::CharPointer_UTF8 (args[i].c_str()));
        // Taking a value moves i past it, so the value is never read again as an option. A
        // trailing option with no value sets error.
        auto next = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return std::nullopt;
            }
            return juce::String (juce::CharPointer_UTF8 (args[++i].c_str()));
        };

        // Help returns at once and ignores every later argument, even malformed ones. An earlier
        // bad argument has already returned an error.
        if (arg == "--help" || arg == "-h")
        {
            options.mode = Mode::help;
            return options;
        }
        if (arg == "--list")
        {
            list = true;
        }
        else if (arg == "--watch")
        {
            const auto value = next();
            if (!value)
                return std::nullopt;
            const auto seconds = parseInt (*value);
            if (!seconds || *seconds < 1)
            {
                error = "--watch expects a whole number of seconds, at least 1, not \"" + *value + "\"";
                return std::nullopt;
            }
            watch = true;
            // A repeated --watch or --slot keeps its last value. --set changes pile up in order,
            // and since incomingBlock applies them in order, a later change to the same value
            // wins.
            options.watchSeconds = *seconds;
        }
        else if (arg == "--slot")
        {
            const auto value = next();
            if (!value)
                return std::nullopt;
            const auto slot = parseInt (*value);
            // Negative slots cannot reach this check because parseInt refuses a sign, so only the
            // upper bound needs testing.
            if (!slot || *slot >= SpectraLayout::numSlots)
            {
                error = "--slot expects a slot number from 0 to " + juce::String (SpectraLayout::numSlots - 1)
                        + ", not \"" + *value + "\"";
                return std::nullopt;
            }
            options.slot = *slot;
        }
        else if (arg == "--set")
        {
            const auto value = next();
            if (!value)
                return std::nullopt;
            const auto change = parseChange (*value, error);
            if (!change)
                return std::nullopt;
            options.changes.push_back (*change);
        }
        else if (arg == "--from-zero")
        {
            options.fromZero = true;
        }
        else
        {
            error = "unknown argument \"" + arg + "\"";
            return std::nullopt;
        }
    }

    // slot stays -1 unless --slot was given, so any one of the three write options counts as
    // asking to write.
    const bool writing = options.slot >= 0 || !options.changes.empty() || options.fromZero;
    if (writing && (list || watch))
    {
        error = "--list and --watch cannot be combined with --slot, --set or --from-zero";
        return std::nullopt;
    }
    if (list && watch)
    {
        error = "--list and --watch cannot be combined";
        return std::nullopt;
    }
    if (writing)
    {
        // --set or --from-zero without a slot has nothing to write to.
        if (options.slot < 0)
        {
            error = "--set and --from-zero need --slot";
            return std::nullopt;
        }
        // A slot alone would write back the published settings unchanged, so at least one change
        // or --from-zero is required.
        if (options.changes.empty() && !options.fromZero)
        {
            error = "--slot needs at least one --set (or --from-zero)";
            return std::nullopt;
        }
        options.mode = Mode::set;
    }
    else
    {
        // With no arguments at all, neither flag is set, and the viewer lists once.
        options.mode = watch ? Mode::watch : Mode::list;
    }
    return options;
}

juce::String ViewerOptions::usage()
{
    // The exit statuses listed here are the ones main returns: 2 when parsing fails, 1 when the
    // file or the instance cannot be used.
    return "amberbow-viewer: lists the instances sharing the spectra file and edits their EQ bands\n"
           "\n"
           "  amberbow-viewer [--list]            the live instances: slot, name, heartbeat, spectrum, bands\n"
           "  amberbow-viewer --watch SECONDS     the same, reprinted every second\n"
           "  amberbow-viewer --slot N --set B.KEY=VALUE [--set ...] [--from-zero]\n"
           "                                      asks the instance in slot N to adopt EQ settings, waits\n"
           "                                      until it has, and prints the values it adopted\n"
           "  amberbow-viewer --help              this text\n"
           "\n"
           "--set B.KEY=VALUE: B is the band, 1 to 8; KEY and VALUE are\n"
           "  on    on or off (or 1 or 0): whether the band exists at all\n"
           "  f     frequency in Hz, 20 to 20000\n"
           "  g     gain in dB, -18 to 18\n"
           "  q     Q (no unit), 0.3 to 30\n"
           "  byp   on or off (or 1 or 0): on takes the band out of the signal but keeps its settings\n"
           "  t     type: bell, low shelf, high shelf, high pass, low pass or air (any case), or 0 to 5\n"
           "  Numbers outside a range are clamped by the instance; the viewer prints what it adopted.\n"
           "  The instance adopts a whole block: the block starts from the settings it published, or\n"
           "  from zeros (every band off) with --from-zero.\n"
           "\n"
           "The file is $TMPDIR/QuillmereAudio/spectra_v2.bin (or under /tmp); the viewer never creates it.\n"
           "Exit status: 0 done, 1 the file or the instance could not be used, 2 a bad command line.\n";
}

} // namespace qm
