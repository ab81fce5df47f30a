#include "Loudness.h"

#include <cmath>

namespace qm
{

namespace
{
constexpr double pi = 3.14159265358979323846;

double energyToLufs (double energy)
{
    return 10.0 * std::log10 (energy) - 0.691;
}

// -70 LUFS: gating blocks below it do not count at all
const double absoluteGateEnergy = std::pow (10.0, (-70.0 + 0.691) / 10.0);
} // namespace

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate)
    : channels (numChannels), segmentLength ((int) ((std::lround (sampleRate) + 5) / 10)),
      state ((size_t) numChannels, std::array<double, 4> {})
{
    // BS.1770-4's two stages, a high shelf for the head and a high-pass (the RLB curve), designed for the
    // rate by the bilinear transform from their analogue prototypes and run as one fourth-order section
    double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    double k = std::tan (pi * f0 / sampleRate);
    const double vh = std::pow (10.0, gainDb / 20.0), vb = std::pow (vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    const double shelfB[3] = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                               (vh - vb * k / q + k * k) / a0 };
    const double shelfA[3] = { 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan (pi * f0 / sampleRate);
    a0 = 1.0 + k / q + k * k;
    const double highPassB[3] = { 1.0, -2.0, 1.0 };
    const double highPassA[3] = { 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            b[(size_t) (i + j)] += shelfB[i] * highPassB[j];
            a[(size_t) (i + j)] += shelfA[i] * highPassA[j];
        }

    peaks.reserve ((size_t) numChannels);
    for (int ch = 0; ch < numChannels; ++ch)
        peaks.emplace_back (sampleRate);
}

template <int Channels>
void LoudnessMeter::filter (const juce::AudioBuffer<float>& block, int start, int numSamples)
{
    // the channels' recursions side by side, each waiting only on its own previous sample
    const float* input[(size_t) Channels];
    double v1[(size_t) Channels], v2[(size_t) Channels], v3[(size_t) Channels], v4[(size_t) Channels],
        energy[(size_t) Channels];
    for (int ch = 0; ch < Channels; ++ch)
    {
        input[ch] = block.getReadPointer (ch, start);
        const auto& v = state[(size_t) ch];
        v1[ch] = v[0];
        v2[ch] = v[1];
        v3[ch] = v[2];
        v4[ch] = v[3];
        energy[ch] = 0.0;
    }
    for (int i = 0; i < numSamples; ++i)
        for (int ch = 0; ch < Channels; ++ch)
        {
            // the older terms first, so that only the newest waits on the previous sample
            const double v0 = ((double) input[ch][i] - a[2] * v2[ch] - a[3] * v3[ch] - a[4] * v4[ch]) - a[1] * v1[ch];
            const double y = b[0] * v0 + b[1] * v1[ch] + b[2] * v2[ch] + b[3] * v3[ch] + b[4] * v4[ch];
            energy[ch] += y * y;
            v4[ch] = v3[ch];
            v3[ch] = v2[ch];
            v2[ch] = v1[ch];
            v1[ch] = v0;
        }
    for (int ch = 0; ch < Channels; ++ch)
    {
        state[(size_t) ch] = { v1[ch], v2[ch], v3[ch], v4[ch] };
        segmentEnergy += energy[ch];
    }
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    const juce::ScopedNoDenormals noDenormals; // the filter's state decays into them after the music stops
    for (int ch = 0; ch < channels; ++ch)
        peaks[(size_t) ch].add (block.getReadPointer (ch), numSamples);

    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, segmentLength - segmentFill);
        if (channels == 2)
            filter<2> (block, done, n);
        else
            filter<1> (block, done, n);
        done += n;
        segmentFill += n;
        if (segmentFill < segmentLength)
            break;

        // a gating block is the last four segments of 100 ms, one every segment from the fourth on
        lastSegments[(size_t) (segmentsDone % 4)] = segmentEnergy;
        ++segmentsDone;
        segmentFill = 0;
        segmentEnergy = 0.0;
        if (segmentsDone >= 4)
        {
            const double mean =
                (lastSegments[0] + lastSegments[1] + lastSegments[2] + lastSegments[3]) / (4.0 * segmentLength);
            if (mean >= absoluteGateEnergy)
                blockEnergies.push_back (mean);
        }
    }
}

double LoudnessMeter::integratedLufs() const
{
    if (blockEnergies.empty())
        return -HUGE_VAL;
    double sum = 0.0;
    for (double e : blockEnergies)
        sum += e;
    const double relativeGate = 0.1 * sum / (double) blockEnergies.size(); // 10 LU below their mean
    double gated = 0.0;
    size_t count = 0;
    for (double e : blockEnergies)
        if (e >= relativeGate)
        {
            gated += e;
            ++count;
        }
    if (count == 0)
        return -HUGE_VAL;
    return energyToLufs (gated / (double) count);
}

double LoudnessMeter::truePeakDb() const
{
    float peak = 0.0f;
    for (const auto& p : peaks)
        peak = std::max (peak, p.peak());
    return peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -HUGE_VAL;
}

juce::String formatLufs (double lufs)
{
    return std::isfinite (lufs) ? juce::String (lufs, 1) + " LUFS" : juce::String ("silent");
}

juce::String formatSignedDb (double db, const juce::String& unit)
{
    if (!std::isfinite (db))
        return "-inf " + unit;
    return (db >= 0.0 ? "+" : "") + juce::String (db, 1) + " " + unit;
}

} // namespace qm
