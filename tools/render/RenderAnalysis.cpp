#include "RenderAnalysis.h"

#include <cmath>

namespace qm
{

RenderAnalysis::RenderAnalysis (const AmberBowProcessor& p, double sampleRate)
    : processor (p), rate (sampleRate), window ((size_t) fftSize), work ((size_t) (2 * fftSize)),
      dryPower ((size_t) (fftSize / 2 + 1)), wetPower ((size_t) (fftSize / 2 + 1)), harmonicTrack (sampleRate)
{
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / (float) fftSize);
    dryFill.reserve ((size_t) fftSize);
    wetFill.reserve ((size_t) fftSize);
    display.resize (8192);
}

void RenderAnalysis::add (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int numSamples,
                          const BlockReadings& readings)
{
    if (readings.inputLength > 0)
    {
        Frame frame;
        frame.startS = (double) readings.inputStart / rate;
        frame.lengthS = readings.inputLength / rate;
        frame.pitchHz = readings.pitchHz;
        frame.harshnessDb = readings.harshnessDb;
        frame.compressionDb = readings.compressionDb;
        frame.inputPeak = readings.inputPeak;
        frame.inputRmsDb = readings.inputRmsDb;
        timeline.push_back (frame);

        // the per-bin reduction of the suppressor's last frame, averaged over the blocks of the input
        const int bins = processor.getSuppressor().copyDisplay (display.data(), (int) display.size());
        if (bins > 0)
        {
            reduction.add (display.data(), bins, frame.inputRmsDb, frame.pitchHz);
            reductionBinWidthHz = rate / (2.0 * (bins - 1));
        }
    }

    harmonicTrack.add (dry, numSamples, readings);

    const int channels = dry.getNumChannels();
    for (int i = 0; i < numSamples; ++i)
    {
        float d = 0.0f, w = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
        {
            d += dry.getSample (ch, i);
            w += wet.getSample (ch, i);
        }
        dryFill.push_back (d / (float) channels);
        wetFill.push_back (w / (float) channels);
        if ((int) dryFill.size() == fftSize)
        {
            analyse (dryFill, dryPower);
            analyse (wetFill, wetPower);
            ++spectra;
        }
    }
}

void RenderAnalysis::analyse (std::vector<float>& fill, std::vector<double>& power)
{
    std::fill (work.begin(), work.end(), 0.0f);
    for (int i = 0; i < fftSize; ++i)
        work[(size_t) i] = fill[(size_t) i] * window[(size_t) i];
    fft.performFrequencyOnlyForwardTransform (work.data(), true);
    for (size_t b = 0; b < power.size(); ++b)
        power[b] += (double) work[b] * work[b];
    fill.clear();
}

std::vector<float> RenderAnalysis::toDb (const std::vector<double>& power, double offsetDb) const
{
    std::vector<float> db (power.size(), -200.0f);
    if (spectra == 0)
        return db;
    // a full-scale sine reads 0 dB: the Hann window's coherent gain is one half
    const double norm = 16.0 / ((double) spectra * fftSize * fftSize);
    for (size_t b = 0; b < power.size(); ++b)
        db[b] = (float) (10.0 * std::log10 (power[b] * norm + 1.0e-20) + offsetDb);
    return db;
}

} // namespace qm

namespace qm
{
std::vector<double> RenderAnalysis::reductionDb() const
{
    return reduction.meanOfAll();
}

std::vector<double> RenderAnalysis::reductionDuringNotesDb (float gateDb, int& blocks) const
{
    return reduction.meanAbove (gateDb, blocks);
}
} // namespace qm
