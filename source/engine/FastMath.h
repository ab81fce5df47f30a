#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

namespace qm::fastmath
{

/** 20 log10(x) for a positive, normal, finite x: within 1e-4 dB of the exact value (the detectors of the
    compressor and the body stage need it every sample; a library logarithm costs several times more).
    Exponent from the bits, the logarithm of the mantissa (centred on 1) from the atanh series. */
inline float gainToDb (float x) noexcept
{
    const auto bits = std::bit_cast<std::uint32_t> (x);
    int exponent = (int) ((bits >> 23) & 0xffu) - 127;
    float m = std::bit_cast<float> ((bits & 0x007fffffu) | 0x3f800000u); // [1, 2)
    if (m > 1.41421356f)
    {
        m *= 0.5f;
        ++exponent;
    }
    const float s = (m - 1.0f) / (m + 1.0f); // |s| <= 0.1716: the series' next term is below 3e-8
    const float s2 = s * s;
    const float ln = 2.0f * s * (1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f))));
    return 6.0205999133f * (float) exponent + 8.6858896381f * ln;
}

/** 10^(db / 20) within 1e-4 dB of the exact value, for db between -700 and +700 (clamped there).
    Integer power of two into the exponent bits, the remaining factor 2^f (|f| <= 0.5) from its series. */
inline float dbToGain (float db) noexcept
{
    const float x = std::clamp (db * 0.16609640474f, -120.0f, 120.0f); // log2(10) / 20
    const int n = (int) (x + 128.5f) - 128;                              // nearest integer, x > -128.5
    const float y = (x - (float) n) * 0.69314718056f;                    // |y| <= 0.347
    const float p = 1.0f + y * (1.0f + y * (0.5f + y * (1.0f / 6.0f + y * (1.0f / 24.0f + y * (1.0f / 120.0f + y * (1.0f / 720.0f))))));
    return std::bit_cast<float> (std::bit_cast<std::int32_t> (p) + n * (1 << 23));
}

} // namespace qm::fastmath
