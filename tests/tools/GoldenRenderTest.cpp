// The whole chain against small golden files: a short synthesised phrase rendered with fixed settings,
// reduced to a level envelope per 20 ms and channel. Any change to what the plug-in does to that phrase
// shows up here. Set AMBERBOW_UPDATE_GOLDEN=1 to rewrite the files on purpose after an intended change.
#include <support/ProcessorHarness.h>

#include <DefaultPhrase.h>
#include <Renderer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// FFT codelets and vector widths differ between machines, so the comparison allows small differences;
// a real change to any stage moves some 20 ms frame by far more than this.
constexpr double toleranceDb = 0.05;
constexpr int frameMs = 20;

struct GoldenCase
{
    const char* file;
    std::vector<std::pair<const char*, const char*>> settings;
};

std::vector<double> envelopeDb (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const int frame = (int) (sampleRate * frameMs / 1000.0);
    std::vector<double> out;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int start = 0; start + frame <= audio.getNumSamples(); start += frame)
            out.push_back (20.0 * std::log10 (audio.getRMSLevel (ch, start, frame) + 1.0e-6));
    return out;
}

/** Rewrites file with the envelope, a frame per line at the given decimals, when AMBERBOW_UPDATE_GOLDEN is
    set; tells whether it did. */
bool updateGolden (const juce::File& file, const std::vector<double>& envelope, int decimals)
{
    if (std::getenv ("AMBERBOW_UPDATE_GOLDEN") == nullptr)
        return false;
    juce::StringArray lines;
    for (double v : envelope)
        lines.add (juce::String (v, decimals));
    EXPECT_TRUE (file.replaceWithText (lines.joinIntoString ("\n") + "\n"));
    return true;
}

/** The frames of a golden file, empty when there is none. */
std::vector<double> loadGolden (const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString().trim());
    lines.removeEmptyStrings();
    std::vector<double> frames;
    for (const auto& line : lines)
        frames.push_back (line.getDoubleValue());
    return frames;
}
} // namespace

TEST (GoldenRender, PhraseThroughTheWholeChainMatchesItsGoldenEnvelope)
{
    const std::vector<GoldenCase> cases = {
        { "phrase-defaults.txt", {} },
        { "phrase-engaged.txt",
          { { "hthr", "-30" },
            { "cthr", "-24" },
            { "body", "6" },
            { "enh", "60" },
            { "hpf", "120" },
            { "fq1on", "On" },
            { "fq1f", "2900" },
            { "fq1g", "-4" },
            { "fq1q", "4" },
            { "fq1dyn", "On" },
            { "fq2on", "On" },
            { "fq2t", "Air" },
            { "fq2f", "9000" },
            { "fq2g", "3" } } },
        { "phrase-listen.txt", { { "hthr", "-36" }, { "listen", "On" }, { "out", "6" } } },
    };
    const double rate = 48000.0;
    const auto phrase = qm::makeDefaultPhrase (rate, 2, 2.5);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        AmberBowProcessor processor;
        juce::String error;
        for (const auto& [id, value] : c.settings)
            ASSERT_TRUE (qm::applySetting (processor, id, value, error)) << error;
        qm::RenderStats stats;
        const auto rendered = qm::renderAligned (processor, phrase, rate, 512, stats);
        const auto envelope = envelopeDb (rendered, rate);

        const auto file = juce::File (AMBERBOW_GOLDEN_DIR).getChildFile (c.file);
        if (updateGolden (file, envelope, 3))
            continue;

        ASSERT_TRUE (file.existsAsFile()) << "no golden file; run once with AMBERBOW_UPDATE_GOLDEN=1";
        const auto reference = loadGolden (file);
        ASSERT_EQ (reference.size(), envelope.size());
        int worst = 0;
        double worstDiff = 0.0;
        for (size_t i = 0; i < envelope.size(); ++i)
        {
            const double diff = std::abs (envelope[i] - reference[i]);
            if (diff > worstDiff)
            {
                worstDiff = diff;
                worst = (int) i;
            }
        }
        EXPECT_LE (worstDiff, toleranceDb) << "frame " << worst << " of " << envelope.size();
    }
}

TEST (GoldenRender, EveryStageEngagedStaysWithinAThousandthOfADecibelOfItsReference)
{
    // Every stage engaged, as the whole-chain benchmark runs it (all eight bands on and dynamic, here at
    // their default gain and width), held to a
    // reference written before the chain was restructured for speed: restructuring must not change the
    // sound, and where an approximation replaced an exact formula it may move no 20 ms frame above -80 dB
    // by more than 0.001 dB.
    constexpr double fineToleranceDb = 0.001;
    std::vector<std::pair<juce::String, juce::String>> settings = {
        { "hthr", "-30" },
        { "cthr", "-20" },
        { "body", "6" },
        { "enh", "40" },
    };
    const int freqs[] = { 120, 250, 500, 1000, 2000, 3500, 6000, 10000 };
    for (int b = 0; b < 8; ++b)
    {
        const juce::String band = "fq" + juce::String (b + 1);
        settings.push_back ({ band + "on", "On" });
        settings.push_back ({ band + "dyn", "On" });
        settings.push_back ({ band + "f", juce::String (freqs[b]) });
    }
    const double rate = 48000.0;
    const auto phrase = qm::makeDefaultPhrase (rate, 2, 4.0);
    AmberBowProcessor processor;
    juce::String error;
    for (const auto& [id, value] : settings)
        ASSERT_TRUE (qm::applySetting (processor, id, value, error)) << error;
    qm::RenderStats stats;
    const auto envelope = envelopeDb (qm::renderAligned (processor, phrase, rate, 512, stats), rate);

    const auto file = juce::File (AMBERBOW_GOLDEN_DIR).getChildFile ("phrase-every-stage.txt");
    if (updateGolden (file, envelope, 6))
        return;
    ASSERT_TRUE (file.existsAsFile()) << "no golden file; run once with AMBERBOW_UPDATE_GOLDEN=1";
    const auto reference = loadGolden (file);
    ASSERT_EQ (reference.size(), envelope.size());
    double worstDiff = 0.0;
    int compared = 0;
    for (size_t i = 0; i < envelope.size(); ++i)
    {
        if (reference[i] <= -80.0)
            continue;
        ++compared;
        worstDiff = std::max (worstDiff, std::abs (envelope[i] - reference[i]));
    }
    EXPECT_GT (compared, (int) envelope.size() / 2); // most of the phrase is compared
    EXPECT_LE (worstDiff, fineToleranceDb);
}
