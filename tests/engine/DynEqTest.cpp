#include <support/ProcessorHarness.h>
#include <params/StoreOnlyProcessor.h>

#include <dsp/Biquad.h>
#include <engine/DynEq.h>
#include <params/FreeEqIds.h>

#include <DefaultPhrase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using qm::test::makeNoise;
using qm::test::ProcessorHarness;

namespace
{
constexpr double rate = 48000.0;
// one control update lasts 16 samples: a third of a millisecond at 48 kHz
constexpr double updateMs = 16000.0 / rate;

/** An equaliser bound to a real parameter store, driven directly. */
struct EqRig
{
    ProcessorHarness harness { rate, 2, 512 };
    qm::DynEq eq;

    EqRig()
    {
        eq.attach (harness.processor().getParameterStore(), "fq");
        eq.prepare (rate);
    }

    /** Sets a band parameter as a host would (snapped to its step). */
    void set (int band, const char* suffix, float value)
    {
        harness.set (qm::FreeEq::pid (band, suffix, "fq").toRawUTF8(), value);
    }

    /** Stores a raw value that the parameter's step could not express. */
    void setRaw (int band, const char* suffix, float value)
    {
        harness.processor()
            .getParameterStore()
            .getRawParameterValue (qm::FreeEq::pid (band, suffix, "fq"))
            ->store (value);
    }

    void run (juce::AudioBuffer<float>& buffer, int blockSize)
    {
        juce::ScopedNoDenormals noDenormals;
        for (int pos = 0; pos < buffer.getNumSamples(); pos += blockSize)
        {
            const int n = std::min (blockSize, buffer.getNumSamples() - pos);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, n);
            eq.process (view);
        }
    }

    /** A dynamic Bell on band 0 with manual threshold and automatic attack and release. */
    void dynamicBell (float freqHz, float gainDb, float rangeDb, float thresholdDb)
    {
        set (0, "on", 1);
        set (0, "t", 0);
        set (0, "f", freqHz);
        set (0, "q", 1);
        set (0, "g", gainDb);
        set (0, "dyn", 1);
        set (0, "rng", rangeDb);
        set (0, "thr", thresholdDb);
        set (0, "athr", 0);
    }
};

std::vector<float> filtered (const float* x, int n, qm::Biquad* sections, int count)
{
    std::vector<float> y ((size_t) n);
    for (int i = 0; i < n; ++i)
        y[(size_t) i] = qm::processCascade (sections, count, x[i]);
    return y;
}

float maxDifference (const juce::AudioBuffer<float>& a, int channel, const std::vector<float>& b, int start = 0)
{
    float worst = 0.0f;
    for (int i = start; i < a.getNumSamples(); ++i)
        worst = std::max (worst, std::abs (a.getSample (channel, i) - b[(size_t) i]));
    return worst;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}

bool sameCoefficients (const qm::Biquad& a, const qm::Biquad& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

/** A sine at freqHz whose 16-sample sub-blocks repeat when freqHz is 3000 Hz, so a sample lands on the peak. */
juce::AudioBuffer<float> tone (int channels, int samples, double freqHz, double levelDb)
{
    return qm::test::makeSine (rate, channels, samples, freqHz, (float) std::pow (10.0, levelDb / 20.0));
}
} // namespace

TEST (DynEq, StaticBandsMatchTheirDesignOnProcessedAudio)
{
    struct Case
    {
        const char* name;
        int type;
        float freqHz, gainDb, q;
        int sections;
    };
    const Case cases[] = {
        { "Bell", qm::FreeEq::bell, 1000.0f, 6.0f, 2.0f, 1 },
        { "narrow Bell cut", qm::FreeEq::bell, 250.0f, -9.0f, 12.0f, 1 },
        { "Low Shelf", qm::FreeEq::lowShelf, 200.0f, -6.0f, 1.0f, 1 },
        { "High Shelf", qm::FreeEq::highShelf, 5000.0f, 4.0f, 1.0f, 1 },
        { "Air lift", qm::FreeEq::air, 8000.0f, 6.0f, 1.0f, 1 },
        { "Air cut", qm::FreeEq::air, 8000.0f, -6.0f, 1.0f, 1 },
        { "High Pass q 2", qm::FreeEq::highPass, 300.0f, 0.0f, 2.0f, 2 },
        { "Low Pass q 3", qm::FreeEq::lowPass, 2000.0f, 5.0f, 3.0f, 3 },
    };

    for (const auto& c : cases)
        for (int channels : { 1, 2 })
            for (int blockSize : { 512, 1, 7, 65 })
            {
                SCOPED_TRACE (juce::String (c.name) + ", channels " + juce::String (channels) + ", block "
                              + juce::String (blockSize));
                EqRig rig;
                // band 3 rather than 0, so the band index is honoured
                rig.set (3, "on", 1);
                rig.set (3, "t", (float) c.type);
                rig.set (3, "f", c.freqHz);
                rig.set (3, "g", c.gainDb);
                rig.set (3, "q", c.q);

                const auto input = makeNoise (channels, 3000, 11);
                auto output = input;
                rig.run (output, blockSize);

                EXPECT_EQ (rig.eq.sectionCount (3), c.sections);
                for (int ch = 0; ch < channels; ++ch)
                {
                    qm::Biquad reference[4];
                    const int n = qm::FreeEq::design (reference, c.type, rate, c.freqHz, c.q, c.gainDb);
                    ASSERT_EQ (n, c.sections);
                    const auto expected = filtered (input.getReadPointer (ch), input.getNumSamples(), reference, n);
                    EXPECT_EQ (maxDifference (output, ch, expected), 0.0f) << "channel " << ch;
                }
            }
}

TEST (DynEq, BandIsActiveOnlyWhenItChangesTheSignal)
{
    struct Case
    {
        const char* name;
        float on, bandBypass, eqBypass, gainDb, dyn, rangeDb;
        int type;
        bool active;
    };
    const Case cases[] = {
        { "on at 0 dB", 1, 0, 0, 0.0f, 0, -6.0f, qm::FreeEq::bell, false },
        { "on at 0.02 dB", 1, 0, 0, 0.02f, 0, -6.0f, qm::FreeEq::bell, false },
        { "on at 0.03 dB", 1, 0, 0, 0.03f, 0, -6.0f, qm::FreeEq::bell, true },
        { "on at -0.03 dB", 1, 0, 0, -0.03f, 0, -6.0f, qm::FreeEq::bell, true },
        { "off at 6 dB", 0, 0, 0, 6.0f, 0, -6.0f, qm::FreeEq::bell, false },
        { "band bypassed", 1, 1, 0, 6.0f, 0, -6.0f, qm::FreeEq::bell, false },
        { "equaliser bypassed", 1, 0, 1, 6.0f, 0, -6.0f, qm::FreeEq::bell, false },
        { "High Pass at 0 dB", 1, 0, 0, 0.0f, 0, -6.0f, qm::FreeEq::highPass, true },
        { "dynamic at 0 dB", 1, 0, 0, 0.0f, 1, -6.0f, qm::FreeEq::bell, true },
        { "dynamic with a 0.05 dB range", 1, 0, 0, 0.0f, 1, 0.05f, qm::FreeEq::bell, false },
        { "dynamic with a -0.06 dB range", 1, 0, 0, 0.0f, 1, -0.06f, qm::FreeEq::bell, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EqRig rig;
        rig.set (0, "on", c.on);
        rig.set (0, "byp", c.bandBypass);
        rig.harness.set ("fqbyp", c.eqBypass);
        rig.set (0, "t", (float) c.type);
        rig.set (0, "dyn", c.dyn);
        rig.set (0, "thr", -70.0f);
        rig.set (0, "athr", 0);
        // gains and ranges below the 0.1 dB parameter step reach the engine only as raw values
        rig.setRaw (0, "g", c.gainDb);
        rig.setRaw (0, "rng", c.rangeDb);

        const auto input = makeNoise (2, 2048, 5, 0.5f);
        auto output = input;
        rig.run (output, 256);
        EXPECT_EQ (!identical (input, output), c.active);
        // a band without dynamics has nothing to report
        if (!c.active || c.dyn < 0.5f)
            EXPECT_EQ (rig.eq.levelDb (0), -100.0f);
    }
}

TEST (DynEq, DesignKeyChangesKeepOrClearTheFilterStates)
{
    const auto input = makeNoise (2, 1536, 21);
    auto block = [&] (int index)
    {
        juce::AudioBuffer<float> b (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, input, ch, index * 512, 512);
        return b;
    };

    {
        SCOPED_TRACE ("changing the gain and the frequency keeps the states: no click");
        EqRig rig;
        rig.set (0, "on", 1);
        rig.set (0, "g", 6.0f);
        rig.set (0, "f", 1000.0f);
        qm::Biquad reference;
        qm::Biquad restarted;
        const std::pair<float, float> settings[] = { { 6.0f, 1000.0f }, { -3.0f, 1000.0f }, { -3.0f, 1500.0f } };
        float jumpAtChange = 0.0f;
        for (int k = 0; k < 3; ++k)
        {
            rig.set (0, "g", settings[k].first);
            rig.set (0, "f", settings[k].second);
            auto b = block (k);
            rig.eq.process (b);
            qm::FreeEq::design (&reference, qm::FreeEq::bell, rate, settings[k].second, 1.0, settings[k].first);
            const auto expected = filtered (block (k).getReadPointer (0), 512, &reference, 1);
            EXPECT_EQ (maxDifference (b, 0, expected), 0.0f) << "block " << k;
            if (k == 1)
            {
                // the same change with cleared states would have clicked
                qm::FreeEq::design (&restarted, qm::FreeEq::bell, rate, 1000.0, 1.0, -3.0);
                const auto clicked = filtered (block (k).getReadPointer (0), 512, &restarted, 1);
                jumpAtChange = maxDifference (b, 0, clicked);
            }
        }
        EXPECT_GT (jumpAtChange, 1.0e-3f);
    }

    {
        SCOPED_TRACE ("a band switched off and on again starts from silence, faded in from the plain signal");
        EqRig rig;
        rig.set (0, "on", 1);
        rig.set (0, "g", 6.0f);
        auto b0 = block (0);
        rig.eq.process (b0);
        rig.set (0, "on", 0);
        auto b1 = block (1);
        rig.eq.process (b1);
        EXPECT_EQ (rig.eq.section (0, 0, 0).s1, 0.0f);
        rig.set (0, "on", 1);
        auto b2 = block (2);
        rig.eq.process (b2);
        qm::Biquad fresh;
        qm::FreeEq::design (&fresh, qm::FreeEq::bell, rate, 1000.0, 1.0, 6.0);
        const auto x = block (2);
        auto expected = filtered (x.getReadPointer (0), 512, &fresh, 1);
        const int fade = (int) std::lround (qm::DynEq::switchFadeMs * rate / 1000.0);
        for (int i = 0; i < fade; ++i)
        {
            const float w = (float) (i + 1) / (float) fade;
            expected[(size_t) i] = x.getSample (0, i) + w * (expected[(size_t) i] - x.getSample (0, i));
        }
        EXPECT_LT (maxDifference (b2, 0, expected), 1.0e-6f);
    }

    {
        SCOPED_TRACE ("a running pass band keeps its sections and clears the ones it adds");
        EqRig rig;
        rig.set (0, "on", 1);
        rig.set (0, "t", (float) qm::FreeEq::highPass);
        rig.set (0, "q", 4.0f);
        auto b0 = block (0);
        rig.eq.process (b0);
        rig.set (0, "q", 1.0f);
        auto b1 = block (1);
        rig.eq.process (b1);
        EXPECT_EQ (rig.eq.sectionCount (0), 1);
        const float kept = rig.eq.section (0, 1, 0).s1;
        ASSERT_NE (rig.eq.section (0, 1, 3).s1, 0.0f); // left over from the four-section block

        rig.set (0, "q", 4.0f);
        juce::AudioBuffer<float> empty (2, 0);
        rig.eq.process (empty);
        EXPECT_EQ (rig.eq.sectionCount (0), 4);
        EXPECT_EQ (rig.eq.section (0, 1, 0).s1, kept);
        for (int k = 1; k < 4; ++k)
        {
            EXPECT_EQ (rig.eq.section (0, 0, k).s1, 0.0f) << k;
            EXPECT_EQ (rig.eq.section (0, 1, k).s2, 0.0f) << k;
        }
    }
}

TEST (DynEq, DynamicBellSettlesAtHalfItsRangeFiveDbOverTheThreshold)
{
    // detector level -25 dB, threshold -30 dB: half of the range, so g - 3 dB
    for (float gainDb : { 0.0f, 4.0f })
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE ("g " + juce::String (gainDb) + ", channels " + juce::String (channels));
            EqRig rig;
            rig.dynamicBell (3000.0f, gainDb, -6.0f, -30.0f);
            const auto input = tone (channels, 48000, 3000.0, -25.0);
            auto output = input;
            rig.run (output, 512);

            EXPECT_NEAR (rig.eq.levelDb (0), -25.0f, 0.02f);
            EXPECT_EQ (rig.eq.thresholdDb (0), -30.0f);
            EXPECT_NEAR (rig.eq.gainOffsetDb (0), -3.0f, 0.02f);
            for (int ch = 0; ch < channels; ++ch)
            {
                const double in = qm::test::toneLevelDb (input, ch, 40000, 4800, 3000.0, rate);
                const double out = qm::test::toneLevelDb (output, ch, 40000, 4800, 3000.0, rate);
                EXPECT_NEAR (out - in, gainDb - 3.0, 0.05) << "channel " << ch;
            }
        }

    {
        SCOPED_TRACE ("the detector hears the louder channel");
        EqRig rig;
        rig.dynamicBell (3000.0f, 0.0f, -6.0f, -30.0f);
        auto input = tone (2, 24000, 3000.0, -25.0);
        input.clear (0, 0, input.getNumSamples());
        rig.run (input, 512);
        EXPECT_NEAR (rig.eq.levelDb (0), -25.0f, 0.02f);
    }
}

TEST (DynEq, AttackAndReleaseTimes)
{
    struct Case
    {
        float freqHz;
        bool autoAttack;
        float attackParamMs;
        bool autoRelease;
        float releaseParamMs;
        double attackMs, releaseMs;
    };
    const Case cases[] = {
        { 3000.0f, true, 10.0f, true, 150.0f, 1.0, 40.0 }, // 2000/3000 and 8000/3000, clamped
        { 1000.0f, true, 10.0f, true, 150.0f, 2.0, 40.0 }, { 100.0f, true, 10.0f, true, 150.0f, 20.0, 80.0 },
        { 20.0f, true, 10.0f, true, 150.0f, 20.0, 400.0 }, { 3000.0f, false, 5.0f, false, 100.0f, 5.0, 100.0 },
    };

    // One update per 16-sample block, so every published value shows one step of the amount.
    auto amountAfter = [] (EqRig& rig, juce::AudioBuffer<float>& signal, int& pos)
    {
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 1, pos, 16);
        pos += 16;
        rig.eq.process (view);
        return rig.eq.gainOffsetDb (0) / -6.0f;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("f " + juce::String (c.freqHz) + (c.autoAttack ? " auto" : " manual"));
        auto signal = tone (1, 96000, c.freqHz, -25.0);

        // attack: from rest, the target jumps to 1 when the threshold drops far below the level
        {
            EqRig rig;
            rig.dynamicBell (c.freqHz, 0.0f, -6.0f, 0.0f);
            rig.set (0, "aatt", c.autoAttack ? 1.0f : 0.0f);
            rig.set (0, "att", c.attackParamMs);
            int pos = 0;
            for (int k = 0; k < 1500; ++k) // the detector settles; the level stays under the threshold
                ASSERT_EQ (amountAfter (rig, signal, pos), 0.0f);
            rig.set (0, "thr", -70.0f);
            const int steps = std::max (1, (int) std::lround (c.attackMs / updateMs));
            float amount = 0.0f;
            for (int k = 0; k < steps; ++k)
                amount = amountAfter (rig, signal, pos);
            const double measuredMs = steps * updateMs / -std::log (1.0 - amount);
            EXPECT_NEAR (measuredMs, c.attackMs, c.attackMs * 0.01);
        }

        // release: a fast rise to nearly 1, then the target falls to 0; the first steps show the time
        // constant before the automatic release memory has built up
        {
            EqRig rig;
            rig.dynamicBell (c.freqHz, 0.0f, -6.0f, 0.0f);
            rig.set (0, "aatt", 0);
            rig.set (0, "att", 0.1f);
            rig.set (0, "arel", c.autoRelease ? 1.0f : 0.0f);
            rig.set (0, "rel", c.releaseParamMs);
            int pos = 0;
            for (int k = 0; k < 1500; ++k)
                amountAfter (rig, signal, pos);
            rig.set (0, "thr", -70.0f);
            const float peak = amountAfter (rig, signal, pos);
            ASSERT_GT (peak, 0.9f);
            rig.set (0, "thr", 0.0f);
            float amount = peak;
            for (int k = 0; k < 3; ++k)
                amount = amountAfter (rig, signal, pos);
            const double measuredMs = 3 * updateMs / std::log ((double) peak / amount);
            EXPECT_NEAR (measuredMs, c.releaseMs, c.releaseMs * 0.02);
        }
    }
}

TEST (DynEq, AutomaticThresholdIsTheMeanLevelPlus3Db)
{
    EqRig rig;
    rig.dynamicBell (3000.0f, 0.0f, -6.0f, -30.0f);
    rig.set (0, "athr", 1);

    // silence, a level under -70 dB, then steps up and down and back to silence
    const std::pair<double, int> segments[] = { { -200.0, 4800 }, { -80.0, 4800 }, { -40.0, 9600 },
                                                { -20.0, 4800 },  { -55.0, 9600 }, { -200.0, 9600 } };
    double sum = 0.0;
    int count = 0;
    int blocks = 0;
    for (const auto& [levelDb, samples] : segments)
    {
        auto signal = levelDb < -150.0 ? juce::AudioBuffer<float> (1, samples) : tone (1, samples, 3000.0, levelDb);
        if (levelDb < -150.0)
            signal.clear();
        for (int pos = 0; pos < samples; pos += 16, ++blocks)
        {
            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 1, pos, 16);
            rig.eq.process (view);
            const float level = rig.eq.levelDb (0);
            if (level > -70.0f)
            {
                sum += level;
                ++count;
            }
            const double expected = count == 0 ? 0.0 : sum / count + 3.0;
            ASSERT_NEAR (rig.eq.thresholdDb (0), expected, 0.01) << "block " << blocks << " at " << levelDb << " dB";
        }
        if (levelDb == -80.0)
            EXPECT_EQ (count, 0) << "no level above -70 dB yet";
    }
    EXPECT_GT (count, 1000);

    // after enough values the mean turns into a 3-second exponential average
    EqRig slow;
    slow.dynamicBell (3000.0f, 0.0f, -6.0f, -30.0f);
    slow.set (0, "athr", 1);
    auto quiet = tone (1, 16 * 12000, 3000.0, -40.0);
    slow.run (quiet, 512);
    EXPECT_NEAR (slow.eq.thresholdDb (0), -37.0f, 0.01f);
    auto loud = tone (1, (int) (3.0 * rate), 3000.0, -20.0);
    slow.run (loud, 16);
    const double alpha = 1.0 - std::exp (-updateMs / 3000.0);
    const double expected = -20.0 - 20.0 * std::pow (1.0 - alpha, 3.0 * rate / 16.0) + 3.0;
    EXPECT_NEAR (slow.eq.thresholdDb (0), expected, 0.05);
}

TEST (DynEq, SwitchingDynamicsOffReturnsToThePlainGainNextBlock)
{
    EqRig rig;
    // level -25 dB, threshold -32 dB: an amount of 0.7
    rig.dynamicBell (3000.0f, 2.0f, -6.0f, -32.0f);
    auto signal = tone (2, 48000, 3000.0, -25.0);
    juce::AudioBuffer<float> head (signal.getArrayOfWritePointers(), 2, 0, 24000);
    rig.run (head, 512);
    ASSERT_NEAR (rig.eq.gainOffsetDb (0), -4.2f, 0.05f);
    const auto dynamicSection = rig.eq.section (0, 0, 0);

    rig.set (0, "dyn", 0);
    juce::AudioBuffer<float> first (signal.getArrayOfWritePointers(), 2, 24000, 512);
    rig.eq.process (first);
    EXPECT_EQ (rig.eq.gainOffsetDb (0), 0.0f);
    EXPECT_TRUE (sameCoefficients (rig.eq.section (0, 0, 0), dynamicSection));

    juce::AudioBuffer<float> next (signal.getArrayOfWritePointers(), 2, 24512, 512);
    rig.eq.process (next);
    qm::Biquad plain;
    qm::FreeEq::design (&plain, qm::FreeEq::bell, rate, 3000.0, 1.0, 2.0);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE (sameCoefficients (rig.eq.section (0, ch, 0), plain)) << ch;
    EXPECT_EQ (rig.eq.gainOffsetDb (0), 0.0f);

    const auto input = tone (2, 48000, 3000.0, -25.0);
    juce::AudioBuffer<float> tail (signal.getArrayOfWritePointers(), 2, 25024, 48000 - 25024);
    rig.run (tail, 512);
    EXPECT_NEAR (qm::test::toneLevelDb (signal, 0, 40000, 4800, 3000.0, rate)
                     - qm::test::toneLevelDb (input, 0, 40000, 4800, 3000.0, rate),
                 2.0, 0.02);
}

TEST (DynEq, PreparationResetsThePublishedValuesAndPlacementStaysStereo)
{
    EqRig rig;
    rig.dynamicBell (3000.0f, 0.0f, -6.0f, -40.0f);
    for (int b = 0; b < 8; ++b)
    {
        EXPECT_EQ (rig.eq.gainOffsetDb (b), 0.0f);
        EXPECT_EQ (rig.eq.levelDb (b), -100.0f);
        EXPECT_EQ (rig.eq.thresholdDb (b), -30.0f);
        EXPECT_EQ (rig.eq.binding (b, qm::DynEq::st), nullptr) << "no parameter selects a placement";
    }
    auto signal = tone (2, 4800, 3000.0, -20.0);
    rig.run (signal, 512);
    ASSERT_LT (rig.eq.gainOffsetDb (0), -1.0f);
    ASSERT_EQ (rig.eq.thresholdDb (0), -40.0f);

    rig.eq.prepare (44100.0);
    EXPECT_EQ (rig.eq.gainOffsetDb (0), 0.0f);
    EXPECT_EQ (rig.eq.levelDb (0), -100.0f);
    EXPECT_EQ (rig.eq.thresholdDb (0), -30.0f);
    EXPECT_EQ (rig.eq.detector (0, 0).s1, 0.0f);
    EXPECT_EQ (rig.eq.section (0, 1, 0).s2, 0.0f);
}

TEST (DynEq, AutomaticReleaseRemembersSustainedMovement)
{
    // Target 1 for two seconds, then 0: the published amount follows the attack, release and memory laws
    // (memory rises over 200 ms and falls over four release times; the automatic release holds at
    // 0.6 x memory), checked against a plain double-precision model of the same laws.
    for (bool autoRelease : { true, false })
    {
        SCOPED_TRACE (autoRelease ? "auto release" : "manual release");
        EqRig rig;
        rig.dynamicBell (3000.0f, 0.0f, -6.0f, 0.0f);
        rig.set (0, "arel", autoRelease ? 1.0f : 0.0f);
        rig.set (0, "rel", 40.0f);
        auto signal = tone (1, 16 * 12000, 3000.0, -25.0);
        juce::AudioBuffer<float> warm (signal.getArrayOfWritePointers(), 1, 0, 16 * 1000);
        rig.run (warm, 16);

        const double attack = std::exp (-updateMs / 1.0), release = std::exp (-updateMs / 40.0);
        const double rise = std::exp (-updateMs / 200.0);
        double amount = 0.0, memory = 0.0, after100ms = 0.0;
        for (int k = 1000; k < 12000; ++k)
        {
            const double target = k < 7000 ? 1.0 : 0.0;
            rig.set (0, "thr", target > 0.0 ? -70.0f : 0.0f);
            if (target > amount)
                amount = target + (amount - target) * attack;
            else
            {
                const double goal = autoRelease ? std::max (target, std::min (amount, 0.6 * memory)) : target;
                amount = goal + (amount - goal) * release;
            }
            memory = amount > memory ? rise * memory + (1.0 - rise) * amount
                                     : memory + (amount - memory) * (1.0 - std::pow (release, 0.25));

            juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), 1, k * 16, 16);
            rig.eq.process (view);
            ASSERT_NEAR (rig.eq.gainOffsetDb (0) / -6.0, amount, 2.0e-4) << "update " << k;
            if (k == 7000 + 300)
                after100ms = rig.eq.gainOffsetDb (0) / -6.0;
        }
        // 100 ms after the drop the remembered movement still holds a good part of the gain; a plain
        // 40 ms release has let go of all but e^-2.5
        if (autoRelease)
            EXPECT_GT (after100ms, 0.4);
        else
            EXPECT_NEAR (after100ms, std::exp (-2.5), 0.01);
    }
}

TEST (DynEq, DetectionFiltersListenToTheBandsRegion)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int type;
        float freqHz, q;
        std::function<void (qm::Biquad&)> expected;
    };
    const Case cases[] = {
        { "Bell", rate, qm::FreeEq::bell, 2000.0f, 4.0f, [] (qm::Biquad& b) { b.designBandPass (rate, 2000.0, 8.0); } },
        { "wide Bell hears Q 0.7", rate, qm::FreeEq::bell, 2000.0f, 0.3f,
          [] (qm::Biquad& b) { b.designBandPass (rate, 2000.0, 1.4); } },
        { "Low Shelf", rate, qm::FreeEq::lowShelf, 150.0f, 5.0f,
          [] (qm::Biquad& b) { b.designLowPass (rate, 150.0, 1.4142); } },
        { "High Shelf", rate, qm::FreeEq::highShelf, 7000.0f, 5.0f,
          [] (qm::Biquad& b) { b.designHighPass (rate, 7000.0, 1.4142); } },
        { "Air", rate, qm::FreeEq::air, 12000.0f, 1.0f,
          [] (qm::Biquad& b) { b.designHighPass (rate, 12000.0, 1.4142); } },
        { "Bell above 0.45 of the rate", 32000.0, qm::FreeEq::bell, 20000.0f, 1.0f,
          [] (qm::Biquad& b) { b.designBandPass (32000.0, 14400.0, 2.0); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EqRig rig;
        rig.eq.prepare (c.sampleRate);
        rig.dynamicBell (c.freqHz, 0.0f, -6.0f, -30.0f);
        rig.set (0, "t", (float) c.type);
        rig.set (0, "q", c.q);
        auto signal = makeNoise (2, 64, 2);
        rig.run (signal, 64);
        qm::Biquad expected;
        c.expected (expected);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (sameCoefficients (rig.eq.detector (0, ch), expected)) << ch;
    }
}

TEST (DynEq, PublishesTheFirstUpdateOfEachBlock)
{
    EqRig rig;
    rig.dynamicBell (3000.0f, 0.0f, -6.0f, -30.0f);
    auto signal = tone (2, 512, 3000.0, -10.0);
    signal.clear (0, 0, 16);
    signal.clear (1, 0, 16);
    rig.eq.process (signal);
    EXPECT_EQ (rig.eq.levelDb (0), -120.0f) << "the first 16 samples were silent";
    EXPECT_EQ (rig.eq.gainOffsetDb (0), 0.0f);
    auto more = tone (2, 512, 3000.0, -10.0);
    rig.eq.process (more);
    EXPECT_NEAR (rig.eq.levelDb (0), -10.0f, 0.05f);
}

TEST (DynEq, TimeConstantsDoNotDependOnTheBlockSize)
{
    // Loud and quiet stretches of a bowed-like tone through two dynamic bands (one with a 150 ms manual
    // release, one fully automatic) and a static one: every block size hears the same dynamics.
    const int samples = (int) (1.5 * rate);
    auto input = qm::test::makeSine (rate, 2, samples, 3000.0, 0.3f);
    input.addFrom (0, 0, qm::test::makeSine (rate, 1, samples, 220.0, 0.3f), 0, 0, samples);
    input.addFrom (1, 0, makeNoise (1, samples, 5, 0.05f), 0, 0, samples);
    for (int i = 0; i < samples; ++i)
        if ((i / 12000) % 2 == 1)
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, i, input.getSample (ch, i) * 0.01f);

    auto render = [&] (int blockSize)
    {
        EqRig rig;
        rig.dynamicBell (3000.0f, 0.0f, -12.0f, -30.0f);
        rig.set (0, "aatt", 0);
        rig.set (0, "att", 10.0f);
        rig.set (0, "arel", 0);
        rig.set (0, "rel", 150.0f);
        rig.set (1, "on", 1);
        rig.set (1, "t", (float) qm::FreeEq::lowShelf);
        rig.set (1, "f", 300.0f);
        rig.set (1, "dyn", 1);
        rig.set (1, "rng", 6.0f);
        rig.set (1, "athr", 1);
        rig.set (2, "on", 1);
        rig.set (2, "t", (float) qm::FreeEq::highShelf);
        rig.set (2, "f", 8000.0f);
        rig.set (2, "g", 3.0f);
        auto output = input;
        rig.run (output, blockSize);
        return output;
    };

    // the dynamics must actually move: the Bell cuts the resonance of the loud stretches, and lets go in
    // the quiet ones
    const auto reference = render (16);
    auto cutDb = [&] (int start)
    {
        return qm::test::toneLevelDb (reference, 0, start, 4800, 3000.0, rate)
               - qm::test::toneLevelDb (input, 0, start, 4800, 3000.0, rate);
    };
    EXPECT_LT (cutDb (26000), -6.0);
    EXPECT_GT (cutDb (48000 - 4800), cutDb (26000) + 3.0);
    for (int blockSize : { 1, 17, 64, 512, 4096 })
    {
        SCOPED_TRACE (blockSize);
        const auto output = render (blockSize);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < samples; ++i)
                worst = std::max (worst, std::abs (output.getSample (ch, i) - reference.getSample (ch, i)));
        EXPECT_EQ (worst, 0.0f);
    }
}

namespace
{
/** The largest sample-to-sample change of a channel over [from, to). */
float largestStep (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    float worst = 0.0f;
    for (int i = std::max (1, from); i < to; ++i)
        worst = std::max (worst, std::abs (b.getSample (channel, i) - b.getSample (channel, i - 1)));
    return worst;
}
} // namespace

TEST (DynEq, SwitchesFadeWithoutAStep)
{
    // A full-scale 1 kHz sine through a +6 dB Bell at 1 kHz; at the switch no step may exceed the signal's
    // own sample-to-sample change before or after it. The fade itself adds at most the difference between
    // the two settings over its length, about 2 % here.
    struct Case
    {
        const char* name;
        std::function<void (EqRig&)> before, after;
    };
    auto bell = [] (EqRig& rig)
    {
        rig.set (0, "on", 1);
        rig.set (0, "f", 1000.0f);
        rig.set (0, "g", 6.0f);
    };
    const Case cases[] = {
        { "band on", [] (EqRig&) {}, bell },
        { "band off", bell, [] (EqRig& rig) { rig.set (0, "on", 0); } },
        { "band bypassed", bell, [] (EqRig& rig) { rig.set (0, "byp", 1); } },
        { "equaliser bypassed", bell, [] (EqRig& rig) { rig.harness.set ("fqbyp", 1); } },
        { "equaliser back",
          [&] (EqRig& rig)
          {
              bell (rig);
              rig.harness.set ("fqbyp", 1);
          },
          [] (EqRig& rig) { rig.harness.set ("fqbyp", 0); } },
        { "type changed", bell, [] (EqRig& rig) { rig.set (0, "t", (float) qm::FreeEq::highShelf); } },
        { "pass type", bell, [] (EqRig& rig) { rig.set (0, "t", (float) qm::FreeEq::lowPass); } },
    };
    const int switchAt = 4812, samples = 9600; // the switch lands on a crest of the sine
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EqRig rig;
        c.before (rig);
        auto signal = tone (2, samples, 1000.0, 0.0);
        juce::AudioBuffer<float> head (signal.getArrayOfWritePointers(), 2, 0, switchAt);
        juce::AudioBuffer<float> tail (signal.getArrayOfWritePointers(), 2, switchAt, samples - switchAt);
        rig.run (head, 64);
        c.after (rig);
        rig.run (tail, 64);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float own =
                std::max (largestStep (signal, ch, 0, switchAt), largestStep (signal, ch, samples - 2400, samples));
            const float atSwitch = largestStep (signal, ch, switchAt - 16, samples - 2400);
            EXPECT_LE (atSwitch, own * 1.03f) << "channel " << ch << ", own " << own;
        }
    }
}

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
    struct Band
    {
        int type;
        float freqHz, gainDb, q;
        bool dynamic;
    };
    struct Case
    {
        const char* name;
        std::vector<Band> bands;
        std::vector<int> blockSizes;
        bool switchBandMidway;
        bool exact = false;
        bool mono = false;
    };
    const std::vector<Case> cases = {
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

    // the phrase with a quieter right channel, so that each channel's detectors hear their own signal
    auto phrase = qm::makeDefaultPhrase (rate, 2, 2.0);
    phrase.applyGain (1, 0, phrase.getNumSamples(), 0.4f);
    for (const auto& c : cases)
        for (int blockSize : c.blockSizes)
        {
            auto render = [&] (bool plain, bool avx2, EqRig& rig)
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
                juce::AudioBuffer<float> second (output.getArrayOfWritePointers(), channels, half,
                                                 output.getNumSamples() - half);
                rig.run (first, blockSize);
                if (c.switchBandMidway)
                    rig.set (1, "on", 0);
                rig.run (second, blockSize);
                return output;
            };

            EqRig referenceRig, sseRig, avxRig;
            const auto reference = render (true, false, referenceRig);
            for (auto* rig : { &sseRig, &avxRig })
            {
                SCOPED_TRACE (juce::String (c.name) + ", blocks of " + juce::String (blockSize)
                              + (rig == &avxRig ? ", AVX2" : ", SSE2"));
                const auto output = render (false, rig == &avxRig, *rig);
                bool same = true;
                for (int ch = 0; ch < output.getNumChannels(); ++ch)
                    same = same
                           && std::memcmp (output.getReadPointer (ch), reference.getReadPointer (ch),
                                           sizeof (float) * (size_t) output.getNumSamples())
                                  == 0;
                EXPECT_TRUE (same);
                for (int b = 0; b < qm::DynEq::numBands; ++b)
                {
                    EXPECT_EQ (rig->eq.gainOffsetDb (b), referenceRig.eq.gainOffsetDb (b)) << "band " << b;
                    EXPECT_EQ (rig->eq.levelDb (b), referenceRig.eq.levelDb (b)) << "band " << b;
                    EXPECT_EQ (rig->eq.thresholdDb (b), referenceRig.eq.thresholdDb (b)) << "band " << b;
                }
                for (int b = 0; b < qm::DynEq::numBands; ++b)
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const auto& got = rig->eq.detector (b, ch);
                        const auto& want = referenceRig.eq.detector (b, ch);
                        EXPECT_TRUE (std::memcmp (&got.s1, &want.s1, sizeof (float)) == 0
                                     && std::memcmp (&got.s2, &want.s2, sizeof (float)) == 0)
                            << "detector of band " << b << " channel " << ch;
                    }
                for (int b = 0; b < qm::DynEq::numBands; ++b)
                    for (int ch = 0; ch < 2; ++ch)
                        for (int k = 0; k < qm::DynEq::maxSections; ++k)
                        {
                            const auto& got = rig->eq.section (b, ch, k);
                            const auto& want = referenceRig.eq.section (b, ch, k);
                            EXPECT_TRUE (sameCoefficients (got, want)
                                         && std::memcmp (&got.s1, &want.s1, sizeof (float)) == 0
                                         && std::memcmp (&got.s2, &want.s2, sizeof (float)) == 0)
                                << "band " << b << " channel " << ch << " section " << k;
                        }
            }
        }
}
