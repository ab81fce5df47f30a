/*
 * Turns the render tool's command line into RenderOptions, and derives each input's file names
 * from them. parse hands the arguments to cli::readArguments with a table that maps each flag to a
 * handler, which checks the value and stores it in a Parsing record. A takeInput callback takes
 * the remaining arguments as input paths, resolved against the current folder. finishOptions then
 * checks the combinations that can only be judged once every argument is read. resolvePreset,
 * outputFor and extraFor are used per render to turn the options into preset values and file
 * names.
 */
#include "RenderOptions.h"

#include "FileNames.h"
#include "OptionTable.h"

namespace qm
{

juce::String RenderOptions::usage()
{
    // The --block range stated here matches takeBlock's check of 1 to 65536.
    return "usage: amberbow-render [INPUT...] [-o OUTPUT | -O FOLDER] [--preset NAME | --state FILE]\n"
           "                       [--set ID=VALUE]... [--save-state FILE] [--match-loudness] [--report FILE]\n"
           "                       [--plot FILE.png] [--list-presets]\n"
           "                       [--block N] [--quiet] [-j N]\n"
           "  INPUT            WAV, AIFF or FLAC, mono or stereo; without it a built-in bowed-string phrase\n"
           "                   is rendered and written next to the output as <output>-input.wav\n"
           "  -o, --output     where to write the result (default: INPUT-amberbow.wav, or amberbow-demo.wav);\n"
           "                   .wav is 32-bit float, .aiff and .flac 24-bit\n"
           "  -O, --output-dir a folder for the results of several inputs (each NAME-amberbow.wav)\n"
           "  --match-loudness a final gain so the output's integrated loudness (EBU R128) equals the input's\n"
           "  --report FILE    harshness and compressor reduction per note and per semitone: CSV for a .csv\n"
           "                   name, else a text table (with several inputs: INPUTNAME-FILE beside each output)\n"
           "  --plot FILE.png  a picture of waveform, reductions, pitch and spectra (several inputs: as --report)\n"
           "  --set ID=VALUE   a parameter in its own units (hthr=-24, body=6); choices by index or name\n"
           "  --preset NAME    start from a factory or user preset; --set values apply on top\n"
           "  --list-presets   list the presets (factory, then the user's) and exit\n"
           "  --state FILE     start from a saved state block; --set values apply on top\n"
           "  --save-state F   write the resulting state block\n"
           "  --block N        block size, 1 to 65536 (default 512)\n"
           "  --quiet          no progress bar\n"
           "  -j, --jobs N     render up to N files at once (default: the number of cores)\n"
           "Several inputs render side by side, their summaries printed in the order given; a file that fails is\n"
           "reported and the others still render.\n";
}

namespace
{
/** The options as they are parsed, and what the checks after the last argument need to know. */
struct Parsing
{
    RenderOptions options;
    // A separate flag is needed because finishOptions also fills options.output with the demo
    // default, so output alone cannot tell whether -o was given.
    bool haveOutput = false;
};

using Option = cli::Option<Parsing>;
using cli::fail;

// Each handler gets the parsing record, the flag as typed, its value and an error string. It
// returns false, through fail, with a message when the value is refused.
bool takeHelp (Parsing& parsing, const juce::String&, const juce::String&, juce::String&)
{
    parsing.options.showHelp = true;
    return true;
}

bool takeOutput (Parsing& parsing, const juce::String&, const juce::String& value, juce::String&)
{
    // A relative name is resolved against the current folder when it is read, not when the file is
    // used.
    parsing.options.output = currentFolder().getChildFile (value);
    parsing.haveOutput = true;
    return true;
}

bool takeOutputDir (Parsing& parsing, const juce::String&, const juce::String& value, juce::String&)
{
    parsing.options.outputDir = currentFolder().getChildFile (value);
    return true;
}

bool takeReport (Parsing& parsing, const juce::String&, const juce::String& value, juce::String&)
{
    parsing.options.report = currentFolder().getChildFile (value);
    return true;
}

bool takePlot (Parsing& parsing, const juce::String&, const juce::String& value, juce::String& error)
{
    const auto file = currentFolder().getChildFile (value);
    // Only the extension is checked here; whether the file can be written is left to the render's
    // own output checks.
    if (!file.hasFileExtension ("png"))
        return fail (error, "--plot writes a PNG: give a name ending in .png, got '" + value + "'");
    parsing.options.plot = file;
    return true;
}

bool takeMatchLoudness (Parsing& parsing, const juce::String&, const juce::String&, juce::String&)
{
    parsing.options.matchLoudness = true;
    return true;
}

bool takePreset (Parsing& parsing, const juce::String&, const juce::String& value, juce::String& error)
{
    // An empty name is refused here, so resolvePreset's isEmpty test can mean "no preset given".
    if (value.isEmpty())
        return fail (error, "--preset needs a preset's name (--list-presets lists them)");
    parsing.options.preset = value;
    return true;
}

bool takeListPresets (Parsing& parsing, const juce::String&, const juce::String&, juce::String&)
{
    parsing.options.listPresets = true;
    return true;
}

bool takeState (Parsing& parsing, const juce::String&, const juce::String& value, juce::String&)
{
    parsing.options.stateIn = currentFolder().getChildFile (value);
    return true;
}

bool takeSaveState (Parsing& parsing, const juce::String&, const juce::String& value, juce::String&)
{
    parsing.options.stateOut = currentFolder().getChildFile (value);
    return true;
}

bool takeBlock (Parsing& parsing, const juce::String&, const juce::String& value, juce::String& error)
{
    // The value must be digits only and at most 6 characters before its number is trusted, so
    // "-5", "1e3" and overlong strings are refused. The range test then refuses "0" and "70000"
    // and passes "512".
    if (!value.containsOnly ("0123456789") || value.isEmpty() || value.length() > 6 || value.getIntValue() < 1
        || value.getIntValue() > 65536)
        return fail (error, "--block expects a whole number from 1 to 65536, got '" + value + "'");
    parsing.options.blockSize = value.getIntValue();
    return true;
}

bool takeQuiet (Parsing& parsing, const juce::String&, const juce::String&, juce::String&)
{
    parsing.options.quiet = true;
    return true;
}

bool takeJobs (Parsing& parsing, const juce::String& flag, const juce::String& value, juce::String& error)
{
    // Up to 3 digits, so the largest accepted value is 999. The flag goes into the message exactly
    // as typed, -j or --jobs.
    if (value.isEmpty() || !value.containsOnly ("0123456789") || value.length() > 3 || value.getIntValue() < 1)
        return fail (error,
                     flag + " expects a whole number of files to render at once, 1 or more, got '" + value + "'");
    parsing.options.jobs = value.getIntValue();
    return true;
}

// Each row gives a name, an optional second name (nullptr when there is none), whether the handler
// reads a value, and the handler. --quiet takes -q as its second name.
constexpr Option optionTable[] = {
    { "-h", "--help", false, takeHelp },
    { "-o", "--output", true, takeOutput },
    { "-O", "--output-dir", true, takeOutputDir },
    { "--report", nullptr, true, takeReport },
    { "--plot", nullptr, true, takePlot },
    { "--match-loudness", nullptr, false, takeMatchLoudness },
    { "--set", nullptr, true, cli::takeSetting<Parsing> },
    { "--preset", nullptr, true, takePreset },
    { "--list-presets", nullptr, false, takeListPresets },
    { "--state", nullptr, true, takeState },
    { "--save-state", nullptr, true, takeSaveState },
    { "--block", nullptr, true, takeBlock },
    { "--quiet", "-q", false, takeQuiet },
    { "-j", "--jobs", true, takeJobs },
};

/** The options that only make sense together, checked once every argument is read; then the default
    output of the built-in phrase. */
bool finishOptions (Parsing& parsing, juce::String& error)
{
    // The conflicts are checked before the default output is set, so the demo name is never added
    // to an invalid combination.
    auto& options = parsing.options;
    if (options.preset.isNotEmpty() && options.stateIn != juce::File())
        return fail (error, "give either --preset or --state, not both (each sets every parameter)");
    if (parsing.haveOutput && options.outputDir != juce::File())
        return fail (error, "give either -o for one output or -O for a folder, not both");
    // For example, "-o out.wav a.wav b.wav" is refused, since both renders would target one file.
    if (parsing.haveOutput && options.inputs.size() > 1)
        return fail (error, "-o names one output but " + juce::String ((int) options.inputs.size())
                                + " inputs were given; use -O FOLDER for several");
    if (options.outputDir != juce::File() && !isFolder (options.outputDir))
        return fail (error, "the output folder '" + displayPath (options.outputDir) + "' does not exist");
    // Only a built-in render without -o needs this name. For example, "-O results" with no inputs
    // gives results/amberbow-demo.wav.
    if (!parsing.haveOutput && options.inputs.empty())
        options.output = (options.outputDir != juce::File() ? options.outputDir : currentFolder())
                             .getChildFile ("amberbow-demo.wav");
    return true;
}
} // namespace

std::optional<RenderOptions> RenderOptions::parse (const std::vector<std::string>& args, juce::String& error)
{
    Parsing parsing;
    // what is no option is an input file; what looks like an unknown option is refused (a lone "-" is a file)
    auto takeInput = [] (Parsing& p, const juce::String& arg, juce::String& message)
    {
        // A lone "-" has length 1, so it becomes a file named "-" in the current folder rather
        // than an unknown option.
        if (arg.startsWith ("-") && arg.length() > 1)
            return cli::fail (message, "unknown option '" + arg + "' (see --help)");
        p.options.inputs.push_back (currentFolder().getChildFile (arg));
        return true;
    };
    // finishOptions runs only when every argument was read without error, so its checks always see
    // the complete set.
    if (!cli::readArguments (args, optionTable, parsing, takeInput, error) || !finishOptions (parsing, error))
        return std::nullopt;
    return parsing.options;
}

bool RenderOptions::resolvePreset (const PresetLibrary& library, juce::String& error)
{
    // Returns at once when no preset was named or its values are already held, so repeated calls
    // on a copy that resolved once look nothing up again.
    if (preset.isEmpty() || presetValues)
        return true;
    const auto entry = library.find (preset);
    if (!entry)
    {
        error = "no preset is called '" + preset + "' (--list-presets lists them)";
        return false;
    }
    // The name was found but its values could not be read, which is reported separately from an
    // unknown name, with the file's path.
    presetValues = library.values (*entry);
    if (!presetValues)
    {
        error = "the preset '" + preset + "' cannot be read: '" + displayPath (entry->file)
                + "' is not a preset file of this plug-in";
        return false;
    }
    return true;
}

juce::String RenderOptions::presetListing (const PresetLibrary& library)
{
    juce::String text;
    // Entries appear in the library's list order. Unreadable ones are still listed, with the file
    // to look at.
    for (const auto& entry : library.list())
        text << (entry.factory ? "factory  " : "user     ") << entry.name
             << (entry.readable ? "" : "  (unreadable: " + displayPath (entry.file) + ")") << "\n";
    return text;
}

juce::File RenderOptions::outputFor (const juce::File& in) const
{
    // An explicit -o wins. Otherwise the name is NAME-amberbow.wav in the -O folder or beside the
    // input, so /a/take.flac gives /a/take-amberbow.wav.
    if (output != juce::File())
        return output;
    const auto name = in.getFileNameWithoutExtension() + "-amberbow.wav";
    return outputDir != juce::File() ? outputDir.getChildFile (name) : in.getSiblingFile (name);
}

juce::File RenderOptions::extraFor (const juce::File& given, const juce::File& in) const
{
    // With one input or none, the given name is used as it is. With several, each gets a copy
    // beside its own output, prefixed with the input's name. For example, --report notes.csv and
    // input take.wav give take-notes.csv next to take-amberbow.wav; the folder in the given name
    // is dropped.
    if (given == juce::File() || inputs.size() <= 1)
        return given;
    return outputFor (in).getSiblingFile (in.getFileNameWithoutExtension() + "-" + given.getFileName());
}

} // namespace qm

namespace qm
{
int RenderOptions::defaultJobs()
{
    // Never less than 1, even if the core count reads as 0.
    return std::max (1, juce::SystemStats::getNumCpus());
}
} // namespace qm
