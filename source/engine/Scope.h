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

    /** Moves the write index on by a block of numSamples. Audio thread. */
    void advance (int numSamples) noexcept
    {
        const int i = writeIndex.load (std::memory_order_relaxed);
        writeIndex.store ((int) (((long long) i + numSamples) % size), std::memory_order_release);
    }
};

} // namespace qm
