#include <engine/FastMath.h>

#include <gtest/gtest.h>

#include <cmath>

namespace fastmath = qm::fastmath;

TEST (FastMath, LevelInDbWithinAThousandthOfADb)
{
    // every level the detectors can see: from the -120 dB floor up to +60 dBFS, densely and at powers of two
    double worst = 0.0;
    for (double db = -121.0; db <= 60.0; db += 0.00037)
    {
        const auto x = (float) std::pow (10.0, db / 20.0);
        worst = std::max (worst, std::abs ((double) fastmath::gainToDb (x) - 20.0 * std::log10 ((double) x)));
    }
    for (int e = -40; e <= 10; ++e)
        for (float m : { 1.0f, 1.41421350f, 1.41421366f, 1.9999999f })
        {
            const float x = std::ldexp (m, e);
            worst = std::max (worst, std::abs ((double) fastmath::gainToDb (x) - 20.0 * std::log10 ((double) x)));
        }
    EXPECT_LT (worst, 1e-3);
    EXPECT_EQ (fastmath::gainToDb (1.0f), 0.0f);
}

TEST (FastMath, GainFromDbWithinAThousandthOfADb)
{
    double worst = 0.0;
    for (double db = -200.0; db <= 60.0; db += 0.00041)
    {
        const double approx = fastmath::dbToGain ((float) db);
        const double exact = std::pow (10.0, (double) (float) db / 20.0);
        worst = std::max (worst, std::abs (20.0 * std::log10 (approx / exact)));
    }
    EXPECT_LT (worst, 1e-3);
    EXPECT_EQ (fastmath::dbToGain (0.0f), 1.0f);
    // far outside the range the result stays a tiny positive number, never a wrapped exponent
    EXPECT_GT (fastmath::dbToGain (-5000.0f), 0.0f);
    EXPECT_LT (fastmath::dbToGain (-5000.0f), 1e-30f);
    EXPECT_TRUE (std::isfinite (fastmath::dbToGain (5000.0f)));
}
