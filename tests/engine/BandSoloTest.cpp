/*
 * Checks that soloing a band makes the processor's output equal its ordinary output passed through
 * a filter covering that band's region. runPair renders one seeded noise buffer through two
 * harnesses set up alike that differ only in soloBand. worstDifference then runs the unsoloed
 * result through a reference Biquad, started fresh for each channel, and measures how far the
 * soloed result strays from it. The tests cover each band type's region filter, soloing under both
 * bypasses, out-of-range indices, a restarted filter on a second solo and the fade between soloed
 * and plain output.
 */
#include <support/ProcessorHarness.h>

#include <dsp/Biquad.h>
#include <params/FreeEqIds.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

using qm::test::ProcessorHarness;

namespace
{
// Values are uniform in [-0.3, 0.3), and the same seed always gives the same buffer.
juce::AudioBuffer<float> noise (int channels, int samples, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.3f);
    return buffer;
}

void setBand (ProcessorHarness& h, int band, const char* suffix, float value)
{
    // The parameter id is built from the band index, the suffix and the "fq" prefix.
    h.set (qm::FreeEq::pid (band, suffix, "fq").toRawUTF8(), value);
}

/** Runs the same settings through two processors, one with the solo index set, and returns the
    unsoloed output and the soloed one. */
std::pair<juce::AudioBuffer<float>, juce::AudioBuffer<float>>
runPair (double rate, int channels, const std::function<void (ProcessorHarness&)>& setup, int soloBand,
         int samples = 8192)
{
    ProcessorHarness plain (rate, channels, 512), soloed (rate, channels, 512);
    for (auto* h : { &plain, &soloed })
    {
        // neutral() comes before the case's setup, so the case's values land on top of the neutral
        // state.
        h->neutral();
        setup (*h);
    }
    // The solo index is written straight into the processor after all parameters, and it is the
    // only difference between the two runs.
    soloed.processor().soloBand = soloBand;

    const auto input = noise (channels, samples, 9);
    auto a = input, b = input;
    plain.process (a);
    soloed.process (b);
    return { a, b };
}

float worstDifference (const juce::AudioBuffer<float>& soloed, const juce::AudioBuffer<float>& plain, qm::Biquad design)
{
    float worst = 0.0f;
    for (int ch = 0; ch < plain.getNumChannels(); ++ch)
    {
        // Copying and resetting the design for each channel gives every channel a reference filter
        // with empty state.
        auto section = design;
        section.reset();
        for (int i = 0; i < plain.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (soloed.getSample (ch, i) - section.process (plain.getSample (ch, i))));
    }
    return worst;
}
} // namespace

TEST (BandSolo, SoloedBandIsTheChainOutputThroughItsRegionFilter)
{
    struct Case
    {
        const char* name;
        double rate;
        int type;
        float freqHz, q;
        std::function<void (qm::Biquad&, double)> reference;
    };
    // The reference band pass takes twice the Q the band is heard at: Q 6 gives 12, and a Bell set
    // to Q 0.5 is heard at Q 1, giving 2. Shelves and pass types are heard through a second-order
    // pass at the corner with Q 1.4142, low-side types through a low pass and high-side ones
    // through a high pass. The last case asks for 20 kHz at 44.1 kHz and expects the centre at
    // 0.45 × 44100 = 19845 Hz.
    const Case cases[] = {
        { "Bell Q 0.5 hears Q 1", 48000.0, qm::FreeEq::bell, 1000.0f, 0.5f,
          [] (qm::Biquad& b, double sr) { b.designBandPass (sr, 1000.0, 2.0); } },
        { "Bell Q 6", 48000.0, qm::FreeEq::bell, 2500.0f, 6.0f,
          [] (qm::Biquad& b, double sr) { b.designBandPass (sr, 2500.0, 12.0); } },
        { "Low Shelf", 48000.0, qm::FreeEq::lowShelf, 200.0f, 3.0f,
          [] (qm::Biquad& b, double sr) { b.designLowPass (sr, 200.0, 1.4142); } },
        { "High Pass hears what it removes", 48000.0, qm::FreeEq::highPass, 300.0f, 2.0f,
          [] (qm::Biquad& b, double sr) { b.designLowPass (sr, 300.0, 1.4142); } },
        { "High Shelf", 48000.0, qm::FreeEq::highShelf, 6000.0f, 1.0f,
          [] (qm::Biquad& b, double sr) { b.designHighPass (sr, 6000.0, 1.4142); } },
        { "Low Pass hears what it removes", 48000.0, qm::FreeEq::lowPass, 4000.0f, 1.0f,
          [] (qm::Biquad& b, double sr) { b.designHighPass (sr, 4000.0, 1.4142); } },
        { "Air", 48000.0, qm::FreeEq::air, 9000.0f, 1.0f,
          [] (qm::Biquad& b, double sr) { b.designHighPass (sr, 9000.0, 1.4142); } },
        { "Bell above 0.45 of the rate", 44100.0, qm::FreeEq::bell, 20000.0f, 1.0f,
          [] (qm::Biquad& b, double sr) { b.designBandPass (sr, 0.45 * sr, 2.0); } },
    };

    for (const auto& c : cases)
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (c.name) + ", channels " + juce::String (channels));
            auto [plain, soloed] = runPair (
                c.rate, channels,
                [&] (ProcessorHarness& h)
                {
                    setBand (h, 2, "t", (float) c.type);
                    setBand (h, 2, "f", c.freqHz);
                    setBand (h, 2, "q", c.q);
                },
                2);
            qm::Biquad expected;
            c.reference (expected, c.rate);
            // A bound of 1e-6 leaves room only for float rounding.
            EXPECT_LT (worstDifference (soloed, plain, expected), 1.0e-6f);
        }
}

TEST (BandSolo, SolosWhileTheEqualiserOrTheWholeChainIsBypassed)
{
    const std::pair<const char*, const char*> cases[] = { { "fqbyp", "EQ bypassed" }, { "bypass", "chain bypassed" } };
    for (const auto& [id, name] : cases)
    {
        SCOPED_TRACE (name);
        // The lambda's init-capture copies the structured binding, which a lambda cannot capture
        // directly before C++20.
        auto [plain, soloed] = runPair (
            48000.0, 2,
            [id = id] (ProcessorHarness& h)
            {
                setBand (h, 2, "on", 1);
                // Neither the +9 dB gain nor Q 0.5 changes what the solo hears: the expected
                // filter is the same 1 kHz band pass at 2.0.
                setBand (h, 2, "g", 9.0f);
                setBand (h, 2, "q", 0.5f);
                h.set (id, 1.0f);
            },
            2);
        qm::Biquad expected;
        expected.designBandPass (48000.0, 1000.0, 2.0);
        EXPECT_LT (worstDifference (soloed, plain, expected), 1.0e-6f);
        // The second half of the 8192-sample render must carry signal, so two silent outputs could
        // not pass the difference check.
        EXPECT_GT (soloed.getRMSLevel (0, 4096, 4096), 0.0f);
    }
}

TEST (BandSolo, IndexOutsideTheBandsDoesNothing)
{
    // -1 and 8 sit just outside the band indices, and INT_MIN and INT_MAX probe range checks that
    // could overflow.
    for (int index : { -1, 8, 9, 100, INT_MIN, INT_MAX })
    {
        SCOPED_TRACE (index);
        auto [plain, soloed] = runPair (
            48000.0, 2, [] (ProcessorHarness& h) { setBand (h, 0, "on", 1); }, index, 4096);
        // An out-of-range index must leave every sample bit for bit as the plain render.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < plain.getNumSamples(); ++i)
                ASSERT_EQ (soloed.getSample (ch, i), plain.getSample (ch, i)) << ch << ", " << i;
    }
}

TEST (BandSolo, SoloingAgainStartsFromACleanFilter)
{
    ProcessorHarness plain (48000.0, 2, 512), soloed (48000.0, 2, 512);
    for (auto* h : { &plain, &soloed })
        h->neutral();
    const auto input = noise (2, 512 * 3, 4);
    auto a = input, b = input;
    plain.process (a);

    // The view borrows b's channel pointers at offset block × 512, so processBlock writes straight
    // into b.
    auto runBlock = [&] (int block, int index)
    {
        soloed.processor().soloBand = index;
        juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, block * 512, 512);
        juce::MidiBuffer midi;
        soloed.processor().processBlock (view, midi);
    };
    // Band 0 is soloed, released for one block and then soloed again, so the third block must
    // match a filter begun from empty state at sample 1024.
    runBlock (0, 0);
    runBlock (1, -1);
    runBlock (2, 0);

    qm::Biquad expected;
    expected.designBandPass (48000.0, 1000.0, 2.0);
    for (int i = 512 * 2; i < 512 * 3; ++i)
        ASSERT_NEAR (b.getSample (0, i), expected.process (a.getSample (0, i)), 1.0e-6f) << i;
}

TEST (BandSolo, EngagingAndReleasingFadeWithoutAStep)
{
    // A full-scale 1 kHz sine through the neutral chain, band 1 (a Bell at 1 kHz) soloed, released and
    // soloed again at block boundaries: no step larger than the sine's own, the plain output once a release
    // has faded, and a filter started afresh for the second solo.
    const double rate = 48000.0;
    // Every switch point is a multiple of the 480-sample block, so solo changes land on block
    // boundaries.
    const int block = 480, engageAt = 9600, releaseAt = 14400, againAt = 19200, samples = 24000;
    ProcessorHarness plain (rate, 2, block), soloed (rate, 2, block);
    for (auto* h : { &plain, &soloed })
        h->neutral();
    const auto input = qm::test::makeSine (rate, 2, samples, 1000.0, 1.0f);
    auto a = input, b = input;
    plain.process (a);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < samples; pos += block)
    {
        soloed.processor().soloBand = (pos >= engageAt && pos < releaseAt) || pos >= againAt ? 0 : -1;
        juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, pos, block);
        soloed.processor().processBlock (view, midi);
    }

    // The fade length in samples is fadeMs × 48 at this rate, rounded to the nearest sample.
    const int fade = (int) std::lround (qm::BandSolo::fadeMs * rate / 1000.0);
    const int latency = plain.latency();
    float own = 0.0f;
    // The plain sine's largest step is 2·sin(π·1000/48000) ≈ 0.131; skipping the latency plus 2400
    // samples keeps start-up out of the measurement.
    for (int i = latency + 2400; i < engageAt; ++i)
        own = std::max (own, std::abs (a.getSample (0, i) - a.getSample (0, i - 1)));
    // Every step across all three switches must stay within 3 % of the sine's own step.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = latency + 2400; i < samples; ++i)
            ASSERT_LE (std::abs (b.getSample (ch, i) - b.getSample (ch, i - 1)), own * 1.03f)
                << "channel " << ch << ", sample " << i;

    for (int i = releaseAt + fade; i < againAt; ++i)
        ASSERT_EQ (b.getSample (0, i), a.getSample (0, i)) << i;
    qm::Biquad fresh;
    fresh.designBandPass (rate, 1000.0, 2.0);
    for (int i = againAt; i < samples; ++i)
    {
        // The reference runs over every sample from againAt to build its state, but it is compared
        // only once the fade is over.
        const float y = fresh.process (a.getSample (0, i));
        if (i >= againAt + fade)
            ASSERT_NEAR (b.getSample (0, i), y, 1.0e-6f) << i;
    }
}
