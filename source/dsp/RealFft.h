#pragma once

#include <cstddef>
#include <memory>

namespace qm
{

/** Real-only FFT of 2^order points on FFTW's single-precision engine, planned once in prepare.

    Layout and scaling, which the harshness suppressor relies on:
    - forward: N real samples in, N/2 + 1 complex bins out, interleaved (re, im), bin k at floats 2k and
      2k + 1, bin 0 the DC and bin N/2 the Nyquist; unnormalised, so a cosine of amplitude A centred on
      bin k (0 < k < N/2) reads A N / 2 there. Equals the first N/2 + 1 bins of juce::dsp::FFT's
      real-only forward transform.
    - inverse: N/2 + 1 bins in, the conjugate-symmetric spectrum they imply transformed back; also
      unnormalised, so forward then inverse gives N times the input. The caller folds the 1/N into a
      later multiplication, where a power-of-two factor costs no precision.

    Buffers come from allocate(), which aligns them the way the plans expect. prepare allocates and plans
    (a global lock serialises FFTW's planner between plug-in instances); forward and inverse never
    allocate, lock or plan and may run on the audio thread. */
class RealFft
{
public:
    struct Free
    {
        void operator() (float* p) const noexcept;
    };
    /** An aligned float buffer. */
    using Buffer = std::unique_ptr<float[], Free>;

    RealFft() = default;
    ~RealFft();
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    /** Plans both directions for 2^order points (FFTW_ESTIMATE: no measuring). Message thread or
        prepareToPlay only. */
    void prepare (int order);

    int size() const noexcept { return n; }
    int numBins() const noexcept { return n / 2 + 1; }

    /** time: size() floats (kept); spectrum: 2 * numBins() floats. Both from allocate(). */
    void forward (const float* time, float* spectrum) const noexcept;
    /** spectrum: 2 * numBins() floats (overwritten); time: size() floats. Both from allocate(). */
    void inverse (float* spectrum, float* time) const noexcept;

    /** A zeroed buffer of numFloats, aligned for the transforms. Allocates. */
    static Buffer allocate (size_t numFloats);

private:
    void release() noexcept;

    int n = 0;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

} // namespace qm
