// The equaliser's placements on the stereo signal, and its fast paths (fast math, wavefronts, band lanes) against
// the plain one.
#include "DynEqRig.h"

#include <params/StoreOnlyProcessor.h>

#include <DefaultPhrase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using qm::test::makeNoise;
using qm::test::ProcessorHarness;
using namespace qm::test::dyneq;

namespace
{
/** A bare processor whose store also holds a placement parameter "fqNst" per band, which the product's
    parameter set does not offer; the engine is laid out for one. */
struct PlacementHost : qm::StoreOnlyProcessor
{
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout result;
        qm::DynEq::addParams (result, "fq", "EQ");
        for (int b = 0; b < 8; ++b)
            result.add (std::make_unique<juce::AudioParameterChoice> (
                juce::ParameterID { qm::FreeEq::pid (b, "st", "fq"), 1 }, "Placement",
                juce::StringArray { "Stereo", "Mid", "Side", "Left", "Right" }, 0));
        return result;
    }

    PlacementHost() : state (*this, nullptr, "Placement", layout()) {}

    const juce::String getName() const override { return "placement"; }

    void set (int band, const char* suffix, float value)
    {
        auto* p = state.getParameter (qm::FreeEq::pid (band, suffix, "fq"));
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    juce::AudioProcessorValueTreeState state;
};
} // namespace

TEST (DynEq, PlacementsActOnTheirPartOfTheStereoSignal)
{
    const auto input = makeNoise (2, 2048, 8);
    for (int placement = 0; placement <= 4; ++placement)
    {
        SCOPED_TRACE (placement);
        PlacementHost host;
        qm::DynEq eq;
        eq.attach (host.state, "fq");
        eq.prepare (rate);
        host.set (1, "on", 1);
        host.set (1, "g", 6.0f);
        host.set (1, "st", (float) placement);

        auto output = input;
        juce::ScopedNoDenormals noDenormals;
        eq.process (output);

        qm::Biquad first, second;
        qm::FreeEq::design (&first, qm::FreeEq::bell, rate, 1000.0, 1.0, 6.0);
        second = first;
        float worst = 0.0f;
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            float l = input.getSample (0, i), r = input.getSample (1, i);
            const float m = (l + r) * 0.5f, s = (l - r) * 0.5f;
            switch (placement)
            {
            case qm::DynEq::mid:
            {
                const float fm = first.process (m);
                l = fm + s;
                r = fm - s;
                break;
            }
            case qm::DynEq::side:
            {
                const float fs = second.process (s);
                l = m + fs;
                r = m - fs;
                break;
            }
            case qm::DynEq::left:
                l = first.process (l);
                break;
            case qm::DynEq::right:
                r = second.process (r);
                break;
            default:
                l = first.process (l);
                r = second.process (r);
                break;
            }
            worst =
                std::max ({ worst, std::abs (output.getSample (0, i) - l), std::abs (output.getSample (1, i) - r) });
        }
        EXPECT_EQ (worst, 0.0f);

        // a mono buffer always runs the band as Stereo
        juce::AudioBuffer<float> mono (1, 512);
        mono.copyFrom (0, 0, input, 0, 0, 512);
        qm::DynEq monoEq;
        monoEq.attach (host.state, "fq");
        monoEq.prepare (rate);
        monoEq.process (mono);
        qm::Biquad reference = first;
        reference.reset();
        EXPECT_EQ (maxDifference (mono, 0, filtered (input.getReadPointer (0), 512, &reference, 1)), 0.0f);
    }
}

TEST (DynEq, FastMathFollowsTheExactPathOnThePhraseAndDetectorsRunAsPlainSections)
{
    // Eight dynamic bands of every kind that has dynamics, on the built-in phrase in blocks that split the
    // control intervals: the fast logarithm and power stay within 0.001 dB of the standard library's, and
    // the detection filters, which run several bands to a vector, end where plain sections end.
    static constexpr int types[] = { qm::FreeEq::lowShelf, qm::FreeEq::bell,      qm::FreeEq::bell, qm::FreeEq::bell,
                                     qm::FreeEq::bell,     qm::FreeEq::highShelf, qm::FreeEq::bell, qm::FreeEq::air };
    static constexpr float freqs[] = { 120.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 3500.0f, 6000.0f, 10000.0f };
    static constexpr float gains[] = { 2.0f, -3.0f, 1.5f, -2.0f, -4.0f, -3.0f, 2.0f, 3.0f };
    static constexpr float qs[] = { 0.7f, 1.0f, 1.5f, 2.0f, 4.0f, 3.0f, 1.0f, 0.7f };
    const auto phrase = qm::makeDefaultPhrase (rate, 2, 4.0);
    const int samples = phrase.getNumSamples();

    auto render = [&] (bool exact, bool dynamic, std::function<void (const qm::DynEq&)> inspect = {})
    {
        EqRig rig;
        rig.eq.setExactMath (exact);
        for (int b = 0; b < qm::DynEq::numBands; ++b)
        {
            rig.set (b, "on", 1);
            rig.set (b, "t", (float) types[b]);
            rig.set (b, "f", freqs[b]);
            rig.set (b, "g", gains[b]);
            rig.set (b, "q", qs[b]);
            rig.set (b, "dyn", dynamic ? 1.0f : 0.0f);
            rig.set (b, "rng", b % 2 == 0 ? -6.0f : 6.0f);
        }
        auto output = phrase;
        rig.run (output, 100);
        if (inspect)
            inspect (rig.eq);
        return output;
    };

    const auto exact = render (true, true);
    const auto fast = render (false, true,
                              [&] (const qm::DynEq& eq)
                              {
                                  for (int b = 0; b < qm::DynEq::numBands; ++b)
                                      for (int ch = 0; ch < 2; ++ch)
                                      {
                                          SCOPED_TRACE (b * 2 + ch);
                                          auto plain = eq.detector (b, ch);
                                          plain.reset();
                                          for (int i = 0; i < samples; ++i)
                                              plain.process (phrase.getSample (ch, i));
                                          EXPECT_EQ (plain.s1, eq.detector (b, ch).s1);
                                          EXPECT_EQ (plain.s2, eq.detector (b, ch).s2);
                                      }
                              });
    const auto still = render (true, false);

    auto rmsDb = [] (const juce::AudioBuffer<float>& audio, int ch, int start, int length)
    { return 20.0f * std::log10 (audio.getRMSLevel (ch, start, length) + 1.0e-9f); };
    const int frame = (int) (0.02 * rate);
    float worstDb = 0.0f, dynamicsDb = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int start = 0; start + frame <= samples; start += frame)
        {
            const float reference = rmsDb (exact, ch, start, frame);
            if (reference > -80.0f)
            {
                worstDb = std::max (worstDb, std::abs (rmsDb (fast, ch, start, frame) - reference));
                dynamicsDb = std::max (dynamicsDb, std::abs (rmsDb (still, ch, start, frame) - reference));
            }
        }
    EXPECT_GT (dynamicsDb, 0.5f);
    EXPECT_LE (worstDb, 0.001f);
}

namespace
{
struct PathBand
{
    int type;
    float freqHz, gainDb, q;
    bool dynamic;
};

struct PathCase
{
    const char* name;
    std::vector<PathBand> bands;
    std::vector<int> blockSizes;
    bool switchBandMidway;
    bool exact = false;
    bool mono = false;
};

std::vector<PathCase> pathCases()
{
    return {
        { "eight dynamic bands",
          { { qm::FreeEq::lowShelf, 120.0f, 2.0f, 0.7f, true },
            { qm::FreeEq::bell, 250.0f, -3.0f, 1.0f, true },
            { qm::FreeEq::bell, 500.0f, 1.5f, 1.5f, true },
            { qm::FreeEq::bell, 1000.0f, -2.0f, 2.0f, true },
            { qm::FreeEq::bell, 2000.0f, -4.0f, 4.0f, true },
            { qm::FreeEq::highShelf, 3500.0f, -3.0f, 3.0f, true },
            { qm::FreeEq::bell, 6000.0f, 2.0f, 1.0f, true },
            { qm::FreeEq::air, 10000.0f, 3.0f, 0.7f, true } },
          { 512, 100, 7, 1, 2000 },
          false },
        { "one dynamic band", { { qm::FreeEq::bell, 800.0f, -2.0f, 2.0f, true } }, { 512, 33 }, false },
        { "pass slopes and dynamics, thirteen sections",
          { { qm::FreeEq::highPass, 60.0f, 0.0f, 4.0f, false },
            { qm::FreeEq::bell, 300.0f, 3.0f, 1.0f, true },
            { qm::FreeEq::lowPass, 15000.0f, 0.0f, 3.0f, false },
            { qm::FreeEq::bell, 2500.0f, -3.0f, 3.0f, true },
            { qm::FreeEq::air, 9000.0f, -2.0f, 1.0f, false },
            { qm::FreeEq::bell, 5000.0f, 1.0f, 2.0f, false },
            { qm::FreeEq::highShelf, 7000.0f, -1.0f, 1.0f, true } },
          { 512, 300, 16 },
          true },
        { "exact logarithm",
          { { qm::FreeEq::bell, 700.0f, -2.0f, 1.0f, true },
            { qm::FreeEq::lowShelf, 150.0f, 1.0f, 1.0f, true },
            { qm::FreeEq::highShelf, 4000.0f, 2.0f, 1.0f, true },
            { qm::FreeEq::bell, 1800.0f, 0.0f, 2.0f, true },
            { qm::FreeEq::air, 12000.0f, -1.0f, 1.0f, true } },
          { 512 },
          false,
          true },
        { "mono, five dynamic bands",
          { { qm::FreeEq::bell, 700.0f, -2.0f, 1.0f, true },
            { qm::FreeEq::lowShelf, 150.0f, 1.0f, 1.0f, true },
            { qm::FreeEq::highShelf, 4000.0f, 2.0f, 1.0f, true },
            { qm::FreeEq::bell, 1800.0f, 0.0f, 2.0f, true },
            { qm::FreeEq::air, 12000.0f, -1.0f, 1.0f, true } },
          { 512, 20 },
          false,
          false,
          true },
    };
}

/** The case's bands set on the rig's equaliser, the phrase run through it in blocks of blockSize on the path
    asked for, with the case's band switched off half way when it asks for that. */
juce::AudioBuffer<float> renderCase (const PathCase& c, const juce::AudioBuffer<float>& phrase, int blockSize,
                                     bool plain, bool avx2, EqRig& rig)
{
    rig.eq.setPlainPath (plain);
    rig.eq.setAvx2 (avx2);
    rig.eq.setExactMath (c.exact);
    for (int b = 0; b < (int) c.bands.size(); ++b)
    {
        const auto& band = c.bands[(size_t) b];
        rig.set (b, "on", 1);
        rig.set (b, "t", (float) band.type);
        rig.set (b, "f", band.freqHz);
        rig.set (b, "g", band.gainDb);
        rig.set (b, "q", band.q);
        rig.set (b, "dyn", band.dynamic ? 1.0f : 0.0f);
        rig.set (b, "rng", b % 2 == 0 ? -6.0f : 6.0f);
        rig.set (b, "athr", b % 3 == 0 ? 0.0f : 1.0f);
        rig.set (b, "thr", -35.0f);
        rig.set (b, "arel", (float) (b % 2));
    }
    const int channels = c.mono ? 1 : 2;
    juce::AudioBuffer<float> output (channels, phrase.getNumSamples());
    for (int ch = 0; ch < channels; ++ch)
        output.copyFrom (ch, 0, phrase, ch, 0, phrase.getNumSamples());
    const int half = output.getNumSamples() / 2;
    juce::AudioBuffer<float> first (output.getArrayOfWritePointers(), channels, 0, half);
    juce::AudioBuffer<float> second (output.getArrayOfWritePointers(), channels, half, output.getNumSamples() - half);
    rig.run (first, blockSize);
    if (c.switchBandMidway)
        rig.set (1, "on", 0);
    rig.run (second, blockSize);
    return output;
}

/** The equaliser's published values, detector states and sections are the same bits as the reference's. */
void expectSameState (EqRig& rig, EqRig& referenceRig)
{
    for (int b = 0; b < qm::DynEq::numBands; ++b)
    {
        EXPECT_EQ (rig.eq.gainOffsetDb (b), referenceRig.eq.gainOffsetDb (b)) << "band " << b;
        EXPECT_EQ (rig.eq.levelDb (b), referenceRig.eq.levelDb (b)) << "band " << b;
        EXPECT_EQ (rig.eq.thresholdDb (b), referenceRig.eq.thresholdDb (b)) << "band " << b;
    }
    for (int b = 0; b < qm::DynEq::numBands; ++b)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& got = rig.eq.detector (b, ch);
            const auto& want = referenceRig.eq.detector (b, ch);
            EXPECT_TRUE (std::memcmp (&got.s1, &want.s1, sizeof (float)) == 0
                         && std::memcmp (&got.s2, &want.s2, sizeof (float)) == 0)
                << "detector of band " << b << " channel " << ch;
        }
    for (int b = 0; b < qm::DynEq::numBands; ++b)
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < qm::DynEq::maxSections; ++k)
            {
                const auto& got = rig.eq.section (b, ch, k);
                const auto& want = referenceRig.eq.section (b, ch, k);
                EXPECT_TRUE (sameCoefficients (got, want) && std::memcmp (&got.s1, &want.s1, sizeof (float)) == 0
                             && std::memcmp (&got.s2, &want.s2, sizeof (float)) == 0)
                    << "band " << b << " channel " << ch << " section " << k;
            }
}
} // namespace

TEST (DynEq, WavefrontAndBandLanesGiveTheBitsOfThePlainPath)
{
    // The band filters run as wavefronts through whole stretches of a block and the dynamics four bands to a
    // vector; run interval by interval, two sections at a time, band by band, they must give the same bits,
    // on both builds of the wavefront, for chains of one to more than eight sections (odd counts leave a lane
    // pair empty), for blocks that split the control intervals and blocks longer than a stretch, with
    // manual and automatic thresholds and releases, with the exact logarithm, on mono buffers, and across a
    // switch that fades (which takes the plain path for a while). The detection filters run eight lanes to a
    // vector in the AVX2 build, and once over a whole stretch on the wavefront path (interval by interval on
    // the plain one), so the peaks each interval ends with, and the one a block leaves open, must match.
    // the phrase with a quieter right channel, so that each channel's detectors hear their own signal
    auto phrase = qm::makeDefaultPhrase (rate, 2, 2.0);
    phrase.applyGain (1, 0, phrase.getNumSamples(), 0.4f);
    for (const auto& c : pathCases())
        for (int blockSize : c.blockSizes)
        {
            EqRig referenceRig, sseRig, avxRig;
            const auto reference = renderCase (c, phrase, blockSize, true, false, referenceRig);
            for (auto* rig : { &sseRig, &avxRig })
            {
                SCOPED_TRACE (juce::String (c.name) + ", blocks of " + juce::String (blockSize)
                              + (rig == &avxRig ? ", AVX2" : ", SSE2"));
                const auto output = renderCase (c, phrase, blockSize, false, rig == &avxRig, *rig);
                bool same = true;
                for (int ch = 0; ch < output.getNumChannels(); ++ch)
                    same = same
                           && std::memcmp (output.getReadPointer (ch), reference.getReadPointer (ch),
                                           sizeof (float) * (size_t) output.getNumSamples())
                                  == 0;
                EXPECT_TRUE (same);
                expectSameState (*rig, referenceRig);
            }
        }
}
