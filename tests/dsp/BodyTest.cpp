/*
 * Tests BodyChannel by driving a 220 Hz tone through a channel tuned to 220 Hz and recording the
 * output, gain and learned time of every sample. levelDb measures only the 220 Hz component, so a
 * boost is read as output level minus input level. The tests cover the steady boost, a static
 * boost while learning, the gain floor, quiet and zero-amount inputs, the reductionDb curve, and
 * that processPair and processPairBlock reproduce single-channel process calls bit for bit.
 */
#include <dsp/Body.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using qm::BodyChannel;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sr = 48000.0;
constexpr double f0 = 220.0;

struct Run
{
    std::vector<float> in, out, gain, learned;
};

// A 220 Hz tone through a body channel tuned to it; amplitude(t) shapes the level over time.
template <typename Amplitude>
Run runBody (float amountDb, double seconds, Amplitude amplitude)
{
    BodyChannel body;
    body.prepare (sr);
    body.setFrequency ((float) f0);
    // The caller passes the linear form of the amount as well: 12 dB gives about 3.981.
    const float staticGain = std::pow (10.0f, amountDb / 20.0f);
    Run r;
    const int n = (int) (seconds * sr);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / sr;
        const float x = (float) (amplitude (t) * std::sin (2.0 * pi * f0 * t));
        r.in.push_back (x);
        r.out.push_back (body.process (x, amountDb, staticGain));
        r.gain.push_back (body.gain());
        r.learned.push_back (body.learnedSeconds());
    }
    return r;
}

// Level of the 220 Hz component over [from, to) seconds, dB.
double levelDb (const std::vector<float>& x, double from, double to)
{
    double re = 0.0, im = 0.0;
    const int a = (int) (from * sr), b = (int) (to * sr);
    for (int i = a; i < b; ++i)
    {
        // Correlating with cosine and sine at f0 picks out the 220 Hz component; 2 |sum| / N is
        // its amplitude, and a 0.5 s window holds exactly 110 cycles (24000 samples).
        re += x[(size_t) i] * std::cos (2.0 * pi * f0 * i / sr);
        im += x[(size_t) i] * std::sin (2.0 * pi * f0 * i / sr);
    }
    return 20.0 * std::log10 (2.0 * std::hypot (re, im) / (b - a));
}
} // namespace

TEST (Body, SteadyStateBoostAtTwelveDb)
{
    // reference settles at the level, excess 0, ratio 4, reduction 0.75 x 9 / 12 = 0.5625 dB
    const auto r = runBody (12.0f, 4.0, [] (double) { return 0.1; });
    const double boost = levelDb (r.out, 3.5, 4.0) - levelDb (r.in, 3.5, 4.0);
    EXPECT_NEAR (boost, 12.0 - 0.5625, 0.1);
    // The final gain() must agree with the measured boost, 12 - 0.5625 = 11.4375 dB.
    EXPECT_NEAR (20.0 * std::log10 (r.gain.back()), 12.0 - 0.5625, 0.1);
}

TEST (Body, BoostIsStaticWhileLearning)
{
    // the level jumps by 20 dB twice: inside the first 0.3 s nothing reacts, after it the jump is compressed
    const float staticGain = std::pow (10.0f, 12.0f / 20.0f);
    // The amplitude steps from 0.01 to 0.1 at 0.15 s and to 1.0 at 1.0 s: two 20 dB jumps.
    const auto r = runBody (12.0f, 2.0, [] (double t) { return t < 0.15 ? 0.01 : (t < 1.0 ? 0.1 : 1.0); });
    int learningSamples = 0;
    // Only samples whose learned time lies strictly between 0 and 0.3 s are checked; each must
    // carry the static gain exactly.
    for (size_t i = 0; i < r.gain.size(); ++i)
        if (r.learned[i] > 0.0f && r.learned[i] < 0.3f)
        {
            ++learningSamples;
            ASSERT_EQ (r.gain[i], staticGain) << "sample " << i;
        }
    // More than 0.25 s of such samples shows that the learning window actually ran.
    EXPECT_GT (learningSamples, (int) (0.25 * sr));
    EXPECT_NEAR (levelDb (r.out, 0.2, 0.29) - levelDb (r.in, 0.2, 0.29), 12.0, 0.05);

    float lowest = staticGain;
    // The 0.1 s after the second jump must reach more than 6 dB of cut, below half the static
    // gain.
    for (size_t i = (size_t) sr; i < (size_t) (1.1 * sr); ++i)
        lowest = std::min (lowest, r.gain[i]);
    EXPECT_LT (lowest, 0.5f * staticGain);
}

TEST (Body, GainNeverFallsBelowAQuarter)
{
    // learned at a quiet level, then 54 dB louder: the curve asks for far more than 12 dB of cut
    const auto r = runBody (12.0f, 1.5, [] (double t) { return t < 1.0 ? 0.002 : 1.0; });
    float lowest = 10.0f;
    for (float g : r.gain)
        lowest = std::min (lowest, g);
    // The floor is exactly 0.25, about -12.04 dB, and the 20 ms right after the jump is measured
    // at that gain.
    EXPECT_EQ (lowest, 0.25f);
    EXPECT_NEAR (levelDb (r.out, 1.01, 1.03) - levelDb (r.in, 1.01, 1.03), 20.0 * std::log10 (0.25), 0.3);
}

TEST (Body, QuietSignalGetsThePlainBoostAndLearnsNothing)
{
    const float staticGain = std::pow (10.0f, 6.0f / 20.0f);
    // 0.0002 is about -74 dB, quiet enough that the channel never starts learning.
    const auto r = runBody (6.0f, 1.0, [] (double) { return 0.0002; });
    for (size_t i = 0; i < r.gain.size(); ++i)
    {
        ASSERT_EQ (r.gain[i], staticGain);
        ASSERT_EQ (r.learned[i], 0.0f);
    }
    EXPECT_NEAR (levelDb (r.out, 0.5, 1.0) - levelDb (r.in, 0.5, 1.0), 6.0, 0.05);
}

TEST (Body, NoAmountPassesTheInputUnchanged)
{
    const auto r = runBody (0.0f, 0.5, [] (double) { return 0.3; });
    // Vector equality: with amount 0 every output sample is the input, exactly.
    EXPECT_EQ (r.in, r.out);
}

TEST (Body, ReductionCurve)
{
    // ratio 1 + amount / 4, a 6 dB knee around an excess of 0, and a steeper part above 8 dB
    const struct
    {
        // At an excess of 0 the knee has started 3 dB earlier: slope 1 - 1/4 = 0.75 for ratio 4,
        // times 3 squared over 12, gives 0.5625 dB.
        float d, amount, expected;
    } cases[] = {
        { -5.0f, 12.0f, 0.0f },
        { -3.0f, 12.0f, 0.0f },
        { 0.0f, 12.0f, 0.75f * 9.0f / 12.0f },
        { 3.0f, 12.0f, 0.75f * 3.0f },
        { 8.0f, 12.0f, 6.0f },
        { 10.0f, 12.0f, 7.5f + 0.5f },
        { 0.0f, 4.0f, 0.5f * 9.0f / 12.0f },
        { 20.0f, 4.0f, 10.0f + 6.0f },
    };
    // Above the knee and up to 8 dB the reduction is 0.75 times the excess; at 10 dB the table
    // adds 0.5 dB to 7.5, and for amount 4 (slope 0.5) an excess of 20 gives 16 rather than 10.
    for (const auto& c : cases)
        EXPECT_NEAR (BodyChannel::reductionDb (c.d, c.amount), c.expected, 1e-5) << c.d << " " << c.amount;
}

TEST (Body, PairOfChannelsMatchesTwoSingleCallsBitForBit)
{
    // the two channels in different states: one swelling from silence, one steady and then falling
    // silent, so that quiet, learning, reducing and plain lanes meet in one call
    for (const float amountDb : { 0.0f, 6.0f, 12.0f })
    {
        BodyChannel single[2], pair[2];
        for (auto* c : { &single[0], &single[1], &pair[0], &pair[1] })
        {
            c->prepare (sr);
            c->setFrequency ((float) f0);
        }
        const float staticGain = std::pow (10.0f, amountDb / 20.0f);
        for (int i = 0; i < (int) (3.0 * sr); ++i)
        {
            const double t = i / sr;
            const double tone = std::sin (2.0 * pi * f0 * t);
            // Channel 0 fades in over 2 s and within each 0.7 s rises from 0.001 by 42 dB before
            // dropping back; channel 1 holds 0.3 until 2 s, then goes silent.
            const float x[2] = { (float) (std::min (1.0, t / 2.0) * std::pow (10.0, -3.0 + 3.0 * std::fmod (t, 0.7))
                                          * tone),
                                 (float) ((t < 2.0 ? 0.3 : 0.0) * tone) };
            const float expected[2] = { single[0].process (x[0], amountDb, staticGain),
                                        single[1].process (x[1], amountDb, staticGain) };
            float y[2] = { x[0], x[1] };
            BodyChannel::processPair (pair[0], pair[1], y, amountDb, staticGain);
            for (int ch = 0; ch < 2; ++ch)
            {
                ASSERT_EQ (y[ch], expected[ch]) << amountDb << " dB, sample " << i << ", channel " << ch;
                ASSERT_EQ (pair[ch].gain(), single[ch].gain());
                ASSERT_EQ (pair[ch].referenceDb(), single[ch].referenceDb());
            }
        }
    }
}

TEST (Body, BlocksOfPairsMatchSingleCallsBitForBit)
{
    // the signals of the test above, with an amount that moves every sample (through 0, where the boost
    // stops) and blocks of uneven lengths; both builds of the block loop
    for (const bool avx2 : { false, true })
    {
        SCOPED_TRACE (avx2 ? "AVX2 build" : "SSE2 build");
        BodyChannel single[2], pair[2];
        for (auto* c : { &single[0], &single[1], &pair[0], &pair[1] })
        {
            c->prepare (sr);
            c->setFrequency ((float) f0);
            c->setAvx2 (avx2);
        }
        const int lengths[] = { 1, 7, 64, 32, 13, 200 };
        const int total = (int) (3.0 * sr);
        std::vector<float> x[2], expected[2], amounts, gains;
        for (int i = 0; i < total; ++i)
        {
            const double t = i / sr;
            const double tone = std::sin (2.0 * pi * f0 * t);
            x[0].push_back (
                (float) (std::min (1.0, t / 2.0) * std::pow (10.0, -3.0 + 3.0 * std::fmod (t, 0.7)) * tone));
            x[1].push_back ((float) ((t < 2.0 ? 0.3 : 0.0) * tone));
            // A half-wave rectified 0.8 Hz sine: the amount peaks at 12 dB and sits at 0 for half
            // of every 1.25 s period.
            amounts.push_back ((float) std::max (0.0, 12.0 * std::sin (2.0 * pi * 0.8 * t)));
            gains.push_back (std::pow (10.0f, amounts.back() / 20.0f));
            for (int ch = 0; ch < 2; ++ch)
                expected[ch].push_back (single[ch].process (x[ch].back(), amounts.back(), gains.back()));
        }

        for (int start = 0, block = 0; start < total; ++block)
        {
            // Block lengths cycle through the six entries; the last block takes whatever is left.
            const int n = std::min (lengths[block % 6], total - start);
            // processPairBlock overwrites x in place, so after the loop x holds the block output
            // compared below.
            BodyChannel::processPairBlock (pair[0], pair[1], x[0].data() + start, x[1].data() + start,
                                           amounts.data() + start, gains.data() + start, n);
            start += n;
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < total; ++i)
                ASSERT_EQ (x[ch][(size_t) i], expected[ch][(size_t) i]) << "sample " << i << ", channel " << ch;
            EXPECT_EQ (pair[ch].gain(), single[ch].gain());
            EXPECT_EQ (pair[ch].referenceDb(), single[ch].referenceDb());
            EXPECT_EQ (pair[ch].learnedSeconds(), single[ch].learnedSeconds());
        }
    }
}
