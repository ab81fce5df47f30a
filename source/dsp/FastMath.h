#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

/** Marks a function compiled a second time for AVX2 (x86 only; elsewhere the plain build). */
#if defined(__x86_64__) || defined(__i386__)
#define QM_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
#define QM_TARGET_AVX2
#endif
/** Inlined into both builds, so that each compiles it for its own instruction set. */
#define QM_INLINE_BOTH inline __attribute__ ((always_inline))

namespace qm::fast
{

// Branch-free logarithm and exponential for the per-sample and per-bin gain laws. Written so that the
// compiler can vectorise loops that call them (bit casts, multiply-adds and one division, no table, no
// branch). Both are accurate to a few float roundings: the decibel results stay close to the
// standard functions to within 1e-4 dB (a test holds them to it), far inside the 0.001 dB the gain laws
// may differ by.

/** Natural logarithm of a positive, normal, finite float. */
inline float ln (float x) noexcept
{
    // split x = m * 2^e with m in [sqrt(0.5), sqrt(2)), so the series below converges fast
    constexpr std::int32_t sqrtHalfBits = 0x3f3504f3;
    const std::int32_t shifted = std::bit_cast<std::int32_t> (x) - sqrtHalfBits;
    const std::int32_t e = shifted >> 23;
    const float m = std::bit_cast<float> ((shifted & 0x007fffff) + sqrtHalfBits);

    // ln m = 2 atanh (t) with |t| <= 0.1716; terms up to t^9 leave an error below 1e-9
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series = 1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f))));
    return (float) e * 0.693147180559945309f + 2.0f * t * series;
}

/** 2^y for y in about [-125, 125] (clamped there). Exactly 1 for y = 0. */
inline float exp2 (float y) noexcept
{
    y = y < -125.0f ? -125.0f : (y > 125.0f ? 125.0f : y);
    // round to nearest with the 1.5 * 2^23 trick: vectorises without SSE4.1 rounding instructions
    constexpr float roundingBias = 12582912.0f;
    const float n = (y + roundingBias) - roundingBias;
    const float u = (y - n) * 0.693147180559945309f; // |u| <= ln2 / 2
    // e^u to the sixth power: the remainder is below 1.3e-7 relative
    const float p =
        1.0f
        + u * (1.0f + u * (0.5f + u * (1.0f / 6.0f + u * (1.0f / 24.0f + u * (1.0f / 120.0f + u * (1.0f / 720.0f))))));
    return std::bit_cast<float> (std::bit_cast<std::int32_t> (p) + ((std::int32_t) n << 23));
}

/** 20 log10 (amplitude) for a positive amplitude. */
inline float amplitudeToDb (float amplitude) noexcept
{
    return 8.68588963806503655f * ln (amplitude);
}

/** 10 log10 (power) for a positive power. */
inline float powerToDb (float power) noexcept
{
    return 4.34294481903251828f * ln (power);
}

/** 10^(db / 20). Exactly 1 for 0 dB. */
inline float dbToAmplitude (float db) noexcept
{
    return exp2 (db * 0.166096404744368118f);
}

/** 10^(db / 10). Exactly 1 for 0 dB. */
inline float dbToPower (float db) noexcept
{
    return exp2 (db * 0.332192809488736235f);
}

/** Lanes of floats of any width (GCC and Clang vector extensions), for the loops the compiler does not
    vectorise on its own because of their selects and bit tricks. The lane functions compute exactly what
    the scalar ones above compute, in every lane. */
// Always inlined, so no call ever passes an eight-lane vector across a function boundary; the psABI
// note about eight-lane returns in builds without AVX does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
namespace lanes
{
using Float8 = float __attribute__ ((vector_size (32)));

template <typename V>
QM_INLINE_BOTH V load (const float* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}
template <typename V>
QM_INLINE_BOTH void store (float* p, V v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}
template <typename V>
QM_INLINE_BOTH V splat (float x) noexcept
{
    V v {};
    for (int i = 0; i < (int) (sizeof (V) / sizeof (float)); ++i)
        v[i] = x;
    return v;
}

/** Lanes of a where mask is set (all ones), else of b. */
template <typename V, typename M>
QM_INLINE_BOTH V select (M mask, V a, V b) noexcept
{
    return (V) ((mask & (M) a) | (~mask & (M) b));
}
template <typename V>
QM_INLINE_BOTH V min (V a, V b) noexcept
{
    return select (a < b, a, b);
}
template <typename V>
QM_INLINE_BOTH V max (V a, V b) noexcept
{
    return select (a > b, a, b);
}
template <typename V>
QM_INLINE_BOTH V abs (V a) noexcept
{
    using M = decltype (a < a);
    return (V) ((M) a & 0x7fffffff);
}

template <typename V>
QM_INLINE_BOTH V ln (V x) noexcept
{
    using M = decltype (x < x);
    constexpr std::int32_t sqrtHalfBits = 0x3f3504f3;
    const M shifted = (M) x - sqrtHalfBits;
    const M e = shifted >> 23;
    const V m = (V) ((shifted & 0x007fffff) + sqrtHalfBits);
    const V t = (m - 1.0f) / (m + 1.0f);
    const V t2 = t * t;
    const V series = 1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f))));
    return __builtin_convertvector(e, V) * 0.693147180559945309f + 2.0f * t * series;
}

template <typename V>
QM_INLINE_BOTH V exp2 (V y) noexcept
{
    using M = decltype (y < y);
    y = min (max (y, splat<V> (-125.0f)), splat<V> (125.0f));
    constexpr float roundingBias = 12582912.0f;
    const V n = (y + roundingBias) - roundingBias;
    const V u = (y - n) * 0.693147180559945309f;
    const V p =
        1.0f
        + u * (1.0f + u * (0.5f + u * (1.0f / 6.0f + u * (1.0f / 24.0f + u * (1.0f / 120.0f + u * (1.0f / 720.0f))))));
    return (V) ((M) p + (__builtin_convertvector(n, M) << 23));
}

template <typename V>
QM_INLINE_BOTH V amplitudeToDb (V a) noexcept
{
    return 8.68588963806503655f * ln (a);
}
template <typename V>
QM_INLINE_BOTH V dbToAmplitude (V db) noexcept
{
    return exp2 (db * 0.166096404744368118f);
}
} // namespace lanes
#pragma GCC diagnostic pop

/** Four lanes of floats (GCC and Clang vector extensions), for the loops the compiler does not vectorise
    on its own because of their selects and bit tricks. The lane functions compute exactly what the
    scalar ones above compute. */
using Float4 = float __attribute__ ((vector_size (16)));
using Int4 = std::int32_t __attribute__ ((vector_size (16)));

inline Float4 splat (float x) noexcept
{
    return Float4 { x, x, x, x };
}
inline Float4 load (const float* p) noexcept
{
    Float4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}
inline void store (float* p, Float4 v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}
/** Lanes of a where mask is set (all ones), else of b. */
inline Float4 select (Int4 mask, Float4 a, Float4 b) noexcept
{
    return (Float4) ((mask & (Int4) a) | (~mask & (Int4) b));
}
inline Float4 max (Float4 a, Float4 b) noexcept
{
    return select (a > b, a, b);
}
inline Float4 min (Float4 a, Float4 b) noexcept
{
    return select (a < b, a, b);
}
inline Float4 abs (Float4 a) noexcept
{
    return (Float4) ((Int4) a & 0x7fffffff);
}
inline Float4 clamp01 (Float4 a) noexcept
{
    return min (max (a, splat (0.0f)), splat (1.0f));
}

inline Float4 ln (Float4 x) noexcept
{
    return lanes::ln (x);
}
inline Float4 exp2 (Float4 y) noexcept
{
    return lanes::exp2 (y);
}

inline Float4 amplitudeToDb (Float4 a) noexcept
{
    return 8.68588963806503655f * ln (a);
}
inline Float4 powerToDb (Float4 p) noexcept
{
    return 4.34294481903251828f * ln (p);
}
inline Float4 dbToAmplitude (Float4 db) noexcept
{
    return exp2 (db * 0.166096404744368118f);
}
inline Float4 dbToPower (Float4 db) noexcept
{
    return exp2 (db * 0.332192809488736235f);
}

/** Whether the processor runs AVX2 instructions. Stages with an AVX2 build of their inner loops (the same
    source compiled a second time for AVX2, without fused multiply-adds, so it computes the same bits)
    pick it in prepare; the SSE2 build stays for every other processor and for the tests that compare. */
inline bool cpuHasAvx2() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

} // namespace qm::fast
