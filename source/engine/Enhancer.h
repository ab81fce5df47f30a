#pragma once

namespace qm
{

/** The "Lush" parallel multiband enhancer, one instance per channel. */
class Enhancer
{
public:
    /** Maps the "enh" percentage to the wet amount. Pure. */
    static float wetFromPercent (float percent) noexcept;

    /** Adaptive gain on or off; set by the caller before prepare and once per block. */
    void setAdaptive (bool shouldAdapt) noexcept { adaptive = shouldAdapt; }
    /** Designs the splitters and resets every envelope. prepareToPlay only. */
    void prepare (double sampleRate);
    /** Enhances one sample with the current wet amount (audio thread). */
    float process (float x, float wet) noexcept;

private:
    bool adaptive = true;
    double sampleRate = 48000.0;
};

} // namespace qm
