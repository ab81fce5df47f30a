#pragma once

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
        output[index] = outputSum * perChannel;
        body[index] = bodyAddedSum * outputGain * perChannel * (1.0f - bypassMix) * (1.0f - listenMix);
        lush[index] = lushAddedSum * outputGain * perChannel * (1.0f - bypassMix);
    }

    /** Moves the write index on by a block of numSamples. Audio thread. */
    void advance (int numSamples) noexcept
    {
        const int i = writeIndex.load (std::memory_order_relaxed);
        writeIndex.store ((int) (((long long) i + numSamples) % size), std::memory_order_release);
    }
};

} // namespace qm
