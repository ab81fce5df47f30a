// The graph's model: mapping, spectra, the response curve against the real equaliser, removal and the timer.
#include <support/GraphRig.h>

#include <engine/DynEq.h>
#include <dsp/RealFft.h>
#include <params/FreeEqIds.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

using qm::FreeEqGraph;
using qm::test::GraphRig;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr int N = FreeEqGraph::fftSize;

/** A graph over its own scope, so a test can fill the rings with known signals. */
struct SpectrumRig
{
    qm::test::ProcessorHarness harness { 48000.0, 2, 512 };
    qm::Scope scope;
    double rate = 48000.0;
    FreeEqGraph graph { harness.processor().getParameterStore(), scope, [this] { return rate; }, "fq" };

    SpectrumRig() { graph.setSize (1168, 250); }

    void settle()
    {
        for (int i = 0; i < 60; ++i)
            graph.compute();
    }
};

/** 20 log10 of the amplitude the spectrum rule gives back for a level L at display point i. */
double untilted (const FreeEqGraph& g, int i)
{
    return g.outputSpectrum()[(size_t) i] - 3.0 * std::log2 (FreeEqGraph::displayFreq (i) / 1000.0);
}

/** Least-squares slope of y against log2 of the display frequencies in [lo, hi], dB per octave. */
double slopePerOctave (const std::array<float, FreeEqGraph::numPoints>& y, double lo, double hi, double* mean = nullptr)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (int i = 0; i < FreeEqGraph::numPoints; ++i)
    {
        const double f = FreeEqGraph::displayFreq (i);
        if (f < lo || f > hi)
            continue;
        const double x = std::log2 (f);
        sx += x, sy += y[(size_t) i], sxx += x * x, sxy += x * y[(size_t) i];
        ++n;
    }
    if (mean != nullptr)
        *mean = sy / n;
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}
} // namespace

TEST (FreeEqGraphMapping, AxesAndDisplayFrequencies)
{
    SpectrumRig rig;
    auto& g = rig.graph;
    const float xR = 46.0f + 1098.0f;
    EXPECT_FLOAT_EQ (g.xOfFreq (30.0), 46.0f);
    EXPECT_FLOAT_EQ (g.xOfFreq (10.0), 46.0f);
    EXPECT_NEAR (g.xOfFreq (20000.0), xR, 1e-3);
    EXPECT_NEAR (g.xOfFreq (30000.0), xR, 1e-3);
    EXPECT_NEAR (g.freqOfX (g.xOfFreq (1234.0)), 1234.0, 0.01);
    EXPECT_DOUBLE_EQ (g.freqOfX (0.0f), 30.0);
    EXPECT_NEAR (g.freqOfX (5000.0f), 20000.0, 1e-9);
    EXPECT_DOUBLE_EQ (FreeEqGraph::displayFreq (0), 30.0);
    EXPECT_NEAR (FreeEqGraph::displayFreq (299), 20000.0, 1e-9);

    // +18 dB at the top of the plot, -18 at the bottom (250 high: the plot is 186 high), 0 dB in the middle
    EXPECT_FLOAT_EQ (g.yOfGain (18.0), 16.0f);
    EXPECT_FLOAT_EQ (g.yOfGain (0.0), 16.0f + 93.0f);
    EXPECT_FLOAT_EQ (g.yOfGain (-40.0), 16.0f + 186.0f);
    EXPECT_FLOAT_EQ (g.gainOfY (16.0f + 93.0f), 0.0f);
    EXPECT_FLOAT_EQ (g.gainOfY (0.0f), 18.0f);
    EXPECT_FLOAT_EQ (g.gainOfY (400.0f), -18.0f);

    g.setSize (70, 250);
    EXPECT_FLOAT_EQ (g.xOfFreq (1000.0), 46.0f);
    EXPECT_FLOAT_EQ (g.xOfFreq (20000.0), 46.0f);
    EXPECT_DOUBLE_EQ (g.freqOfX (100.0f), 30.0);
}

TEST (FreeEqGraphSpectrum, SineLandsOnItsLevelInBothRegimes)
{
    // At 48 kHz the +-3 % window is narrower than 1.5 bins below about 148.6 Hz: those points interpolate
    // between two bins, the others average the window. A sine centred on bin k reads A there in both the
    // Hann scaling and the +3 dB/octave tilt; its neighbours hold half of its amplitude.
    SpectrumRig rig;
    const double binHz = 48000.0 / N;
    int checkedInterp = 0, checkedMean = 0;
    for (int i : { 10, 40, 60, 62, 63, 64, 80, 150, 220, 280 })
    {
        SCOPED_TRACE (i);
        const double f = FreeEqGraph::displayFreq (i);
        const double u = f / binHz;
        const bool interp = u * 1.03 - u / 1.03 < 1.5;
        const int k = (int) std::floor (u);
        const float amplitude = 0.25f;
        for (int n = 0; n < N; ++n)
            rig.scope.output[(size_t) n] = amplitude * (float) std::sin (2.0 * pi * k * n / N + 0.3);
        rig.scope.writeIndex = 1234;
        rig.graph.compute(); // from a settled different level: falls at 18 %, so settle a long time
        rig.settle();

        double expected = 20.0 * std::log10 (amplitude);
        if (interp)
        {
            const double a = u - k;
            expected += 10.0 * std::log10 (1.0 - 0.75 * a);
            ++checkedInterp;
        }
        else
        {
            const int k0 = (int) std::floor (u / 1.03), k1 = (int) std::ceil (u * 1.03);
            ASSERT_TRUE (k0 < k && k + 1 <= k1);
            expected += 10.0 * std::log10 (1.5 / (k1 - k0 + 1));
            ++checkedMean;
        }
        EXPECT_NEAR (untilted (rig.graph, i), expected, 0.02);
    }
    EXPECT_GT (checkedInterp, 2);
    EXPECT_GT (checkedMean, 2);
    EXPECT_NEAR (148.6 / binHz, 25.37, 0.01);
}

TEST (FreeEqGraphSpectrum, NoiseLevelsAndTilt)
{
    // white noise rises 3 dB per octave at its expected level; pink noise reads flat
    SpectrumRig rig;
    std::mt19937 rng (7);
    std::normal_distribution<float> normal (0.0f, 1.0f);
    const float sigma = 0.1f;
    for (auto& x : rig.scope.output)
        x = sigma * normal (rng);
    rig.settle();
    std::array<float, FreeEqGraph::numPoints> untiltedLevels {};
    for (int i = 0; i < FreeEqGraph::numPoints; ++i)
        untiltedLevels[(size_t) i] = (float) untilted (rig.graph, i);
    double mean = 0.0;
    EXPECT_NEAR (slopePerOctave (rig.graph.outputSpectrum(), 500.0, 16000.0), 3.0, 0.3);
    EXPECT_NEAR (slopePerOctave (untiltedLevels, 500.0, 16000.0, &mean), 0.0, 0.3);
    // E|X[k]|^2 = sigma^2 * sum w^2 = sigma^2 * 3N/8, read through the amplitude scaling 4/N
    EXPECT_NEAR (mean, 10.0 * std::log10 (sigma * sigma * 6.0 / N), 0.5);

    // pink: random phases, power falling as 1/f
    qm::RealFft inverse;
    inverse.prepare (13);
    auto bins = qm::RealFft::allocate (N + 2);
    auto time = qm::RealFft::allocate (N);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);
    for (int k = 1; k < N / 2; ++k)
    {
        const auto z = std::polar (1.0 / std::sqrt ((double) k), phase (rng));
        bins[(size_t) (2 * k)] = (float) z.real();
        bins[(size_t) (2 * k + 1)] = (float) z.imag();
    }
    inverse.inverse (bins.get(), time.get());
    for (int n = 0; n < N; ++n)
        rig.scope.output[(size_t) n] = time[(size_t) n] * 0.01f;
    rig.settle();
    EXPECT_NEAR (slopePerOctave (rig.graph.outputSpectrum(), 200.0, 16000.0), 0.0, 0.3);
}

TEST (FreeEqGraphSpectrum, OverlaySpectraOnlyWithOverlays)
{
    SpectrumRig rig;
    for (int n = 0; n < N; ++n)
        rig.scope.body[(size_t) n] = rig.scope.lush[(size_t) n] = 0.3f * (float) std::sin (2.0 * pi * 100 * n / N);
    rig.settle();
    for (int i = 0; i < FreeEqGraph::numPoints; ++i)
    {
        ASSERT_EQ (rig.graph.bodySpectrum()[(size_t) i], -120.0f);
        ASSERT_EQ (rig.graph.lushSpectrum()[(size_t) i], -120.0f);
    }
    // an overlay that is not active still makes both spectra run
    rig.graph.overlays.push_back ({ 0, juce::Colours::orange, [] { return false; }, {} });
    rig.settle();
    EXPECT_GT (*std::max_element (rig.graph.bodySpectrum().begin(), rig.graph.bodySpectrum().end()), -30.0f);
    EXPECT_GT (*std::max_element (rig.graph.lushSpectrum().begin(), rig.graph.lushSpectrum().end()), -30.0f);
}

TEST (FreeEqGraphSpectrum, HarshnessCurveRisesAtOnceAndFallsSlowly)
{
    SpectrumRig rig;
    float level = 6.0f;
    bool valid = true;
    int calls = 0, lastN = 0;
    rig.graph.harshnessCurve = [&] (float* dest, int n)
    {
        ++calls;
        lastN = n;
        if (!valid)
            return false;
        std::fill (dest, dest + n, level);
        return true;
    };
    rig.graph.compute();
    EXPECT_EQ (lastN, 300);
    EXPECT_TRUE (rig.graph.harshnessValid());
    EXPECT_FLOAT_EQ (rig.graph.harshness()[5], 6.0f);
    level = 2.0f;
    rig.graph.compute();
    EXPECT_FLOAT_EQ (rig.graph.harshness()[5], 5.0f);
    level = 9.0f;
    rig.graph.compute();
    EXPECT_FLOAT_EQ (rig.graph.harshness()[299], 9.0f);
    valid = false;
    rig.graph.compute();
    EXPECT_FALSE (rig.graph.harshnessValid());
    EXPECT_FLOAT_EQ (rig.graph.harshness()[299], 9.0f);
    rig.graph.harshnessCurve = nullptr;
    rig.graph.compute();
    EXPECT_FALSE (rig.graph.harshnessValid());
    EXPECT_EQ (calls, 4);
}

// ---- the picture is the sound

namespace
{
struct BandCase
{
    const char* name;
    int type;
    float freqHz, gainDb, q;
    bool dynamic = false;
    float rangeDb = 0.0f;
};

/** Runs the real equaliser bound to the rig's store with probe tones at integer frequencies (orthogonal over a
    one-second window) and a driver tone at drivers' frequencies that holds dynamic bands at their full range;
    returns the measured gain in dB per probe. */
std::vector<double> measure (GraphRig& rig, qm::DynEq& eq, const std::vector<int>& probes,
                             const std::vector<int>& drivers)
{
    const double rate = rig.harness.sampleRate();
    const int window = (int) rate;
    const int total = window * 5 / 2;
    const float probeAmp = 0.01f, driverAmp = 0.25f;
    juce::AudioBuffer<float> buffer (2, total);
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);
    std::vector<double> phases;
    for (size_t p = 0; p < probes.size() + drivers.size(); ++p)
        phases.push_back (phase (rng));
    for (int n = 0; n < total; ++n)
    {
        double x = 0.0;
        for (size_t p = 0; p < probes.size(); ++p)
            x += probeAmp * std::sin (2.0 * pi * probes[p] * (n % window) / rate + phases[p]);
        for (size_t d = 0; d < drivers.size(); ++d)
            x += driverAmp * std::sin (2.0 * pi * drivers[d] * (n % window) / rate + phases[probes.size() + d]);
        buffer.setSample (0, n, (float) x);
        buffer.setSample (1, n, (float) x);
    }
    {
        juce::ScopedNoDenormals noDenormals;
        for (int pos = 0; pos < total; pos += 512)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, std::min (512, total - pos));
            eq.process (view);
        }
    }
    std::vector<double> gains;
    const int start = total - window;
    const auto* y = buffer.getReadPointer (0);
    for (size_t p = 0; p < probes.size(); ++p)
    {
        std::complex<double> acc;
        const auto step = std::polar (1.0, -2.0 * pi * probes[p] / rate);
        std::complex<double> rot = std::polar (1.0, -2.0 * pi * probes[p] * (start % window) / rate);
        for (int n = start; n < total; ++n)
        {
            acc += (double) y[n] * rot;
            rot *= step;
        }
        gains.push_back (20.0 * std::log10 (2.0 * std::abs (acc) / window / probeAmp));
    }
    return gains;
}
} // namespace

TEST (FreeEqGraphResponse, CurveIsTheMeasuredResponseOfTheEqualiser)
{
    const std::vector<std::vector<BandCase>> cases {
        { { "bell +6", 0, 1000, 6, 1 } },
        { { "narrow bell -9", 0, 250, -9, 4 } },
        { { "wide bell +3", 0, 3000, 3, 0.3f } },
        { { "small bell +0.3", 0, 1500, 0.3f, 2 } },
        { { "small low shelf -0.2", 1, 300, -0.2f, 1 } },
        { { "low shelf", 1, 120, 4, 1 } },
        { { "high shelf", 2, 6000, -5, 1 } },
        { { "high pass 12", 3, 80, 0, 1 } },
        { { "high pass 36", 3, 200, 0, 3 } },
        { { "low pass 24", 4, 9000, 0, 2 } },
        { { "low pass 48", 4, 5000, 0, 4 } },
        { { "air lift", 5, 8000, 6, 1 } },
        { { "air cut", 5, 5000, -4, 1 } },
        { { "dynamic bell", 0, 2000, 2, 2, true, -6 } },
        { { "dynamic high shelf from 0 dB", 2, 5000, 0, 1, true, 4 } },
        { { "dynamic low shelf", 1, 150, -3, 1, true, -3 } },
        { { "eight bands", 3, 40, 0, 2 },
          { "", 1, 100, 3, 1 },
          { "", 0, 300, -4, 2 },
          { "", 0, 800, 5, 0.7f },
          { "", 0, 2500, -6, 6, true, -4 },
          { "", 2, 7000, 2, 1 },
          { "", 5, 10000, 3, 1 },
          { "", 4, 15000, 0, 1 } },
    };
    for (double rate : { 44100.0, 96000.0 })
        for (const auto& bands : cases)
        {
            SCOPED_TRACE (juce::String (rate) + " " + bands[0].name);
            GraphRig rig (rate);
            qm::DynEq eq;
            eq.attach (rig.store(), "fq");
            eq.prepare (rate);
            rig.graph->dynamicGain = [&eq] (int i) { return eq.gainOffsetDb (i); };
            std::vector<int> drivers;
            for (size_t b = 0; b < bands.size(); ++b)
            {
                const auto& c = bands[b];
                rig.band ((int) b, c.type, c.freqHz, c.gainDb, c.q);
                if (c.dynamic)
                {
                    rig.set ((int) b, "dyn", 1);
                    rig.set ((int) b, "rng", c.rangeDb);
                    rig.set ((int) b, "athr", 0);
                    rig.set ((int) b, "thr", -70);
                    drivers.push_back ((int) c.freqHz);
                }
            }
            std::vector<int> probes;
            for (int i = 0; i < 40; ++i)
            {
                const int f = (int) std::lround (30.0 * std::pow (16000.0 / 30.0, i / 39.0));
                if (std::find (drivers.begin(), drivers.end(), f) == drivers.end())
                    probes.push_back (f);
            }
            const auto measured = measure (rig, eq, probes, drivers);
            for (size_t b = 0; b < bands.size(); ++b)
                if (bands[b].dynamic)
                    ASSERT_NEAR (eq.gainOffsetDb ((int) b), bands[b].rangeDb, 1e-4);
            for (size_t p = 0; p < probes.size(); ++p)
            {
                const double curve = rig.graph->curveDb (probes[p], false);
                // deep in a pass band's stop band the rounding noise of the float filters, whose poles lie close
                // to the unit circle there, is what the probe measures
                if (curve > -50.0)
                    EXPECT_NEAR (curve, measured[p], 0.05) << probes[p] << " Hz";
                else if (curve > -80.0)
                    EXPECT_NEAR (curve, measured[p], 2.0) << probes[p] << " Hz";
                else
                    EXPECT_LT (measured[p], -75.0) << probes[p] << " Hz";
            }
        }
}

TEST (FreeEqGraphResponse, RulesOfTheCurve)
{
    GraphRig rig;
    auto& g = *rig.graph;
    for (double f : { 30.0, 1000.0, 16000.0 })
        EXPECT_EQ (g.curveDb (f, false), 0.0);

    // an active Bell at 0 dB adds exactly nothing; a High Pass always counts, whatever its gain
    rig.band (0, 0, 1000, 0, 1);
    EXPECT_EQ (g.curveDb (1000.0, false), 0.0);
    rig.band (1, 3, 1000, 0, 1);
    EXPECT_NEAR (g.curveDb (1000.0, false), -3.01, 0.01);
    rig.set (1, "byp", 1);
    EXPECT_EQ (g.curveDb (1000.0, false), 0.0);
    rig.set (1, "on", 0);
    rig.set (1, "byp", 0);

    // the range curve differs only for dynamic bands, never for the pass types
    rig.band (2, 0, 2000, 3, 1);
    rig.set (2, "dyn", 1);
    rig.set (2, "rng", -6);
    rig.band (3, 3, 100, 0, 2);
    rig.set (3, "dyn", 1);
    rig.set (3, "rng", -6);
    EXPECT_NEAR (g.curveDb (2000.0, false), 3.0, 1e-3); // the processor has not run: no dynamic gain yet
    EXPECT_NEAR (g.curveDb (2000.0, true) - g.curveDb (2000.0, false), -6.0, 1e-3);
    rig.set (2, "dyn", 0);
    for (double f : { 50.0, 100.0, 2000.0 })
        EXPECT_EQ (g.curveDb (f, true), g.curveDb (f, false));
}

TEST (FreeEqGraphModel, CentreLineAtSetAndRemoval)
{
    GraphRig rig;
    auto& g = *rig.graph;
    rig.band (0, 0, 1000, 6, 1);
    rig.band (1, 3, 100, 5, 2); // a pass band sits on the 0 dB line whatever its "g"
    EXPECT_NEAR (g.centre (0).x, g.xOfFreq (1000.0), 0.01);
    EXPECT_NEAR (g.centre (0).y, g.yOfGain (6.0), 0.01);
    EXPECT_NEAR (g.centre (1).y, g.yOfGain (0.0), 0.01);

    const float x = g.xOfFreq (1000.0);
    const float yCurve = g.yOfGain (g.curveDb (1000.0, false));
    EXPECT_EQ (g.lineAt ({ x, yCurve + 12.0f }), 0);
    EXPECT_EQ (g.lineAt ({ x, yCurve - 11.5f }), 0);
    EXPECT_EQ (g.lineAt ({ x, yCurve + 12.5f }), -1);

    g.set (0, "q", 2.5f);
    EXPECT_FLOAT_EQ (rig.get (0, "q"), 2.5f);
    g.set (0, "rng", -9.0f); // any band parameter, through its id
    EXPECT_FLOAT_EQ (rig.get (0, "rng"), -9.0f);
    g.set (0, "nosuch", 1.0f);
    g.set (9, "f", 100.0f);

    qm::test::GestureLog log (rig.processor());
    rig.set (0, "byp", 1);
    g.remove (0);
    EXPECT_EQ (rig.get (0, "on"), 0.0f);
    EXPECT_EQ (rig.get (0, "g"), 0.0f);
    EXPECT_EQ (rig.get (0, "byp"), 0.0f);
    EXPECT_EQ (rig.get (0, "t"), 0.0f);
    EXPECT_FLOAT_EQ (rig.get (0, "q"), 2.5f);
    EXPECT_NEAR (rig.get (0, "f"), 1000.0f, 0.5f);
    EXPECT_EQ (log.begins ("fq1on"), 1);
    EXPECT_EQ (log.ends ("fq1on"), 1);
    EXPECT_EQ (log.totalBegins(), 1);
}

TEST (FreeEqGraphTimer, ReportsSelectionDropsDeadSoloAndFollowsVisibility)
{
    GraphRig rig;
    auto& g = *rig.graph;
    std::vector<int> reports;
    g.onBandSelected = [&] (int b) { reports.push_back (b); };
    rig.band (2, 0, 1000, 6, 1);

    const auto c = g.centre (2);
    rig.press (c);
    g.timerCallback();
    g.timerCallback();
    rig.release (c);
    EXPECT_EQ (reports, std::vector<int> ({ 2 }));
    EXPECT_EQ (g.reportedBand(), 2);
    rig.set (2, "on", 0);
    g.timerCallback();
    EXPECT_EQ (reports, std::vector<int> ({ 2, -1 }));
    EXPECT_EQ (g.reportedBand(), -1);

    // a soloed band that is switched off loses its solo
    rig.band (4, 0, 500, 3, 1);
    rig.processor().soloBand = 4;
    g.timerCallback();
    EXPECT_EQ (rig.processor().soloBand.load(), 4);
    rig.set (4, "on", 0);
    g.timerCallback();
    EXPECT_EQ (rig.processor().soloBand.load(), -1);

    // hidden: no band stays soloed
    rig.band (4, 0, 500, 3, 1);
    rig.processor().soloBand = 4;
    g.setVisible (true);
    g.setVisible (false);
    EXPECT_EQ (rig.processor().soloBand.load(), -1);
}
