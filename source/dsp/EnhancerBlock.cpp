// The enhancer's block path: the splitters, envelopes and level trackers of up to two channels side by
// side in vector lanes, and the logarithms and exponentials of a whole pass in batches.
#include "Enhancer.h"

#include "EnhancerLaws.h"
#include "FastMath.h"

// Functions of eight-lane vectors are only ever inlined, into the AVX2 build, so the note about how
// such vectors would be passed between functions without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <cmath>

namespace qm
{

using namespace EnhancerLaws;

namespace
{
// The block path's lane functions: the fast gain laws for four or eight lanes (FastMath.h) and the band
// compressors' own, inlined into both the SSE2 build (four lanes) and the AVX2 build (four or eight lanes).
namespace lanes
{
using fast::Float4;
using namespace fast::lanes;

/** The band compressors' reductions, dB, from their smoothed envelopes (epsilon already added), with the
    level offsets of the bands in the lanes. */
template <typename V>
QM_INLINE_BOTH V kneeReductionsFor (V levelDb) noexcept
{
    const float k = Enhancer::kneeHalfWidthDb;
    const V kneeIn = levelDb + k;
    const V reductionDb =
        select (levelDb > k, Enhancer::slope * levelDb,
                select (levelDb > -k, Enhancer::slope * kneeIn * kneeIn / Enhancer::kneeDenominator, splat<V> (0.0f)));
    return reductionDb;
}

/** Rows to columns: band[j][r] = t[r][j]. */
QM_INLINE_BOTH void transpose (const Float4 t[4], Float4 band[4]) noexcept
{
    const Float4 lo01 = __builtin_shufflevector (t[0], t[1], 0, 4, 1, 5);
    const Float4 hi01 = __builtin_shufflevector (t[0], t[1], 2, 6, 3, 7);
    const Float4 lo23 = __builtin_shufflevector (t[2], t[3], 0, 4, 1, 5);
    const Float4 hi23 = __builtin_shufflevector (t[2], t[3], 2, 6, 3, 7);
    band[0] = __builtin_shufflevector (lo01, lo23, 0, 1, 4, 5);
    band[1] = __builtin_shufflevector (lo01, lo23, 2, 3, 6, 7);
    band[2] = __builtin_shufflevector (hi01, hi23, 0, 1, 4, 5);
    band[3] = __builtin_shufflevector (hi01, hi23, 2, 3, 6, 7);
}
} // namespace lanes

// The lanes of one group of channels in a sample: per channel its four bands; four lanes hold one
// channel, eight lanes two.
template <typename V>
constexpr int channelsIn = (int) (sizeof (V) / sizeof (float)) / 4;

/** Each channel's input of sample i in all of its lanes, from channel first on. */
template <typename V>
QM_INLINE_BOTH V inputsOf (const float* const* in, int first, int i) noexcept
{
    const float x = in[first][i];
    if constexpr (channelsIn<V> == 1)
        return V { x, x, x, x };
    else
    {
        const float y = in[first + 1][i];
        return V { x, x, x, x, y, y, y, y };
    }
}

/** Each channel's first lane in all of its lanes. */
template <typename V>
QM_INLINE_BOTH V firstOfEach (V y) noexcept
{
    if constexpr (channelsIn<V> == 1)
        return __builtin_shufflevector (y, y, 0, 0, 0, 0);
    else
        return __builtin_shufflevector (y, y, 0, 0, 0, 0, 4, 4, 4, 4);
}

/** y with each channel's second lane taken from r. */
template <typename V>
QM_INLINE_BOTH V withSecondOf (V y, V r) noexcept
{
    if constexpr (channelsIn<V> == 1)
        return __builtin_shufflevector (y, r, 0, 5, 2, 3);
    else
        return __builtin_shufflevector (y, r, 0, 9, 2, 3, 4, 13, 6, 7);
}

/** Each channel's value of sample i from rows of Enhancer::chunkSize per channel, in all of its lanes. */
template <typename V>
QM_INLINE_BOTH V perChannelOf (const float* rows, int first, int i) noexcept
{
    const float x = rows[first * Enhancer::chunkSize + i];
    if constexpr (channelsIn<V> == 1)
        return V { x, x, x, x };
    else
    {
        const float y = rows[(first + 1) * Enhancer::chunkSize + i];
        return V { x, x, x, x, y, y, y, y };
    }
}
} // namespace

void Enhancer::setAvx2 (bool shouldUseAvx2) noexcept
{
    useAvx2 = shouldUseAvx2 && fast::cpuHasAvx2();
}

void Enhancer::processBlock (const float* in, const float* wet, float* out, int numSamples) noexcept
{
    Enhancer* const self[] = { this };
    const float* const ins[] = { in };
    float* const outs[] = { out };
    runBlock (1, self, ins, wet, outs, numSamples, useAvx2);
}

void Enhancer::runBlock (int numChannels, Enhancer* const* e, const float* const* in, const float* wet,
                         float* const* out, int numSamples, bool avx2) noexcept
{
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);
        if (avx2)
            runChunkAvx2 (numChannels, e, in, wet, out, start, n);
        else
            runChunk (numChannels, e, in, wet, out, start, n);
    }
}

void Enhancer::processPair (Enhancer& left, Enhancer& right, const float* const in[2], const float* wet,
                            float* const out[2], int numSamples) noexcept
{
    if (left.adaptive != right.adaptive)
    {
        left.processBlock (in[0], wet, out[0], numSamples);
        right.processBlock (in[1], wet, out[1], numSamples);
        return;
    }
    Enhancer* const pair[] = { &left, &right };
    runBlock (2, pair, in, wet, out, numSamples, left.useAvx2 && right.useAvx2);
}

// The chunk work twice: for SSE2, the baseline of every x86-64 processor, with four lanes, and for AVX2,
// where the recursive parts of a pair run in eight lanes and the gain laws eight at a time.
void Enhancer::runChunk (int numChannels, Enhancer* const* e, const float* const* in, const float* wet,
                         float* const* out, int start, int n) noexcept
{
    if (numChannels == 2)
        chunkWork<2, fast::Float4, fast::Float4> (e, in, wet, out, start, n);
    else
        chunkWork<1, fast::Float4, fast::Float4> (e, in, wet, out, start, n);
}

QM_TARGET_AVX2 void Enhancer::runChunkAvx2 (int numChannels, Enhancer* const* e, const float* const* in,
                                            const float* wet, float* const* out, int start, int n) noexcept
{
    if (numChannels == 2)
        chunkWork<2, lanes::Float8, lanes::Float8> (e, in, wet, out, start, n);
    else
        chunkWork<1, fast::Float4, lanes::Float8> (e, in, wet, out, start, n);
}

/** The steps of one pass of the block path over samples start to start + n - 1 of each channel, for
    numChannels channels with vectors of type R in the recursive parts and of type F in the batched gain
    laws. Every step is inlined into chunkWork, in each build. */
template <int numChannels, typename R, typename F>
struct Enhancer::ChunkPass
{
    static constexpr int C = numChannels;
    static constexpr int L = 4 * C;                // lanes of one sample: per channel its four bands
    static constexpr int perGroup = channelsIn<R>; // channels in one vector of the recursive parts
    static constexpr int groups = C / perGroup;
    static constexpr int W = (int) (sizeof (F) / sizeof (float)); // lanes of the batched gain laws
    using Float4 = lanes::Float4;

    /** The three splitters of every channel side by side, one lane each, in the lane order of the band
        signals: low, upper, upper again (the middle band's slot), air. */
    struct Splitters
    {
        R b0[(size_t) groups], b1[(size_t) groups], b2[(size_t) groups], a1[(size_t) groups], a2[(size_t) groups],
            s1[(size_t) groups], s2[(size_t) groups];
    };

    QM_INLINE_BOTH ChunkPass (Enhancer* const* channels, const float* const* inOf, const float* wetOf,
                              float* const* outOf, int start, int count) noexcept
        : e (channels), wet (wetOf + start), n (count), bands (channels[0]->bandSignal.data()),
          envelopes (channels[0]->bandEnvelope.data()), G (channels[0]->gainOf.data())
    {
        for (int ch = 0; ch < C; ++ch)
        {
            in[ch] = inOf[ch] + start;
            out[ch] = outOf[ch] + start;
        }
    }

    /** The samples of the pass whose wet amount is 0 (or below). */
    QM_INLINE_BOTH int dryCount() const noexcept
    {
        int count = 0;
        for (int i = 0; i < n; ++i)
            count += wet[i] <= 0.0f ? 1 : 0;
        return count;
    }

    QM_INLINE_BOTH void runSampleBySample() const noexcept
    {
        for (int ch = 0; ch < C; ++ch)
            for (int i = 0; i < n; ++i)
                out[ch][i] = e[ch]->process (in[ch][i], wet[i]);
    }

    QM_INLINE_BOTH Splitters loadSplitters() const noexcept
    {
        float filterLanes[7][(size_t) L]; // b0, b1, b2, a1, a2, s1, s2
        for (int ch = 0; ch < C; ++ch)
        {
            const Biquad* f[4] = { &e[ch]->low, &e[ch]->upper, &e[ch]->upper, &e[ch]->air };
            for (int j = 0; j < 4; ++j)
            {
                const float values[7] = { f[j]->b0, f[j]->b1, f[j]->b2, f[j]->a1, f[j]->a2, f[j]->s1, f[j]->s2 };
                for (int v = 0; v < 7; ++v)
                    filterLanes[v][4 * ch + j] = values[v];
            }
        }
        Splitters splitters;
        for (int g = 0; g < groups; ++g)
        {
            R* const vectors[7] = { splitters.b0, splitters.b1, splitters.b2, splitters.a1,
                                    splitters.a2, splitters.s1, splitters.s2 };
            for (int v = 0; v < 7; ++v)
                vectors[v][g] = lanes::load<R> (filterLanes[v] + 4 * g * perGroup);
        }
        return splitters;
    }

    QM_INLINE_BOTH void storeSplitters (const Splitters& splitters) const noexcept
    {
        float stateLanes[2][(size_t) L]; // s1, s2
        for (int g = 0; g < groups; ++g)
        {
            lanes::store (stateLanes[0] + 4 * g * perGroup, splitters.s1[g]);
            lanes::store (stateLanes[1] + 4 * g * perGroup, splitters.s2[g]);
        }
        for (int ch = 0; ch < C; ++ch)
        {
            // the upper band's second lane is the middle band's slot, a copy
            Biquad* const f[4] = { &e[ch]->low, &e[ch]->upper, nullptr, &e[ch]->air };
            for (int j : { 0, 1, 3 })
            {
                f[j]->s1 = stateLanes[0][4 * ch + j];
                f[j]->s2 = stateLanes[1][4 * ch + j];
            }
        }
    }

    /** The usual state with "enh" at 0 or bypassed: nothing but the splitters moves. */
    QM_INLINE_BOTH void runSplittersOnly (Splitters& f) const noexcept
    {
        for (int i = 0; i < n; ++i)
            for (int g = 0; g < groups; ++g)
            {
                processLanes (inputsOf<R> (in, g * perGroup, i), f.b0[g], f.b1[g], f.b2[g], f.a1[g], f.a2[g], f.s1[g],
                              f.s2[g]);
            }
        for (int ch = 0; ch < C; ++ch)
            if (out[ch] != in[ch])
                std::copy (in[ch], in[ch] + n, out[ch]);
    }

    /** The splitters and the level envelopes: the band signals before the gain go to bands, the levels (with
        epsilon) to G. */
    QM_INLINE_BOTH void splitAndFollowLevels (Splitters& f) const noexcept
    {
        const bool adaptive = e[0]->adaptive;
        float env[(size_t) C];
        for (int ch = 0; ch < C; ++ch)
            env[ch] = e[ch]->levelEnv;

        for (int i = 0; i < n; ++i)
        {
            for (int g = 0; g < groups; ++g)
            {
                const R x = inputsOf<R> (in, g * perGroup, i);
                const R y = processLanes (x, f.b0[g], f.b1[g], f.b2[g], f.a1[g], f.a2[g], f.s1[g], f.s2[g]);
                // the middle band is the rest of the signal: x - low - upper
                const R rest = (x - firstOfEach (y)) - y;
                lanes::store (bands + L * i + 4 * g * perGroup, withSecondOf (y, rest));
            }
            if (adaptive)
                for (int ch = 0; ch < C; ++ch)
                {
                    const float magnitude = std::abs (in[ch][i]);
                    const float k = magnitude > env[ch] ? e[ch]->levelAttack : e[ch]->levelRelease;
                    env[ch] = k * env[ch] + (1.0f - k) * magnitude;
                    G[ch * chunkSize + i] = env[ch] + levelEpsilon;
                }
        }

        if (adaptive)
            for (int ch = 0; ch < C; ++ch)
                e[ch]->levelEnv = env[ch];
    }

    /** The adaptive gains of the pass in place of the levels in G (all 1 while adaptive is off). */
    QM_INLINE_BOTH void adaptGains() const noexcept
    {
        if (!e[0]->adaptive)
        {
            for (int ch = 0; ch < C; ++ch)
                std::fill (G + ch * chunkSize, G + ch * chunkSize + n, 1.0f);
            return;
        }
        // every level logarithm of the pass, the level averages side by side, every adaptive gain
        const int count = (C - 1) * chunkSize + ((n + W - 1) & ~(W - 1));
        for (int i = 0; i < count; i += W)
            lanes::store (G + i, lanes::amplitudeToDb (lanes::load<F> (G + i)));
        trackLevels();
        for (int i = 0; i < count; i += W)
        {
            const F delta = lanes::load<F> (G + i);
            lanes::store (G + i, lanes::select (delta < -30.0f, lanes::splat<F> (minimumGain),
                                                lanes::dbToAmplitude (lanes::min (delta, lanes::splat<F> (30.0f)))));
        }
    }

    /** The level averages of the channels side by side: target - average, dB, in place of the levels in G. */
    QM_INLINE_BOTH void trackLevels() const noexcept
    {
        float average[(size_t) C];
        bool isStarted[(size_t) C];
        int counted[(size_t) C];
        for (int ch = 0; ch < C; ++ch)
        {
            average[ch] = e[ch]->levelAverage;
            isStarted[ch] = e[ch]->started;
            counted[ch] = e[ch]->startCount;
        }
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < C; ++ch)
                G[ch * chunkSize + i] =
                    e[ch]->trackLevel (G[ch * chunkSize + i], average[ch], isStarted[ch], counted[ch]);
        for (int ch = 0; ch < C; ++ch)
        {
            e[ch]->levelAverage = average[ch];
            e[ch]->started = isStarted[ch];
            e[ch]->startCount = counted[ch];
        }
    }

    /** The band envelopes of every channel side by side: the band signals after the gain in place in bands,
        their smoothed envelopes (with epsilon) to envelopes. */
    QM_INLINE_BOTH void followBandEnvelopes() const noexcept
    {
        float envelopeLanes[5][(size_t) L]; // fast env, slow env, attack, release, smoothing
        for (int ch = 0; ch < C; ++ch)
            for (int j = 0; j < 4; ++j)
            {
                const float values[5] = { e[ch]->fastEnv[(size_t) j], e[ch]->slowEnv[(size_t) j], e[ch]->bandAttack,
                                          e[ch]->bandRelease, e[ch]->bandSmoothing };
                for (int v = 0; v < 5; ++v)
                    envelopeLanes[v][4 * ch + j] = values[v];
            }
        R fastValue[(size_t) groups], slowValue[(size_t) groups], attack[(size_t) groups], release[(size_t) groups],
            smoothing[(size_t) groups];
        for (int g = 0; g < groups; ++g)
        {
            R* const vectors[5] = { fastValue, slowValue, attack, release, smoothing };
            for (int v = 0; v < 5; ++v)
                vectors[v][g] = lanes::load<R> (envelopeLanes[v] + 4 * g * perGroup);
        }
        for (int i = 0; i < n; ++i)
            for (int g = 0; g < groups; ++g)
            {
                float* const band = bands + L * i + 4 * g * perGroup;
                const R s = lanes::load<R> (band) * perChannelOf<R> (G, g * perGroup, i);
                const R magnitude = lanes::abs (s);
                const R k = lanes::select (magnitude > fastValue[g], attack[g], release[g]);
                fastValue[g] = k * fastValue[g] + (1.0f - k) * magnitude;
                // the smoothed envelope rises in about 8 ms and falls at once
                slowValue[g] =
                    lanes::select (fastValue[g] > slowValue[g],
                                   fastValue[g] * (1.0f - smoothing[g]) + slowValue[g] * smoothing[g], fastValue[g]);
                lanes::store (band, s);
                lanes::store (envelopes + L * i + 4 * g * perGroup, slowValue[g] + levelEpsilon);
            }
        for (int g = 0; g < groups; ++g)
        {
            lanes::store (envelopeLanes[0] + 4 * g * perGroup, fastValue[g]);
            lanes::store (envelopeLanes[1] + 4 * g * perGroup, slowValue[g]);
        }
        for (int ch = 0; ch < C; ++ch)
        {
            std::copy (envelopeLanes[0] + 4 * ch, envelopeLanes[0] + 4 * ch + 4, e[ch]->fastEnv.begin());
            std::copy (envelopeLanes[1] + 4 * ch, envelopeLanes[1] + 4 * ch + 4, e[ch]->slowEnv.begin());
            e[ch]->gain = G[ch * chunkSize + n - 1];
        }
    }

    /** The band gains of the whole pass, in place of the envelopes. */
    QM_INLINE_BOTH void bandGains() const noexcept
    {
        F offsets;
        for (int j = 0; j < W; ++j)
            offsets[j] = bandOffsetDb[j % 4];
        // (logarithms, knees and exponentials in three passes: each alone has a dependency chain short
        // enough for the processor to overlap many vectors of it, which the whole gain law has not)
        for (int i = 0; i < L * n; i += W)
            lanes::store (envelopes + i, lanes::amplitudeToDb (lanes::load<F> (envelopes + i)) + offsets);
        for (int i = 0; i < L * n; i += W)
            lanes::store (envelopes + i, lanes::kneeReductionsFor (lanes::load<F> (envelopes + i)));
        for (int i = 0; i < L * n; i += W)
            lanes::store (envelopes + i, lanes::dbToAmplitude (-lanes::load<F> (envelopes + i)));
    }

    /** The outputs: each input plus the weighted sum of its compressed bands, taken back by the adaptive gain. */
    QM_INLINE_BOTH void addWeightedSums() const noexcept
    {
        // four samples at a time: the band signals of four samples turned into the four bands' signals
        // across the samples
        const int whole = n & ~3;
        for (int ch = 0; ch < C; ++ch)
        {
            const float* const gainOfChannel = G + ch * chunkSize;
            for (int i = 0; i < whole; i += 4)
            {
                Float4 t[4];
                for (int r = 0; r < 4; ++r)
                    t[r] = lanes::load<Float4> (bands + L * (i + r) + 4 * ch)
                           * lanes::load<Float4> (envelopes + L * (i + r) + 4 * ch);
                Float4 band[4];
                lanes::transpose (t, band);
                const Float4 sum = ((band[0] + band[1]) + band[2]) + bandWeight[3] * band[3];
                const Float4 x = lanes::load<Float4> (in[ch] + i);
                lanes::store (
                    out[ch] + i,
                    x + parallelGain * lanes::load<Float4> (wet + i) * sum / lanes::load<Float4> (gainOfChannel + i));
            }
            for (int i = whole; i < n; ++i)
            {
                const Float4 t =
                    lanes::load<Float4> (bands + L * i + 4 * ch) * lanes::load<Float4> (envelopes + L * i + 4 * ch);
                const float sum = ((t[0] + t[1]) + t[2]) + bandWeight[3] * t[3];
                out[ch][i] = in[ch][i] + parallelGain * wet[i] * sum / gainOfChannel[i];
            }
        }
    }

    Enhancer* const* e;
    const float* in[(size_t) C];
    float* out[(size_t) C];
    const float* wet;
    int n;
    // the first channel's scratch, which it lends to both of a pair: L floats per sample for the band
    // signals before, then after, the gain, and for the smoothed envelopes, then the band gains;
    // chunkSize per channel for the level, dB, then the adaptive gain
    float* bands;
    float* envelopes;
    float* G;
};

template <int numChannels, typename R, typename F>
void Enhancer::chunkWork (Enhancer* const* e, const float* const* inOf, const float* wetOf, float* const* outOf,
                          int start, int n) noexcept
{
    const ChunkPass<numChannels, R, F> pass (e, inOf, wetOf, outOf, start, n);

    // The usual states are all wet or all dry; a pass that crosses 0 (the end or the start of a
    // fade) runs sample by sample.
    const int dryCount = pass.dryCount();
    const bool anyWet = dryCount < n;
    if (anyWet && dryCount > 0)
    {
        pass.runSampleBySample();
        return;
    }

    auto splitters = pass.loadSplitters();
    if (!anyWet)
    {
        pass.runSplittersOnly (splitters);
    }
    else
    {
        pass.splitAndFollowLevels (splitters);
        pass.adaptGains();
        pass.followBandEnvelopes();
        pass.bandGains();
        pass.addWeightedSums();
    }
    pass.storeSplitters (splitters);
}

} // namespace qm
