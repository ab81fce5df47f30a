#pragma once

#include "FileNames.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace qm::cli
{

/** Takes one option (its value empty for a switch) into what is being parsed; false with a one-line error. */
template <typename Parsing>
using OptionHandler = bool (*) (Parsing& parsing, const juce::String& flag, const juce::String& value,
                                juce::String& error);

/** One row of a tool's table of options. */
template <typename Parsing>
struct Option
{
    const char* name;
    const char* alias; // another spelling, or nullptr
    bool takesValue;
    OptionHandler<Parsing> handle;
};

/** Sets the one-line error and returns false, for a handler's refusals. */
inline bool fail (juce::String& error, const juce::String& message)
{
    error = message;
    return false;
}

/** --set ID=VALUE: a parameter in its own units, kept in order in the options' settings. */
template <typename Parsing>
bool takeSetting (Parsing& parsing, const juce::String&, const juce::String& value, juce::String& error)
{
    const int eq = value.indexOfChar ('=');
    if (eq <= 0)
        return fail (error, "--set expects ID=VALUE, got '" + value + "'");
    parsing.options.settings.emplace_back (value.substring (0, eq).trim(), value.substring (eq + 1).trim());
    return true;
}

/** Reads a command line through a table of options: an option goes to its handler, with the argument after it as
    its value where it takes one; any other argument goes to takeOther, which may refuse it. Arguments are bytes,
    and names made from them keep them. False with a one-line error. */
template <typename Parsing, size_t N, typename TakeOther>
bool readArguments (const std::vector<std::string>& args, const Option<Parsing> (&table)[N], Parsing& parsing,
                    TakeOther&& takeOther, juce::String& error)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto arg = nameFromBytes (args[i]);
        const auto* option = std::find_if (std::begin (table), std::end (table),
                                           [&arg] (const Option<Parsing>& row)
                                           { return arg == row.name || (row.alias != nullptr && arg == row.alias); });
        if (option == std::end (table))
        {
            if (!takeOther (parsing, arg, error))
                return false;
            continue;
        }
        juce::String value;
        if (option->takesValue)
        {
            if (i + 1 >= args.size())
                return fail (error, arg + " needs a value");
            value = nameFromBytes (args[++i]);
        }
        if (!option->handle (parsing, arg, value, error))
            return false;
    }
    return true;
}

} // namespace qm::cli
