// The per-note report on recorded-sample phrases (rendered by fluidsynth from the note lists in
// RecordedPhrases): every played note found with its name, none that was not played, and bowed notes
// placed where they were played, detached and legato alike.
#include <AudioInput.h>
#include <HarshnessReport.h>
#include <RenderAnalysis.h>
#include <Renderer.h>

#include <support/RecordedPhrases.h>

#include <gtest/gtest.h>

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

        // A plucked note fades on its own long before it is let go: only its start is placed. A bowed note's
        // release shows in the level some 0 to 45 ms after it is let go (the sampled bow noise and swells hide
        // its first decibels), and a legato change only as the last note's fall under the new one.
        const bool bowed = p.program != 46;
        int placed = 0, within = 0;
        // a detached violin note starts where its bow noise rises from silence
        const bool fromSilence = ! bowed || (p.program == 41 && ! p.legato);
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
            place (found.startS, played.startS, fromSilence ? 0.025 : 0.05, "start");
            if (bowed)
                place (found.endS, played.endS, 0.05, "end");
        }
        EXPECT_GE (within, 0.8 * placed) << table;
    }
}
