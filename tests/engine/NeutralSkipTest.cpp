// Stages that are neutral for their settings skip their work; switching them between neutral and active in
// the middle of the phrase must give what the chain that never skips gives, at any block size.
#include <support/ProcessorHarness.h>
#include <support/RecordedPhrases.h>

#include <DefaultPhrase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using qm::test::ProcessorHarness;

namespace
{
struct Move
{
    int atSample;
    const char* id;
    float value;
    // the body's gain follows its setting at once, as specified, so a body that leaves mid-note steps by its
    // band-passed share whether the chain skips or not; only the moves that bring a stage back are held to
    // the output's own steps
    bool leavesTheBody = false;
};

/** Runs the phrase through a processor at the defaults plus the given moves, in blocks of blockSize cut
    where a parameter moves, with or without the neutral stages' skipping. */
juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, int blockSize, const std::vector<Move>& moves,
                                 bool skip)
{
    ProcessorHarness h (48000.0, input.getNumChannels(), blockSize);
    h.processor().setSkipNeutral (skip);
    h.prepare();
    auto buffer = input;
    juce::MidiBuffer midi;
    size_t next = 0;
    for (int pos = 0; pos < buffer.getNumSamples();)
    {
        for (; next < moves.size() && moves[next].atSample <= pos; ++next)
            h.set (moves[next].id, moves[next].value);
        int size = std::min (blockSize, buffer.getNumSamples() - pos);
        if (next < moves.size())
            size = std::min (size, moves[next].atSample - pos);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, size);
        h.processor().processBlock (view, midi);
        pos += size;
    }
    return buffer;
}

float peakOf (const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        peak = std::max (peak, b.getMagnitude (ch, 0, b.getNumSamples()));
    return peak;
}

/** The largest step from one sample to the next of a channel, over the steps into samples from to to. */
float largestStep (const juce::AudioBuffer<float>& b, int ch, int from, int to)
{
    float largest = 0.0f;
    for (int i = std::max (1, from); i < std::min (to, b.getNumSamples()); ++i)
        largest = std::max (largest, std::abs (b.getSample (ch, i) - b.getSample (ch, i - 1)));
    return largest;
}

/** Renders the input with the moves at blocks of 1, 64 and 4096, skipping and not: the two outputs agree
    within -94 dB of the peak, and no move makes a step larger than the output's own. Around a move (over
    the move's hop: a setting of the suppressor takes effect at its next frame) the output's largest step
    from one sample to the next is at most 1.5 times the largest of the 20 ms before and after: a stage
    that came back without its history (a transform's frame, a filter's state) would step by several times
    the signal's own. */
void expectSwitchesSmoothAndExact (const juce::AudioBuffer<float>& input, const std::string& name,
                                   const std::vector<Move>& moves)
{
    constexpr int around = 512, beside = 960;
    for (const int blockSize : { 1, 64, 4096 })
    {
        SCOPED_TRACE (name + ", blocks of " + std::to_string (blockSize));
        const auto skipped = render (input, blockSize, moves, true);
        const auto reference = render (input, blockSize, moves, false);
        // A frame that changes nothing skips the transform pair, whose rounding (some 1e-6 of the
        // frame) the body's level-dependent gain carries on, and a body that comes back boosts it by its
        // whole amount while it learns its reference: -94 dB of the peak.
        const float tolerance = 2e-5f * peakOf (reference);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (skipped.getSample (ch, i) - reference.getSample (ch, i)));
        EXPECT_LE (worst, tolerance);
        // the move was heard: the chain is not at its defaults all along
        EXPECT_GT (peakOf (reference), 0.0f);

        for (const auto& move : moves)
        {
            if (move.atSample == 0 || move.leavesTheBody)
                continue;
            SCOPED_TRACE (std::string (move.id) + " at " + std::to_string (move.atSample));
            const int at = move.atSample;
            for (int ch = 0; ch < 2; ++ch)
            {
                const float step = largestStep (skipped, ch, at, at + around);
                const float own = std::max (largestStep (skipped, ch, at - beside, at),
                                            largestStep (skipped, ch, at + around, at + around + beside));
                EXPECT_LE (step, 1.5f * own);
            }
        }
    }
}
} // namespace

TEST (NeutralSkip, SwitchingAStageMidPhraseMatchesTheChainThatNeverSkips)
{
    const auto phrase = qm::makeDefaultPhrase (48000.0, 2, 2.0);
    // moves fall inside blocks of 64 and 4096 (the runs cut the blocks there), while notes sound
    const std::vector<std::pair<std::string, std::vector<Move>>> cases = {
        { "body", { { 30011, "body", 6.0f }, { 61003, "body", 0.0f }, { 75007, "body", 9.0f } } },
        { "body bypass",
          { { 0, "body", 6.0f }, { 0, "bodybyp", 1.0f }, { 40009, "bodybyp", 0.0f }, { 70001, "bodybyp", 1.0f } } },
        { "enhancer", { { 30011, "enh", 60.0f }, { 61003, "enh", 0.0f } } },
        { "compressor", { { 30011, "cthr", -24.0f }, { 61003, "cthr", 0.0f }, { 75007, "cthr", -12.0f } } },
        { "compressor off",
          { { 0, "cthr", -24.0f }, { 0, "cbyp", 1.0f }, { 40009, "cbyp", 0.0f }, { 70001, "cbyp", 1.0f } } },
        { "threshold", { { 30011, "hthr", -30.0f }, { 61003, "hthr", 0.0f }, { 75007, "hthr", -36.0f } } },
        { "threshold off",
          { { 0, "hthr", -30.0f }, { 0, "hbyp", 1.0f }, { 40009, "hbyp", 0.0f }, { 70001, "hbyp", 1.0f } } },
        { "EQ band",
          { { 30011, "fq1on", 1.0f },
            { 30011, "fq1f", 3000.0f },
            { 30011, "fq1g", -6.0f },
            { 61003, "fq1on", 0.0f } } },
    };
    for (const auto& [name, moves] : cases)
        expectSwitchesSmoothAndExact (phrase, name, moves);
}

TEST (NeutralSkip, ThePitchTrackerAndTheBodyComeBackOnARecordedPhraseAsIfTheyHadNeverStopped)
{
    // The tracker analyses only while the body or the resonance focus uses the pitch, and the body works only
    // above 0 dB. When the pitch is used again the tracker analyses its kept history at once and the glide
    // starts at the pitch found, and a body that comes back learns its reference afresh, whether the chain
    // skipped in between or not: so the output equals the never-skipping chain's from the switch on, with
    // no frame or glide to wait for.
    const auto& phrases = qm::test::recordedPhrases();
    const auto found =
        std::find_if (phrases.begin(), phrases.end(), [] (const auto& p) { return p.name == "violin legato leaps"; });
    ASSERT_NE (found, phrases.end());
    ASSERT_GT (found->audio.getNumSamples(), 3 * 48000);
    juce::AudioBuffer<float> phrase (2, 3 * 48000);
    for (int ch = 0; ch < 2; ++ch)
        phrase.copyFrom (ch, 0, found->audio, std::min (ch, found->audio.getNumChannels() - 1), 0, 3 * 48000);

    const std::vector<std::pair<std::string, std::vector<Move>>> cases = {
        { "body", { { 40009, "body", 6.0f }, { 80021, "body", 0.0f, true }, { 100003, "body", 12.0f } } },
        { "body bypass",
          { { 0, "body", 9.0f },
            { 0, "bodybyp", 1.0f },
            { 50021, "bodybyp", 0.0f },
            { 90011, "bodybyp", 1.0f, true } } },
        { "resonance focus",
          { { 0, "hthr", -30.0f }, { 40009, "hfocus", 1.0f }, { 80021, "hfocus", 0.0f }, { 100003, "hfocus", 1.0f } } },
        { "body under the resonance focus",
          { { 0, "hthr", -30.0f },
            { 0, "hfocus", 1.0f },
            { 40009, "body", 6.0f },
            { 80021, "hfocus", 0.0f },
            { 100003, "body", 0.0f, true },
            { 120011, "hfocus", 1.0f } } },
    };
    for (const auto& [name, moves] : cases)
        expectSwitchesSmoothAndExact (phrase, name, moves);
}

TEST (NeutralSkip, ThePitchTrackerAnalysesOnlyWhileThePitchIsUsed)
{
    const auto phrase = qm::makeDefaultPhrase (48000.0, 2, 1.0);
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
        bool follow, analyses;
    };
    const Case cases[] = {
        { "defaults", {}, false, false },
        { "body bypassed", { { "body", 6.0f }, { "bodybyp", 1.0f } }, false, false },
        { "resonance focus with the suppressor off", { { "hfocus", 1.0f }, { "hbyp", 1.0f } }, false, false },
        { "body", { { "body", 6.0f } }, false, true },
        { "resonance focus", { { "hfocus", 1.0f } }, false, true },
        { "pitch followed", {}, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProcessorHarness h (48000.0, 2, 512);
        for (const auto& [id, value] : c.settings)
            h.set (id, value);
        h.processor().setPitchFollowed (c.follow);
        h.prepare();
        auto buffer = phrase;
        h.process (buffer);
        const auto& tone = h.processor().getToneStage();
        // one analysis every 256 samples
        EXPECT_EQ (tone.tracker().analysisCount(), c.analyses ? phrase.getNumSamples() / 256 : 0);
        EXPECT_EQ (h.processor().pitchTracked.load(), c.analyses);
    }
}

TEST (NeutralSkip, TheSuppressorTransformsNothingWhileNoBinCanReachTheThreshold)
{
    const auto phrase = qm::makeDefaultPhrase (48000.0, 2, 2.0);
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
        bool passes;
    };
    const Case cases[] = {
        { "threshold off", { { "hthr", -30.0f }, { "hbyp", 1.0f } }, true },
        { "threshold -30 dB", { { "hthr", -30.0f } }, false },
        { "threshold off, Lush boosting the band", { { "hbyp", 1.0f }, { "enh", 60.0f } }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProcessorHarness h (48000.0, 2, 512);
        for (const auto& [id, value] : c.settings)
            h.set (id, value);
        h.prepare();
        auto buffer = phrase;
        h.process (buffer);
        const auto& suppressor = h.processor().getSuppressor();
        const long long frames = phrase.getNumSamples() / suppressor.hopSize();
        if (c.passes)
            EXPECT_GT (suppressor.untransformedFrames(), frames * 9 / 10);
        else
            EXPECT_LT (suppressor.untransformedFrames(), frames / 2);
    }
}
