#include "ToneStage.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace qm
{

void ToneStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    highPass.prepare (sampleRate);
    compressor.prepare (sampleRate);
    pitch.prepare (sampleRate);
    for (auto& channel : body)
        channel.prepare (sampleRate);

    glidedPitchHz = 220.0f;
    stalledTargetHz = stalledGlidedHz = -1.0f;
    sinceRedesignCheck = 0;
    checkedPitchHz = 0.0f;
    glideCoeff = 1.0 - std::exp (-1.0 / (0.025 * sampleRate));
    amountDb = cachedAmountDb = 0.0f;
    cachedStaticGain = 1.0f;
}

void ToneStage::setExactMath (bool shouldBeExact) noexcept
{
    exactMath = shouldBeExact;
    compressor.setExactMath (shouldBeExact);
    for (auto& channel : body)
        channel.setExactMath (shouldBeExact);
}

namespace
{
    /** ratio^c for a pitch ratio between 1/30 and 30 and a glide coefficient c below 0.01: e^u with
        u = c ln ratio, |u| < 0.04, whose series to u^5 leaves less than 1e-11. The float logarithm's error of
        about 1e-7 is scaled down by c, so the step agrees with pow to about 1e-10, below a float's rounding. */
    double glideStep (double ratio, double c) noexcept
    {
        const double u = c * (double) fast::ln ((float) ratio);
        return 1.0 + u * (1.0 + u * (0.5 + u * (1.0 / 6.0 + u * (1.0 / 24.0 + u * (1.0 / 120.0)))));
    }
} // namespace

void ToneStage::resetHighPass() noexcept
{
    highPass.reset();
}

void ToneStage::forceRedesign() noexcept
{
    highPass.forceRedesign();
    compressor.resetLevel();
}

void ToneStage::updateHighPass (float hpfHz) noexcept
{
    highPass.update (hpfHz);
}

void ToneStage::updateCompressor (float thresholdDb, bool active) noexcept
{
    compressor.update (thresholdDb, active);
}

void ToneStage::updateBody (float newBodyDb, bool active) noexcept
{
    bodyDb = active ? newBodyDb : 0.0f;
    glideCoeff = 1.0 - std::exp (-1.0 / (0.025 * sampleRate));
}

void ToneStage::beginBlock() noexcept
{
    compressor.beginBlock();
}

float ToneStage::processHighPassAndCompressor (float* samples, int numChannels) noexcept
{
    float level = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        samples[ch] = highPass.process (ch, samples[ch]);
        level = std::max (level, std::abs (samples[ch]));
    }
    return compressor.process (level);
}

void ToneStage::pushPitch (float x) noexcept
{
    pitch.push (x);
}

void ToneStage::processBody (float* samples, int numChannels) noexcept
{
    // a move along a logarithmic frequency scale with a 25 ms time constant
    const float target = std::clamp (pitch.rawPitchHz(), 55.0f, 1500.0f);
    // once a step leaves the glided pitch where it was, every further step towards the same target does
    if (target != glidedPitchHz && ! (target == stalledTargetHz && glidedPitchHz == stalledGlidedHz))
    {
        const float before = glidedPitchHz;
        const double ratio = (double) target / glidedPitchHz;
        glidedPitchHz = (float) (glidedPitchHz * (exactMath ? std::pow (ratio, glideCoeff) : glideStep (ratio, glideCoeff)));
        stalledTargetHz = glidedPitchHz == before ? target : -1.0f;
        stalledGlidedHz = glidedPitchHz;
    }

    if (++sinceRedesignCheck >= 32)
    {
        sinceRedesignCheck = 0;
        if (std::abs (glidedPitchHz - checkedPitchHz) > 0.004f * checkedPitchHz)
        {
            checkedPitchHz = glidedPitchHz;
            for (auto& channel : body)
                if (channel.frequencyHz() != glidedPitchHz)
                    channel.setFrequency (glidedPitchHz);
        }
    }

    // full boost up to 500 Hz, fading to nothing at 1000 Hz
    amountDb = std::clamp ((1000.0f - glidedPitchHz) / 500.0f, 0.0f, 1.0f) * bodyDb;
    if (amountDb != cachedAmountDb)
    {
        cachedAmountDb = amountDb;
        cachedStaticGain = exactMath ? std::pow (10.0f, amountDb / 20.0f) : fast::dbToAmplitude (amountDb);
    }

    if (numChannels == 2)
        BodyChannel::processPair (body[0], body[1], samples, amountDb, cachedStaticGain);
    else
        for (int ch = 0; ch < numChannels; ++ch)
            samples[ch] = body[ch].process (samples[ch], amountDb, cachedStaticGain);
}

} // namespace qm
