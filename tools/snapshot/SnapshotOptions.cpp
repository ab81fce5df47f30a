#include "SnapshotOptions.h"

#include <FileNames.h>

namespace qm
{

juce::String SnapshotOptions::usage()
{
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

std::optional<SnapshotOptions> SnapshotOptions::parse (const std::vector<std::string>& args, juce::String& error)
{
    SnapshotOptions options;
    bool drawerGiven = false;
    options.output = currentFolder().getChildFile ("panel.png");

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
            options.output = currentFolder().getChildFile (*v);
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
        else if (arg == "--view")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            if (*v == "panel")
                options.view = View::panel;
            else if (*v == "graph")
                options.view = View::graph;
            else if (*v == "both")
                options.view = View::both;
            else if (*v == "window")
                options.view = View::window;
            else
            {
                error = "--view takes panel, graph, both or window, got '" + *v + "'";
                return std::nullopt;
            }
        }
        else if (arg == "--drawer")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            if (*v != "open" && *v != "closed")
            {
                error = "--drawer takes open or closed, got '" + *v + "'";
                return std::nullopt;
            }
            options.drawerOpen = *v == "open";
            drawerGiven = true;
        }
        else if (arg == "--band")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            if (!v->containsOnly ("0123456789") || v->length() != 1 || v->getIntValue() < 1 || v->getIntValue() > 8)
            {
                error = "--band takes a band number from 1 to 8, got '" + *v + "'";
                return std::nullopt;
            }
            options.band = v->getIntValue() - 1;
        }
        else if (arg == "--preset")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            if (v->isEmpty())
            {
                error = "--preset needs a preset's name";
                return std::nullopt;
            }
            options.preset = *v;
        }
        else if (arg == "--hover" || arg == "--drag")
        {
            auto v = needValue (i, arg);
            if (!v)
                return std::nullopt;
            if (!v->containsOnly ("0123456789") || v->length() != 1 || v->getIntValue() < 1 || v->getIntValue() > 8)
            {
                error = arg + " takes a band number from 1 to 8, got '" + *v + "'";
                return std::nullopt;
            }
            (arg == "--hover" ? options.hoverBand : options.dragBand) = v->getIntValue() - 1;
        }
        else
        {
            error = "unknown argument '" + arg + "' (see --help)";
            return std::nullopt;
        }
    }
    if (options.hoverBand >= 0 && options.dragBand >= 0)
    {
        error = "--hover and --drag cannot be combined";
        return std::nullopt;
    }
    if ((drawerGiven || options.band >= 0 || options.preset.isNotEmpty()) && options.view != View::window)
    {
        error = "--drawer, --band and --preset need --view window";
        return std::nullopt;
    }
    if (options.band >= 0 && !options.drawerOpen)
    {
        error = "--band needs the drawer open";
        return std::nullopt;
    }
    if ((options.hoverBand >= 0 || options.dragBand >= 0) && options.view == View::window)
    {
        error = "--hover and --drag need --view graph or both";
        return std::nullopt;
    }
    if ((options.hoverBand >= 0 || options.dragBand >= 0) && options.view == View::panel)
    {
        error = "--hover and --drag need --view graph or both";
        return std::nullopt;
    }
    return options;
}

} // namespace qm
