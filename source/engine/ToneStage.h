#pragma once

#include "Biquad.h"

namespace qm
{

/** The tone stage: fourth-order high-pass, 3:1 soft-knee compressor, pitch tracker with glide and the
    pitch-following body boost. Block-rate setters are cheap; the per-sample calls never allocate. */
class ToneStage
{
public:
    /** Sets up the pitch tracker and both body channels for the rate. prepareToPlay only. */
    void prepare (double sampleRate);
    /** Clears the high-pass filter state. */
    void resetHighPass() noexcept;
    /** Forces the high-pass redesign on the next block and sets the compressor's level memory to -120 dB. */
    void forceRedesign() noexcept;

    /** Block-rate updates, in the order the processor calls them. */
    void updateHighPass (float hpfHz) noexcept;
    void updateCompressor (float thresholdDb, bool active) noexcept;
    void updateBody (float bodyDb, bool active) noexcept;
    /** Starts a block: the block maximum of the compressor reduction restarts from 0. */
    void beginBlock() noexcept;

    /** High-passes channels in place and returns the compressor gain (linear) for this sample. */
    float processHighPassAndCompressor (float* samples, int numChannels) noexcept;
    /** Feeds the pitch tracker with the mean of the enhancer outputs. */
    void pushPitch (float x) noexcept;
    /** Glides the pitch and runs the body boost on the suppressor outputs, in place. */
    void processBody (float* samples, int numChannels) noexcept;

    /** Glided fundamental, Hz. */
    float pitchHz() const noexcept { return glidedPitchHz; }
    /** Largest compressor reduction of the current block, dB (0 or more). */
    float blockCompReductionDb() const noexcept { return blockMaxReductionDb; }

private:
    double sampleRate = 48000.0;
    float designedHpfHz = -1.0f;
    Biquad hp[2][2];
    float glidedPitchHz = 220.0f;
    float blockMaxReductionDb = 0.0f;
};

} // namespace qm
