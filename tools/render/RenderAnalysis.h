#pragma once

#include "HarmonicTrack.h"
#include "ReductionByLevel.h"
#include "Renderer.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace qm
{

/** What the report and the plot are made from, gathered while rendering: one small record per block of
    input (its time, level and the processor's readings) and spectra of input and output averaged over
    the file, with the suppressor's per-bin reduction averaged alongside. The records grow with the file's
    length (some 24 bytes per block); the spectra do not. */
class RenderAnalysis
{
public:
    struct Frame
    {
        double startS = 0.0, lengthS = 0.0;
        float pitchHz = 0.0f, harshnessDb = 0.0f, compressionDb = 0.0f;
        float inputPeak = 0.0f, inputRmsDb = -200.0f;
    };

    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;

    RenderAnalysis (const AmberBowProcessor& processor, double sampleRate);

    /** The sink's half: aligned dry and wet samples and the block's readings. */
    void add (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int numSamples,
              const BlockReadings& readings);

    double sampleRate() const noexcept { return rate; }
    const std::vector<Frame>& frames() const noexcept { return timeline; }
    double lengthS() const noexcept { return timeline.empty() ? 0.0 : timeline.back().startS + timeline.back().lengthS; }

    /** A gain applied to the output after the render (loudness matching), shown in its spectrum. */
    void setOutputGainDb (double db) noexcept { outputGainDb = db; }

    /** Mean power spectra in dB per bin (fftSize / 2 + 1 bins of sampleRate / fftSize Hz). */
    std::vector<float> inputSpectrumDb() const { return toDb (dryPower); }
    std::vector<float> outputSpectrumDb() const { return toDb (wetPower, outputGainDb); }
    /** Mean harshness reduction per suppressor bin (dB, 0 or more) and that bin's width in Hz. */
    std::vector<double> reductionDb() const;
    /** The same over the blocks with a tracked pitch whose input level is above gateDb (the blocks notes are
        made of), and how many there were. */
    std::vector<double> reductionDuringNotesDb (float gateDb, int& blocks) const;
    double reductionBinHz() const noexcept { return reductionBinWidthHz; }
    /** The input's harmonics along its tracked pitch, for the ringing notes. */
    const HarmonicTrack& harmonics() const noexcept { return harmonicTrack; }

private:
    void analyse (std::vector<float>& fill, std::vector<double>& power);
    std::vector<float> toDb (const std::vector<double>& power, double offsetDb = 0.0) const;

    const AmberBowProcessor& processor;
    double rate;
    std::vector<Frame> timeline;

    juce::dsp::FFT fft { fftOrder };
    std::vector<float> window, work, dryFill, wetFill;
    std::vector<double> dryPower, wetPower;
    int spectra = 0;
    double outputGainDb = 0.0;

    std::vector<float> display;
    ReductionByLevel reduction;
    HarmonicTrack harmonicTrack;
    double reductionBinWidthHz = 0.0;
};

} // namespace qm
