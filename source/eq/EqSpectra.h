#pragma once

#include "EqPlotMapping.h"

#include <dsp/RealFft.h>
#include <dsp/Scope.h>

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
#include <vector>

namespace qm
{

/** An extra spectrum the EQ graph draws under its response: kind 0 the body spectrum, 1 the Lush spectrum. */
struct SpectrumOverlay
{
    int kind = 0;
    juce::Colour colour;
    std::function<bool()> active;
    std::function<juce::String()> label;
};

/** The spectra the EQ graph draws, smoothed in dB at its display frequencies: the output, body and Lush
    spectra from the scope rings (8192-point Hann-windowed transforms), and the harshness reduction curve,
    which rises at once and falls slowly. Message thread only. */
class EqSpectra
{
public:
    static constexpr int numPoints = EqPlotMapping::numPoints;
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder;
    using Curve = std::array<float, numPoints>;

    /** sampleRate must be callable. Allocates the transform buffers. */
    EqSpectra (const qm::Scope& scope, std::function<double()> sampleRate);

    /** Takes in the output spectrum, then the harshness curve from its source (when there is one), then the
        body and Lush spectra when withOverlays. Allocates nothing. */
    void update (const std::function<bool (float*, int)>& harshnessCurve, bool withOverlays);

    const Curve& output() const noexcept { return outputDb; }
    const Curve& body() const noexcept { return bodyDb; }
    const Curve& lush() const noexcept { return lushDb; }
    const Curve& harshness() const noexcept { return harshDb; }
    /** False when the harshness source had nothing to show at the last update. */
    bool harshnessValid() const noexcept { return harshValid; }
    /** The display frequencies, 30 Hz to 20 kHz. */
    const std::array<double, numPoints>& frequencies() const noexcept { return freqs; }

private:
    void spectrumOf (const std::array<float, Scope::size>& ring, Curve& smoothed);

    const qm::Scope& scope;
    std::function<double()> sampleRate;

    RealFft fft;
    RealFft::Buffer window, work, bins;
    std::vector<float> power;
    std::array<double, numPoints> freqs {};
    Curve outputDb {}, bodyDb {}, lushDb {}, harshDb {}, harshScratch {};
    bool harshValid = false;
};

} // namespace qm
