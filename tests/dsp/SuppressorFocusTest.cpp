// The suppressor's two focuses on recorded violin: the phrases of tests/fixtures (rendered from the
// MIT-licensed FluidR3 sound font, natural vibrato included) with a +12 dB, Q 20 peaking resonance added
// inside the band, run through the whole processor (the resonance focus takes its pitch from the tone
// stage), and measured on long-term average spectra, output minus input.
#include <dsp/Biquad.h>
#include <dsp/Suppressor.h>
#include <support/ProcessorHarness.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <iostream>
#include <memory>
#include <vector>

using qm::Suppressor;

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.141592653589793;

std::vector<float> loadFixture (const char* name)
{
    const auto file = juce::File (AMBERBOW_FIXTURE_DIR).getChildFile (name);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->sampleRate != rate)
        return {};
    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

// A peaking resonance (the cookbook's peaking EQ, in double precision).
std::vector<float> withResonance (const std::vector<float>& x, double freqHz, double gainDb = 12.0, double q = 20.0)
{
    const double A = std::pow (10.0, gainDb / 40.0), w0 = 2.0 * pi * freqHz / rate, alpha = std::sin (w0) / (2.0 * q);
    const double a0 = 1.0 + alpha / A;
    const double b0 = (1.0 + alpha * A) / a0, b1 = -2.0 * std::cos (w0) / a0, b2 = (1.0 - alpha * A) / a0;
    const double a1 = b1, a2 = (1.0 - alpha / A) / a0;
    std::vector<float> y (x.size());
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double out = b0 * x[i] + s1;
        s1 = b1 * x[i] - a1 * out + s2;
        s2 = b2 * x[i] - a2 * out;
        y[i] = (float) out;
    }
    return y;
}

struct Setting
{
    float focus;       // "hfocus" index
    float thresholdDb; // "hthr"
    float rangeDb;     // "rng"
    float ratio;       // "hratio" index: 4:1, 8:1, 12:1
};

constexpr int gainStep = 960; // 20 ms

struct Suppressed
{
    std::vector<float> out; // aligned with the input
    // every 20 ms of input: the gain the suppressor applied to each bin, dB (makeup less the smoothed
    // reduction and the attack softener; inside the band the band weight is 1)
    std::vector<std::vector<float>> gainsDb;
};

// The signal through the processor with only the suppressor engaged (at its other defaults).
Suppressed suppress (const std::vector<float>& x, const Setting& s)
{
    qm::test::ProcessorHarness h (rate, 1, gainStep);
    h.neutral();
    h.set ({ { "hbyp", 0.0f },
             { "hthr", s.thresholdDb },
             { "rng", s.rangeDb },
             { "hfocus", s.focus },
             { "hratio", s.ratio } });
    const int latency = h.latency();
    juce::AudioBuffer<float> buffer (1, (int) x.size() + latency);
    buffer.clear();
    std::copy (x.begin(), x.end(), buffer.getWritePointer (0));
    Suppressed result;
    const auto& stage = h.processor().getSuppressor();
    std::vector<float> display ((size_t) Suppressor::maxBins);
    juce::MidiBuffer midi;
    for (int start = 0; start + gainStep <= (int) x.size(); start += gainStep)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 1, start, gainStep);
        h.processor().processBlock (view, midi);
        const int bins = stage.copyDisplay (display.data(), (int) display.size());
        std::vector<float> gains ((size_t) bins);
        for (int k = 0; k < bins; ++k)
            gains[(size_t) k] = stage.makeupDb() - display[(size_t) k] - stage.onsetDb.load();
        result.gainsDb.push_back (std::move (gains));
    }
    const int done = (int) result.gainsDb.size() * gainStep;
    juce::AudioBuffer<float> rest (buffer.getArrayOfWritePointers(), 1, done, buffer.getNumSamples() - done);
    h.process (rest);
    const float* out = buffer.getReadPointer (0) + latency;
    result.out.assign (out, out + x.size());
    return result;
}

// Long-term average power spectrum: Hann frames of 2^order points, half overlapping.
class Ltas
{
public:
    explicit Ltas (const std::vector<float>& x, int fftOrder = 13) : order (fftOrder), size (1 << fftOrder)
    {
        juce::dsp::FFT fft (order);
        std::vector<float> frame (2 * size);
        power.assign (size / 2 + 1, 0.0);
        for (size_t start = 0; start + size <= x.size(); start += size / 2)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);
            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / size));
            fft.performRealOnlyForwardTransform (frame.data(), true);
            for (int k = 0; k <= size / 2; ++k)
                power[(size_t) k] += (double) frame[(size_t) (2 * k)] * frame[(size_t) (2 * k)]
                                     + (double) frame[(size_t) (2 * k + 1)] * frame[(size_t) (2 * k + 1)];
        }
    }

    /** Power in [loHz, hiHz]. */
    double between (double loHz, double hiHz) const
    {
        double sum = 1.0e-30;
        for (size_t k = 0; k < power.size(); ++k)
            if (const double f = (double) k * rate / size; f >= loHz && f <= hiHz)
                sum += power[k];
        return sum;
    }
    double binPower (int k) const { return power[(size_t) k]; }
    /** Power within a 24th of an octave of freqHz. */
    double around (double freqHz) const
    {
        return between (freqHz * std::pow (2.0, -1.0 / 24.0), freqHz * std::pow (2.0, 1.0 / 24.0));
    }

private:
    int order, size;
    std::vector<double> power;
};

double changeDb (double out, double in)
{
    return 10.0 * std::log10 (out / in);
}

struct Measured
{
    double resonanceDb, belowDb, aboveDb, bandDb;
    double selectivityDb() const { return 0.5 * (belowDb + aboveDb) - resonanceDb; }
};

Measured measure (const std::vector<float>& in, const std::vector<float>& out, double freqHz)
{
    const Ltas a (in), b (out);
    const double quarter = std::pow (2.0, 0.25);
    return { changeDb (b.around (freqHz), a.around (freqHz)),
             changeDb (b.around (freqHz / quarter), a.around (freqHz / quarter)),
             changeDb (b.around (freqHz * quarter), a.around (freqHz * quarter)),
             changeDb (b.between (2400.0, 8000.0), a.between (2400.0, 8000.0)) };
}

// The 2.4-8 kHz band of a signal: fourth-order Butterworth high-pass and low-pass.
std::vector<float> harshBand (const std::vector<float>& x)
{
    qm::Biquad sections[4];
    sections[0].designHighPass (rate, 2400.0, 1.0824);
    sections[1].designHighPass (rate, 2400.0, 2.6132);
    sections[2].designLowPass (rate, 8000.0, 1.0824);
    sections[3].designLowPass (rate, 8000.0, 2.6132);
    std::vector<float> y (x);
    for (auto& s : sections)
        for (auto& v : y)
            v = s.process (v);
    return y;
}

struct Phrase
{
    const char* file;
    double firstNoteS, noteStepS, heldFromS, heldToS; // held part of each of the five notes, from its start
};

const Phrase phrases[] = { { "violin-legato.wav", 0.0104, 0.85, 0.2, 0.75 },
                           { "violin-detached.wav", 0.0104, 0.75, 0.15, 0.45 } };

double standardDeviation (const std::vector<double>& values)
{
    double mean = 0.0, square = 0.0;
    for (double v : values)
        mean += v / (double) values.size();
    for (double v : values)
        square += (v - mean) * (v - mean) / (double) values.size();
    return std::sqrt (square);
}

// Pumping: the largest, over the five notes, standard deviation of the suppressor's 2.4-8 kHz gain in 20 ms
// steps over the held part of the note, dB. The band gain is the gain the stage applied per bin, weighted by
// the input's long-term spectrum: it moves only when the stage's gains move. (The ratio of the output's and
// the input's band power would also move when the note's own balance inside the band moves: a static notch
// on the resonance gives 1.5 to 2.3 dB on these phrases.)
double worstGainSpreadDb (const std::vector<float>& in, const Suppressed& run, const Phrase& phrase)
{
    const Ltas spectrum (in, 11); // the suppressor's bins at 48 kHz
    const double binHz = rate / 2048.0;
    const int first = (int) std::ceil (2400.0 / binHz), last = (int) std::floor (8000.0 / binHz);
    double worst = 0.0;
    for (int note = 0; note < 5; ++note)
    {
        const double start = phrase.firstNoteS + note * phrase.noteStepS;
        std::vector<double> gains;
        for (size_t step = 0; step < run.gainsDb.size(); ++step)
        {
            // the frame at the end of the step is centred half a frame earlier
            const double t = ((double) (step + 1) * gainStep - 1024.0) / rate;
            if (t < start + phrase.heldFromS || t > start + phrase.heldToS)
                continue;
            double kept = 0.0, all = 0.0;
            for (int k = first; k <= last; ++k)
            {
                kept += spectrum.binPower (k) * std::pow (10.0, run.gainsDb[step][(size_t) k] / 10.0);
                all += spectrum.binPower (k);
            }
            gains.push_back (changeDb (kept, all));
        }
        worst = std::max (worst, standardDeviation (gains));
    }
    return worst;
}

// The same measured on the signals: the output's over the input's 2.4-8 kHz power in 20 ms frames.
double worstSignalGainSpreadDb (const std::vector<float>& in, const std::vector<float>& out, const Phrase& phrase)
{
    const auto a = harshBand (in), b = harshBand (out);
    const int frame = (int) (0.02 * rate);
    double worst = 0.0;
    for (int note = 0; note < 5; ++note)
    {
        const double start = phrase.firstNoteS + note * phrase.noteStepS;
        std::vector<double> gains;
        for (int i = (int) ((start + phrase.heldFromS) * rate); i + frame <= (int) ((start + phrase.heldToS) * rate);
             i += frame)
        {
            double pin = 1.0e-30, pout = 1.0e-30;
            for (int j = i; j < i + frame; ++j)
            {
                pin += (double) a[(size_t) j] * a[(size_t) j];
                pout += (double) b[(size_t) j] * b[(size_t) j];
            }
            gains.push_back (changeDb (pout, pin));
        }
        worst = std::max (worst, standardDeviation (gains));
    }
    return worst;
}

constexpr double resonances[] = { 2600.0, 3500.0, 5500.0 };

struct Row
{
    Measured withResonance[2][3];
    Measured clean[2];
    double spreadDb[2][4]; // the three resonances, then the clean phrase
};

// Both phrases, with each resonance and without, through one setting; prints the table.
Row measureAll (const Setting& setting, const char* name)
{
    Row row {};
    for (int p = 0; p < 2; ++p)
    {
        const auto clean = loadFixture (phrases[p].file);
        if (clean.size() < (size_t) (3.5 * rate))
        {
            ADD_FAILURE() << "fixture missing: " << phrases[p].file;
            return row;
        }
        for (int r = 0; r < 3; ++r)
        {
            const auto in = withResonance (clean, resonances[r]);
            const auto run = suppress (in, setting);
            const auto m = row.withResonance[p][r] = measure (in, run.out, resonances[r]);
            row.spreadDb[p][r] = worstGainSpreadDb (in, run, phrases[p]);
            std::cout << name << ", " << phrases[p].file << ", " << resonances[r] << " Hz: resonance " << m.resonanceDb
                      << ", below " << m.belowDb << ", above " << m.aboveDb << ", 2.4-8 kHz " << m.bandDb
                      << ", selectivity " << m.selectivityDb() << ", spread " << row.spreadDb[p][r]
                      << " (of the signals " << worstSignalGainSpreadDb (in, run.out, phrases[p]) << ") dB\n";
        }
        const auto run = suppress (clean, setting);
        row.clean[p] = measure (clean, run.out, 3000.0);
        row.spreadDb[p][3] = worstGainSpreadDb (clean, run, phrases[p]);
        std::cout << name << ", " << phrases[p].file << ", no resonance: 2.4-8 kHz " << row.clean[p].bandDb
                  << ", spread " << row.spreadDb[p][3] << " (of the signals "
                  << worstSignalGainSpreadDb (clean, run.out, phrases[p]) << ") dB\n";
    }
    return row;
}

// The focuses compared: threshold -30 dB (an excess of 6 dB in the resonance focus), 12:1, range 18 dB.
const Setting resonanceSetting { 1.0f, -30.0f, 18.0f, 2.0f }, bandAtResonanceSetting { 0.0f, -30.0f, 18.0f, 2.0f };
// The band focus' own test and the noise test: threshold -40 dB, 8:1, range 12 dB.
const Setting bandSetting { 0.0f, -40.0f, 12.0f, 1.0f }, noiseSetting { 1.0f, -40.0f, 12.0f, 1.0f };
} // namespace

// The resonance focus turns the added resonance down by at least 6 dB, and by at least 6 dB more than the
// mean of its quarter-octave neighbours, at every frequency on both phrases; it leaves the phrases without a
// resonance within 1.5 dB across the band and does not pump on held notes, with the resonance or without:
// the spread is that of the gain the stage applied (worstGainSpreadDb). The whole phrase counts, including
// the first note that meets the resonance.
TEST (SuppressorFocus, ResonanceSinglesOutANarrowResonanceAndLeavesTheViolinAlone)
{
    const auto row = measureAll (resonanceSetting, "Resonance");
    for (int p = 0; p < 2; ++p)
    {
        SCOPED_TRACE (phrases[p].file);
        for (int r = 0; r < 3; ++r)
        {
            SCOPED_TRACE (resonances[r]);
            const auto& m = row.withResonance[p][r];
            EXPECT_LE (m.resonanceDb, -6.0);
            EXPECT_LE (m.resonanceDb, m.belowDb - 4.5);
            EXPECT_LE (m.resonanceDb, m.aboveDb - 4.5);
            EXPECT_GE (m.selectivityDb(), 6.0);
            EXPECT_LE (row.spreadDb[p][r], 1.0);
        }
        EXPECT_LE (std::abs (row.clean[p].bandDb), 1.5);
        EXPECT_LE (row.spreadDb[p][3], 1.0);
    }

    // the band focus at the same setting turns the whole band down with the resonance: it takes more off
    // the phrases without a resonance, and at 5.5 kHz it cuts the neighbours more than the resonance
    const auto band = measureAll (bandAtResonanceSetting, "Band");
    for (int p = 0; p < 2; ++p)
    {
        SCOPED_TRACE (phrases[p].file);
        EXPECT_LT (band.clean[p].bandDb, row.clean[p].bandDb - 1.5);
        EXPECT_GT (row.withResonance[p][2].selectivityDb(), band.withResonance[p][2].selectivityDb() + 3.0);
    }
}

// The band focus at the same setting turns the whole band down with the resonance and moves with the notes.
TEST (SuppressorFocus, BandTurnsTheWholeBandDown)
{
    const auto band = measureAll (bandSetting, "Band");
    for (int p = 0; p < 2; ++p)
    {
        SCOPED_TRACE (phrases[p].file);
        EXPECT_LE (band.clean[p].bandDb, -4.0);
        for (int r = 0; r < 3; ++r)
            EXPECT_LE (band.withResonance[p][r].bandDb, -4.0);
    }
}

// The band focus never reads the pitch: its output is the same bit for bit whatever pitch it is told.
TEST (SuppressorFocus, BandIgnoresThePitch)
{
    const auto clean = loadFixture (phrases[0].file);
    ASSERT_FALSE (clean.empty());
    const auto in = withResonance (clean, 3500.0);
    Suppressor::Settings s;
    s.thresholdDb = -40.0f;
    s.rangeDb = 12.0f;
    Suppressor a, b;
    for (auto* stage : { &a, &b })
    {
        stage->prepare (rate);
        stage->prepareMeter (rate);
        stage->update (s);
    }
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (i % 256 == 0)
        {
            a.setPitch (196.0f, true);
            b.setPitch (100.0f + (float) (i % 7919), (i / 256) % 3 != 0);
        }
        float x[1] = { in[i] }, y[1] = { in[i] };
        a.process (x, 1);
        b.process (y, 1);
        ASSERT_EQ (x[0], y[0]) << "sample " << i;
    }
}

// Without a tracked pitch (here noise, which the tracker does not trust), the resonance focus compares a peak
// with the third of an octave around it: a resonance on noise is turned down, the noise beside it is not.
TEST (SuppressorFocus, WithoutAPitchTheWideNeighbourhoodJudges)
{
    auto noise = qm::test::makeNoise (1, (int) (3.0 * rate), 11, 0.3f);
    const std::vector<float> plain (noise.getReadPointer (0), noise.getReadPointer (0) + noise.getNumSamples());
    const auto in = withResonance (plain, 4000.0, 15.0, 20.0);
    const auto run = suppress (in, noiseSetting);
    const auto m = measure (in, run.out, 4000.0);
    std::cout << "noise, 4000 Hz: resonance " << m.resonanceDb << ", below " << m.belowDb << ", above " << m.aboveDb
              << " dB\n";
    EXPECT_LE (m.resonanceDb, m.belowDb - 4.0);
    EXPECT_LE (m.resonanceDb, m.aboveDb - 4.0);
    EXPECT_GE (m.belowDb, -1.5);
    EXPECT_GE (m.aboveDb, -1.5);
}

// With the threshold off the resonance focus changes no bin either: the whole chain gives what it gives in
// the band focus, bit for bit.
TEST (SuppressorFocus, ThresholdOffLeavesEveryBinAlone)
{
    const auto clean = loadFixture (phrases[1].file);
    ASSERT_FALSE (clean.empty());
    const auto in = withResonance (clean, 3500.0);
    juce::AudioBuffer<float> outputs[2];
    for (int focus = 0; focus < 2; ++focus)
    {
        qm::test::ProcessorHarness h (rate, 1, 512);
        h.neutral(); // the threshold off
        h.set ({ { "hfocus", (float) focus }, { "rng", 18.0f }, { "soft", 10.0f } });
        outputs[focus].setSize (1, (int) in.size());
        std::copy (in.begin(), in.end(), outputs[focus].getWritePointer (0));
        h.process (outputs[focus]);
        EXPECT_EQ (h.processor().getSuppressor().reductionDb.load(), 0.0f);
    }
    for (int i = 0; i < outputs[0].getNumSamples(); ++i)
        ASSERT_EQ (outputs[0].getSample (0, i), outputs[1].getSample (0, i)) << "sample " << i;
}
