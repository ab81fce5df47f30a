#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

/** The one reading of a number that the system takes from outside: a parameter value in a state block and a
    value given on a tool's command line. Plain decimal only: an optional sign, digits with an optional
    fraction ("80", "-12.5", ".5", "5."), and an optional exponent of at most maxExponentDigits digits
    ("1e-05", "2.5E+3"). Nothing else is a number: no white space, no hexadecimal, no "inf" or "nan", no
    trailing characters, not the empty text, nothing longer than maxLength, and nothing beyond float's range
    (values too small for a float read as zero). The framework's own reader takes "0x50" as hexadecimal, reads
    "" and "abc" as 0 and overflows on a long exponent; this one never reaches it. */
namespace qm::PlainNumber
{

/** Far longer than any number the framework writes (at most 17 significant digits and an exponent). */
inline constexpr size_t maxLength = 64;
/** Enough for every exponent a float or double can carry. */
inline constexpr int maxExponentDigits = 4;

/** The value of text, or nothing when it is not a plain number that fits a float. Never allocates. */
std::optional<double> parse (std::string_view text) noexcept;

/** The same for a framework string (taken as UTF-8). */
std::optional<double> parse (const juce::String& text) noexcept;

} // namespace qm::PlainNumber
