#include <dsp/ToneStage.h>

#include <support/ProcessorHarness.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using qm::ToneStage;
using qm::test::makeSine;
using qm::test::ProcessorHarness;
using qm::test::toneLevelDb;

namespace
{
constexpr double pi = 3.14159265358979323846;

struct ToneRun
{
    std::vector<float> in, out, glided, raw;
};

// Drives the pitch tracker and the body stage of a tone stage as the processor does, with a sine as both
// the enhancer output and the suppressor output.
ToneRun runTone (ToneStage& tone, double sr, double freqHz, double seconds, float amplitude = 0.1f)
{
    ToneRun r;
    const int n = (int) (seconds * sr);
    for (int i = 0; i < n; ++i)
    {
        const float x = amplitude * (float) std::sin (2.0 * pi * freqHz * i / sr);
        tone.pushPitch (x);
        float samples[2] = { x, x };
        tone.processBody (samples, 2);
        r.in.push_back (x);
        r.out.push_back (samples[0]);
        r.glided.push_back (tone.pitchHz());
        r.raw.push_back (tone.tracker().rawPitchHz());
    }
    return r;
}

double levelDb (const std::vector<float>& x, double sr, double freqHz, double from, double to)
{
    juce::AudioBuffer<float> b (1, (int) x.size());
    b.copyFrom (0, 0, x.data(), (int) x.size());
    return toneLevelDb (b, 0, (int) (from * sr), (int) ((to - from) * sr), freqHz, sr);
}

juce::AudioBuffer<float> runProcessor (ProcessorHarness& h, double freqHz, float amplitude, double seconds)
{
    auto buffer = makeSine (h.sampleRate(), h.channels(), (int) (seconds * h.sampleRate()), freqHz, amplitude);
    h.process (buffer);
    return buffer;
}
} // namespace

TEST (ToneStage, GlidedPitchSettlesOnTheTone)
{
    for (double sr : { 44100.0, 48000.0, 96000.0 })
        for (double f : { 110.0, 196.0, 440.0, 660.0, 1318.5 })
        {
            SCOPED_TRACE (std::to_string (sr) + " Hz rate, " + std::to_string (f) + " Hz tone");
            ToneStage tone;
            tone.prepare (sr);
            tone.updateBody (0.0f, true);
            const auto r = runTone (tone, sr, f, 0.6);
            EXPECT_NEAR (r.raw.back(), f, 0.005 * f);
            EXPECT_NEAR (r.glided.back(), f, 0.005 * f);
            EXPECT_NEAR (tone.bodyChannel (0).frequencyHz(), r.glided.back(), 0.005 * f);
            EXPECT_NEAR (tone.bodyChannel (1).frequencyHz(), r.glided.back(), 0.005 * f);
        }
}

TEST (ToneStage, GlideMovesOnALogScaleWithA25msTimeConstant)
{
    const double sr = 48000;
    ToneStage tone;
    tone.prepare (sr);
    tone.updateBody (0.0f, true);
    const auto r = runTone (tone, sr, 440.0, 0.3);
    // the first estimate replaces the starting 220 Hz; follow the glide from there
    size_t jump = 0;
    while (jump < r.raw.size() && r.raw[jump] == 220.0f)
        ++jump;
    ASSERT_LT (jump + 1200, r.raw.size());
    const double from = r.glided[jump - 1], to = r.raw[jump];
    const double moved = std::log (r.glided[jump + 1199] / from) / std::log (to / from);
    EXPECT_NEAR (moved, 1.0 - std::exp (-1.0), 0.01);
}

TEST (ToneStage, BodyAmountFadesBetween500And1000Hz)
{
    const double sr = 48000;
    const struct
    {
        double freqHz;
        float amountDb, tolerance;
    } cases[] = { { 220.0, 12.0f, 0.0f }, { 440.0, 12.0f, 0.0f }, { 700.0, 7.2f, 0.05f }, { 1000.0, 0.0f, 0.07f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.freqHz);
        ToneStage tone;
        tone.prepare (sr);
        tone.updateBody (12.0f, true);
        const auto r = runTone (tone, sr, c.freqHz, 4.0);
        EXPECT_NEAR (tone.bodyAmountDb(), c.amountDb, c.tolerance);

        // the steady boost: amount less the reduction at excess -(3 - amount/4) of a 1 + amount/4 ratio
        const double a = tone.bodyAmountDb(), ratio = 1.0 + 0.25 * a, d = -(3.0 - 0.25 * a);
        const double expected = a - (1.0 - 1.0 / ratio) * (d + 3.0) * (d + 3.0) / 12.0;
        EXPECT_NEAR (levelDb (r.out, sr, c.freqHz, 3.5, 4.0) - levelDb (r.in, sr, c.freqHz, 3.5, 4.0), expected, 0.12);
    }

    // above 1000 Hz the body does nothing at all
    ToneStage tone;
    tone.prepare (sr);
    tone.updateBody (12.0f, true);
    const auto r = runTone (tone, sr, 1200.0, 1.0);
    EXPECT_EQ (tone.bodyAmountDb(), 0.0f);
    EXPECT_EQ (std::vector<float> (r.in.begin() + 24000, r.in.end()),
               std::vector<float> (r.out.begin() + 24000, r.out.end()));
}

TEST (ToneStage, BodyBypassAndMono)
{
    ToneStage tone;
    tone.prepare (48000);
    tone.updateBody (12.0f, false);
    const auto r = runTone (tone, 48000, 220.0, 0.5);
    EXPECT_EQ (r.in, r.out);

    // a mono call leaves the second slot alone
    tone.updateBody (12.0f, true);
    for (int i = 0; i < 4800; ++i)
    {
        float samples[2] = { 0.1f * (float) std::sin (2.0 * pi * 220.0 * i / 48000.0), 0.5f };
        tone.processBody (samples, 1);
        ASSERT_EQ (samples[1], 0.5f);
    }
}

TEST (ToneStageInChain, HighPassAt80HzIsFourthOrder)
{
    const struct
    {
        double freqHz, expectedDb, tolerance;
    } cases[] = { { 40.0, -24.1, 0.3 }, { 80.0, -3.01, 0.1 }, { 160.0, -0.02, 0.05 }, { 1000.0, 0.0, 0.02 } };
    for (int channels : { 1, 2 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (channels) + " channels, " + std::to_string (c.freqHz) + " Hz");
            ProcessorHarness h (48000.0, channels);
            h.neutral();
            h.set ("hpf", 80.0f);
            const auto out = runProcessor (h, c.freqHz, 0.25f, 2.0);
            const double gain =
                toneLevelDb (out, channels - 1, 48000, 48000, c.freqHz, 48000) - 20.0 * std::log10 (0.25);
            EXPECT_NEAR (gain, c.expectedDb, c.tolerance);
        }
}

TEST (ToneStageInChain, CompressorThirtyBelowAtMinusTen)
{
    ProcessorHarness h;
    h.neutral();
    h.set ({ { "cbyp", 0 }, { "cthr", -30.0f } });
    const float amplitude = std::pow (10.0f, -10.0f / 20.0f);
    const auto out = runProcessor (h, 1000.0, amplitude, 1.0);
    // the peak detector of a sine sits a little under its peak: a little under 13.33 dB of reduction
    const float published = h.processor().compReductionDb.load();
    EXPECT_GT (published, 12.5f);
    EXPECT_LE (published, 13.34f);
    const double net = toneLevelDb (out, 0, 24000, 24000, 1000.0, 48000) + 10.0;
    EXPECT_NEAR (net, 10.0 - published, 0.3);
    EXPECT_NEAR (net, -3.33, 0.8);
}

TEST (ToneStageInChain, UnityThresholdAndBypassPassExactly)
{
    auto render = [] (std::initializer_list<std::pair<const char*, float>> settings, float& published)
    {
        ProcessorHarness h;
        h.neutral();
        h.set (settings);
        auto out = runProcessor (h, 500.0, 0.5f, 0.5);
        published = h.processor().compReductionDb.load();
        return out;
    };
    float reference = -1, unity = -1, bypassed = -1;
    const auto plain = render ({ { "cbyp", 1 }, { "cthr", 0 } }, reference);
    // -6 dBFS stays below the knee of a 0 dB threshold: gain 1 and no makeup
    const auto atZero = render ({ { "cbyp", 0 }, { "cthr", 0 } }, unity);
    // bypassed at the lowest threshold: still exactly unity, and nothing published
    const auto off = render ({ { "cbyp", 1 }, { "cthr", -50 } }, bypassed);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < plain.getNumSamples(); ++i)
        {
            ASSERT_EQ (atZero.getSample (ch, i), plain.getSample (ch, i)) << i;
            ASSERT_EQ (off.getSample (ch, i), plain.getSample (ch, i)) << i;
        }
    EXPECT_EQ (unity, 0.0f);
    EXPECT_EQ (bypassed, 0.0f);
}

TEST (ToneStageInChain, PublishesThePitchAndTheBody)
{
    // the pitch is tracked and published while something uses it: a reader that follows it, or the body
    for (const bool followed : { true, false })
    {
        SCOPED_TRACE (followed ? "followed" : "body");
        ProcessorHarness h;
        h.neutral();
        h.set ("hpf", 20.0f);
        h.processor().setPitchFollowed (followed);
        if (!followed)
            h.set ("body", 3.0f);
        runProcessor (h, 440.0, 0.1f, 0.5);
        EXPECT_NEAR (h.processor().pitchHz.load(), 440.0f, 0.005f * 440.0f);
        EXPECT_TRUE (h.processor().pitchTracked.load());
    }
    {
        // nothing uses it: the tracker keeps its history but does not analyse, and says so
        ProcessorHarness h;
        h.neutral();
        h.set ("hpf", 20.0f);
        runProcessor (h, 440.0, 0.1f, 0.5);
        EXPECT_FALSE (h.processor().pitchTracked.load());
    }

    // the body boost at the fundamental in the whole chain, against the same chain without it
    ProcessorHarness flat, boosted;
    flat.neutral();
    boosted.neutral();
    boosted.set ("body", 12.0f);
    const auto a = runProcessor (flat, 220.0, 0.1f, 4.0);
    const auto b = runProcessor (boosted, 220.0, 0.1f, 4.0);
    const int start = (int) (3.5 * 48000);
    const double boost =
        toneLevelDb (b, 0, start, 24000, 220.0, 48000) - toneLevelDb (a, 0, start, 24000, 220.0, 48000);
    EXPECT_NEAR (boost, 12.0 - 0.5625, 0.12);
}

namespace
{
/** A test input for the block forms: stereo, with silence, levels below the compressor's floor, a loud
    stretch and a tone whose pitch jumps every 0.3 s, so that the glide and the body filters move. */
std::vector<float> blockTestInput (int channel, int n, double sr)
{
    std::vector<float> x ((size_t) n);
    const double pitches[] = { 196.0, 440.0, 660.0, 293.7, 880.0, 1200.0, 247.0 };
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / sr;
        phase += 2.0 * pi * pitches[(int) (t / 0.3) % 7] / sr;
        const double level = t < 0.1 ? 0.0 : (t < 0.2 ? 1.0e-7 : (std::fmod (t, 0.9) < 0.45 ? 0.05 : 0.6));
        x[(size_t) i] = (float) (level * std::sin (phase + channel * 0.3));
    }
    return x;
}
} // namespace

TEST (ToneStage, HighPassAndCompressorBlocksMatchTheSampleBySampleCallsBitForBit)
{
    constexpr double sr = 48000.0;
    const int total = (int) (1.5 * sr);
    for (const int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        ToneStage single, block;
        for (auto* t : { &single, &block })
        {
            t->prepare (sr);
            t->forceRedesign();
        }
        std::vector<float> x[2] = { blockTestInput (0, total, sr), blockTestInput (1, total, sr) },
                           y[2] = { x[0], x[1] };
        std::vector<float> gains ((size_t) total);
        const int lengths[] = { 512, 1, 37, 256, 4, 1000 };
        for (int start = 0, b = 0; start < total; ++b)
        {
            const int n = std::min (lengths[b % 6], total - start);
            // the settings move between blocks: corner, threshold and the compressor's bypass
            for (auto* t : { &single, &block })
            {
                t->updateHighPass (b % 3 == 0 ? 80.0f : 60.0f);
                t->updateCompressor (b % 4 == 0 ? -40.0f : -20.0f, b % 5 != 0);
                t->beginBlock();
            }
            for (int i = start; i < start + n; ++i)
            {
                float s[2] = { x[0][(size_t) i], x[1][(size_t) i] };
                const float g = single.processHighPassAndCompressor (s, channels);
                for (int ch = 0; ch < channels; ++ch)
                    x[ch][(size_t) i] = s[ch];
                gains[(size_t) i] = g;
            }
            float blockGains[1000];
            block.processHighPassAndCompressorBlock (y[0].data() + start, channels == 2 ? y[1].data() + start : nullptr,
                                                     blockGains, n);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (blockGains[i], gains[(size_t) (start + i)]) << "sample " << start + i;
                for (int ch = 0; ch < channels; ++ch)
                    ASSERT_EQ (y[ch][(size_t) (start + i)], x[ch][(size_t) (start + i)]) << "sample " << start + i;
            }
            ASSERT_EQ (block.blockCompReductionDb(), single.blockCompReductionDb());
            ASSERT_EQ (block.comp().levelDb(), single.comp().levelDb());
            start += n;
        }
        EXPECT_GT (single.comp().levelDb(), -30.0f); // the loud stretch came through
    }
}

TEST (ToneStage, BodyBlocksFollowTheSampleBySampleGlideWithinItsTolerance)
{
    // The block glide takes its step near the target from a short series where the sample-by-sample one
    // takes a logarithm and an exponential: both round to float, so they agree but where a midway value
    // rounds the other way. The pitches agree within 1e-6, the outputs within a thousandth of a decibel
    // of the loudest sample.
    constexpr double sr = 48000.0;
    const int total = (int) (2.2 * sr);
    for (const int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        ToneStage single, block;
        for (auto* t : { &single, &block })
        {
            t->prepare (sr);
            t->updateBody (12.0f, true);
        }
        const std::vector<float> x[2] = { blockTestInput (0, total, sr), blockTestInput (1, total, sr) };
        std::vector<float> expected[2] = { x[0], x[1] }, y[2] = { x[0], x[1] };
        float worstPitch = 0.0f, worstSample = 0.0f, peak = 0.0f, highest = 0.0f;
        std::vector<float> rawHz (256);
        for (int start = 0; start < total; start += 256)
        {
            const int n = std::min (256, total - start);
            std::vector<float> pitchIn ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                const auto k = (size_t) (start + i);
                pitchIn[(size_t) i] = channels == 2 ? 0.5f * (x[0][k] + x[1][k]) : x[0][k];
                single.pushPitch (pitchIn[(size_t) i]);
                float s[2] = { expected[0][k], expected[1][k] };
                single.processBody (s, channels);
                for (int ch = 0; ch < channels; ++ch)
                    expected[ch][k] = s[ch];
            }
            block.pushPitchBlock (pitchIn.data(), rawHz.data(), n);
            block.processBodyBlock (y[0].data() + start, channels == 2 ? y[1].data() + start : nullptr, rawHz.data(),
                                    n);
            ASSERT_EQ (block.tracker().rawPitchHz(), single.tracker().rawPitchHz());
            worstPitch = std::max (worstPitch, std::abs (block.pitchHz() / single.pitchHz() - 1.0f));
            highest = std::max (highest, single.pitchHz());
        }
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < total; ++i)
            {
                peak = std::max (peak, std::abs (expected[ch][(size_t) i]));
                worstSample = std::max (worstSample, std::abs (y[ch][(size_t) i] - expected[ch][(size_t) i]));
            }
        EXPECT_GT (peak, 0.5f);
        EXPECT_GT (highest, 1000.0f); // the glide went through the jumps, beyond the body's range
        EXPECT_LT (worstPitch, 1.0e-6f);
        EXPECT_LE (worstSample, peak * (std::pow (10.0f, 0.001f / 20.0f) - 1.0f));
    }
}
