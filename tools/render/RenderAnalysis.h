#pragma once

#include "HarmonicTrack.h"
#include "ReductionByLevel.h"
#include "Renderer.h"

#include <dsp/Biquad.h>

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

    /** The input's own pitch every 5 ms, for placing notes: a difference-function (YIN-like) estimate over
        21 ms of the low-passed input, labelled with the middle of the stretch it describes. midi is 0
        where the input is not clearly periodic. */
    struct PitchPoint
    {
        double timeS = 0.0;
        float midi = 0.0f; // fractional MIDI note number (A4 = 69)
    };

    /** The input's level per 5 ms (RMS, channels mixed), labelled with the middle of the 5 ms. */
    struct LevelPoint
    {
        double timeS = 0.0;
        float levelDb = -200.0f;
    };

    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;

    RenderAnalysis (const AmberBowProcessor& processor, double sampleRate);

    /** The sink's half: aligned dry and wet samples and the block's readings. */
    void add (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int numSamples,
              const BlockReadings& readings);

    double sampleRate() const noexcept { return rate; }
    const std::vector<Frame>& frames() const noexcept { return timeline; }
    const std::vector<PitchPoint>& pitchTrack() const noexcept { return pitches; }
    const std::vector<LevelPoint>& levelTrack() const noexcept { return levels; }
    double lengthS() const noexcept
    {
        return timeline.empty() ? 0.0 : timeline.back().startS + timeline.back().lengthS;
    }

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

    /** Period in samples of length samples compared with the ones a lag later (x holds length + highest + 1
        samples, oldest first): the first lag from lowest on where the cumulative-mean normalised difference
        dips below 0.1 (else its lowest point, when below 0.3), refined by a parabola; 0 when the stretch is
        silent or not clearly periodic. scratch holds the differences. */
    static double periodOf (const float* x, int length, int lowest, int highest, std::vector<double>& scratch);

private:
    void analyse (std::vector<float>& fill, std::vector<double>& power);
    void trackPitch (float mono);
    std::vector<float> toDb (const std::vector<double>& power, double offsetDb = 0.0) const;

    const AmberBowProcessor& processor;
    double rate;
    std::vector<Frame> timeline;

    juce::dsp::FFT fft { fftOrder };
    std::vector<float> window, work, dryFill, wetFill;
    std::vector<double> dryPower, wetPower;
    int spectra = 0;
    double outputGainDb = 0.0;

    // the pitch track: the low-passed input at about 12 kHz, a level sum per 5 ms. The tracks grow by some 28 bytes per
    // 5 ms
    std::vector<PitchPoint> pitches;
    std::vector<LevelPoint> levels;
    Biquad antiAlias[2];
    int decimation = 4, sinceDecimated = 0, sinceHop = 0, hopLength = 60, pitchWindow = 256, lowestLag = 8,
        highestLag = 219;
    double decimatedRate = 12000.0;
    std::vector<float> history;
    std::vector<double> difference;
    juce::int64 samplesSeen = 0;
    double levelSum = 0.0;
    int levelCount = 0;

    std::vector<float> display;
    ReductionByLevel reduction;
    HarmonicTrack harmonicTrack;
    double reductionBinWidthHz = 0.0;
};

} // namespace qm
