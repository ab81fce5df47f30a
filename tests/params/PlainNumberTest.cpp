#include <params/PlainNumber.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
constexpr double none = std::numeric_limits<double>::quiet_NaN(); // marks a text that is no number
}

TEST (PlainNumber, ReadsPlainDecimalAndNothingElse)
{
    struct Case
    {
        std::string text;
        double value;
    };
    const Case cases[] = {
        { "80", 80.0 },
        { "-12.5", -12.5 },
        { "+3", 3.0 },
        { ".5", 0.5 },
        { "5.", 5.0 },
        { "007", 7.0 },
        { "1e-05", 1.0e-5 },
        { "2.5E+3", 2500.0 },
        { "1e0038", 1.0e38 },
        { "-3.4028234e38", -3.4028234e38 },
        { "3.402823466385289e+38", (double) std::numeric_limits<float>::max() }, // float's largest, rounded up
        { "3.40282357e38", none }, // half a step above it: a float would be infinite
        { "0e9999", 0.0 },
        { "1e-9999", 0.0 }, // far below float's smallest number: zero, as a float would hold it
        { "1e-400", 0.0 },  // below double's range too
        { std::string (50, '0') + "1e2", 100.0 },
        { "3.5e38", none }, // beyond float
        { "1e39", none },
        { "-1e300", none },
        { "1e9999", none },
        { "1e3995367432", none }, // the framework's reader overflowed on such exponents, or took it as 20 Hz
        { "10.001e3995367432", none },
        { "1e00001", none }, // exponents have at most four digits
        { "0x50", none },
        { "0x10", none },
        { "", none },
        { "nan", none },
        { "NaN", none },
        { "inf", none },
        { "-infinity", none },
        { " 80", none },
        { "80 ", none },
        { "80abc", none },
        { "1,5", none },
        { "1.2.3", none },
        { "-", none },
        { "+", none },
        { ".", none },
        { "e5", none },
        { "1e", none },
        { "1e+", none },
        { "--1", none },
        { "+-1", none },
        { "1e--2", none },
        { "\xef\xbc\x91", none }, // a full-width digit
        { std::string ("8\0"
                       "0",
                       3),
          none },                               // an embedded zero byte
        { std::string (64, '1'), none },        // beyond float anyway
        { "0." + std::string (62, '0'), 0.0 },  // 64 characters
        { "0." + std::string (63, '0'), none }, // 65 characters
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("\"" + c.text + "\"");
        const auto value = qm::PlainNumber::parse (std::string_view (c.text));
        if (std::isnan (c.value))
        {
            EXPECT_FALSE (value.has_value()) << *value;
            continue;
        }
        ASSERT_TRUE (value.has_value());
        EXPECT_EQ (*value, c.value);
        // the same through the framework's string
        EXPECT_EQ (qm::PlainNumber::parse (juce::String (c.text)), value);
    }
}

// Everything the framework's writer makes of a float (as a state block stores it) reads back as that float.
TEST (PlainNumber, ReadsWhatTheFrameworkWritesForEveryMagnitude)
{
    for (const float f : { 0.0f,
                           -0.0f,
                           1.0f,
                           -1.0f,
                           0.1f,
                           0.3f,
                           19.5f,
                           80.0f,
                           1000.0f,
                           20000.0f,
                           123456.7f,
                           1.0e6f,
                           -2.5e7f,
                           1.0e-5f,
                           3.3e-6f,
                           1.17549435e-38f,
                           1.0e-45f,
                           3.0e38f,
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::lowest() })
    {
        const auto text = juce::var ((double) f).toString();
        SCOPED_TRACE (text);
        const auto value = qm::PlainNumber::parse (text);
        ASSERT_TRUE (value.has_value());
        EXPECT_EQ ((float) *value, f);
    }
}
