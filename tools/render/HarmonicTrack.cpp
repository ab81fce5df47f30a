/*
 * Mixes the dry input to mono and slides a Hann window of frameSize samples over it in steps of
 * hop. For each full frame it records the median pitch of the blocks that overlap the frame's
 * middle half, and the level of the first numHarmonics harmonics of that pitch. add must receive
 * consecutive blocks: it queues each block's pitch reading, appends samples to fill, calls
 * analyseFrame whenever a frame is complete, and then drops the oldest hop samples. Frames without
 * a usable pitch are still recorded, with pitchHz 0 and all levels 0.
 */
#include "HarmonicTrack.h"

#include <algorithm>
#include <cmath>

namespace qm
{

HarmonicTrack::HarmonicTrack (double sampleRate)
    : rate (sampleRate), window ((size_t) frameSize), work ((size_t) (2 * frameSize))
{
    // Dividing by frameSize rather than frameSize - 1 gives the periodic form of the Hann window.
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] =
            0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / (float) frameSize);
    fill.reserve ((size_t) frameSize);
}

void HarmonicTrack::add (const juce::AudioBuffer<float>& dry, int numSamples, const BlockReadings& readings)
{
    // A block whose input length is zero queues no pitch.
    if (readings.inputLength > 0)
        pitches.push_back ({ readings.inputStart, readings.inputLength, readings.pitchHz });

    const int channels = dry.getNumChannels();
    for (int i = 0; i < numSamples; ++i)
    {
        float sum = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            sum += dry.getSample (ch, i);
        fill.push_back (sum / (float) channels);
        ++filled;
        if ((int) fill.size() == frameSize)
        {
            analyseFrame();
            // The newer half is kept so that successive frames overlap by hop samples.
            fill.erase (fill.begin(), fill.begin() + hop);
        }
    }
}

void HarmonicTrack::analyseFrame()
{
    // filled counts every sample added, so start is the input index of the frame's first sample.
    const juce::int64 start = filled - frameSize;
    // the pitch of the frame: the median of the blocks in its middle half, none if any of them has none
    while (!pitches.empty() && pitches.front().start + pitches.front().length <= start)
        pitches.pop_front();
    std::vector<float> hz;
    // For the frame at 0 the middle half is samples 1024 to 3072.
    const juce::int64 from = start + frameSize / 4, to = start + 3 * frameSize / 4;
    for (const auto& p : pitches)
        if (p.start < to && p.start + p.length > from)
            hz.push_back (p.hz);
    Frame frame;
    frame.startS = (double) start / rate;
    frame.lengthS = frameSize / rate;
    // A single reading at or below 40 Hz, including 0 for an untracked block, leaves the frame
    // without a pitch.
    if (hz.empty() || *std::min_element (hz.begin(), hz.end()) <= 40.0f)
    {
        track.push_back (frame);
        return;
    }
    // With an even count this picks the upper of the two middle values.
    std::nth_element (hz.begin(), hz.begin() + (long) hz.size() / 2, hz.end());
    frame.pitchHz = hz[hz.size() / 2];

    // The FFT works in place on 2 × frameSize floats; clearing the buffer removes the previous
    // frame's output.
    std::fill (work.begin(), work.end(), 0.0f);
    for (int i = 0; i < frameSize; ++i)
        work[(size_t) i] = fill[(size_t) i] * window[(size_t) i];
    fft.performFrequencyOnlyForwardTransform (work.data(), true);

    // a sine of amplitude A leaves A^2 N^2 3 / 32 in the Hann-windowed bins of its main lobe
    const double toAmplitudeSquared = 32.0 / (3.0 * (double) frameSize * frameSize);
    const double binHz = rate / frameSize;
    const double quarterTone = std::pow (2.0, 0.5 / 12.0);
    for (int h = 0; h < numHarmonics; ++h)
    {
        const double centre = (h + 1) * (double) frame.pitchHz;
        // Each band spans a quarter tone or two bins either side, whichever is wider. At 48 kHz
        // (11.72 Hz bins) the band around 220 Hz is bins 16 to 21.
        const int first =
            std::max (1, (int) std::min (std::floor (centre / quarterTone / binHz), std::floor (centre / binHz) - 2.0));
        const int last = std::min (
            frameSize / 2, (int) std::max (std::ceil (centre * quarterTone / binHz), std::ceil (centre / binHz) + 2.0));
        double power = 0.0;
        for (int b = first; b <= last; ++b)
            power += (double) work[(size_t) b] * work[(size_t) b];
        // Harmonics at or above 0.45 × rate read -200 dB; the 1e-20 keeps the logarithm finite on
        // silence.
        frame.levelDb[(size_t) h] =
            centre < 0.45 * rate ? (float) (10.0 * std::log10 (power * toAmplitudeSquared + 1.0e-20)) : -200.0f;
    }
    track.push_back (frame);
}

} // namespace qm
