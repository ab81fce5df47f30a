/*
 * Collects over a whole render what the reports need: a timeline of the processor's per-block
 * readings, the suppressor's per-bin reduction sorted by input level, mean power spectra of the
 * dry and wet signals mixed to mono, and level and pitch tracks of the dry signal. add is called
 * once per block in order; each dry sample goes on to trackPitch, which low-passes and decimates
 * it, records the level every hop and estimates the period from a cumulative-mean normalised
 * difference (periodOf). The spectra collect only whole, non-overlapping frames, and toDb turns
 * their summed power into dB once the render is over.
 */
#include "RenderAnalysis.h"

#include <dsp/PitchTracker.h>

#include <algorithm>
#include <cmath>

namespace qm
{

RenderAnalysis::RenderAnalysis (const AmberBowProcessor& p, double sampleRate)
    : processor (p), rate (sampleRate), window ((size_t) fftSize), work ((size_t) (2 * fftSize)),
      dryPower ((size_t) (fftSize / 2 + 1)), wetPower ((size_t) (fftSize / 2 + 1)), harmonicTrack (sampleRate)
{
    // Periodic Hann window: it divides by fftSize, not fftSize - 1.
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] =
            0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / (float) fftSize);
    dryFill.reserve ((size_t) fftSize);
    wetFill.reserve ((size_t) fftSize);
    display.resize (8192);

    decimation = PitchTracker::decimationFor (rate);
    decimatedRate = rate / decimation;
    // Two low-pass sections at 1800 Hz run in cascade before decimation, so content above the
    // decimated Nyquist does not fold into the pitch range.
    antiAlias[0].designLowPass (rate, 1800.0, 1.0824);
    antiAlias[1].designLowPass (rate, 1800.0, 2.6132);
    // Hop about 5 ms, window about 21.3 ms, lags for 1500 Hz down to 55 Hz; e.g. at a decimated
    // rate of 8000 Hz: hop 40, window 170, lags 5 to 146.
    hopLength = std::max (1, (int) std::lround (0.005 * decimatedRate));
    pitchWindow = std::max (16, (int) std::lround (0.0213 * decimatedRate));
    lowestLag = std::max (2, (int) std::floor (decimatedRate / 1500.0));
    highestLag = std::max (lowestLag + 2, (int) std::ceil (decimatedRate / 55.0));
    // Room for four windows; trackPitch trims the history once it passes three, so the vector does
    // not reallocate.
    history.reserve ((size_t) (4 * (pitchWindow + highestLag + 2)));
    difference.resize ((size_t) highestLag + 2);
}

// The period in decimated samples, with a fraction, or 0 for silence or no clear period. x must
// hold length + highest + 1 samples, as the largest lag compared is highest + 1.
double RenderAnalysis::periodOf (const float* x, int length, int lowest, int highest, std::vector<double>& d)
{
    constexpr double threshold = 0.1, unclear = 0.3;
    double energy = 0.0;
    for (int j = 0; j < length + highest; ++j)
        energy += (double) x[j] * x[j];
    // A mean square below 1e-10 (-100 dB) counts as silence.
    if (energy < 1e-10 * (length + highest))
        return 0.0;

    // cumulative-mean normalised difference: d'(lag) = d(lag) lag / sum of d(1 .. lag)
    d.resize ((size_t) highest + 2);
    d[0] = 1.0;
    double running = 0.0;
    for (int lag = 1; lag <= highest + 1; ++lag)
    {
        double sum = 0.0;
        for (int j = 0; j < length; ++j)
        {
            const double v = (double) x[j] - x[j + lag];
            sum += v * v;
        }
        running += sum;
        d[(size_t) lag] = running > 0.0 ? sum * lag / running : 1.0;
    }

    int chosen = 0;
    // The first lag under the threshold, then down the slope to its local minimum, so that a
    // multiple of the period is not taken.
    for (int lag = lowest; lag <= highest; ++lag)
        if (d[(size_t) lag] < threshold)
        {
            while (lag < highest && d[(size_t) lag + 1] < d[(size_t) lag])
                ++lag;
            chosen = lag;
            break;
        }
    // Nothing under the threshold: the overall minimum, refused above 0.3.
    if (chosen == 0)
    {
        chosen = lowest;
        for (int lag = lowest; lag <= highest; ++lag)
            if (d[(size_t) lag] < d[(size_t) chosen])
                chosen = lag;
        if (d[(size_t) chosen] > unclear)
            return 0.0;
    }
    // A parabola through the minimum and its neighbours refines the lag; e.g. 0.3, 0.1, 0.2 give
    // 0.5 x 0.1 / 0.3, about +0.17 samples. The neighbours exist in d because lags run from 1 to
    // highest + 1.
    const double a = d[(size_t) chosen - 1], b = d[(size_t) chosen], c = d[(size_t) chosen + 1];
    const double curve = a - 2.0 * b + c;
    const double delta = std::abs (curve) > 1e-12 ? std::clamp (0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    return chosen + delta;
}

void RenderAnalysis::trackPitch (float mono)
{
    // The level is taken on the full-rate samples, not the decimated ones.
    levelSum += (double) mono * mono;
    ++levelCount;
    ++samplesSeen;
    const float filtered = antiAlias[1].process (antiAlias[0].process (mono));
    if (++sinceDecimated < decimation)
        return;
    sinceDecimated = 0;
    history.push_back (filtered);
    if (++sinceHop < hopLength)
        return;
    sinceHop = 0;

    LevelPoint level;
    // The level point is timed at the middle of the samples it summed.
    level.timeS = ((double) samplesSeen - 0.5 * levelCount) / rate;
    // The 1e-20 keeps silence at a finite -200 dB rather than log of zero.
    level.levelDb = (float) (10.0 * std::log10 (levelSum / levelCount + 1e-20));
    levels.push_back (level);
    levelSum = 0.0;
    levelCount = 0;

    const int needed = pitchWindow + highestLag + 1;
    // No pitch point until one full stretch of history exists.
    if ((int) history.size() < needed)
        return;
    const float* x = history.data() + history.size() - (size_t) needed;
    const double period = periodOf (x, pitchWindow, lowestLag, highestLag, difference);
    // the difference function compares the window's first part with the one a period later: it describes
    // the stretch from the oldest sample to a period past the window
    PitchPoint point;
    const double stretch = pitchWindow + (period > 0.0 ? period : highestLag);
    // Timed at the middle of the stretch the difference function covered, counted back from the
    // newest sample; with no period the largest lag stands in for it.
    point.timeS = ((double) samplesSeen / rate) - (needed - 0.5 * stretch) / decimatedRate;
    // E.g. at 8000 Hz a period of 18.18 samples is 440 Hz, MIDI 69; 0 marks no pitch.
    point.midi = period > 0.0 ? (float) (69.0 + 12.0 * std::log2 (decimatedRate / period / 440.0)) : 0.0f;
    pitches.push_back (point);
    // Erasing only past three stretches, down to the last one, keeps the cost of the erase spread
    // over many hops.
    if ((int) history.size() > 3 * needed)
        history.erase (history.begin(), history.end() - needed);
}

void RenderAnalysis::add (const juce::AudioBuffer<float>& dry, const juce::AudioBuffer<float>& wet, int numSamples,
                          const BlockReadings& readings)
{
    // A block with no input length adds no frame and no reduction.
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
            // The bins span 0 Hz to Nyquist; e.g. 513 bins at 48000 Hz are 46.875 Hz apart.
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
        // The dry and wet signals are each mixed to mono by averaging the channels.
        dryFill.push_back (d / (float) channels);
        trackPitch (d / (float) channels);
        wetFill.push_back (w / (float) channels);
        // Both fills grow together, so the dry one's size decides for both; a partial frame at the
        // end is never analysed.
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
    // work is twice fftSize because JUCE's frequency-only transform needs that room; zeroing
    // clears the previous frame's second half.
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

// gateDb is the notes' level gate; blocks returns how many pitched blocks above it went into the
// mean.
std::vector<double> RenderAnalysis::reductionDuringNotesDb (float gateDb, int& blocks) const
{
    return reduction.meanAbove (gateDb, blocks);
}
} // namespace qm
