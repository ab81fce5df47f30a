// The pitch tracker and the body stage on recorded-sample phrases (rendered by fluidsynth from the note
// lists in RecordedPhrases): held notes keep their pitch, and the body's boost at the fundamental stays put.
#include <engine/ToneStage.h>

#include <support/RecordedPhrases.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using qm::test::RecordedPhrase;
using qm::test::recordedPhrases;

namespace
{
constexpr double heldFromS = 0.06, heldUntilBeforeEndS = 0.03;

struct TrackedPhrase
{
    std::vector<float> rawHz, mono, bodyOut;
};

// Runs the tone stage as the processor does, with the phrase as both the enhancer and the suppressor output.
TrackedPhrase track (const RecordedPhrase& p, float bodyDb)
{
    qm::ToneStage tone;
    tone.prepare (p.sampleRate);
    tone.updateBody (bodyDb, true);
    TrackedPhrase t;
    const int n = p.audio.getNumSamples();
    const int channels = std::min (2, p.audio.getNumChannels());
    for (int i = 0; i < n; ++i)
    {
        float samples[2] = { p.audio.getSample (0, i), p.audio.getSample (channels - 1, i) };
        const float mono = 0.5f * (samples[0] + samples[1]);
        tone.pushPitch (mono);
        t.rawHz.push_back (tone.tracker().rawPitchHz());
        samples[1] = samples[0];
        tone.processBody (samples, 2);
        t.mono.push_back (mono);
        t.bodyOut.push_back (samples[0]);
    }
    return t;
}

// Hann-windowed level of a sinusoid at hz over [start, start + length), so that the harmonics do not leak in.
double hannLevelDb (const std::vector<float>& x, int start, int length, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / length);
        const double phase = 2.0 * M_PI * hz * (start + i) / rate;
        re += w * x[(size_t) (start + i)] * std::cos (phase);
        im += w * x[(size_t) (start + i)] * std::sin (phase);
    }
    return 10.0 * std::log10 (re * re + im * im + 1e-30);
}
} // namespace

TEST (RecordedPitch, HeldNotesKeepTheirPitch)
{
    for (const auto& p : recordedPhrases())
    {
        SCOPED_TRACE (p.name);
        ASSERT_GT (p.audio.getNumSamples(), 0) << "fluidsynth or the sound font FluidR3_GM is missing";
        const auto t = track (p, 0.0f);
        // a legato note takes over from a sounding one: the two repeat together at their common period for a
        // while, which the tracker still follows; there the held part starts later
        const double from = p.legato ? 0.15 : heldFromS;
        int held = 0, off = 0;
        for (const auto& note : p.notes)
        {
            SCOPED_TRACE (note.name() + " at " + std::to_string (note.startS) + " s");
            const int a = (int) ((note.startS + from) * p.sampleRate);
            const int b = (int) ((note.endS - heldUntilBeforeEndS) * p.sampleRate);
            int noteOff = 0;
            for (int i = a; i < b; ++i)
                noteOff += std::abs (1200.0 * std::log2 (t.rawHz[(size_t) i] / note.hz())) > 50.0 ? 1 : 0;
            // an octave flip held a note's pitch wrong for 30 to 40 ms
            EXPECT_LE (noteOff, 0.05 * (b - a)) << noteOff * 1000.0 / p.sampleRate << " ms off";
            held += b - a;
            off += noteOff;
        }
        EXPECT_GE (1.0 - (double) off / held, 0.98) << off * 1000.0 / p.sampleRate << " ms off in all";
    }
}

TEST (RecordedPitch, BodyBoostAtTheFundamentalHoldsThroughEachNote)
{
    for (const auto& p : recordedPhrases())
    {
        SCOPED_TRACE (p.name);
        ASSERT_GT (p.audio.getNumSamples(), 0) << "fluidsynth or the sound font FluidR3_GM is missing";
        const auto t = track (p, 6.0f);
        const int window = (int) (0.04 * p.sampleRate), hop = (int) (0.005 * p.sampleRate);
        for (const auto& note : p.notes)
        {
            SCOPED_TRACE (note.name() + " at " + std::to_string (note.startS) + " s");
            const int a = (int) ((note.startS + heldFromS) * p.sampleRate);
            const int b = (int) ((note.endS - heldUntilBeforeEndS) * p.sampleRate);
            std::vector<double> boost;
            for (int s = a; s + window <= b; s += hop)
                boost.push_back (hannLevelDb (t.bodyOut, s, window, note.hz(), p.sampleRate)
                                 - hannLevelDb (t.mono, s, window, note.hz(), p.sampleRate));
            ASSERT_FALSE (boost.empty());
            auto sorted = boost;
            std::nth_element (sorted.begin(), sorted.begin() + (long) sorted.size() / 2, sorted.end());
            const double median = sorted[sorted.size() / 2];
            const double lowest = *std::min_element (boost.begin(), boost.end());
            EXPECT_GE (lowest, median - 1.5) << "median " << median << " dB";
            EXPECT_GT (median, 2.0); // the note is boosted at all
        }
    }
}
