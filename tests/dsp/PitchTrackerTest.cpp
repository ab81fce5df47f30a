#include <dsp/PitchTracker.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using qm::NormalisedCorrelation;
using qm::PitchTracker;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Feeds a sine and returns the raw pitch seen at the end.
float track (PitchTracker& tracker, double sr, double freqHz, double seconds, float amplitude = 0.3f, int start = 0)
{
    const int n = (int) (seconds * sr);
    for (int i = 0; i < n; ++i)
        tracker.push (amplitude * (float) std::sin (2.0 * pi * freqHz * (start + i) / sr));
    return tracker.rawPitchHz();
}
} // namespace

TEST (PitchTracker, DecimationAndLagRanges)
{
    const struct
    {
        double sr;
        int factor, lowest, highest;
    } cases[] = {
        { 44100, 4, 7, 201 }, { 48000, 4, 8, 219 },   { 88200, 7, 8, 230 },
        { 96000, 8, 8, 219 }, { 192000, 16, 8, 219 }, { 30000, 2, 10, 255 },
        { 4000, 1, 2, 73 },   { 6000, 1, 4, 110 },    { 17000, 1, 11, 255 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sr);
        PitchTracker t;
        t.prepare (c.sr);
        EXPECT_EQ (t.decimation(), c.factor);
        EXPECT_DOUBLE_EQ (t.decimatedRate(), c.sr / c.factor);
        EXPECT_EQ (t.lowestLag(), c.lowest);
        EXPECT_EQ (t.highestLag(), c.highest);
        EXPECT_EQ (t.rawPitchHz(), 220.0f);
    }
    // halves go to the even neighbour: 30 kHz is 2.5 x 12 kHz, 42 kHz is 3.5 x
    EXPECT_EQ (PitchTracker::decimationFor (30000), 2);
    EXPECT_EQ (PitchTracker::decimationFor (42000), 4);
    EXPECT_EQ (PitchTracker::decimationFor (1000), 1);
}

TEST (PitchTracker, SteadyTonesAreTrackedWithinHalfAPercent)
{
    for (double sr : { 44100.0, 48000.0, 96000.0 })
        for (double f : { 110.0, 196.0, 440.0, 660.0, 1318.5 })
        {
            SCOPED_TRACE (std::to_string (sr) + " Hz rate, " + std::to_string (f) + " Hz tone");
            PitchTracker t;
            t.prepare (sr);
            track (t, sr, f, 0.2);
            // every estimate over the next 0.3 s (about 56 analyses at 48 kHz)
            const int n = (int) (0.3 * sr);
            const int start = (int) (0.2 * sr);
            float lowest = 1e9f, highest = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                t.push (0.3f * (float) std::sin (2.0 * pi * f * (start + i) / sr));
                lowest = std::min (lowest, t.rawPitchHz());
                highest = std::max (highest, t.rawPitchHz());
            }
            EXPECT_NEAR (lowest, f, 0.005 * f);
            EXPECT_NEAR (highest, f, 0.005 * f);
        }
}

TEST (PitchTracker, HarmonicRichToneFindsTheFundamental)
{
    // a sawtooth-like bowed tone: the fundamental, not the octave, wins through the 0.85 rule
    PitchTracker t;
    t.prepare (48000);
    for (int i = 0; i < 48000; ++i)
    {
        float x = 0.0f;
        for (int h = 1; h <= 8; ++h)
            x += 0.2f / (float) h * (float) std::sin (2.0 * pi * 196.0 * h * i / 48000.0);
        t.push (x);
    }
    EXPECT_NEAR (t.rawPitchHz(), 196.0f, 0.005f * 196.0f);
}

TEST (PitchTracker, SilenceAndNoiseKeepTheLastPitch)
{
    const double sr = 48000;
    PitchTracker t;
    t.prepare (sr);

    // before any signal the raw pitch stays at its starting value
    for (int i = 0; i < 48000; ++i)
        t.push (0.0f);
    EXPECT_EQ (t.rawPitchHz(), 220.0f);

    const float tone = track (t, sr, 330.0, 0.5);
    ASSERT_NEAR (tone, 330.0f, 0.005f * 330.0f);

    // silence: the ring empties within 43 ms (the windows that still hold the tone's end may move the
    // estimate a little); nothing after that moves it
    for (int i = 0; i < 4800; ++i)
        t.push (0.0f);
    const float afterSilence = t.rawPitchHz();
    EXPECT_NEAR (afterSilence, 330.0f, 0.01f * 330.0f);
    for (int i = 0; i < 96000; ++i)
        t.push (0.0f);
    EXPECT_EQ (t.rawPitchHz(), afterSilence);

    // a very quiet tone is below the 1e-7 mean-square floor (about -67 dBFS after filtering)
    track (t, sr, 880.0, 0.5, 2e-4f);
    EXPECT_EQ (t.rawPitchHz(), afterSilence);

    // white noise has no correlation peak of 0.6: the last pitch stays
    track (t, sr, 330.0, 0.5);
    const float before = t.rawPitchHz();
    juce::Random random (3);
    for (int i = 0; i < 4800; ++i)
        t.push ((random.nextFloat() * 2.0f - 1.0f) * 0.5f);
    const float settled = t.rawPitchHz();
    EXPECT_NEAR (settled, before, 0.005f * before);
    for (int i = 0; i < 2 * 48000; ++i)
        t.push ((random.nextFloat() * 2.0f - 1.0f) * 0.5f);
    EXPECT_EQ (t.rawPitchHz(), settled);
}

TEST (PitchTracker, PeakPickingRules)
{
    std::array<double, 64> n {};
    auto peak = [&n] (int lag, double height, double left, double right)
    {
        n[(size_t) lag - 1] = left;
        n[(size_t) lag] = height;
        n[(size_t) lag + 1] = right;
    };

    // below 0.6 nothing is trusted
    n.fill (0.0);
    peak (20, 0.59, 0.3, 0.3);
    EXPECT_EQ (PitchTracker::pickLag (n.data(), 5, 50), 0.0);

    // an early peak of at least 0.85 of the best is the period
    n.fill (0.0);
    peak (12, 0.86, 0.5, 0.5);
    peak (24, 1.0, 0.5, 0.5);
    EXPECT_DOUBLE_EQ (PitchTracker::pickLag (n.data(), 5, 50), 12.0);

    // a weaker early peak is not
    n.fill (0.0);
    peak (12, 0.84, 0.5, 0.5);
    peak (24, 1.0, 0.5, 0.5);
    EXPECT_DOUBLE_EQ (PitchTracker::pickLag (n.data(), 5, 50), 24.0);

    // parabolic refinement: vertex of the parabola through the three values
    n.fill (0.0);
    peak (20, 1.0, 0.5, 0.7);
    EXPECT_DOUBLE_EQ (PitchTracker::pickLag (n.data(), 5, 50), 20.125);

    // a rising edge at the top of the range is not a local maximum
    n.fill (0.0);
    for (int lag = 0; lag < 64; ++lag)
        n[(size_t) lag] = lag / 64.0;
    EXPECT_EQ (PitchTracker::pickLag (n.data(), 5, 50), 0.0);

    // a flat top (equal right neighbour) counts, and refines half a lag to the right
    n.fill (0.0);
    peak (30, 0.9, 0.4, 0.9);
    EXPECT_DOUBLE_EQ (PitchTracker::pickLag (n.data(), 5, 50), 30.5);
}

TEST (NormalisedCorrelation, FastPathMatchesThePlainSums)
{
    NormalisedCorrelation fast;
    juce::Random random (11);
    std::array<float, 512> x {};

    auto compare = [&] (const char* what)
    {
        SCOPED_TRACE (what);
        std::array<double, 512> a {}, b {};
        NormalisedCorrelation::computePlain (x.data(), 1, 511, a.data());
        fast.compute (x.data(), 1, 511, b.data());
        double worst = 0.0;
        for (int lag = 1; lag <= 511; ++lag)
            worst = std::max (worst, std::abs (a[(size_t) lag] - b[(size_t) lag]));
        EXPECT_LT (worst, 1e-9);
        EXPECT_GT (std::abs (a[8]) + std::abs (a[100]), 0.0); // the comparison saw real values
    };

    for (int trial = 0; trial < 20; ++trial)
    {
        const float scale = trial % 3 == 0 ? 1e-4f : (trial % 3 == 1 ? 1.0f : 100.0f);
        for (auto& v : x)
            v = (random.nextFloat() * 2.0f - 1.0f) * scale;
        compare ("random");

        const double f = 55.0 + 1400.0 * random.nextDouble();
        for (size_t j = 0; j < x.size(); ++j)
            x[j] =
                scale
                * (float) (std::sin (2.0 * pi * f * j / 12000.0) + 0.3 * std::sin (4.0 * pi * f * j / 12000.0 + 1.0));
        compare ("tonal");

        // a tone that starts late in the window: most lags see very little energy on one side
        for (size_t j = 0; j < x.size(); ++j)
            x[j] = j < 480 ? 0.0f : scale * (float) std::sin (2.0 * pi * f * j / 12000.0);
        compare ("late onset");
    }

    // an all-zero window gives 0 everywhere in both
    x.fill (0.0f);
    std::array<double, 512> a {}, b {};
    a.fill (1.0);
    b.fill (1.0);
    NormalisedCorrelation::computePlain (x.data(), 1, 300, a.data());
    fast.compute (x.data(), 1, 300, b.data());
    for (int lag = 1; lag <= 300; ++lag)
    {
        EXPECT_EQ (a[(size_t) lag], 0.0);
        EXPECT_EQ (b[(size_t) lag], 0.0);
    }
}

TEST (PitchTracker, BlockEntryMatchesThePerSamplePushBitForBit)
{
    // a tone that glides and jumps, with a silent stretch and a noisy one, fed in uneven blocks; a
    // second part fed sample by sample to both shows that the filters, ring and counters were left alike
    const int blockSizes[] = { 1, 7, 64, 333, 1000, 3, 256 };
    for (double sr : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sr);
        const int n = (int) (1.5 * sr);
        std::vector<float> input ((size_t) n);
        juce::Random random (11);
        double phase = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double f = i < n / 3 ? 196.0 + 400.0 * i / n : (i < 2 * n / 3 ? 660.0 : 300.0);
            phase += 2.0 * pi * f / sr;
            float v = 0.3f * (float) std::sin (phase) + 0.1f * (float) std::sin (3.0 * phase);
            if (i > n / 2 && i < n / 2 + n / 10)
                v = 0.0f;
            else if (i > 4 * n / 5 && i < 4 * n / 5 + n / 20)
                v = random.nextFloat() - 0.5f;
            input[(size_t) i] = v;
        }

        PitchTracker single, block;
        single.prepare (sr);
        block.prepare (sr);
        std::vector<float> expected ((size_t) n), actual ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            single.push (input[(size_t) i]);
            expected[(size_t) i] = single.rawPitchHz();
        }
        for (int start = 0, k = 0; start < n; ++k)
        {
            const int count = std::min (blockSizes[k % std::size (blockSizes)], n - start);
            block.pushBlock (input.data() + start, actual.data() + start, count);
            start += count;
        }
        int changes = 0;
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (actual[(size_t) i], expected[(size_t) i]) << "sample " << i;
            changes += i > 0 && expected[(size_t) i] != expected[(size_t) i - 1];
        }
        EXPECT_GT (changes, 10);

        for (int i = 0; i < (int) (0.3 * sr); ++i)
        {
            const float v = 0.3f * (float) std::sin (2.0 * pi * 523.0 * i / sr);
            single.push (v);
            block.push (v);
            ASSERT_EQ (block.rawPitchHz(), single.rawPitchHz()) << "after the block, sample " << i;
        }
        EXPECT_NEAR (block.rawPitchHz(), 523.0f, 0.01f * 523.0f);
    }
}

TEST (PitchTracker, PeriodBehindAHalfLagIsKeptOnlyWhenItStillRepeatsClearlyBetter)
{
    // correlation values with a peak at 24 (half the held period) and one at 48
    auto table = [] (double atHalf, double atPeriod)
    {
        std::array<double, 128> n {};
        n.fill (0.0);
        n[23] = atHalf - 0.2;
        n[24] = atHalf;
        n[25] = atHalf - 0.25;
        n[47] = atPeriod - 0.05;
        n[48] = atPeriod;
        n[49] = atPeriod - 0.05;
        return n;
    };
    const struct
    {
        const char* what;
        double atHalf, atPeriod, lastLag, expected;
    } cases[] = {
        // the held note's odd harmonics weaken: its period, not its octave
        { "held period repeats clearly better", 0.87, 0.99, 48.4, 48.0 },
        { "exactly at the step fraction", 0.92 * 0.99, 0.99, 48.4, 24.0 },
        // the note really moved up an octave: the half lag repeats nearly as well
        { "half lag nearly as good", 0.95, 0.99, 48.4, 24.0 },
        // no pitch was held an octave below: the general rule stands
        { "held pitch elsewhere", 0.87, 0.99, 30.0, 24.0 },
        { "nothing held yet", 0.87, 0.99, 0.0, 24.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto n = table (c.atHalf, c.atPeriod);
        const double picked = PitchTracker::pickLag (n.data(), 5, 100);
        ASSERT_NEAR (picked, 24.0, 0.5); // the 0.85 rule alone takes the half lag in every case
        const double period = PitchTracker::periodBehind (n.data(), picked, c.lastLag, 5, 100);
        EXPECT_NEAR (period, c.expected, 0.5);
    }
}

TEST (PitchTracker, HeldToneWhoseOddHarmonicsFadeKeepsItsPitch)
{
    // a bowed-like tone at 247 Hz whose fundamental and third harmonic fade while it sounds (as on a violin's
    // B3, where the body barely radiates the fundamental): once they are weak its half period repeats at
    // 0.85 to 0.92 of its period, which the 0.85 rule alone reads as the octave above
    const double sr = 48000, f = 247.0;
    auto tone = [&] (int i, double odd)
    {
        const double w = 2.0 * pi * f * i / sr;
        return (float) (0.1
                        * (odd * std::sin (w) + std::sin (2.0 * w) + 0.4 * odd * std::sin (3.0 * w)
                           + 0.5 * std::sin (4.0 * w)));
    };
    PitchTracker t;
    t.prepare (sr);
    const int n = (int) (0.3 * sr);
    for (int i = 0; i < n; ++i)
        t.push (tone (i, 0.6));
    ASSERT_NEAR (t.rawPitchHz(), f, 0.01 * f);

    // the faded tone on its own: the plain rule picks the octave
    {
        std::array<float, 512> x {};
        for (size_t j = 0; j < x.size(); ++j)
            x[j] = tone ((int) (4 * j), 0.25);
        std::array<double, 512> c {};
        NormalisedCorrelation::computePlain (x.data(), 7, 220, c.data());
        const double picked = PitchTracker::pickLag (c.data(), 8, 219);
        ASSERT_NEAR (12000.0 / picked, 2.0 * f, 0.02 * f);
    }

    float lowest = 1e9f, highest = 0.0f;
    for (int i = n; i < 3 * n; ++i)
    {
        const double fade = std::max (0.25, 0.6 - 0.35 * (i - n) / (0.5 * n));
        t.push (tone (i, fade));
        lowest = std::min (lowest, t.rawPitchHz());
        highest = std::max (highest, t.rawPitchHz());
    }
    EXPECT_NEAR (lowest, f, 0.01 * f);
    EXPECT_NEAR (highest, f, 0.01 * f);

    // a real step up an octave is still followed within a window
    for (int i = 3 * n; i < 3 * n + (int) (0.06 * sr); ++i)
        t.push (0.3f * (float) std::sin (2.0 * pi * 2.0 * f * i / sr));
    EXPECT_NEAR (t.rawPitchHz(), 2.0 * f, 0.01 * f);
}

TEST (PitchTracker, CommonPeriodOfALegatoChangeIsTheNewNote)
{
    // 512 samples at 12 kHz: a held note of period 60 (200 Hz) hands over to the next one within the last
    // quarter of the window; both repeat at 120, the period the correlation picks while they overlap
    auto tone = [] (double period, int j, double weakFundamental)
    {
        const double w = 2.0 * pi * j / period;
        return weakFundamental * std::sin (w) + std::sin (2.0 * w) + 0.5 * std::sin (3.0 * w);
    };
    const struct
    {
        const char* what;
        double heldPeriod, nextPeriod, picked, expected;
    } cases[] = {
        { "a fifth up: the new note is a third of the common period", 60.0, 40.0, 120.0, 40.0 },
        { "a fifth down: half of it", 40.0, 60.0, 120.0, 60.0 },
        { "a fourth up: a quarter of three held periods", 60.0, 45.0, 180.0, 45.0 },
        { "the held note goes on: it stays", 60.0, 60.0, 120.0, 60.0 },
        // a real fall by an octave: nothing else repeats there, the lower note is taken
        { "an octave down", 30.0, 60.0, 60.0, 60.0 },
        // not a multiple of the held period: the picked lag stands
        { "an unrelated pick", 60.0, 45.0, 90.0, 90.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::array<float, 512> x {};
        for (int j = 0; j < 512; ++j)
        {
            const double next = std::clamp ((j - 320.0) / 40.0, 0.0, 1.0);
            x[(size_t) j] =
                (float) (0.1 * ((1.0 - 0.9 * next) * tone (c.heldPeriod, j, 1.0) + next * tone (c.nextPeriod, j, 0.6)));
        }
        EXPECT_NEAR (PitchTracker::noteInMixture (x.data(), c.picked, c.heldPeriod, 8), c.expected, 0.02 * c.expected);
    }
}

TEST (PitchTracker, NoteToldFromAMixtureStaysWhileTheNoteBeforeItSounds)
{
    // periods at 12 kHz: G3 61.2, D4 40.8, A4 27.3
    const struct
    {
        const char* what;
        double picked, held, before, expected;
    } cases[] = {
        { "G3 after D4: their common period is two G3 periods", 122.4, 61.2, 40.8, 61.2 },
        { "A4 after D4: three A4 periods", 81.9, 27.3, 40.8, 27.3 },
        { "the common period drifts with the vibrato: the note follows it", 120.6, 61.2, 40.8, 60.3 },
        { "the pick has reached the new note: nothing to hold", 61.0, 61.2, 40.8, 0.0 },
        { "the note before comes back on its own", 40.8, 61.2, 40.8, 0.0 },
        { "an unrelated pick", 100.0, 61.2, 40.8, 0.0 },
        { "no change under way", 122.4, 61.2, 0.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_NEAR (PitchTracker::noteAfterChange (c.picked, c.held, c.before), c.expected, 1e-9 + 0.002 * c.expected);
    }
}

TEST (PitchTracker, WithoutAnalysisItKeepsItsHistoryAndARestartFindsThePitchAtOnce)
{
    // One tracker analyses all along, the other stops while a note changes and restarts with it, both fed
    // the same input in blocks (the idle one through the block entry, the busy one sample by sample). The
    // idle tracker's pitch stands still and it counts no analysis; its restart finds the new note in its
    // kept history at once, and from there both give the same bits.
    constexpr double sr = 48000.0;
    const int n = (int) (1.2 * sr), stop = (int) (0.3 * sr), restartAt = (int) (0.9 * sr) + 37;
    std::vector<float> input ((size_t) n);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        phase += 2.0 * pi * (i < (int) (0.6 * sr) ? 220.0 : 330.0) / sr;
        input[(size_t) i] = 0.3f * (float) std::sin (phase) + 0.1f * (float) std::sin (2.0 * phase);
    }

    PitchTracker idle, busy;
    idle.prepare (sr);
    busy.prepare (sr);
    std::vector<float> rawHz ((size_t) n);
    long long analysesAtStop = 0;
    for (int start = 0; start < n;)
    {
        int count = std::min (100, n - start);
        if (start < stop)
            count = std::min (count, stop - start);
        else if (start < restartAt)
            count = std::min (count, restartAt - start);
        if (start == stop)
        {
            idle.setAnalysing (false);
            analysesAtStop = idle.analysisCount();
        }
        if (start == restartAt)
        {
            EXPECT_EQ (idle.analysisCount(), analysesAtStop);
            EXPECT_NEAR (idle.rawPitchHz(), 220.0f, 0.005f * 220.0f); // it held the old note
            idle.setAnalysing (true);
            idle.restart();
            busy.restart();
            EXPECT_NEAR (idle.rawPitchHz(), 330.0f, 0.005f * 330.0f);
        }
        idle.pushBlock (input.data() + start, rawHz.data() + start, count);
        for (int i = start; i < start + count; ++i)
        {
            busy.push (input[(size_t) i]);
            if (start >= restartAt)
                ASSERT_EQ (rawHz[(size_t) i], busy.rawPitchHz()) << "sample " << i;
        }
        start += count;
    }
    EXPECT_GT (busy.analysisCount(), idle.analysisCount() + 60);
}

TEST (PitchTracker, OctaveStepShowsInTheRecentPartWhileTheOldPeriodFalters)
{
    // 512 samples at 12 kHz, a tone of period 60 (200 Hz) whose fundamental and third harmonic are weak
    auto tone = [] (double period, int j, double odd)
    {
        const double w = 2.0 * pi * j / period;
        return odd * std::sin (w) + std::sin (2.0 * w) + 0.4 * odd * std::sin (3.0 * w) + 0.5 * std::sin (4.0 * w);
    };
    const struct
    {
        const char* what;
        bool leap;      // the note steps up to period 30 over samples 330 to 362, out of step with the old one
        double oddFrom; // the odd harmonics' weight at the window's start, falling linearly to oddTo at its end
        double oddTo;
        bool expected;
    } cases[] = {
        { "a legato leap up an octave", true, 0.6, 0.6, true },
        // the held note's odd harmonics fade: its half period comes to repeat nearly as well, but the whole
        // window still repeats steadily at its period
        { "a held note whose fundamental fades", false, 0.6, 0.25, false },
        { "a held note", false, 0.6, 0.6, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::array<float, 512> x {};
        for (int j = 0; j < 512; ++j)
        {
            const double odd = c.oddFrom + (c.oddTo - c.oddFrom) * j / 511.0;
            const double next = c.leap ? std::clamp ((j - 330.0) / 32.0, 0.0, 1.0) : 0.0;
            x[(size_t) j] = (float) (0.1 * ((1.0 - next) * tone (60.0, j, odd) + next * tone (30.0, j + 5, 0.6)));
        }
        std::array<double, 512> n {};
        NormalisedCorrelation::computePlain (x.data(), 7, 220, n.data());
        EXPECT_EQ (PitchTracker::octaveStepUnderWay (x.data(), n.data(), 30.0, 60.0, 8), c.expected)
            << "whole window at the held period " << n[60];
    }
}
