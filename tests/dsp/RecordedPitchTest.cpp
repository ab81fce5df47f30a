// The pitch tracker and the body stage on recorded-sample phrases (rendered by fluidsynth from the note
// lists in RecordedPhrases): held notes keep their pitch, and the body's boost at the fundamental stays put.
#include <dsp/ToneStage.h>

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
// a note is held from 60 ms after its start to 30 ms before its end, detached and legato alike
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

int heldUntil (const RecordedPhrase& p, const RecordedPhrase::Note& note)
{
    return (int) ((note.endS - heldUntilBeforeEndS) * p.sampleRate);
}

} // namespace

TEST (RecordedPitch, HeldNotesKeepTheirPitch)
{
    for (const auto& p : recordedPhrases())
    {
        SCOPED_TRACE (p.name);
        ASSERT_GT (p.audio.getNumSamples(), 0) << "fluidsynth or the sound font FluidR3_GM is missing";
        const auto t = track (p, 0.0f);
        // the time a note's tracked pitch is more than 50 cents off, from fromS after its start to 30 ms before its end
        auto offFrom = [&] (double fromS, int& heldSamples)
        {
            int off = 0;
            heldSamples = 0;
            for (const auto& note : p.notes)
            {
                SCOPED_TRACE (note.name() + " at " + std::to_string (note.startS) + " s");
                const int a = (int) ((note.startS + fromS) * p.sampleRate), b = heldUntil (p, note);
                int noteOff = 0, octaveOff = 0;
                for (int i = a; i < b; ++i)
                {
                    const double cents = std::abs (1200.0 * std::log2 (t.rawHz[(size_t) i] / note.hz()));
                    noteOff += cents > 50.0 ? 1 : 0;
                    octaveOff += cents > 600.0 ? 1 : 0;
                }
                // an octave flip held a note's pitch wrong for 30 to 40 ms (a sampled cello's E3 starts some
                // 60 cents flat and slides up: its own intonation, which the tracker follows)
                if (!p.legato || fromS > heldFromS)
                    EXPECT_LE (octaveOff, 0.02 * (b - a))
                        << octaveOff * 1000.0 / p.sampleRate << " ms off by more than half an octave";
                heldSamples += b - a;
                off += noteOff;
            }
            return off;
        };
        int held = 0;
        const int off = offFrom (heldFromS, held);
        // At a legato change the new note takes over from a sounding one: the two repeat together at their
        // common period (a fifth: the lower note's octave below) while the new note is not yet clearly periodic
        // on its own, and the sampled old note's release stays the stronger of the two for 50 to 80 ms. Told
        // from the window's recent part as that common period divided by its count of the new note's periods,
        // held while the mixture lasts, taken on a weaker sign once the old note no longer repeats at all, and
        // with the leap up an octave (G3 to G4) taken where the recent part repeats at the new period while the
        // old one falters over the whole window, this phrase is within 50 cents for 98.2 % of the time from
        // 60 ms on (97.4 % with the mixture alone, 90 % without it); from 100 ms on for all of it. The other
        // phrases: 99.7 % (detached), 98.6 % (cello, whose E3 starts flat), 100 % (pizzicato).
        EXPECT_GE (1.0 - (double) off / held, 0.98) << off * 1000.0 / p.sampleRate << " ms off in all";
        if (!p.legato)
            continue;
        int settledHeld = 0;
        const int settledOff = offFrom (0.1, settledHeld);
        EXPECT_GE (1.0 - (double) settledOff / settledHeld, 0.999)
            << settledOff * 1000.0 / p.sampleRate << " ms off from 100 ms on";
    }
}

TEST (RecordedPitch, BodyBoostAtTheFundamentalHoldsThroughEachNote)
{
    // The boost the body filter gives the played fundamental: its band-pass (0 dB peak, Q 1) sits at the glided
    // pitch, so a tracked pitch that flips to the octave, or passes through the common subharmonic of two
    // legato notes, moves the boost away from the note. Measured once the detection and the 25 ms glide have
    // reached a new note: 80 ms after a detached or plucked start (worst drop 1.1 dB; from 60 ms 2.6 dB on the
    // violin's C4, whose first 60 ms repeat at the half period, and 2.1 dB on the plucked B4), 100 ms after a
    // legato change (worst 1.0 dB; from 80 ms 3.1 dB on the fall of an octave to A3, from 60 ms 4.1 dB, where
    // the glide is still on its way from the last note).
    for (const auto& p : recordedPhrases())
    {
        SCOPED_TRACE (p.name);
        ASSERT_GT (p.audio.getNumSamples(), 0) << "fluidsynth or the sound font FluidR3_GM is missing";
        const auto t = track (p, 6.0f);
        const double from = p.legato ? 0.1 : 0.08;
        for (const auto& note : p.notes)
        {
            SCOPED_TRACE (note.name() + " at " + std::to_string (note.startS) + " s");
            const int a = (int) ((note.startS + from) * p.sampleRate), b = heldUntil (p, note);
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
            const double lowest = *std::min_element (boost.begin(), boost.end());
            EXPECT_GE (lowest, median - 1.5) << "median " << median << " dB";
            // the whole amount up to 500 Hz, fading to none at 1000 Hz
            EXPECT_NEAR (median, 6.0 * std::clamp ((1000.0 - note.hz()) / 500.0, 0.0, 1.0), 0.5);
        }
    }
}
