#include <support/AllocationCounter.h>
#include <support/ProcessorHarness.h>

#include <params/FreeEqIds.h>

#include <gtest/gtest.h>

using qm::test::AllocationCounter;
using qm::test::ProcessorHarness;

namespace
{
// Moves parameters the way a host automates them: only through their atomic values, from outside the
// audio call, between blocks.
void automate (ProcessorHarness& h, int blockIndex)
{
    const float t = (float) (blockIndex % 40) / 40.0f;
    h.set ("hthr", -40.0f * t);
    h.set ("hpf", 20.0f + 300.0f * t);
    h.set ("cthr", -30.0f * t);
    h.set ("body", 12.0f * t);
    h.set ("enh", 100.0f * t);
    h.set ("out", -6.0f + 12.0f * t);
    h.set ("lo", 1000.0f + 3000.0f * t);
    h.set ("hi", 6000.0f + 8000.0f * t);
    h.set ("width", 70.0f + 400.0f * t);
    h.set ("bypass", (blockIndex / 50) % 2 == 1 ? 1.0f : 0.0f);
    h.set ("listen", (blockIndex / 30) % 2 == 1 ? 1.0f : 0.0f);
    h.set ("enhbyp", (blockIndex / 70) % 2 == 1 ? 1.0f : 0.0f);
    h.set ("hratio", (float) (blockIndex / 20 % 3));
    h.set ("rng", 18.0f * t);
    h.set ("soft", 10.0f * (1.0f - t));
    h.set ("hmk", (blockIndex / 25) % 2 == 1 ? 1.0f : 0.0f);
    h.set ("hbyp", (blockIndex / 110) % 2 == 1 ? 1.0f : 0.0f);
    h.set ("enhad", (blockIndex / 45) % 2 == 1 ? 1.0f : 0.0f);
    for (int b = 0; b < 8; ++b)
    {
        h.set (qm::FreeEq::pid (b, "on", "fq").toRawUTF8(), 1.0f);
        h.set (qm::FreeEq::pid (b, "dyn", "fq").toRawUTF8(), 1.0f);
        h.set (qm::FreeEq::pid (b, "t", "fq").toRawUTF8(), (float) (b % 6));
        h.set (qm::FreeEq::pid (b, "f", "fq").toRawUTF8(), 100.0f * (float) (b + 1) * (1.0f + t));
        h.set (qm::FreeEq::pid (b, "g", "fq").toRawUTF8(), 12.0f * t - 6.0f);
        h.set (qm::FreeEq::pid (b, "q", "fq").toRawUTF8(), 0.5f + 3.0f * t);
    }
    h.processor().soloBand = blockIndex % 90 < 30 ? (blockIndex / 10) % 8 : -1;
}
} // namespace

TEST (RealtimeSafety, ProcessBlockNeverAllocates)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        ProcessorHarness h (48000.0, channels, 300);
        juce::Random random (1);
        juce::AudioBuffer<float> buffer (channels, 300);
        juce::MidiBuffer midi;

        for (int block = 0; block < 1500; ++block)
        {
            automate (h, block);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 300; ++i)
                    buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);

            AllocationCounter counter;
            h.processor().processBlock (buffer, midi);
            ASSERT_EQ (counter.count(), 0) << "block " << block;
        }
    }
}

TEST (RealtimeSafety, CounterSeesAnAllocation)
{
    AllocationCounter counter;
    // a direct call: unlike a new-expression, the compiler may not elide it
    void* p = ::operator new (64);
    ::operator delete (p);
    EXPECT_EQ (counter.count(), 1);
}
