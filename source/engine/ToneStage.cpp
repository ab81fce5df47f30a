#include "ToneStage.h"

namespace qm
{

void ToneStage::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    glidedPitchHz = 220.0f;
}

void ToneStage::resetHighPass() noexcept
{
    for (auto& channel : hp)
        for (auto& section : channel)
            section.reset();
}

void ToneStage::forceRedesign() noexcept
{
    designedHpfHz = -1.0f;
}

void ToneStage::updateHighPass (float hpfHz) noexcept
{
    if (hpfHz == designedHpfHz)
        return;
    // fourth-order Butterworth: two sections with Q 0.5412 and 1.3066
    Biquad a, b;
    a.designHighPass (sampleRate, hpfHz, 1.0824);
    b.designHighPass (sampleRate, hpfHz, 2.6132);
    for (auto& channel : hp)
    {
        channel[0].copyCoefficients (a);
        channel[1].copyCoefficients (b);
    }
    designedHpfHz = hpfHz;
}

void ToneStage::updateCompressor (float, bool) noexcept {}
void ToneStage::updateBody (float, bool) noexcept {}

void ToneStage::beginBlock() noexcept
{
    blockMaxReductionDb = 0.0f;
}

float ToneStage::processHighPassAndCompressor (float* samples, int numChannels) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        samples[ch] = hp[ch][1].process (hp[ch][0].process (samples[ch]));
    return 1.0f;
}

void ToneStage::pushPitch (float) noexcept {}
void ToneStage::processBody (float*, int) noexcept {}

} // namespace qm
