// The streaming renderer against a plain reference: the whole input in a buffer, padded with the latency's
// worth of silence, run in blocks, with the latency dropped from the front. Same blocks, same output, bit
// for bit, whatever the length and block size; and the readings come with the input they describe.
#include <AudioInput.h>
#include <DefaultPhrase.h>
#include <Renderer.h>

#include <gtest/gtest.h>

namespace
{
// Processes the whole input in place, in blocks of the same size as the stream, after padding it
// with `latency` zeros, then keeps samples latency to latency + length - 1; e.g. 5000 samples with
// latency L become 5000 + L, and the output is the last 5000.
juce::AudioBuffer<float> reference (const juce::AudioBuffer<float>& input, double rate, int blockSize)
{
    AmberBowProcessor processor;
    juce::String error;
    // The same two settings the test asserts on its own processor, so both sides run an identical
    // chain.
    qm::applySetting (processor, "hthr", "-30", error);
    qm::applySetting (processor, "body", "6", error);
    const int channels = input.getNumChannels();
    juce::AudioProcessor::BusesLayout layout;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    // Read only after prepareToPlay, once the processor knows its rate and block size.
    const int latency = processor.getLatencySamples();
    const int length = input.getNumSamples();
    juce::AudioBuffer<float> padded (channels, length + latency);
    padded.clear();
    for (int ch = 0; ch < channels; ++ch)
        padded.copyFrom (ch, 0, input, ch, 0, length);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < padded.getNumSamples(); pos += blockSize)
    {
        // The last block may be short: 3000 + L samples in blocks of 7 end with (3000 + L) mod 7
        // samples when that remainder is not zero.
        const int n = std::min (blockSize, padded.getNumSamples() - pos);
        // This buffer points into padded's own memory from `pos`, so processBlock writes its
        // output straight back into padded.
        juce::AudioBuffer<float> block (padded.getArrayOfWritePointers(), channels, pos, n);
        processor.processBlock (block, midi);
    }
    juce::AudioBuffer<float> out (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        out.copyFrom (ch, 0, padded, ch, latency, length);
    return out;
}
} // namespace

TEST (RenderStream, SameOutputAsTheWholeBufferReferenceForAnyLengthAndBlockSize)
{
    const double rate = 48000.0;
    const auto phrase = qm::makeDefaultPhrase (rate, 2, 1.5);
    struct Case
    {
        int length, block, channels;
    };
    // Covers an empty and a one-sample input, lengths just below and exactly at a block, odd block
    // sizes, blocks of 1 and a block larger than the whole input.
    const Case cases[] = {
        { 0, 512, 2 },    { 1, 512, 2 },      { 2047, 512, 1 },    { 2048, 2048, 2 }, { 5000, 7, 2 },
        { 9000, 511, 1 }, { 20000, 4096, 2 }, { 30000, 65536, 2 }, { 72000, 512, 2 }, { 3000, 1, 1 }
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.length) + " samples in blocks of " + juce::String (c.block));
        juce::AudioBuffer<float> input (c.channels, c.length);
        // With length 0 there is nothing to copy, so the copy is skipped.
        for (int ch = 0; ch < c.channels; ++ch)
            if (c.length > 0)
                input.copyFrom (ch, 0, phrase, ch, 0, c.length);

        AmberBowProcessor processor;
        juce::String error;
        ASSERT_TRUE (qm::applySetting (processor, "hthr", "-30", error));
        ASSERT_TRUE (qm::applySetting (processor, "body", "6", error));
        auto source = qm::AudioInput::fromBuffer (input, rate);
        juce::AudioBuffer<float> streamed (c.channels, c.length);
        int written = 0;
        juce::int64 nextInput = 0;
        qm::RenderStats stats;
        // The callback returns false to abort the render when a check fails; `n` is the number of
        // samples it is handed.
        const bool ok = qm::renderStream (
            processor, *source, c.block, stats,
            [&] (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int n,
                 const qm::BlockReadings& readings, juce::String&)
            {
                // the dry samples handed out are the input of the same positions
                for (int ch = 0; ch < c.channels; ++ch)
                    for (int i = 0; i < n; ++i)
                        if (dry.getSample (ch, i) != input.getSample (ch, written + i))
                            return false;
                // readings describe consecutive stretches of input, never beyond its end
                if (readings.inputLength > 0 && readings.inputStart != nextInput)
                    return false;
                // Summed over all calls, this must reach exactly the input length.
                nextInput += readings.inputLength;
                for (int ch = 0; ch < c.channels; ++ch)
                    streamed.copyFrom (ch, written, wet, ch, 0, n);
                written += n;
                return true;
            },
            error);
        ASSERT_TRUE (ok) << error;
        EXPECT_EQ (written, c.length);
        EXPECT_EQ (nextInput, c.length);
        EXPECT_EQ (stats.length, c.length);

        const auto expected = reference (input, rate, c.block);
        // Samples are compared with exact equality, so a single bit of difference counts.
        int differences = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.length; ++i)
                differences += streamed.getSample (ch, i) != expected.getSample (ch, i) ? 1 : 0;
        EXPECT_EQ (differences, 0);
    }
}
