// The EQ graph's two recurring costs, each run 30 times a second while the graph shows: compute() (three
// 8192-point spectra with overlays, and their 300-point lookups) and one paint at 1168 by 250 with eight
// active bands, one of them dynamic so the range curve is drawn too. The curve alone is timed for scale.
#include <DefaultPhrase.h>
#include <editor/Palette.h>
#include <engine/AmberBowProcessor.h>
#include <eq/FreeEqGraph.h>
#include <params/FreeEqIds.h>

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// Holds a processor and a graph bound to its parameter store and scope, then sets up eight active
// bands and feeds two seconds of the default phrase through the processor, so the spectra and the
// harshness display hold data before any timing starts.
struct Scene
{
    AmberBowProcessor processor;
    // The sample rate is read through a lambda on every call, so the graph sees the rate set later
    // in this constructor, not the one the processor had when the graph was built.
    qm::FreeEqGraph graph { processor.getParameterStore(), processor.getScope(),
                            [this] { return processor.getCurrentSampleRate(); }, "fq" };

    Scene()
    {
        auto& state = processor.getParameterStore();
        // Takes a plain value in the parameter's own units, such as 900 for a frequency in hertz,
        // and converts it to the 0 to 1 range before notifying the host.
        const auto set = [&state] (const juce::String& id, float v)
        {
            auto* p = state.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (v));
        };
        // getCurrentSampleRate, which the graph and the harshness curve both read, comes from
        // setRateAndBufferSizeDetails; prepareToPlay is then given the same rate and block.
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        // Each entry holds a band's type choice as a number, its frequency in hertz, its gain in
        // dB and its Q.
        const struct
        {
            int type;
            float f, g, q;
        } bands[] = {
            { 3, 45, 0, 2 },    { 1, 110, 3, 1 },  { 0, 320, -4, 2 },  { 0, 900, 2.5f, 0.8f },
            { 0, 2600, -3, 4 }, { 2, 6500, 2, 1 }, { 5, 10000, 3, 1 }, { 4, 17000, 0, 1 },
        };
        for (int b = 0; b < 8; ++b)
        {
            set (qm::FreeEq::pid (b, "t", "fq"), (float) bands[b].type);
            set (qm::FreeEq::pid (b, "f", "fq"), bands[b].f);
            set (qm::FreeEq::pid (b, "g", "fq"), bands[b].g);
            set (qm::FreeEq::pid (b, "q", "fq"), bands[b].q);
            set (qm::FreeEq::pid (b, "on", "fq"), 1.0f);
        }
        // Makes one band dynamic with a range of -6, so paint also draws that band's range curve.
        set ("fq5dyn", 1.0f);
        set ("fq5rng", -6.0f);
        set ("body", 6.0f);
        set ("enh", 60.0f);
        set ("hthr", -40.0f);

        // dynamicRange returns a band's range only while its dyn switch reads above 0.5, so every
        // static band reports 0.
        graph.dynamicGain = [this] (int i) { return processor.getDynEq().gainOffsetDb (i); };
        graph.dynamicRange = [&state] (int i)
        {
            return state.getRawParameterValue (qm::FreeEq::pid (i, "dyn", "fq"))->load() > 0.5f
                       ? state.getRawParameterValue (qm::FreeEq::pid (i, "rng", "fq"))->load()
                       : 0.0f;
        };
        // Both overlays are always shown and have fixed labels.
        graph.overlays.push_back (
            { 0, qm::kDynOrange, [] { return true; }, [] { return juce::String ("BODY  294 Hz"); } });
        graph.overlays.push_back (
            { 1, juce::Colour (0xffc77dff), [] { return true; }, [] { return juce::String ("LUSH"); } });
        // Fills n points spaced logarithmically from 30 Hz to 20 kHz, so n must be at least 2
        // because i is divided by n - 1. Each point takes the largest displayDb over the bins
        // within 1 % of its frequency: at 1000 Hz with 10 Hz bins, lo is floor(99.0) = 99 and hi
        // is ceil(101.0) = 101.
        graph.harshnessCurve = [this] (float* dest, int n)
        {
            const auto& s = processor.getSuppressor();
            const double binHz = processor.getCurrentSampleRate() / processor.getFrameSize();
            for (int i = 0; i < n; ++i)
            {
                const double f = 30.0 * std::pow (20000.0 / 30.0, (double) i / (n - 1));
                // hi is clamped to at least lo, so a point always reads at least one bin, even
                // where the 1 % span falls inside a single bin.
                const int lo = juce::jlimit (0, s.displaySize() - 1, (int) std::floor (f / 1.01 / binHz));
                const int hi = juce::jlimit (lo, s.displaySize() - 1, (int) std::ceil (f * 1.01 / binHz));
                float v = 0.0f;
                for (int k = lo; k <= hi; ++k)
                    v = std::max (v, s.displayDb (k));
                dest[i] = v;
            }
            return true;
        };
        graph.setSize (1168, 250);

        // The views borrow the phrase's own channel pointers in 512-sample steps, and the last
        // view is shortened to the samples that remain.
        auto phrase = qm::makeDefaultPhrase (48000.0, 2, 2.0);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < phrase.getNumSamples(); pos += 512)
        {
            juce::AudioBuffer<float> view (phrase.getArrayOfWritePointers(), 2, pos,
                                           std::min (512, phrase.getNumSamples() - pos));
            processor.processBlock (view, midi);
        }
        for (int i = 0; i < 24; ++i)
            graph.compute();
    }
};

// The GUI initialiser is declared first, so it is built before the shared Scene and destroyed
// after it; every benchmark uses this one Scene.
Scene& scene()
{
    static juce::ScopedJuceInitialiser_GUI init;
    static Scene s;
    return s;
}

void compute (benchmark::State& state)
{
    auto& s = scene();
    for (auto _ : state)
    {
        s.graph.compute();
        benchmark::DoNotOptimize (s.graph.outputSpectrum().data());
    }
}

void paint (benchmark::State& state)
{
    auto& s = scene();
    // One image and one Graphics are reused; fillAll clears the last paint at the start of each
    // iteration.
    juce::Image image (juce::Image::ARGB, 1168, 250, true);
    juce::Graphics g (image);
    for (auto _ : state)
    {
        g.fillAll (qm::kBg);
        s.graph.paintEntireComponent (g, true);
    }
}

void curve (benchmark::State& state)
{
    auto& s = scene();
    for (auto _ : state)
        for (int i = 0; i < qm::FreeEqGraph::numPoints; ++i)
            benchmark::DoNotOptimize (s.graph.curveDb (qm::FreeEqGraph::displayFreq (i), false));
}

// What a lookup by id string costs (the id formed, then found in the store): the graph resolves its 48 band
// parameters once, since one paint reads each of them hundreds of times.
void lookupById (benchmark::State& state)
{
    auto& s = scene();
    auto& store = s.processor.getParameterStore();
    // Six suffixes for each of eight bands make 48 lookups per iteration, and each lookup forms
    // its id string before searching the store.
    static constexpr const char* suffixes[] = { "on", "f", "g", "q", "byp", "t" };
    for (auto _ : state)
        for (int b = 0; b < 8; ++b)
            for (auto* suffix : suffixes)
                benchmark::DoNotOptimize (store.getParameter (qm::FreeEq::pid (b, suffix, "fq")));
}
} // namespace

BENCHMARK (compute)->Unit (benchmark::kMicrosecond);
BENCHMARK (paint)->Unit (benchmark::kMicrosecond);
BENCHMARK (curve)->Name ("curveDb x300, one call per point")->Unit (benchmark::kMicrosecond);
BENCHMARK (lookupById)->Name ("48 band parameters looked up by id")->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
