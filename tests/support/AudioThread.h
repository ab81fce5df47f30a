#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace qm::test
{

/** A host's audio thread for tests that work the GUI while audio runs: from construction until stop() (or
    destruction) it feeds a processor blocks of uniform noise, counts the blocks and counts the heap
    allocations made inside processBlock. Nothing is allocated in the loop itself: the buffers are made before
    it starts. */
class AudioThread
{
public:
    struct Options
    {
        int channels = 2;
        int blockSize = 512;
        /** Peak of the noise, reproducible from the seed. */
        float peak = 0.4f;
        int seed = 5;
        /** Runs before each block on the audio thread (host automation, say), outside the allocation count. */
        std::function<void (juce::Random&)> beforeBlock;
        /** Rest between blocks, so the message thread gets the cores (zero: none). */
        std::chrono::milliseconds pause { 0 };
    };

    AudioThread (juce::AudioProcessor& processor, Options options);
    ~AudioThread();

    /** Ends the loop after the current block and joins the thread; the counts stay readable. */
    void stop();

    int blocks() const noexcept { return blockCount.load(); }
    /** Heap allocations inside processBlock so far (see AllocationCounter for what counts). */
    int allocations() const noexcept { return allocationCount.load(); }

private:
    void run();

    juce::AudioProcessor& processor;
    Options options;
    std::atomic<bool> running { true };
    std::atomic<int> blockCount { 0 }, allocationCount { 0 };
    std::thread thread;
};

} // namespace qm::test
