#include "PlainNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qm::PlainNumber
{

namespace
{
bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}
} // namespace

std::optional<double> parse (std::string_view text) noexcept
{
    if (text.empty() || text.size() > maxLength)
        return std::nullopt;

    size_t i = 0;
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-')
        ++i;

    // the power of ten of the first non-zero digit ("120" 2, "0.05" -2), found in the same pass
    const size_t integerStart = i;
    std::optional<size_t> firstNonZero;
    for (; i < text.size() && isDigit (text[i]); ++i)
        if (!firstNonZero && text[i] != '0')
            firstNonZero = i;
    const auto integerDigits = (int) (i - integerStart);
    std::optional<int> leadingPower;
    if (firstNonZero)
        leadingPower = (int) (i - *firstNonZero) - 1;

    int fractionDigits = 0;
    if (i < text.size() && text[i] == '.')
    {
        for (++i; i < text.size() && isDigit (text[i]); ++i)
        {
            ++fractionDigits;
            if (!leadingPower && text[i] != '0')
                leadingPower = -fractionDigits;
        }
    }

    if (integerDigits + fractionDigits == 0)
        return std::nullopt;

    int exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        const bool negativeExponent = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        int digits = 0;
        for (; i < text.size() && isDigit (text[i]); ++i)
            if (++digits <= maxExponentDigits)
                exponent = exponent * 10 + (text[i] - '0');
        if (digits == 0 || digits > maxExponentDigits)
            return std::nullopt;
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != text.size())
        return std::nullopt;

    const double zero = negative ? -0.0 : 0.0;
    if (!leadingPower)
        return zero;

    // Decided before converting: beyond 10^38 nothing fits a float, and below 10^-50 everything is zero as a
    // float, so the conversion never meets a number beyond double's range either.
    const int magnitude = *leadingPower + exponent;
    if (magnitude > std::numeric_limits<float>::max_exponent10)
        return std::nullopt;
    if (magnitude < -50)
        return zero;

    // std::from_chars reads the same syntax without a leading '+', and unlike strtod ignores the locale
    double value = 0.0;
    const auto* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars (first, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    // what a float rounds to its largest value is that value: the framework writes it with 15 digits,
    // rounded up ("3.402823466385289e+38")
    constexpr auto largest = (double) std::numeric_limits<float>::max();
    constexpr auto halfStepAboveLargest = 0x1p103;
    if (!(std::abs (value) < largest + halfStepAboveLargest))
        return std::nullopt;
    return std::clamp (value, -largest, largest);
}

std::optional<double> parse (const juce::String& text) noexcept
{
    return parse (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

} // namespace qm::PlainNumber
