// The plot's mean harshness reduction is taken over the blocks where notes play: the sums kept by input
// level give the same mean as the per-block reductions of the report's notes taken one by one, and
// silence between the notes no longer waters it down.
#include <AudioInput.h>
#include <DefaultPhrase.h>
#include <HarshnessReport.h>
#include <RenderAnalysis.h>

#include <gtest/gtest.h>

#include <cmath>

TEST (ReductionByLevel, MeanDuringNotesMatchesTheNotesBlocks)
{
    const double rate = 48000.0;
    // three resonant notes of a second with a second of silence after each
    juce::AudioBuffer<float> input (2, (int) (rate * 6.5));
    input.clear();
    const double hz[] = { 220.0, 330.0, 440.0 };
    for (int k = 0; k < 3; ++k)
    {
        const auto tone = qm::makeBowedTone (rate, 2, 1.0, hz[k], 3520.0, 18.0, 0.4f);
        for (int ch = 0; ch < 2; ++ch)
            input.copyFrom (ch, (int) ((0.25 + 2.0 * k) * rate), tone, ch, 0, tone.getNumSamples());
    }

    AmberBowProcessor processor;
    juce::String error;
    const std::pair<const char*, const char*> settings[] = { { "hthr", "-30" }, { "lo", "2000" }, { "hi", "8000" } };
    for (const auto& [id, value] : settings)
        ASSERT_TRUE (qm::applySetting (processor, id, value, error)) << error;
    qm::RenderAnalysis analysis (processor, rate);
    struct Block
    {
        double startS;
        std::vector<float> reduction;
    };
    std::vector<Block> blocks;
    std::vector<float> display (8192);
    auto source = qm::AudioInput::fromBuffer (input, rate);
    qm::RenderStats stats;
    ASSERT_TRUE (qm::renderStream (
        processor, *source, 512, stats,
        [&] (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int n,
             const qm::BlockReadings& readings, juce::String&)
        {
            analysis.add (dry, wet, n, readings);
            if (readings.inputLength > 0)
            {
                const int bins = processor.getSuppressor().copyDisplay (display.data(), (int) display.size());
                blocks.push_back ({ (double) readings.inputStart / rate,
                                    std::vector<float> (display.begin(), display.begin() + bins) });
            }
            return true;
        },
        error));

    const auto report = qm::HarshnessReport::analyse (analysis);
    ASSERT_EQ (report.notes.size(), 3u);
    int noteBlocks = 0;
    const auto during = analysis.reductionDuringNotesDb (report.levelGateDb, noteBlocks);
    const auto overall = analysis.reductionDb();

    // the same mean from the blocks inside the notes, one by one
    std::vector<double> expected (during.size(), 0.0);
    int count = 0;
    for (const auto& b : blocks)
        for (const auto& n : report.notes)
            if (b.startS >= n.startS - 1.0e-9 && b.startS < n.endS - 1.0e-9 && b.reduction.size() == expected.size())
            {
                for (size_t i = 0; i < expected.size(); ++i)
                    expected[i] += b.reduction[i];
                ++count;
            }
    ASSERT_GT (count, 0);
    EXPECT_NEAR (noteBlocks, count, count / 50 + 1);
    double deepestDuring = 0.0, deepestOverall = 0.0, largestDifference = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        largestDifference = std::max (largestDifference, std::abs (during[i] - expected[i] / count));
        deepestDuring = std::max (deepestDuring, during[i]);
        deepestOverall = std::max (deepestOverall, overall[i]);
    }
    EXPECT_LT (largestDifference, 0.1);
    EXPECT_GT (deepestDuring, 1.0);
    // the notes fill under half of the file: over all of it the mean is less than two thirds as deep
    EXPECT_LT (deepestOverall, deepestDuring * 2.0 / 3.0);
}
