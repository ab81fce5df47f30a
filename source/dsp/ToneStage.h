#pragma once

#include "Body.h"
#include "Compressor.h"
#include "HighPass.h"
#include "PitchTracker.h"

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
    /** Body amount in dB ("body") and whether it is on ("bodybyp" off); also takes the glide coefficient. */
    void updateBody (float bodyDb, bool active) noexcept;
    /** Whether something besides the body uses the pitch (the suppressor's resonance focus, a reader of the
        published pitch); the body uses it whenever its amount is above 0. True until set, so a tone stage
        on its own always tracks. Block rate, before beginBlock. */
    void setPitchWanted (bool wantedElsewhere) noexcept { pitchWantedElsewhere = wantedElsewhere; }
    /** Starts a block: the block maximum of the compressor reduction restarts from 0, and the body and the
        pitch tracker take up or leave their work (see pitchInUse). */
    void beginBlock() noexcept;

    /** Whether the pitch is used in this block: the body's amount is above 0 or it is wanted elsewhere.
        While it is not, the tracker only keeps its history and the glide stands still (see
        setSkipNeutral). When it is used again, the tracker starts afresh from its history (restart), the
        glide jumps to the pitch found there and the body filters move to it at once; a body that comes back
        from 0 dB forgets its reference level and learns it again (BodyChannel::restart). Both happen
        whether or not the stage skipped in between, so the output from that block on is the same. */
    bool pitchInUse() const noexcept { return pitchUsed; }

    /** High-passes channels in place and returns the compressor gain (linear) for this sample. */
    float processHighPassAndCompressor (float* samples, int numChannels) noexcept;
    /** Feeds the pitch tracker with the mean of the enhancer outputs. */
    void pushPitch (float x) noexcept;
    /** Glides the pitch and runs the body boost on the suppressor outputs, in place. */
    void processBody (float* samples, int numChannels) noexcept;

    /** The block forms of the three calls above, with the same results as calling them sample by sample
        (the glide within the tolerance of its exact path, the rest bit for bit). right is null for mono.
        processHighPassAndCompressorBlock writes each sample's compressor gain into gain; pushPitchBlock
        writes the raw pitch after each sample into rawHz, which processBodyBlock then glides towards. */
    void processHighPassAndCompressorBlock (float* left, float* right, float* gain, int n) noexcept;
    void pushPitchBlock (const float* x, float* rawHz, int n) noexcept;
    void processBodyBlock (float* left, float* right, const float* rawHz, int n) noexcept;

    /** Exact mode runs the glide, the compressor and the body on the standard library's logarithms and
        powers, the reference the fast path is held to (within 0.001 dB); off by default. For tests. */
    void setExactMath (bool shouldBeExact) noexcept;

    /** Whether the neutral parts skip their work (on by default): the body its output pass while it has no
        boost and all of its work at 0 dB, the compressor its per-sample powers while its gain stands still,
        the tracker its analysis and the glide its steps while the pitch is not in use (see BodyChannel,
        Compressor and pitchInUse). */
    void setSkipNeutral (bool shouldSkip) noexcept
    {
        skipNeutral = shouldSkip;
        for (auto& channel : body)
            channel.setSkipNeutral (shouldSkip);
        compressor.setSkipNeutral (shouldSkip);
    }

    /** Glided fundamental, Hz. */
    float pitchHz() const noexcept { return glidedPitchHz; }
    /** Largest compressor reduction of the current block, dB (0 or more). */
    float blockCompReductionDb() const noexcept { return compressor.blockReductionDb(); }
    /** Body boost of the last sample, dB: the amount after the fade between 500 and 1000 Hz. */
    float bodyAmountDb() const noexcept { return amountDb; }

    const PitchTracker& tracker() const noexcept { return pitch; }
    const BodyChannel& bodyChannel (int channel) const noexcept { return body[channel]; }
    const Compressor& comp() const noexcept { return compressor; }

private:
    /** processBody with the raw pitch given. */
    void processBodyAt (float* samples, int numChannels, float rawHz) noexcept;
    /** Up to chunk samples of processBodyBlock. */
    void processBodyChunk (float* left, float* right, const float* rawHz, int n) noexcept;
    /** Counts a sample; every 32nd tells whether the glided pitch moved by more than 0.4 % since the
        body filters last followed it. */
    bool bodyFiltersDue() noexcept;
    /** Redesigns the body filters at the glided pitch. */
    void moveBodyFilters() noexcept;
    /** Sets the glide coefficient and the block glide's series coefficients for the rate. */
    void setGlideCoefficient() noexcept;
    /** Sets the body amount for the glided pitch; returns the amount's static gain. */
    float updateAmount() noexcept;
    /** The tracker's restart, with the glide and the body filters taken straight to its pitch. */
    void restartPitch() noexcept;
    /** The glide of processBodyChunk alone, for a body at 0 dB whose pitch is still in use. */
    void glideChunk (const float* rawHz, int n) noexcept;
    /** The block glide: the glided pitch after each of up to chunk samples, from glidedPitchHz on. */
    void glideInto (const float* rawHz, float* glided, int n) noexcept;

    static constexpr int chunk = 64;

    double sampleRate = 48000.0;
    HighPass highPass;
    Compressor compressor;
    PitchTracker pitch;
    BodyChannel body[2];

    float glidedPitchHz = 220.0f;
    double glideCoeff = 0.0;
    // The block glide's step near the target (see processBodyChunk): the series coefficients of
    // (1 + w)^(1 - glideCoeff), the target they were scaled for, the scaled ones and the reach of the series.
    double glideSquare = 0.0, glideCube = 0.0;
    float glideTarget = -1.0f;
    float glideLinear = 0.0f, glideQuadratic = 0.0f, glideCubic = 0.0f, glideReach = 0.0f;
    bool exactMath = false;
    float stalledTargetHz = -1.0f, stalledGlidedHz = -1.0f;
    int sinceRedesignCheck = 0;
    float checkedPitchHz = 0.0f;

    float bodyDb = 0.0f;
    bool skipNeutral = true, pitchWantedElsewhere = true, pitchUsed = true, bodyWasActive = false;
    float amountDb = 0.0f;
    float cachedAmountDb = 0.0f, cachedStaticGain = 1.0f;
};

} // namespace qm
