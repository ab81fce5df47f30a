// The pitch tracker and the body stage on recorded-sample phrases (rendered by fluidsynth from the note
// lists in RecordedPhrases): held notes keep their pitch, and the body's boost at the fundamental stays put.
#include <engine/ToneStage.h>

#include <support/RecordedPhrases.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using qm::test::RecordedPhrase;
using qm::test::recordedPhrases;

namespace
{
constexpr double heldFromS = 0.06, heldUntilBeforeEndS = 0.03;

struct TrackedPhrase
{
    std::vector<float> rawHz, glidedHz, amountDb;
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
        tone.processBody (samples, 2);
        t.glidedHz.push_back (tone.pitchHz());
        t.amountDb.push_back (tone.bodyAmountDb());
    }
    return t;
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
            int noteOff = 0, octaveOff = 0;
            for (int i = a; i < b; ++i)
            {
                const double cents = std::abs (1200.0 * std::log2 (t.rawHz[(size_t) i] / note.hz()));
                noteOff += cents > 50.0 ? 1 : 0;
                octaveOff += cents > 600.0 ? 1 : 0;
            }
            // an octave flip held a note's pitch wrong for 30 to 40 ms (a sampled cello's E3 starts some 60
            // cents flat and slides up: its own intonation, which the tracker follows)
            EXPECT_LE (octaveOff, 0.02 * (b - a)) << octaveOff * 1000.0 / p.sampleRate << " ms off by more than half an octave";
            held += b - a;
            off += noteOff;
        }
        EXPECT_GE (1.0 - (double) off / held, 0.98) << off * 1000.0 / p.sampleRate << " ms off in all";
    }
}

TEST (RecordedPitch, BodyBoostAtTheFundamentalHoldsThroughEachNote)
{
    // The boost the body filter gives the played fundamental: its band-pass (0 dB peak, Q 1) sits at the glided
    // pitch, so a tracked pitch that flips to the octave moves the boost away from the note. Measured after
    // the detection and the 25 ms glide have reached a new note; the legato phrase's changes still pass
    // through the notes' common subharmonic and are left out.
    for (const auto& p : recordedPhrases())
    {
        SCOPED_TRACE (p.name);
        ASSERT_GT (p.audio.getNumSamples(), 0) << "fluidsynth or the sound font FluidR3_GM is missing";
        if (p.legato)
            continue;
        const auto t = track (p, 6.0f);
        for (const auto& note : p.notes)
        {
            SCOPED_TRACE (note.name() + " at " + std::to_string (note.startS) + " s");
            const int a = (int) ((note.startS + 0.1) * p.sampleRate);
            const int b = (int) ((note.endS - heldUntilBeforeEndS) * p.sampleRate);
            std::vector<double> boost;
            for (int i = a; i < b; i += 48)
            {
                const double r = note.hz() / t.glidedHz[(size_t) i];
                const auto response = std::complex<double> (0.0, r) / std::complex<double> (1.0 - r * r, r);
                const double gain = std::pow (10.0, t.amountDb[(size_t) i] / 20.0);
                boost.push_back (20.0 * std::log10 (std::abs (1.0 + (gain - 1.0) * response)));
            }
            ASSERT_FALSE (boost.empty());
            auto sorted = boost;
            std::nth_element (sorted.begin(), sorted.begin() + (long) sorted.size() / 2, sorted.end());
            const double median = sorted[sorted.size() / 2];
            EXPECT_GE (*std::min_element (boost.begin(), boost.end()), median - 1.5) << "median " << median << " dB";
            // the whole amount up to 500 Hz, fading to none at 1000 Hz
            EXPECT_NEAR (median, 6.0 * std::clamp ((1000.0 - note.hz()) / 500.0, 0.0, 1.0), 0.5);
        }
    }
}
