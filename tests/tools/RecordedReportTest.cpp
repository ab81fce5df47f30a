// The per-note report on recorded-sample phrases (rendered by fluidsynth from the note lists in
// RecordedPhrases): every played note found with its name, none that was not played, bowed notes placed
// where they were played, detached and legato alike, and plucked notes ended within their ring.
#include <AudioInput.h>
#include <HarshnessReport.h>
#include <RenderAnalysis.h>
#include <Renderer.h>

#include <support/RecordedPhrases.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using qm::test::recordedPhrases;

namespace
{
qm::HarshnessReport reportOn (const qm::test::RecordedPhrase& p)
{
    AmberBowProcessor processor;
    juce::String error;
    EXPECT_TRUE (qm::applySetting (processor, "hthr", "-30", error));
    EXPECT_TRUE (qm::applySetting (processor, "body", "6", error));
    auto source = qm::AudioInput::fromBuffer (p.audio, p.sampleRate);
    qm::RenderAnalysis analysis (processor, p.sampleRate);
    qm::RenderStats stats;
    const bool ok = qm::renderStream (
        processor, *source, 512, stats,
        [&] (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int n,
             const qm::BlockReadings& readings, juce::String&)
        {
            analysis.add (dry, wet, n, readings);
            return true;
        },
        error);
    EXPECT_TRUE (ok) << error;
    return qm::HarshnessReport::analyse (analysis);
}
/** When the level of the phrase's audio (10 ms RMS, channels mixed) first lies dropDb below its peak
    between fromS and toS; toS if it never does. */
double fallenBelowPeak (const qm::test::RecordedPhrase& p, double fromS, double toS, double dropDb)
{
    const int step = (int) (0.01 * p.sampleRate), channels = p.audio.getNumChannels();
    std::vector<std::pair<double, double>> levels;
    const int last = std::min (p.audio.getNumSamples(), (int) (toS * p.sampleRate));
    for (int a = (int) (fromS * p.sampleRate); a + step <= last; a += step)
    {
        double sum = 0.0;
        for (int i = a; i < a + step; ++i)
        {
            double x = 0.0;
            for (int ch = 0; ch < channels; ++ch)
                x += p.audio.getSample (ch, i) / (double) channels;
            sum += x * x;
        }
        levels.emplace_back (a / p.sampleRate, 10.0 * std::log10 (sum / step + 1e-20));
    }
    double peak = -400.0;
    for (const auto& [t, db] : levels)
    {
        peak = std::max (peak, db);
        if (db <= peak - dropDb)
            return t;
    }
    return toS;
}
} // namespace

TEST (RecordedReport, FindsThePlayedNotesWhereTheyWerePlayed)
{
    for (const auto& p : recordedPhrases())
    {
        SCOPED_TRACE (p.name);
        ASSERT_GT (p.audio.getNumSamples(), 0) << "fluidsynth or the sound font FluidR3_GM is missing";
        const auto report = reportOn (p);
        const auto table = report.format (false);
        ASSERT_EQ (report.notes.size(), p.notes.size()) << table;

        // A plucked note fades on its own long before it is let go, and rings on after that at the same rate:
        // its start is placed, and its end is checked against its own level. A detached note starts where its
        // bow noise or pluck rises from silence or from the last note's decay; its release shows in the level
        // some 0 to 45 ms after it is let go (the sampled bow noise and swells hide its first decibels; the
        // detached scale's worst end is 31 ms late, the cello's low G2, whose 5 ms levels ripple with its
        // period, 46 ms). A legato change shows as the last note's fall under the new one or where the pitch
        // changes: the last point read as the old pitch describes a stretch in which the new note has begun
        // (some 5 ms before its time), which places every legato boundary within 22 ms.
        const bool bowed = p.program != 46;
        int placed = 0, within = 0;
        auto place = [&] (double foundS, double playedS, double toleranceS, const char* what)
        {
            const double error = std::abs (foundS - playedS);
            EXPECT_LE (error, toleranceS) << what << "\n" << table;
            ++placed;
            within += error <= 0.025 ? 1 : 0;
        };
        for (size_t i = 0; i < p.notes.size(); ++i)
        {
            const auto& played = p.notes[i];
            const auto& found = report.notes[i];
            SCOPED_TRACE (played.name() + " at " + std::to_string (played.startS) + " s");
            EXPECT_EQ (found.name, juce::String (played.name())) << table;
            EXPECT_NEAR (found.pitchHz, played.hz(), 0.03 * played.hz());
            place (found.startS, played.startS, 0.025, "start");
            if (bowed)
                place (found.endS, played.endS, p.legato ? 0.025 : 0.05, "end");
            else
            {
                // a plucked note ends where its ring starts to fall from the level it held after the pluck:
                // after the pluck itself and before the ring has fallen 20 dB below its peak (10 ms levels of
                // the audio), not where its quiet tail fades below the level gate
                const auto fallenS = fallenBelowPeak (
                    p, played.startS, i + 1 < p.notes.size() ? p.notes[i + 1].startS : played.endS + 0.3, 20.0);
                EXPECT_GE (found.endS, played.startS + 0.06) << "end\n" << table;
                EXPECT_LE (found.endS, fallenS) << "end\n" << table;
            }
        }
        EXPECT_GE (within, 0.9 * placed) << table;
    }
}

TEST (RecordedReport, PeriodOfAWindowIsTheToneNotItsOctave)
{
    // 21 ms compared at lags 8 to 219 at 12 kHz, as the report's pitch track does at 48 kHz
    constexpr int length = 256, lowest = 8, highest = 219;
    std::vector<float> x ((size_t) (length + highest + 1));
    std::vector<double> scratch;
    const struct
    {
        const char* what;
        double hz, fundamental, third;
    } cases[] = {
        { "G2 sine", 98.0, 1.0, 0.0 },
        { "bowed-like A4", 440.0, 1.0, 0.3 },
        // a violin's B3: the second harmonic carries most of the energy, the half period repeats at 0.89
        { "weak fundamental B3", 246.9, 0.25, 0.1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (size_t j = 0; j < x.size(); ++j)
        {
            const double w = 2.0 * juce::MathConstants<double>::pi * c.hz * (double) j / 12000.0;
            x[j] = (float) (c.fundamental * std::sin (w) + std::sin (2.0 * w) + c.third * std::sin (3.0 * w));
        }
        const double period = qm::RenderAnalysis::periodOf (x.data(), length, lowest, highest, scratch);
        EXPECT_NEAR (12000.0 / period, c.hz, 0.01 * c.hz);
    }

    juce::Random random (7);
    for (auto& v : x)
        v = random.nextFloat() - 0.5f;
    EXPECT_EQ (qm::RenderAnalysis::periodOf (x.data(), length, lowest, highest, scratch), 0.0) << "noise";
    std::fill (x.begin(), x.end(), 0.0f);
    EXPECT_EQ (qm::RenderAnalysis::periodOf (x.data(), length, lowest, highest, scratch), 0.0) << "silence";
}
