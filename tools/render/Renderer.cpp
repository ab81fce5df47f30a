#include "Renderer.h"

#include <params/PlainNumber.h>

#include <cmath>
#include <cstdlib>

namespace qm
{

namespace
{
// the system's one reading of a number: "0x50", "inf" and "1e3995367432" are no numbers
std::optional<double> parseNumber (const juce::String& text)
{
    return PlainNumber::parse (text.trim());
}

// the ring's samples from start on, in at most two pieces where it wraps
void copyIntoRing (juce::AudioBuffer<float>& ring, int start, const juce::AudioBuffer<float>& source, int numSamples)
{
    const int first = std::min (numSamples, ring.getNumSamples() - start);
    for (int ch = 0; ch < ring.getNumChannels(); ++ch)
    {
        ring.copyFrom (ch, start, source, ch, 0, first);
        if (numSamples > first)
            ring.copyFrom (ch, 0, source, ch, first, numSamples - first);
    }
}

void copyOutOfRing (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& ring, int start,
                    int numSamples)
{
    const int first = std::min (numSamples, ring.getNumSamples() - start);
    for (int ch = 0; ch < ring.getNumChannels(); ++ch)
    {
        destination.copyFrom (ch, 0, ring, ch, start, first);
        if (numSamples > first)
            destination.copyFrom (ch, first, ring, ch, 0, numSamples - first);
    }
}
} // namespace

bool applySetting (AmberBowProcessor& processor, const juce::String& id, const juce::String& value, juce::String& error)
{
    auto* param = processor.getParameterStore().getParameter (id);
    if (param == nullptr)
    {
        error = "unknown parameter id '" + id + "'";
        return false;
    }

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        int index = choice->choices.indexOf (value, true);
        if (index < 0)
        {
            const auto number = parseNumber (value);
            if (number && *number == std::floor (*number) && *number >= 0 && *number < choice->choices.size())
                index = (int) *number;
        }
        if (index < 0)
        {
            error = "'" + value + "' is not a choice of " + id + " (" + choice->choices.joinIntoString (", ") + ")";
            return false;
        }
        choice->setValueNotifyingHost (choice->convertTo0to1 ((float) index));
        return true;
    }

    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
    {
        const auto number = parseNumber (value);
        if (!number)
        {
            error = "'" + value + "' is not a number for " + id;
            return false;
        }
        const auto& range = ranged->getNormalisableRange();
        // compared in the parameter's own float precision, so a bound such as 0.1 is accepted as typed
        const auto asFloat = (float) *number;
        if (!(asFloat >= range.start && asFloat <= range.end))
        {
            error = id + " takes " + juce::String (range.start) + " to " + juce::String (range.end) + ", got " + value;
            return false;
        }
        ranged->setValueNotifyingHost (ranged->convertTo0to1 (asFloat));
        return true;
    }

    error = "parameter '" + id + "' cannot be set";
    return false;
}

bool renderStream (AmberBowProcessor& processor, AudioInput& input, int blockSize, RenderStats& stats,
                   const AlignedSink& sink, juce::String& error, const std::function<void (double)>& progress)
{
    const int channels = input.numChannels();
    const double sampleRate = input.sampleRate();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    // the readings carry the pitch whatever the settings (the report's harmonic tracks read it); with the
    // settings fixed for the whole stream, the audio is the same either way
    processor.setPitchFollowed (true);
    processor.prepareToPlay (sampleRate, blockSize);

    const int latency = processor.getLatencySamples();
    // the input of the last latency + blockSize samples, to hand out beside the output they became
    const int ringSize = latency + blockSize;
    juce::AudioBuffer<float> dryRing (channels, ringSize);
    dryRing.clear();
    juce::AudioBuffer<float> block (channels, blockSize), dry (channels, blockSize), wet (channels, blockSize);
    juce::MidiBuffer midi;

    double harshSum = 0.0, compSum = 0.0;
    juce::int64 blocks = 0;
    juce::int64 length = -1; // known once the input has ended
    const double expected = (double) std::max<juce::int64> (1, input.expectedLength() + latency);

    // The blocks are the same as for a buffer of known length: full blocks while input lasts, then the
    // rest of the input and the latency's worth of silence, in blocks of at most blockSize.
    for (juce::int64 pos = 0;; pos += block.getNumSamples())
    {
        int n = blockSize;
        if (length >= 0)
        {
            const auto remaining = length + latency - pos;
            if (remaining <= 0)
                break;
            n = (int) std::min<juce::int64> (blockSize, remaining);
        }
        block.setSize (channels, n, false, false, true);
        block.clear();
        if (length < 0)
        {
            const int got = input.read (block, n, error);
            if (got < 0)
                return false;
            copyIntoRing (dryRing, (int) (pos % ringSize), block, got);
            if (got < n)
            {
                length = pos + got;
                n = (int) std::min<juce::int64> (blockSize, got + latency);
                block.setSize (channels, n, true, true, true);
            }
        }

        BlockReadings readings;
        readings.inputStart = pos;
        readings.inputLength = length < 0 ? n : (int) std::clamp<juce::int64> (length - pos, 0, n);
        if (readings.inputLength > 0)
        {
            double power = 0.0;
            for (int ch = 0; ch < channels; ++ch)
            {
                readings.inputPeak = std::max (readings.inputPeak, block.getMagnitude (ch, 0, readings.inputLength));
                const float rms = block.getRMSLevel (ch, 0, readings.inputLength);
                power += (double) rms * rms / channels;
            }
            readings.inputRmsDb = (float) (10.0 * std::log10 (power + 1.0e-20));
        }
        processor.processBlock (block, midi);

        readings.pitchHz = processor.pitchHz.load();
        readings.harshnessDb = processor.hostReductionDb.load();
        readings.compressionDb = processor.compReductionDb.load();
        stats.peakHarshnessDb = std::max (stats.peakHarshnessDb, readings.harshnessDb);
        stats.peakCompressionDb = std::max (stats.peakCompressionDb, readings.compressionDb);
        harshSum += readings.harshnessDb;
        compSum += readings.compressionDb;
        ++blocks;

        // what comes out at pos + i went in at pos + i - latency
        const int first = (int) std::clamp<juce::int64> (latency - pos, 0, n);
        int last = n;
        if (length >= 0)
            last = (int) std::clamp<juce::int64> (length + latency - pos, first, n);
        const int count = last - first;
        for (int ch = 0; ch < channels && count > 0; ++ch)
            wet.copyFrom (ch, 0, block, ch, first, count);
        if (count > 0)
            copyOutOfRing (dry, dryRing, (int) ((pos + first - latency) % ringSize), count);
        // called for every block, also while the latency is still filling, so that no reading is lost
        if (sink && !sink (dry, wet, count, readings, error))
            return false;

        if (progress)
            progress (std::min (1.0, (double) (pos + n) / (length >= 0 ? (double) (length + latency) : expected)));
    }

    if (blocks > 0)
    {
        stats.meanHarshnessDb = (float) (harshSum / (double) blocks);
        stats.meanCompressionDb = (float) (compSum / (double) blocks);
    }
    stats.length = std::max<juce::int64> (0, length);
    if (progress)
        progress (1.0);
    return true;
}

juce::AudioBuffer<float> renderAligned (AmberBowProcessor& processor, const juce::AudioBuffer<float>& input,
                                        double sampleRate, int blockSize, RenderStats& stats,
                                        const std::function<void (double)>& progress)
{
    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());
    output.clear();
    int written = 0;
    auto source = AudioInput::fromBuffer (input, sampleRate);
    juce::String error;
    renderStream (
        processor, *source, blockSize, stats,
        [&] (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>& wet, int n, const BlockReadings&,
             juce::String&)
        {
            for (int ch = 0; ch < output.getNumChannels(); ++ch)
                output.copyFrom (ch, written, wet, ch, 0, n);
            written += n;
            return true;
        },
        error, progress);
    return output;
}

} // namespace qm
