#include "RenderOptions.h"

#include "FileNames.h"

namespace qm
{

juce::String RenderOptions::usage()
{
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

std::optional<RenderOptions> RenderOptions::parse (const std::vector<std::string>& args, juce::String& error)
{
    RenderOptions options;
    bool haveOutput = false;

    auto needValue = [&] (size_t& i, const juce::String& flag) -> std::optional<juce::String>
    {
        if (i + 1 >= args.size())
        {
            error = flag + " needs a value";
            return std::nullopt;
        }
        return nameFromBytes (args[++i]);
    };

    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto arg = nameFromBytes (args[i]); // names are bytes; this keeps them

        if (arg == "-h" || arg == "--help")
        {
            options.showHelp = true;
        }
        else if (arg == "-o" || arg == "--output")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            options.output = currentFolder().getChildFile (*v);
            haveOutput = true;
        }
        else if (arg == "-O" || arg == "--output-dir")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            options.outputDir = currentFolder().getChildFile (*v);
        }
        else if (arg == "--report" || arg == "--plot")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            const auto file = currentFolder().getChildFile (*v);
            if (arg == "--plot" && !file.hasFileExtension ("png"))
            {
                error = "--plot writes a PNG: give a name ending in .png, got '" + *v + "'";
                return std::nullopt;
            }
            (arg == "--report" ? options.report : options.plot) = file;
        }
        else if (arg == "--match-loudness")
        {
            options.matchLoudness = true;
        }
        else if (arg == "--set")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            const int eq = v->indexOfChar ('=');
            if (eq <= 0)
            {
                error = "--set expects ID=VALUE, got '" + *v + "'";
                return std::nullopt;
            }
            options.settings.emplace_back (v->substring (0, eq).trim(), v->substring (eq + 1).trim());
        }
        else if (arg == "--preset")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            if (v->isEmpty())
            {
                error = "--preset needs a preset's name (--list-presets lists them)";
                return std::nullopt;
            }
            options.preset = *v;
        }
        else if (arg == "--list-presets")
        {
            options.listPresets = true;
        }
        else if (arg == "--state" || arg == "--save-state")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            const auto file = currentFolder().getChildFile (*v);
            (arg == "--state" ? options.stateIn : options.stateOut) = file;
        }
        else if (arg == "--block")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            if (!v->containsOnly ("0123456789") || v->isEmpty() || v->length() > 6 || v->getIntValue() < 1
                || v->getIntValue() > 65536)
            {
                error = "--block expects a whole number from 1 to 65536, got '" + *v + "'";
                return std::nullopt;
            }
            options.blockSize = v->getIntValue();
        }
        else if (arg == "--quiet" || arg == "-q")
        {
            options.quiet = true;
        }
        else if (arg == "-j" || arg == "--jobs")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            if (v->isEmpty() || !v->containsOnly ("0123456789") || v->length() > 3 || v->getIntValue() < 1)
            {
                error = arg + " expects a whole number of files to render at once, 1 or more, got '" + *v + "'";
                return std::nullopt;
            }
            options.jobs = v->getIntValue();
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
        {
            error = "unknown option '" + arg + "' (see --help)";
            return std::nullopt;
        }
        else
        {
            options.inputs.push_back (currentFolder().getChildFile (arg));
        }
    }

    if (options.preset.isNotEmpty() && options.stateIn != juce::File())
    {
        error = "give either --preset or --state, not both (each sets every parameter)";
        return std::nullopt;
    }
    if (haveOutput && options.outputDir != juce::File())
    {
        error = "give either -o for one output or -O for a folder, not both";
        return std::nullopt;
    }
    if (haveOutput && options.inputs.size() > 1)
    {
        error = "-o names one output but " + juce::String ((int) options.inputs.size())
                + " inputs were given; use -O FOLDER for several";
        return std::nullopt;
    }
    if (options.outputDir != juce::File() && !isFolder (options.outputDir))
    {
        error = "the output folder '" + displayPath (options.outputDir) + "' does not exist";
        return std::nullopt;
    }
    if (!haveOutput && options.inputs.empty())
        options.output = (options.outputDir != juce::File() ? options.outputDir : currentFolder())
                             .getChildFile ("amberbow-demo.wav");
    return options;
}

bool RenderOptions::resolvePreset (const PresetLibrary& library, juce::String& error)
{
    if (preset.isEmpty() || presetValues)
        return true;
    const auto entry = library.find (preset);
    if (!entry)
    {
        error = "no preset is called '" + preset + "' (--list-presets lists them)";
        return false;
    }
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
    for (const auto& entry : library.list())
        text << (entry.factory ? "factory  " : "user     ") << entry.name
             << (entry.readable ? "" : "  (unreadable: " + displayPath (entry.file) + ")") << "\n";
    return text;
}

juce::File RenderOptions::outputFor (const juce::File& in) const
{
    if (output != juce::File())
        return output;
    const auto name = in.getFileNameWithoutExtension() + "-amberbow.wav";
    return outputDir != juce::File() ? outputDir.getChildFile (name) : in.getSiblingFile (name);
}

juce::File RenderOptions::extraFor (const juce::File& given, const juce::File& in) const
{
    if (given == juce::File() || inputs.size() <= 1)
        return given;
    return outputFor (in).getSiblingFile (in.getFileNameWithoutExtension() + "-" + given.getFileName());
}

} // namespace qm

namespace qm
{
int RenderOptions::defaultJobs()
{
    return std::max (1, juce::SystemStats::getNumCpus());
}
} // namespace qm
