#pragma once

#include "FastMath.h"

#include <array>
#include <atomic>

namespace qm
{

/** Rings of recent output for the EQ graph and spectrum sharing.
    Single writer (the audio thread); readers take a snapshot starting at the write index, oldest first,
    and tolerate a ring being overwritten while they read. Lives as long as the processor and is not
    cleared by prepareToPlay. */
struct Scope
{
    static constexpr int size = 8192;

    std::array<float, size> output {};
    std::array<float, size> lush {};
    std::array<float, size> body {};

    /** Ring position of the oldest sample, where the next block begins writing. */
    std::atomic<int> writeIndex { 0 };

    /** Copies one ring into dest (size floats), oldest first. Any thread. */
    void snapshot (const std::array<float, size>& ring, float* dest) const noexcept
    {
        const int start = writeIndex.load (std::memory_order_acquire);
        int k = 0;
        for (int i = start; i < size; ++i)
            dest[k++] = ring[(size_t) i];
        for (int i = 0; i < start; ++i)
            dest[k++] = ring[(size_t) i];
    }

    /** Writes sample s of the block that began at blockStart (the write index when the block began).
        The sums run over the processed channels, perChannel is 1 over their count. The Lush and body
        contributions are scaled like the processed output, so they fade out with the bypass crossfade and
        the body, which listen mode does not play, fades out with the listen crossfade. Audio thread. */
    void writeSample (int blockStart, int s, float outputSum, float lushAddedSum, float bodyAddedSum, float perChannel,
                      float outputGain, float bypassMix, float listenMix) noexcept
    {
        writeAt ((blockStart + s) % size, outputSum, lushAddedSum, bodyAddedSum, perChannel, outputGain, bypassMix,
                 listenMix);
    }

    /** writeSample at a ring position (0 to size - 1). Audio thread. */
    void writeAt (int position, float outputSum, float lushAddedSum, float bodyAddedSum, float perChannel,
                  float outputGain, float bypassMix, float listenMix) noexcept
    {
        const auto index = (size_t) position;
        const auto v =
            ringValues (outputSum, lushAddedSum, bodyAddedSum, perChannel, outputGain, bypassMix, listenMix, 1.0f);
        output[index] = v.output;
        body[index] = v.body;
        lush[index] = v.lush;
    }

    /** One stretch of the processed channels (channel c's parts at index c) and the mix values of its
        samples, as writeBlock takes them. */
    struct Stretch
    {
        const float* output[2]; // the processed output
        const float* lushIn[2]; // the enhancer's input and output: the Lush contribution is their difference
        const float* lushOut[2];
        const float* suppressed[2]; // the suppressor's and the body's outputs: the body's contribution
        const float* bodied[2];
        const float* outputGain;
        const float* bypassMix;
        const float* listenMix;
        float perChannel;
    };

    /** writeAt for n consecutive samples from a ring position (position + n at most size) with the sums over
        the channels taken from 0, as a loop over the channels would (0 + -0 is +0): four samples to a vector
        and a plain tail, each sample taking the same operations in the same order as writeAt, so the rings
        hold the same bits. Audio thread. */
    template <int channels>
    void writeBlock (int position, int n, const Stretch& s) noexcept
    {
        static_assert (channels == 1 || channels == 2);
        float* const outputRing = output.data() + position;
        float* const lushRing = lush.data() + position;
        float* const bodyRing = body.data() + position;
        const auto write = [&] (int i, auto load, auto store, auto broadcast)
        {
            const auto zero = broadcast (0.0f);
            auto outSum = zero + load (s.output[0] + i);
            auto lushSum = zero + (load (s.lushOut[0] + i) - load (s.lushIn[0] + i));
            auto bodySum = zero + (load (s.bodied[0] + i) - load (s.suppressed[0] + i));
            if constexpr (channels == 2)
            {
                outSum += load (s.output[1] + i);
                lushSum += load (s.lushOut[1] + i) - load (s.lushIn[1] + i);
                bodySum += load (s.bodied[1] + i) - load (s.suppressed[1] + i);
            }
            const auto v = ringValues (outSum, lushSum, bodySum, broadcast (s.perChannel), load (s.outputGain + i),
                                       load (s.bypassMix + i), load (s.listenMix + i), broadcast (1.0f));
            store (outputRing + i, v.output);
            store (lushRing + i, v.lush);
            store (bodyRing + i, v.body);
        };
        const int whole = n & ~3;
        for (int i = 0; i < whole; i += 4)
            write (
                i, [] (const float* p) { return fast::load (p); },
                [] (float* p, fast::Float4 v) { fast::store (p, v); }, [] (float x) { return fast::splat (x); });
        for (int i = whole; i < n; ++i)
            write (
                i, [] (const float* p) { return *p; }, [] (float* p, float v) { *p = v; }, [] (float x) { return x; });
    }

    /** What the rings hold for one sample (V is float) or for consecutive samples side by side (a vector):
        the output sum over the channels and the Lush and body contributions' sums, scaled like the
        processed output. */
    template <typename V>
    struct RingValues
    {
        V output, lush, body;
    };
    template <typename V>
    static RingValues<V> ringValues (V outputSum, V lushAddedSum, V bodyAddedSum, V perChannel, V outputGain,
                                     V bypassMix, V listenMix, V one) noexcept
    {
        return { outputSum * perChannel, lushAddedSum * outputGain * perChannel * (one - bypassMix),
                 bodyAddedSum * outputGain * perChannel * (one - bypassMix) * (one - listenMix) };
    }

    /** Moves the write index on by a block of numSamples. Audio thread. */
    void advance (int numSamples) noexcept
    {
        const int i = writeIndex.load (std::memory_order_relaxed);
        writeIndex.store ((int) (((long long) i + numSamples) % size), std::memory_order_release);
    }
};

} // namespace qm
