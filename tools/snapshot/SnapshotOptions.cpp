#include "SnapshotOptions.h"

namespace qm
{

juce::String SnapshotOptions::usage()
{
    return "usage: amberbow-snapshot [-o FILE.png] [--scale 100|85|75] [--set ID=VALUE]... [--neon]\n"
           "  Paints the knob panel while the processor plays the built-in bowed-string phrase.\n"
           "  -o, --output     where to write the PNG (default: panel.png)\n"
           "  --scale N        100, 85 or 75 percent (default 100)\n"
           "  --set ID=VALUE   a parameter in its own units (hthr=-24, listen=On); choices by index or "
           "name;\n"
           "                   without any, demonstration settings that move every meter\n"
           "  --neon           with the neon backdrop\n";
}

std::optional<SnapshotOptions> SnapshotOptions::parse (const std::vector<std::string>& args,
                                                       juce::String& error)
{
    SnapshotOptions options;
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile ("panel.png");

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
            options.showHelp = true;
        else if (arg == "-o" || arg == "--output")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            if (v->isEmpty() || !v->endsWithIgnoreCase (".png"))
            {
                error = "the output must be a .png file, got '" + *v + "'";
                return std::nullopt;
            }
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (*v);
        }
        else if (arg == "--scale")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            if (*v != "100" && *v != "85" && *v != "75")
            {
                error = "--scale takes 100, 85 or 75, got '" + *v + "'";
                return std::nullopt;
            }
            options.scalePercent = v->getIntValue();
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
        else if (arg == "--neon")
            options.neon = true;
        else
        {
            error = "unknown argument '" + arg + "' (see --help)";
            return std::nullopt;
        }
    }
    return options;
}

} // namespace qm
