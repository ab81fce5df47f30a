/*
 * Prepares string material for preset tests and reduces a preset's output to four figures checked
 * against a golden table. presetMaterial runs a script once to write WAV and note files into the
 * temp folder, then loads them; renderThrough feeds audio through a block callback and realigns
 * the result by latency; measurePreset compares output with input in loudness, true peak, 2.4–8
 * kHz power and power at held fundamentals. presetRow and readPresetGolden write and read the same
 * "|"-separated row layout, and expectGoldenFigures checks measured figures against the matching
 * row.
 */
#include "PresetFigures.h"

#include <Loudness.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>

namespace qm::test
{

namespace
{
// Only 48 kHz stereo audio is accepted. Each notes line must hold exactly three space-separated
// tokens (MIDI note, start and end in seconds); other lines are skipped, and a file with no valid
// note fails the load.
bool load (PresetMaterial& m, const juce::File& folder)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (folder.getChildFile (m.name + ".wav").createInputStream().release(), true));
    if (reader == nullptr || reader->sampleRate != 48000.0 || reader->numChannels != 2)
        return false;
    m.audio.setSize (2, (int) reader->lengthInSamples);
    if (!reader->read (&m.audio, 0, (int) reader->lengthInSamples, 0, true, true))
        return false;
    juce::StringArray lines;
    lines.addLines (folder.getChildFile (m.name + ".notes").loadFileAsString());
    for (const auto& line : lines)
    {
        juce::StringArray t;
        t.addTokens (line, " ", "");
        if (t.size() == 3)
            m.notes.push_back ({ t[0].getIntValue(), t[1].getDoubleValue(), t[2].getDoubleValue() });
    }
    return !m.notes.empty();
}

// 8192-sample frames, about 5.86 Hz per bin at 48 kHz, advanced by 2048 samples for 75 % overlap.
constexpr int fftOrder = 13, fftSize = 1 << fftOrder, hop = fftSize / 4;

/** Power spectrum of the mono sum of frame starting at start, Hann-windowed. */
void spectrum (const juce::AudioBuffer<float>& audio, int start, std::vector<float>& work, std::vector<double>& power)
{
    // Built once and reused by every call. work holds 2 * fftSize floats, as the frequency-only
    // transform needs, and its first half comes back as magnitudes.
    static juce::dsp::FFT fft (fftOrder);
    work.assign ((size_t) fftSize * 2, 0.0f);
    for (int i = 0; i < fftSize; ++i)
    {
        const int s = start + i;
        // Samples outside the buffer stay zero, padding partial frames.
        if (s < 0 || s >= audio.getNumSamples())
            continue;
        const float w = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) fftSize);
        float v = 0.0f;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            v += audio.getSample (ch, s);
        // Channels are averaged rather than summed, so identical channels keep their level.
        work[(size_t) i] = w * v / (float) audio.getNumChannels();
    }
    fft.performFrequencyOnlyForwardTransform (work.data());
    // Bins 0 to fftSize / 2 inclusive, 4097 values, each a squared magnitude.
    power.resize (fftSize / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = (double) work[k] * (double) work[k];
}
} // namespace

const std::vector<PresetMaterial>& presetMaterial()
{
    static const std::vector<PresetMaterial> material = []
    {
        std::vector<PresetMaterial> list;
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("preset-material");
        juce::ChildProcess script;
        // A failure to start, a run past 120 s or a non-zero exit leaves the list empty; the
        // script's output is drained while waiting.
        if (!script.start (juce::StringArray { "python3", AMBERBOW_PRESET_MATERIAL_SCRIPT, folder.getFullPathName() })
            || (script.readAllProcessOutput(), !script.waitForProcessToFinish (120000)) || script.getExitCode() != 0)
            return list;
        for (const char* name : { "violin", "viola", "cello", "strings" })
        {
            PresetMaterial m;
            m.name = name;
            // One unreadable instrument empties the whole list, so callers get either all four or
            // none.
            if (!load (m, folder))
                return std::vector<PresetMaterial> {};
            list.push_back (std::move (m));
        }
        return list;
    }();
    return material;
}

PresetFigures measurePreset (const PresetMaterial& m, const juce::AudioBuffer<float>& output)
{
    constexpr double rate = 48000.0;
    PresetFigures f;
    LoudnessMeter in (2, rate), out (2, rate);
    in.add (m.audio, m.audio.getNumSamples());
    out.add (output, output.getNumSamples());
    // In LU as output minus input integrated loudness; the true peak is of the output alone.
    f.loudnessChangeDb = out.integratedLufs() - in.integratedLufs();
    f.truePeakDb = out.truePeakDb();

    const double binHz = rate / fftSize;
    double presenceIn = 0.0, presenceOut = 0.0, bodyIn = 0.0, bodyOut = 0.0;
    std::vector<float> work;
    std::vector<double> pin, pout;
    // Only frames lying wholly inside the input are taken; the output is read at the same
    // positions, so it must be at least as long.
    for (int start = 0; start + fftSize <= m.audio.getNumSamples(); start += hop)
    {
        spectrum (m.audio, start, work, pin);
        spectrum (output, start, work, pout);
        for (size_t k = 0; k < pin.size(); ++k)
        {
            const double hz = (double) k * binHz;
            if (hz >= 2400.0 && hz <= 8000.0)
            {
                presenceIn += pin[k];
                presenceOut += pout[k];
            }
        }
        // fundamentals of the notes held over the whole frame, past their first 150 ms
        const double from = start / rate, to = (start + fftSize) / rate;
        for (const auto& note : m.notes)
        {
            if (from < note.startS + 0.15 || to > note.endS)
                continue;
            const double f0 = 440.0 * std::pow (2.0, (note.midiNote - 69) / 12.0);
            // The half-width is 3 % of f0 but never under 1.5 bins. For MIDI 69, f0 = 440 and half
            // = 13.2 Hz, giving bins 73 to 77; for MIDI 43, f0 ≈ 98 and 3 % is only 2.9 Hz, so 8.8
            // Hz is used.
            const double half = std::max (0.03 * f0, 1.5 * binHz);
            for (auto k = (size_t) std::ceil ((f0 - half) / binHz); (double) k * binHz <= f0 + half; ++k)
            {
                bodyIn += pin[k];
                bodyOut += pout[k];
            }
        }
    }
    // The 1e-30 terms keep the logarithm finite: silence on both sides reads 0 dB.
    f.presenceChangeDb = 10.0 * std::log10 ((presenceOut + 1e-30) / (presenceIn + 1e-30));
    f.bodyBoostDb = 10.0 * std::log10 ((bodyOut + 1e-30) / (bodyIn + 1e-30));
    return f;
}

std::string presetRow (const std::string& preset, const std::string& material, const PresetFigures& f, int decimals)
{
    auto db = [decimals] (double v)
    {
        const auto text = juce::String (v, decimals);
        // Non-negative values get a "+", so 1.234 at two decimals becomes "+1.23" while -3.25
        // stays "-3.25".
        return (text.startsWithChar ('-') ? "" : "+") + text.toStdString();
    };
    return preset + " | " + material + " | " + db (f.loudnessChangeDb) + " | " + db (f.truePeakDb) + " | "
           + db (f.presenceChangeDb) + " | " + db (f.bodyBoostDb);
}

std::vector<GoldenPresetRow> readPresetGolden (const juce::File& file)
{
    std::vector<GoldenPresetRow> rows;
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    for (const auto& line : lines)
    {
        // Lines starting with "#" and blank lines are skipped; a line must split into exactly six
        // "|" fields or it is ignored. A missing file reads as empty and yields no rows.
        if (line.startsWith ("#") || line.trim().isEmpty())
            continue;
        juce::StringArray t;
        t.addTokens (line, "|", "");
        if (t.size() != 6)
            continue;
        auto number = [] (const juce::String& text)
        { return text.trim().trimCharactersAtStart ("+").getDoubleValue(); };
        rows.push_back ({ t[0].trim().toStdString(),
                          t[1].trim().toStdString(),
                          { number (t[2]), number (t[3]), number (t[4]), number (t[5]) } });
    }
    return rows;
}

std::vector<std::string> materialFor (const std::string& preset)
{
    if (preset == "Default" || preset == "Gentle Polish")
        return { "violin", "viola", "cello", "strings" };
    if (preset == "Viola")
        return { "viola" };
    if (preset == "Cello")
        return { "cello" };
    if (preset == "String Section")
        return { "strings" };
    // Any other preset, unknown names included, is measured on violin.
    return { "violin" };
}

juce::AudioBuffer<float> renderThrough (const juce::AudioBuffer<float>& input, int latency, int blockSize,
                                        const std::function<void (const float* const*, float* const*, int)>& process)
{
    const int length = input.getNumSamples();
    // latency samples of silence follow the input so the delayed tail comes out; block is reused
    // as scratch output for every call.
    juce::AudioBuffer<float> padded (2, length + latency), result (2, length + latency), block (2, blockSize);
    padded.clear();
    for (int ch = 0; ch < 2; ++ch)
        padded.copyFrom (ch, 0, input, std::min (ch, input.getNumChannels() - 1), 0, length);
    for (int start = 0; start < padded.getNumSamples(); start += blockSize)
    {
        // The last block may be short: 1000 input samples with latency 64 and blocks of 512 give
        // calls of 512, 512 and 40.
        const int n = std::min (blockSize, padded.getNumSamples() - start);
        const float* in[] = { padded.getReadPointer (0, start), padded.getReadPointer (1, start) };
        float* out[] = { block.getWritePointer (0), block.getWritePointer (1) };
        process (in, out, n);
        for (int ch = 0; ch < 2; ++ch)
            result.copyFrom (ch, start, block, ch, 0, n);
    }
    juce::AudioBuffer<float> aligned (2, length);
    for (int ch = 0; ch < 2; ++ch)
        aligned.copyFrom (ch, 0, result, ch, latency, length);
    return aligned;
}

void expectGoldenFigures (const std::vector<GoldenPresetRow>& golden, const std::string& preset,
                          const std::string& material, const PresetFigures& measured)
{
    const auto row =
        std::find_if (golden.begin(), golden.end(),
                      [&] (const GoldenPresetRow& r) { return r.preset == preset && r.material == material; });
    // ASSERT returns from this function when no row matches, so the checks below never read past
    // the end.
    ASSERT_NE (row, golden.end()) << "no golden row for " << preset << " on " << material;
    EXPECT_NEAR (measured.loudnessChangeDb, row->figures.loudnessChangeDb, 0.1) << "loudness change";
    EXPECT_NEAR (measured.truePeakDb, row->figures.truePeakDb, 0.1) << "true peak";
    EXPECT_NEAR (measured.presenceChangeDb, row->figures.presenceChangeDb, 0.1) << "2.4-8 kHz change";
    EXPECT_NEAR (measured.bodyBoostDb, row->figures.bodyBoostDb, 0.1) << "body boost";
}

} // namespace qm::test
