/*
 * Checks that the processor's audio call stays fit for real time. processBlock must make no heap
 * allocation while every parameter is swept between blocks. The allocation counter must itself see
 * operator new and, where it can, C allocations. Ten minutes of silence, then signal, then
 * silence, through every engaged stage must leave the output and the dynamic EQ's filter and
 * detector states finite and free of subnormals. The automate helper derives every value from the
 * block index alone, so a failing block number points to one exact parameter state.
 */
#include <support/AllocationCounter.h>
#include <support/ProcessorHarness.h>

#include <params/FreeEqIds.h>

#include <gtest/gtest.h>

#include <cmath>

using qm::test::AllocationCounter;
using qm::test::ProcessorHarness;

namespace
{
// Moves parameters the way a host automates them: only through their atomic values, from outside the
// audio call, between blocks.
void automate (ProcessorHarness& h, int blockIndex)
{
    // t climbs from 0 to 39/40 in steps of 1/40 and restarts every 40 blocks; at block 45, t =
    // 5/40 = 0.125, so "hpf" becomes 20 + 300 * 0.125 = 57.5.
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
    // Each switch flips on its own period (50, 30, 70, 25, 110, 45 and 35 blocks), so over a run
    // they meet in changing combinations; "bypass" is on for blocks 50 to 99 and off for 100 to
    // 149.
    h.set ("bypass", (blockIndex / 50) % 2 == 1 ? 1.0f : 0.0f);
    h.set ("listen", (blockIndex / 30) % 2 == 1 ? 1.0f : 0.0f);
    h.set ("enhbyp", (blockIndex / 70) % 2 == 1 ? 1.0f : 0.0f);
    h.set ("hratio", (float) (blockIndex / 20 % 3));
    h.set ("rng", 18.0f * t);
    h.set ("soft", 10.0f * (1.0f - t));
    h.set ("hmk", (blockIndex / 25) % 2 == 1 ? 1.0f : 0.0f);
    h.set ("hbyp", (blockIndex / 110) % 2 == 1 ? 1.0f : 0.0f);
    h.set ("enhad", (blockIndex / 45) % 2 == 1 ? 1.0f : 0.0f);
    h.set ("hfocus", (blockIndex / 35) % 2 == 1 ? 1.0f : 0.0f);
    for (int b = 0; b < 8; ++b)
    {
        h.set (qm::FreeEq::pid (b, "on", "fq").toRawUTF8(), 1.0f);
        h.set (qm::FreeEq::pid (b, "dyn", "fq").toRawUTF8(), 1.0f);
        // half of the time every band is of a type that can be dynamic; otherwise the pass types join in
        static constexpr int dynamicTypes[] = { 0, 1, 2, 5 };
        // In blocks 0 to 99 of every 200 the bands take types 0, 1, 2, 5, 0, 1, 2, 5; in blocks
        // 100 to 199 they take b % 6, so band 3 gets type 3 and band 4 type 4.
        const int type = (blockIndex / 100) % 2 == 0 ? dynamicTypes[b % 4] : b % 6;
        h.set (qm::FreeEq::pid (b, "t", "fq").toRawUTF8(), (float) type);
        // Band b sits at 100 * (b + 1) Hz scaled by 1 + t: band 7 at t = 0.5 is 800 * 1.5 = 1200
        // Hz.
        h.set (qm::FreeEq::pid (b, "f", "fq").toRawUTF8(), 100.0f * (float) (b + 1) * (1.0f + t));
        h.set (qm::FreeEq::pid (b, "g", "fq").toRawUTF8(), 12.0f * t - 6.0f);
        h.set (qm::FreeEq::pid (b, "q", "fq").toRawUTF8(), 0.5f + 3.0f * t);
    }
    // Solo is a plain processor member, not a store parameter. It is set for the first 30 of every
    // 90 blocks: block 95 gives 95 % 90 = 5, so band (95 / 10) % 8 = 1, while block 125 gives 35
    // and no solo.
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

            // Built after automate and the noise fill, so only allocations made inside
            // processBlock reach the count.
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
    // One: the new is counted and the matching delete adds nothing.
    EXPECT_EQ (counter.count(), 1);

    if (!AllocationCounter::countsCAllocations())
        return; // a sanitizer's allocator is in charge of malloc

    // C allocations too (FFTW's aligned allocator, C libraries); called through a volatile pointer so
    // the pair cannot be optimised away
    void* (*volatile cMalloc) (std::size_t) = &std::malloc;
    void* c = cMalloc (64);
    std::free (c);
    void* aligned = nullptr;
    int (*volatile cPosixMemalign) (void**, std::size_t, std::size_t) = &posix_memalign;
    // posix_memalign returns 0 on success; here it asks for 256 bytes at 64-byte alignment.
    ASSERT_EQ (cPosixMemalign (&aligned, 64, 256), 0);
    std::free (aligned);
    // Three: the operator new above plus malloc and posix_memalign.
    EXPECT_EQ (counter.count(), 3);
}

namespace
{
bool usable (float x) noexcept
{
    // Zero is classed FP_ZERO and passes, so silent output counts as usable; infinities, NaN and
    // subnormals do not.
    return std::isfinite (x) && std::fpclassify (x) != FP_SUBNORMAL;
}

bool bandStatesUsable (const qm::DynEq& eq)
{
    for (int b = 0; b < qm::DynEq::numBands; ++b)
        for (int ch = 0; ch < 2; ++ch)
        {
            if (!usable (eq.detector (b, ch).s1) || !usable (eq.detector (b, ch).s2))
                return false;
            for (int k = 0; k < qm::DynEq::maxSections; ++k)
                if (!usable (eq.section (b, ch, k).s1) || !usable (eq.section (b, ch, k).s2))
                    return false;
        }
    // Only band 0's published gain offset, level and threshold are checked.
    return usable (eq.gainOffsetDb (0)) && usable (eq.levelDb (0)) && usable (eq.thresholdDb (0));
}
} // namespace

TEST (RealtimeSafety, TenMinutesOfSilenceThenSignalStayFiniteWithoutDenormals)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    ProcessorHarness h (rate, 2, block);
    // every stage engaged
    h.set ({ { "hbyp", 0.0f },
             { "hthr", -30.0f },
             { "cbyp", 0.0f },
             { "cthr", -24.0f },
             { "bodybyp", 0.0f },
             { "body", 6.0f },
             { "enhbyp", 0.0f },
             { "enh", 60.0f } });

    // 600 s * 48000 / 512 = 56250 blocks. Signal runs from block 28125 to 50624 (240 s), and the
    // last 5625 blocks (60 s) are silent again.
    const int totalBlocks = (int) (600.0 * rate) / block;
    const int signalFrom = totalBlocks / 2;    // five minutes of silence first
    const int tailFrom = totalBlocks * 9 / 10; // and a last minute of silence for the decays
    juce::Random random (3);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double phase = 0.0;

    for (int b = 0; b < totalBlocks; ++b)
    {
        // Automation advances one step every 8 blocks, so each parameter moves eight times slower
        // than in the allocation test.
        if (b % 8 == 0)
            automate (h, b / 8);
        const bool loud = b >= signalFrom && b < tailFrom;
        for (int i = 0; i < block; ++i)
        {
            // a bowed-string stand-in: a vibrato tone with overtones and some bow noise
            phase += 2.0 * juce::MathConstants<double>::pi * 440.0 * (1.0 + 0.01 * std::sin (b * 0.05)) / rate;
            const float v = loud ? (float) (0.3 * std::sin (phase) + 0.1 * std::sin (3.0 * phase))
                                       + (random.nextFloat() - 0.5f) * 0.05f
                                 : 0.0f;
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v * 0.8f);
        }
        h.processor().processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE (usable (buffer.getSample (ch, i)))
                    << "block " << b << ", channel " << ch << ", sample " << i;
        // The state scan runs every 64 blocks and once more on the last block, so the end of the
        // final silence is always covered.
        if (b % 64 == 0 || b == totalBlocks - 1)
            ASSERT_TRUE (bandStatesUsable (h.processor().getDynEq())) << "block " << b;
    }
}
