/*
 * Runs a processor's processBlock on its own thread from construction until stop. Each block is
 * refilled with seeded noise up to the peak and passed to an optional hook, and the allocations
 * made inside processBlock are added to a running total, with an optional pause between blocks.
 */
#include "AudioThread.h"

#include "AllocationCounter.h"

namespace qm::test
{

AudioThread::AudioThread (juce::AudioProcessor& p, Options o) : processor (p), options (std::move (o))
{
    thread = std::thread ([this] { run(); });
}

AudioThread::~AudioThread()
{
    stop();
}

void AudioThread::stop()
{
    // Clearing the flag ends the loop after the current block; join waits for that, and a second
    // stop finds nothing left to join.
    running = false;
    if (thread.joinable())
        thread.join();
}

void AudioThread::run()
{
    juce::AudioBuffer<float> buffer (options.channels, options.blockSize);
    juce::MidiBuffer midi;
    juce::Random random (options.seed);
    while (running)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * options.peak);
        if (options.beforeBlock)
            options.beforeBlock (random);
        {
            AllocationCounter counter;
            processor.processBlock (buffer, midi);
            allocationCount += counter.count();
        }
        ++blockCount;
        if (options.pause.count() > 0)
            std::this_thread::sleep_for (options.pause);
    }
}

} // namespace qm::test
