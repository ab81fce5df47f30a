// The chain's fast logarithms and powers against the standard library's: the built-in phrase through the
// stages in the processor's order (high-pass and compressor, enhancer, harshness suppressor, pitch and
// body), once on the fast path and once on the exact reference path, must agree within 0.001 dB.
#include <dsp/Compressor.h>
#include <dsp/Body.h>
#include <dsp/Enhancer.h>
#include <dsp/Suppressor.h>
#include <dsp/ToneStage.h>

#include <DefaultPhrase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Every stage is prepared at this rate, and the test's 20 ms frame is 0.02 × 48000 = 960 samples.
constexpr double rate = 48000.0;
// As an amplitude ratio this is 10^(0.001/20) − 1 ≈ 1.15e-4, the sample-by-sample bound used
// further down.
constexpr float toleranceDb = 0.001f;

// One test case: the compressor threshold, body amount, enhancer wet percentage and harshness
// threshold given to the stages.
struct ChainSettings
{
    const char* name;
    float compressorThresholdDb, bodyDb, enhancerPercent, harshThresholdDb;
};

/** Runs the phrase through the stages; exact selects the standard library's gain laws everywhere. */
juce::AudioBuffer<float> renderStages (const juce::AudioBuffer<float>& input, const ChainSettings& c, bool exact)
{
    // Blocks never exceed the enhancer's chunk size, so every fixed-size scratch array below holds
    // a whole block.
    constexpr int pass = qm::Enhancer::chunkSize;
    auto tone = std::make_unique<qm::ToneStage>();
    auto suppressor = std::make_unique<qm::Suppressor>();
    // Each channel gets its own enhancer, so filter state from one channel never reaches the
    // other.
    qm::Enhancer enhancers[2];

    // Both renders configure the stages identically apart from the exact flag, so any difference
    // in output comes from the math path alone.
    tone->prepare (rate);
    tone->setExactMath (exact);
    tone->resetHighPass();
    tone->forceRedesign();
    tone->updateHighPass (60.0f);
    tone->updateCompressor (c.compressorThresholdDb, true);
    tone->updateBody (c.bodyDb, true);
    suppressor->prepare (rate);
    suppressor->prepareMeter (rate);
    qm::Suppressor::Settings settings;
    settings.thresholdDb = c.harshThresholdDb;
    suppressor->update (settings);
    for (auto& e : enhancers)
        e.prepare (rate);
    // The wet amount is constant, so the fast path gets a vector filled with it and the exact path
    // gets the scalar.
    const float wet = qm::Enhancer::wetFromPercent (c.enhancerPercent);
    const std::vector<float> wets ((size_t) pass, wet);

    const int n = input.getNumSamples();
    juce::AudioBuffer<float> output (2, n);
    float in[2][pass], out[2][pass];
    for (int start = 0; start < n; start += pass)
    {
        // The last block may be shorter than a pass when the phrase length is not a multiple of
        // it.
        const int count = std::min (pass, n - start);
        // Called once per block on both paths, so any per-block state advances in step.
        tone->beginBlock();
        if (exact)
            for (int i = 0; i < count; ++i)
            {
                float x[2] = { input.getSample (0, start + i), input.getSample (1, start + i) };
                // Filters x in place and returns the compressor gain, which is applied equally to
                // both channels.
                const float g = tone->processHighPassAndCompressor (x, 2);
                in[0][i] = x[0] * g;
                in[1][i] = x[1] * g;
            }
        else
        {
            // the fast path as the processor runs it, in blocks
            float gain[pass];
            for (int ch = 0; ch < 2; ++ch)
                std::copy (input.getReadPointer (ch, start), input.getReadPointer (ch, start) + count, in[ch]);
            // The block form writes one gain per sample into gain, and the multiplication
            // afterwards matches the per-sample path.
            tone->processHighPassAndCompressorBlock (in[0], in[1], gain, count);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < count; ++i)
                    in[ch][i] *= gain[i];
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            if (exact)
                for (int i = 0; i < count; ++i)
                    out[ch][i] = enhancers[ch].processReference (in[ch][i], wet);
            else
                enhancers[ch].processBlock (in[ch], wets.data(), out[ch], count);
        }
        // pitchIn holds the mono average of the enhancer output, and on the fast path rawHz
        // receives the pitch for each sample from pushPitchBlock.
        float pitchIn[pass], rawHz[pass];
        for (int i = 0; i < count; ++i)
        {
            float y[2] = { out[0][i], out[1][i] };
            pitchIn[i] = 0.5f * (y[0] + y[1]);
            if (exact)
                tone->pushPitch (pitchIn[i]);
            // The meter sees the enhancer's input and output sums before suppression changes y.
            suppressor->meter (in[0][i] + in[1][i], y[0] + y[1], wet);
            suppressor->process (y, 2);
            // On the exact path the body follows the suppressor sample by sample; the fast path
            // applies it after the loop to the same samples already written to output.
            if (exact)
                tone->processBody (y, 2);
            output.setSample (0, start + i, y[0]);
            output.setSample (1, start + i, y[1]);
        }
        if (!exact)
        {
            tone->pushPitchBlock (pitchIn, rawHz, count);
            // Works in place on the suppressed block in output, using the pitch estimates just
            // pushed.
            tone->processBodyBlock (output.getWritePointer (0, start), output.getWritePointer (1, start), rawHz, count);
        }
    }
    return output;
}

float rmsDb (const juce::AudioBuffer<float>& audio, int channel, int start, int length)
{
    // The 1e-9 keeps log10 finite: a silent frame gives about −180 dB instead of −infinity.
    return 20.0f * std::log10 (audio.getRMSLevel (channel, start, length) + 1.0e-9f);
}
} // namespace

TEST (FastMathChain, PhraseThroughTheStagesMatchesTheExactPathWithinAThousandthOfADecibel)
{
    const ChainSettings cases[] = {
        { "benchmark", -20.0f, 6.0f, 40.0f, -30.0f },
        { "hard", -40.0f, 12.0f, 100.0f, -40.0f },
    };
    const auto phrase = qm::makeDefaultPhrase (rate, 2, 4.0);
    const int frame = (int) (0.02 * rate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto fast = renderStages (phrase, c, false);
        const auto exact = renderStages (phrase, c, true);

        float worstDb = 0.0f, loudestDb = -200.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int start = 0; start + frame <= phrase.getNumSamples(); start += frame)
            {
                const float reference = rmsDb (exact, ch, start, frame);
                loudestDb = std::max (loudestDb, reference);
                // Frames quieter than −80 dB are skipped, because there a tiny absolute difference
                // becomes a large dB difference.
                if (reference > -80.0f)
                    worstDb = std::max (worstDb, std::abs (rmsDb (fast, ch, start, frame) - reference));
            }
        // Without this check, two silent outputs would also pass the tolerance.
        EXPECT_GT (loudestDb, -20.0f); // the phrase came through
        EXPECT_LE (worstDb, toleranceDb);

        // sample by sample: the difference stays a thousandth of a decibel of the loudest sample
        const float peak = exact.getMagnitude (0, phrase.getNumSamples());
        float worstSample = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < phrase.getNumSamples(); ++i)
                worstSample = std::max (worstSample, std::abs (fast.getSample (ch, i) - exact.getSample (ch, i)));
        // With a peak of 0.5, for example, the allowed difference is about 5.8e-5.
        EXPECT_LE (worstSample, peak * (std::pow (10.0f, toleranceDb / 20.0f) - 1.0f));
    }
}

TEST (FastMathChain, CompressorAndBodyGainLawsMatchTheExactOnes)
{
    // a level sweep from silence to 0 dBFS and back; the gains of both paths agree in dB
    for (const float thresholdDb : { -40.0f, -20.0f, 0.0f })
    {
        // The two compressors differ only in the exact flag set below.
        qm::Compressor fast, exact;
        for (auto* c : { &fast, &exact })
        {
            c->prepare (rate);
            c->update (thresholdDb, true);
        }
        exact.setExactMath (true);
        float worstDb = 0.0f;
        for (int i = 0; i < 96000; ++i)
        {
            // The level runs from −130 dB at i = 0 up to 0 dB at i = 48000 and back down, so it
            // crosses each threshold twice.
            const float levelDb = -130.0f + 130.0f * (float) std::sin (3.14159265 * i / 96000.0);
            const float level = std::pow (10.0f, levelDb / 20.0f);
            const float a = fast.process (level), b = exact.process (level);
            worstDb = std::max (worstDb, std::abs (20.0f * std::log10 (a / b)));
        }
        EXPECT_LE (worstDb, toleranceDb) << thresholdDb;
    }

    for (const float amountDb : { 3.0f, 6.0f, 12.0f })
    {
        qm::BodyChannel fast, exact;
        fast.prepare (rate);
        exact.prepare (rate);
        exact.setExactMath (true);
        // For example, 6 dB gives a static gain of about 1.995.
        const float staticGain = std::pow (10.0f, amountDb / 20.0f);
        float worstDb = 0.0f;
        int reducing = 0;
        for (int i = 0; i < 4 * 48000; ++i)
        {
            // a 196 Hz tone whose level swells by 30 dB every second, so the reduction moves
            const float level = std::pow (10.0f, (-40.0f + 30.0f * (float) ((i % 48000) / 48000.0)) / 20.0f);
            const float x = level * (float) std::sin (2.0 * 3.14159265 * 196.0 * i / rate);
            fast.process (x, amountDb, staticGain);
            exact.process (x, amountDb, staticGain);
            worstDb = std::max (worstDb, std::abs (20.0f * std::log10 (fast.gain() / exact.gain())));
            // Counts the samples where the exact gain falls below the static gain (or 0.25, if
            // that is larger); at 12 dB that means any gain under about 3.98.
            reducing += exact.gain() < std::max (0.25f, staticGain) ? 1 : 0;
        }
        EXPECT_GT (reducing, 0) << amountDb; // the pow path was exercised
        EXPECT_LE (worstDb, toleranceDb) << amountDb;
    }
}
