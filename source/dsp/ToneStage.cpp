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
    pitchUsed = true;
    bodyWasActive = false;
    stalledTargetHz = stalledGlidedHz = -1.0f;
    sinceRedesignCheck = 0;
    checkedPitchHz = 0.0f;
    setGlideCoefficient();
    glideTarget = -1.0f;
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

void ToneStage::setGlideCoefficient() noexcept
{
    const double c = 1.0 - std::exp (-1.0 / (0.025 * sampleRate));
    glideCoeff = c;
    glideSquare = -c * (1.0 - c) / 2.0;
    glideCube = c * (1.0 - c) * (1.0 + c) / 6.0;
}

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
    setGlideCoefficient();
}

void ToneStage::beginBlock() noexcept
{
    compressor.beginBlock();

    const bool bodyActive = bodyDb > 0.0f;
    if (bodyActive && !bodyWasActive)
        for (auto& channel : body)
            channel.restart();
    if (!bodyActive)
        amountDb = 0.0f;
    bodyWasActive = bodyActive;

    const bool used = bodyActive || pitchWantedElsewhere;
    if (used && !pitchUsed)
        restartPitch();
    pitchUsed = used;
    pitch.setAnalysing (used || !skipNeutral);
}

void ToneStage::restartPitch() noexcept
{
    // The tracker analyses its history at once, so the glide need not come from a pitch that is no longer
    // current: it starts at the pitch found, and the body filters with it. Nothing depends on what the
    // stage did while the pitch was not in use, so a stage that skipped and one that worked all along agree
    // from here on.
    pitch.restart();
    glidedPitchHz = std::clamp (pitch.rawPitchHz(), 55.0f, 1500.0f);
    stalledTargetHz = stalledGlidedHz = -1.0f;
    glideTarget = -1.0f;
    sinceRedesignCheck = 0;
    moveBodyFilters();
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

void ToneStage::processHighPassAndCompressorBlock (float* left, float* right, float* gain, int n) noexcept
{
    // gain holds the peak levels until the compressor turns them into gains in place
    if (right != nullptr)
        highPass.processPair (left, right, gain, n);
    else
        for (int i = 0; i < n; ++i)
        {
            left[i] = highPass.process (0, left[i]);
            gain[i] = std::max (0.0f, std::abs (left[i]));
        }
    compressor.processBlock (gain, gain, n);
}

void ToneStage::pushPitch (float x) noexcept
{
    pitch.push (x);
}

inline float ToneStage::updateAmount() noexcept
{
    // full boost up to 500 Hz, fading to nothing at 1000 Hz
    amountDb = std::clamp ((1000.0f - glidedPitchHz) / 500.0f, 0.0f, 1.0f) * bodyDb;
    if (amountDb != cachedAmountDb)
    {
        cachedAmountDb = amountDb;
        cachedStaticGain = exactMath ? std::pow (10.0f, amountDb / 20.0f) : fast::dbToAmplitude (amountDb);
    }
    return cachedStaticGain;
}

void ToneStage::processBody (float* samples, int numChannels) noexcept
{
    processBodyAt (samples, numChannels, pitch.rawPitchHz());
}

void ToneStage::processBodyAt (float* samples, int numChannels, float rawHz) noexcept
{
    // at 0 dB the output is the input: only the glide runs on, and only while its pitch is in use
    const bool bodyIdle = skipNeutral && bodyDb <= 0.0f;
    if (bodyIdle && !pitchUsed)
        return;

    // a move along a logarithmic frequency scale with a 25 ms time constant
    const float target = std::clamp (rawHz, 55.0f, 1500.0f);
    // once a step leaves the glided pitch where it was, every further step towards the same target does
    if (target != glidedPitchHz && !(target == stalledTargetHz && glidedPitchHz == stalledGlidedHz))
    {
        const float before = glidedPitchHz;
        const double ratio = (double) target / glidedPitchHz;
        glidedPitchHz =
            (float) (glidedPitchHz * (exactMath ? std::pow (ratio, glideCoeff) : glideStep (ratio, glideCoeff)));
        stalledTargetHz = glidedPitchHz == before ? target : -1.0f;
        stalledGlidedHz = glidedPitchHz;
    }
    glideTarget = -1.0f;

    if (bodyFiltersDue())
        moveBodyFilters();
    const float staticGain = updateAmount();
    if (bodyIdle)
        return;

    if (numChannels == 2)
        BodyChannel::processPair (body[0], body[1], samples, amountDb, staticGain);
    else
        for (int ch = 0; ch < numChannels; ++ch)
            samples[ch] = body[ch].process (samples[ch], amountDb, staticGain);
}

bool ToneStage::bodyFiltersDue() noexcept
{
    if (++sinceRedesignCheck < 32)
        return false;
    sinceRedesignCheck = 0;
    return std::abs (glidedPitchHz - checkedPitchHz) > 0.004f * checkedPitchHz;
}

void ToneStage::moveBodyFilters() noexcept
{
    checkedPitchHz = glidedPitchHz;
    for (auto& channel : body)
        if (channel.frequencyHz() != glidedPitchHz)
            channel.setFrequency (glidedPitchHz);
}

void ToneStage::pushPitchBlock (const float* x, float* rawHz, int n) noexcept
{
    pitch.pushBlock (x, rawHz, n);
}

void ToneStage::processBodyBlock (float* left, float* right, const float* rawHz, int n) noexcept
{
    const bool bodyIdle = skipNeutral && bodyDb <= 0.0f;
    if (bodyIdle && !pitchUsed)
        return;
    if (exactMath)
    {
        // the reference: the exact glide's float steps, sample by sample
        for (int i = 0; i < n; ++i)
        {
            float samples[2] = { left[i], right != nullptr ? right[i] : 0.0f };
            processBodyAt (samples, right != nullptr ? 2 : 1, rawHz[i]);
            left[i] = samples[0];
            if (right != nullptr)
                right[i] = samples[1];
        }
        return;
    }
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        if (bodyIdle)
            glideChunk (rawHz + start, count);
        else
            processBodyChunk (left + start, right != nullptr ? right + start : nullptr, rawHz + start, count);
    }
}

void ToneStage::glideChunk (const float* rawHz, int n) noexcept
{
    // what processBodyChunk does to the glide and the body filters, without the body
    alignas (16) float glided[chunk];
    glideInto (rawHz, glided, n);
    for (int i = 0; i < n; ++i)
    {
        glidedPitchHz = glided[i];
        if (bodyFiltersDue())
            moveBodyFilters();
    }
}

void ToneStage::processBodyChunk (float* left, float* right, const float* rawHz, int n) noexcept
{
    alignas (16) float glided[chunk];
    alignas (16) float amounts[chunk], gains[chunk];
    glideInto (rawHz, glided, n);

    // the body filters follow at most every 32 samples, so the body runs in stretches between redesigns
    int stretch = 0;
    auto runBody = [&] (int end)
    {
        if (right != nullptr)
            BodyChannel::processPairBlock (body[0], body[1], left + stretch, right + stretch, amounts + stretch,
                                           gains + stretch, end - stretch);
        else
            for (int i = stretch; i < end; ++i)
                left[i] = body[0].process (left[i], amounts[i], gains[i]);
        stretch = end;
    };
    for (int i = 0; i < n; ++i)
    {
        glidedPitchHz = glided[i];
        if (bodyFiltersDue())
        {
            runBody (i);
            moveBodyFilters();
        }
        gains[i] = updateAmount();
        amounts[i] = amountDb;
    }
    runBody (n);
}

void ToneStage::glideInto (const float* rawHz, float* glided, int n) noexcept
{
    // The glide rounds the pitch to float at every step, as the sample-by-sample path does (where the steps
    // become smaller than the rounding it stops short of its target), so each step waits for the one before.
    // Near the target T the step is a short series in d = g - T:
    //     g (T / g)^c = T (1 + d / T)^(1 - c) = g - c d + s2 d^2 / T + s3 d^3 / T^2,
    // the binomial series to its third power, whose next term is below 3e-13 of the pitch for |d| <= T / 128.
    // The correction to g is some 1e-5 of it at most, so float arithmetic holds it to about 1e-12 of the
    // pitch: a few multiplications and additions in the recursion instead of a division, a logarithm and an
    // exponential, with the same float results but where the two round a midway value differently.
    float pitchHz = glidedPitchHz;
    for (int i = 0; i < n; ++i)
    {
        const float target = std::clamp (rawHz[i], 55.0f, 1500.0f);
        if (target != glideTarget)
        {
            const double inverse = 1.0 / target;
            glideTarget = target;
            glideLinear = (float) -glideCoeff;
            glideQuadratic = (float) (glideSquare * inverse);
            glideCubic = (float) (glideCube * inverse * inverse);
            glideReach = (float) (target / 128.0);
        }
        // exact: both lie within a factor of two of each other wherever the series is taken
        const float d = pitchHz - target;
        if (std::abs (d) <= glideReach)
            pitchHz = pitchHz + (glideLinear * d + (d * d) * (glideQuadratic + glideCubic * d));
        else
            pitchHz = (float) (pitchHz * glideStep ((double) target / pitchHz, glideCoeff));
        glided[i] = pitchHz;
    }
    stalledTargetHz = -1.0f;
}

} // namespace qm
