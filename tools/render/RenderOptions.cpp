#include "RenderOptions.h"

namespace qm
{

juce::String RenderOptions::usage()
{
    return "usage: amberbow-render [INPUT] [-o OUTPUT] [--set ID=VALUE]... [--state FILE] [--save-state FILE]\n"
           "                       [--block N] [--quiet]\n"
           "  INPUT            WAV, AIFF or FLAC, mono or stereo; without it a built-in bowed-string phrase\n"
           "                   is rendered and written next to the output as <output>-input.wav\n"
           "  -o, --output     where to write the result (default: INPUT-amberbow.wav, or amberbow-demo.wav)\n"
           "  --set ID=VALUE   a parameter in its own units (hthr=-24, body=6); choices by index or name\n"
           "  --state FILE     start from a saved state block; --set values apply on top\n"
           "  --save-state F   write the resulting state block\n"
           "  --block N        block size, 1 to 65536 (default 512)\n"
           "  --quiet          no progress bar\n";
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
        return juce::String (args[++i]);
    };

    for (size_t i = 0; i < args.size(); ++i)
    {
        const juce::String arg (args[i]);

        if (arg == "-h" || arg == "--help")
        {
            options.showHelp = true;
        }
        else if (arg == "-o" || arg == "--output")
        {
            auto v = needValue (i, arg);
            if (! v)
                return std::nullopt;
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (*v);
            haveOutput = true;
        }
        else if (arg == "--set")
        {
            auto v = needValue (i, arg);
            if (! v)
                return std::nullopt;
            const int eq = v->indexOfChar ('=');
            if (eq <= 0)
            {
                error = "--set expects ID=VALUE, got '" + *v + "'";
                return std::nullopt;
            }
            options.settings.emplace_back (v->substring (0, eq).trim(), v->substring (eq + 1).trim());
        }
        else if (arg == "--state" || arg == "--save-state")
        {
            auto v = needValue (i, arg);
            if (! v)
                return std::nullopt;
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (*v);
            (arg == "--state" ? options.stateIn : options.stateOut) = file;
        }
        else if (arg == "--block")
        {
            auto v = needValue (i, arg);
            if (! v)
                return std::nullopt;
            if (! v->containsOnly ("0123456789") || v->isEmpty() || v->length() > 6 || v->getIntValue() < 1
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
        else if (arg.startsWith ("-") && arg.length() > 1)
        {
            error = "unknown option '" + arg + "' (see --help)";
            return std::nullopt;
        }
        else if (options.input == juce::File())
        {
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
        }
        else
        {
            error = "more than one input file given ('" + arg + "')";
            return std::nullopt;
        }
    }

    if (! haveOutput)
    {
        options.output = options.input == juce::File()
                             ? juce::File::getCurrentWorkingDirectory().getChildFile ("amberbow-demo.wav")
                             : options.input.getSiblingFile (options.input.getFileNameWithoutExtension()
                                                             + "-amberbow.wav");
    }
    return options;
}

} // namespace qm
