// The renderer's loudness and true-peak meter against libebur128, the reference implementation of
// EBU R128, over a table of signals, rates, channel counts and block splits.
#include <Loudness.h>

#include <ebur128.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace
{
// Integrated loudness in LUFS and true peak in dB. -HUGE_VAL stands for nothing measurable.
struct Reference
{
    double lufs, truePeakDb;
};

// Feeds the whole buffer to libebur128 in one call, interleaved as that library expects. For mono,
// channel 0 is declared a left channel.
Reference measureWithLibebur128 (const juce::AudioBuffer<float>& audio, double rate)
{
    const int channels = audio.getNumChannels();
    auto* meter = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (channels == 1)
        ebur128_set_channel (meter, 0, EBUR128_LEFT);
    // Sample i of channel ch goes to i * channels + ch. For stereo, the right channel's sample 3
    // lands at index 7.
    std::vector<float> interleaved ((size_t) (audio.getNumSamples() * channels));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            interleaved[(size_t) (i * channels + ch)] = audio.getSample (ch, i);
    ebur128_add_frames_float (meter, interleaved.data(), (size_t) audio.getNumSamples());
    Reference r { -HUGE_VAL, -HUGE_VAL };
    // A failed or non-finite result, as from silence or audio gated away entirely, becomes
    // -HUGE_VAL, so the test compares by finiteness.
    if (ebur128_loudness_global (meter, &r.lufs) != EBUR128_SUCCESS || !std::isfinite (r.lufs))
        r.lufs = -HUGE_VAL;
    // The overall true peak is the largest per-channel linear peak. It is converted to dB only
    // when above zero, so silence gives -HUGE_VAL.
    double peak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        double p = 0.0;
        ebur128_true_peak (meter, (unsigned) ch, &p);
        peak = std::max (peak, p);
    }
    r.truePeakDb = peak > 0.0 ? 20.0 * std::log10 (peak) : -HUGE_VAL;
    ebur128_destroy (&meter);
    return r;
}

// Feeds the meter one block at a time through a reused buffer, and the last block is shorter. For
// 100 samples in blocks of 7 that is 14 full blocks and then 2 samples. Only the first n samples
// of the buffer are valid, and add is told n.
Reference measureWithMeter (const juce::AudioBuffer<float>& audio, double rate, int blockSize)
{
    qm::LoudnessMeter meter (audio.getNumChannels(), rate);
    juce::AudioBuffer<float> block (audio.getNumChannels(), blockSize);
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, audio.getNumSamples() - start);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, audio, ch, start, n);
        meter.add (block, n);
    }
    return { meter.integratedLufs(), meter.truePeakDb() };
}

using Fill = std::function<float (int channel, int index, double rate)>;

// The length is rounded from rate * seconds. For example, 1.25 s at 44.1 kHz gives 55125 samples.
// fill is called channel by channel, all of channel 0 first.
juce::AudioBuffer<float> make (int channels, double rate, double seconds, const Fill& fill)
{
    juce::AudioBuffer<float> audio (channels, (int) std::lround (rate * seconds));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, fill (ch, i, rate));
    return audio;
}

// phase is in radians and is added to the argument at every sample.
Fill sine (double hz, double peak, double phase = 0.0)
{
    return [=] (int, int i, double rate) { return (float) (peak * std::sin (2.0 * M_PI * hz * i / rate + phase)); };
}

// The generator is shared by all copies of the lambda, so each call draws the next value of one
// seeded sequence. Since make fills channel 0 completely first, stereo channels receive different
// noise.
Fill noise (double rms, unsigned seed)
{
    auto generator = std::make_shared<std::mt19937> (seed);
    return [=] (int, int, double) { return (float) (rms * std::normal_distribution<double> (0.0, 1.0) (*generator)); };
}
} // namespace

// Each signal is measured once by the reference and then by the meter at five block sizes, from
// single samples to blocks longer than some whole signals. Loudness must agree within 0.05 LU and
// true peak within 0.05 dB. Where the reference has no value, the meter must return a non-finite
// one as well.
TEST (LoudnessMeter, AgreesWithLibebur128OverATableOfSignals)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate, seconds;
        Fill fill;
    };
    // Worked numbers for the cases: the loud sine covers samples below 144000, the first 3 s of 6
    // at 48 kHz. The quiet sine is 0.005 / 0.5 = 0.01 of it, which is -40 dB. The burst covers
    // samples 24000 to 24007, half a second in.
    const Case cases[] = {
        { "sine 100 Hz near full scale", 2, 48000.0, 3.0, sine (100.0, 0.99) },
        { "sine 997 Hz near full scale, mono", 1, 48000.0, 3.0, sine (997.0, 0.99) },
        { "sine 5 kHz", 2, 48000.0, 2.0, sine (5000.0, 0.95) },
        { "sine 12 kHz", 2, 48000.0, 2.0, sine (12000.0 + 7.0, 0.9) },
        { "sine 18 kHz near full scale", 2, 48000.0, 2.0, sine (18000.0, 0.99) },
        { "sine 19 kHz at 44.1 kHz, mono", 1, 44100.0, 2.0, sine (19000.0, 0.9) },
        // a quarter of the rate a quarter period off: every sample at 0.707 of a full-scale peak, +3 dB between
        { "inter-sample peak at fs/4", 2, 48000.0, 2.0, sine (12000.0, 1.0, M_PI / 4.0) },
        { "inter-sample peak at fs/4, 44.1 kHz mono", 1, 44100.0, 2.0, sine (11025.0, 0.8, M_PI / 4.0) },
        { "inter-sample peak at fs/6", 2, 48000.0, 2.0, sine (8000.0, 1.0) },
        { "alternating full-scale burst", 1, 48000.0, 1.0,
          [] (int, int i, double) { return i >= 24000 && i < 24008 ? (i % 2 == 0 ? 1.0f : -1.0f) : 0.0f; } },
        { "white noise at -20 dB RMS", 2, 48000.0, 4.0, noise (0.1, 1) },
        { "white noise at -20 dB RMS, mono, 96 kHz", 1, 96000.0, 3.0, noise (0.1, 2) },
        { "noise at 192 kHz (no oversampling)", 2, 192000.0, 1.0, noise (0.2, 3) },
        { "different channels: sine left, noise right", 2, 48000.0, 3.0,
          [s = sine (440.0, 0.5), n = noise (0.05, 4)] (int ch, int i, double r)
          { return ch == 0 ? s (ch, i, r) : n (ch, i, r); } },
        { "loud then quiet (relative gate)", 2, 48000.0, 6.0,
          [s = sine (1000.0, 0.5), q = sine (1000.0, 0.005)] (int ch, int i, double r)
          { return i < 144000 ? s (ch, i, r) : q (ch, i, r); } },
        { "below the absolute gate", 2, 48000.0, 2.0, sine (1000.0, 1.0e-4) },
        { "silence", 2, 48000.0, 2.0, [] (int, int, double) { return 0.0f; } },
        { "shorter than a gating block", 2, 48000.0, 0.3, sine (1000.0, 0.5) },
        { "a tail of 250 ms past the last full segment", 2, 44100.0, 1.25, noise (0.3, 5) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto audio = make (c.channels, c.rate, c.seconds, c.fill);
        const auto reference = measureWithLibebur128 (audio, c.rate);
        for (const int blockSize : { 1, 7, 512, 4095, 65536 })
        {
            SCOPED_TRACE ("block size " + std::to_string (blockSize));
            // Block size 1 runs only on signals of at most 100000 samples. A 3 s signal at 48 kHz
            // (144000 samples) uses only the other four sizes.
            if (blockSize == 1 && audio.getNumSamples() > 100000)
                continue;
            const auto ours = measureWithMeter (audio, c.rate, blockSize);
            if (std::isfinite (reference.lufs))
                EXPECT_NEAR (ours.lufs, reference.lufs, 0.05);
            else
                EXPECT_FALSE (std::isfinite (ours.lufs)) << ours.lufs;
            if (std::isfinite (reference.truePeakDb))
                EXPECT_NEAR (ours.truePeakDb, reference.truePeakDb, 0.05);
            else
                EXPECT_FALSE (std::isfinite (ours.truePeakDb)) << ours.truePeakDb;
        }
    }
}

// Checks both the true peak's rise over the sample peak and that the true peak equals the sine's
// real amplitude 0.5, about -6.02 dB. At 1 kHz with phase 0, sample 12 falls on the crest, so the
// rise is 0 dB. At 4 kHz with phase π/12 the step is π/6, so the nearest sample sits at 75°. sin
// 75° ≈ 0.966, about -0.30 dB below the crest, so the expected rise is 0.30 dB.
TEST (LoudnessMeter, FindsThePeaksBetweenSamples)
{
    // the table above holds the meter to the reference; this holds both to the truth of known signals where
    // the interpolator is flat (nearer the Nyquist frequency its filter overshoots, as the reference's does)
    struct Case
    {
        double hz, phase, expectedOverSamplesDb, toleranceDb;
    };
    for (const auto& c : { Case { 12000.0, M_PI / 4.0, 3.01, 0.15 }, Case { 4000.0, M_PI / 12.0, 0.30, 0.1 },
                           Case { 1000.0, 0.0, 0.0, 0.01 } })
    {
        SCOPED_TRACE (c.hz);
        const auto audio = make (1, 48000.0, 1.0, sine (c.hz, 0.5, c.phase));
        const auto ours = measureWithMeter (audio, 48000.0, 512);
        // The sample peak is the largest absolute sample of the buffer.
        const double samplePeakDb =
            juce::Decibels::gainToDecibels ((double) audio.getMagnitude (0, 0, audio.getNumSamples()));
        EXPECT_NEAR (ours.truePeakDb - samplePeakDb, c.expectedOverSamplesDb, c.toleranceDb);
        EXPECT_NEAR (ours.truePeakDb, juce::Decibels::gainToDecibels (0.5), c.toleranceDb);
    }
}
