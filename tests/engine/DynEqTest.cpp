// The equaliser's static bands: each band's design on processed audio, when a band is active, and which setting
// changes keep the filters' states.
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

// Each case runs on band 3 in mono and stereo at block sizes 512, 1, 7 and 65. The output must
// equal, bit for bit, the band's own design run through processCascade on the same noise, so the
// block split adds nothing and the filter states carry over block boundaries.
TEST (DynEq, StaticBandsMatchTheirDesignOnProcessedAudio)
{
    struct Case
    {
        const char* name;
        int type;
        float freqHz, gainDb, q;
        // Here a pass type uses as many sections as its q: q 2 gives 2 and q 3 gives 3. Every
        // other type uses one.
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
                    // Four slots hold the longest cascade these cases design, which is three.
                    // design returns how many slots it filled.
                    qm::Biquad reference[4];
                    const int n = qm::FreeEq::design (reference, c.type, rate, c.freqHz, c.q, c.gainDb);
                    ASSERT_EQ (n, c.sections);
                    const auto expected = filtered (input.getReadPointer (ch), input.getNumSamples(), reference, n);
                    // The comparison is exact, so the engine must do the same float operations, in
                    // the same order, as processCascade.
                    EXPECT_EQ (maxDifference (output, ch, expected), 0.0f) << "channel " << ch;
                }
            }
}

// A band counts as active when any output sample differs from the input. The cases put the cut-off
// between 0.02 and 0.03 dB of gain, and for a dynamic band between 0.05 and 0.06 dB of range. A
// High Pass is active at 0 dB because its shape does not depend on gain.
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
        // "fqbyp" bypasses the whole equaliser rather than one band, so it is set by its full id.
        rig.harness.set ("fqbyp", c.eqBypass);
        rig.set (0, "t", (float) c.type);
        rig.set (0, "dyn", c.dyn);
        // At -70 dB the threshold lies far below noise of amplitude 0.5, so a dynamic band
        // engages.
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

// The three scopes check three rules. A gain or frequency change keeps the states. Switching a
// band off clears them. A pass band that gains sections clears only the new ones.
TEST (DynEq, DesignKeyChangesKeepOrClearTheFilterStates)
{
    const auto input = makeNoise (2, 1536, 21);
    // Each call returns a fresh copy of the k-th 512-sample slice. Processed blocks can then be
    // checked against untouched input.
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
        // The reference biquad is redesigned each block but never reset, so its states run on
        // across the changes. An exact match means the engine changed only its coefficients.
        for (int k = 0; k < 3; ++k)
        {
            rig.set (0, "g", settings[k].first);
            rig.set (0, "f", settings[k].second);
            auto b = block (k);
            rig.eq.process (b);
            qm::FreeEq::design (&reference, qm::FreeEq::bell, rate, settings[k].second, 1.0, settings[k].first);
            const auto expected = filtered (block (k).getReadPointer (0), 512, &reference, 1);
            EXPECT_EQ (maxDifference (b, 0, expected), 0.0f) << "block " << k;
            // At k == 1 the gain drops from 6 to -3 dB. A freshly made biquad, starting from zero
            // state, shows what a cleared restart would have played.
            if (k == 1)
            {
                // the same change with cleared states would have clicked
                qm::FreeEq::design (&restarted, qm::FreeEq::bell, rate, 1000.0, 1.0, -3.0);
                const auto clicked = filtered (block (k).getReadPointer (0), 512, &restarted, 1);
                jumpAtChange = maxDifference (b, 0, clicked);
            }
        }
        // The check must be able to tell the two behaviours apart. So the kept-state output must
        // differ from the restarted one by more than 1e-3.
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
        // section takes band, channel and section index. Channel 0's first section is zeroed while
        // the band is off.
        EXPECT_EQ (rig.eq.section (0, 0, 0).s1, 0.0f);
        rig.set (0, "on", 1);
        auto b2 = block (2);
        rig.eq.process (b2);
        qm::Biquad fresh;
        qm::FreeEq::design (&fresh, qm::FreeEq::bell, rate, 1000.0, 1.0, 6.0);
        const auto x = block (2);
        auto expected = filtered (x.getReadPointer (0), 512, &fresh, 1);
        // The fade lasts switchFadeMs converted to samples and rounded. The weight (i + 1) / fade
        // rises linearly, so the last faded sample already has weight 1.
        const int fade = (int) std::lround (qm::DynEq::switchFadeMs * rate / 1000.0);
        for (int i = 0; i < fade; ++i)
        {
            const float w = (float) (i + 1) / (float) fade;
            expected[(size_t) i] = x.getSample (0, i) + w * (expected[(size_t) i] - x.getSample (0, i));
        }
        EXPECT_LT (maxDifference (b2, 0, expected), 1.0e-6f);
    }

    {
        // q 4 makes four high-pass sections. Dropping to q 1 uses only section 0 but leaves
        // sections 1 to 3 with stale state. Going back to q 4 must zero those three on both
        // channels while section 0 keeps its state.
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
        // A zero-sample block applies the new q without running audio. The states read next are
        // therefore exactly what the key change left.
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
