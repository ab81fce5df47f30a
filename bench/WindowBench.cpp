// The product window's message-thread cost: one second of its timers' work (the knob panel and the EQ graph
// 30 times, the dynamics panel 20 times, the drawer's placement 15 times, each followed by painting the areas
// the window asked to have repainted, as its peer would) with the drawer open and a dynamic band's panel
// shown, software-rendered, while the built-in phrase plays;
// and opening the editor (construction with the settling computes, first paint). One second of the whole
// audio chain is measured alongside as the yardstick.
#include <window/AmberWindow.h>
#include <editor/ScaledEditor.h>
#include <engine/AmberBowProcessor.h>

#include <DefaultPhrase.h>

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

void setParam (AmberBowProcessor& p, const char* id, float value)
{
    auto* param = p.getParameterStore().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** A processor with the demonstration settings and four EQ bands, one of them dynamic. */
std::unique_ptr<AmberBowProcessor> makeProcessor()
{
    auto p = std::make_unique<AmberBowProcessor>();
    const std::pair<const char*, float> settings[] = {
        { "hthr", -30.0f },  { "cthr", -20.0f },  { "body", 6.0f },  { "enh", 40.0f },    { "fq1on", 1.0f },
        { "fq1t", 3.0f },    { "fq1f", 70.0f },   { "fq2on", 1.0f }, { "fq2f", 320.0f },  { "fq2g", -2.5f },
        { "fq3on", 1.0f },   { "fq3f", 2600.0f }, { "fq3g", -1.0f }, { "fq3q", 2.0f },    { "fq3dyn", 1.0f },
        { "fq3rng", -6.0f }, { "fq4on", 1.0f },   { "fq4t", 2.0f },  { "fq4f", 9000.0f }, { "fq4g", 2.0f }
    };
    for (const auto& [id, value] : settings)
        setParam (*p, id, value);
    p->setRateAndBufferSizeDetails (rate, block);
    p->prepareToPlay (rate, block);
    return p;
}

/** Plays the phrase on, looping, one second per call. */
struct Player
{
    juce::AudioBuffer<float> phrase = qm::makeDefaultPhrase (rate, 2);
    juce::AudioBuffer<float> buffer { 2, block };
    juce::MidiBuffer midi;
    int pos = 0;

    void second (AmberBowProcessor& p)
    {
        for (int b = 0; b < (int) rate / block; ++b)
        {
            if (pos + block > phrase.getNumSamples())
                pos = 0;
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, phrase, ch, pos, block);
            p.processBlock (buffer, midi);
            pos += block;
        }
    }
};

/** Collects what the window asks to have repainted, the way a window's peer would: every repaint of a
    component inside it arrives here as an area of the top component. */
struct DirtyRegions : juce::CachedComponentImage
{
    explicit DirtyRegions (juce::Component& topToWatch) : top (topToWatch) {}

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        dirty.add (top.getLocalBounds());
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        dirty.add (area);
        return false;
    }
    void releaseResources() override {}

    juce::Component& top;
    juce::RectangleList<int> dirty;
};

/** Paints what was asked for since the last call, in one pass clipped to those areas, as the framework does. */
void paintDirty (juce::Graphics& g, juce::Component& top, DirtyRegions& regions)
{
    if (regions.dirty.isEmpty())
        return;
    juce::Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (regions.dirty);
    regions.dirty.clear();
    top.paintEntireComponent (g, true);
}

void BM_AudioSecond (benchmark::State& state)
{
    auto p = makeProcessor();
    Player player;
    for (auto _ : state)
        player.second (*p);
    state.SetLabel ("one second of the chain, the yardstick");
}

void BM_WindowTimersSecond (benchmark::State& state)
{
    // 0 the whole window; its parts alone: 1 the knob panel, 2 the EQ graph, 3 the dynamics panel and drawer
    const auto part = state.range (0);
    auto p = makeProcessor();
    p->drawerOpen = true;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
    auto& wrapper = dynamic_cast<qm::ScaledEditor&> (*editor);
    wrapper.setScale (1.0f);
    auto& window = dynamic_cast<AmberWindow&> (*wrapper.getContent());
    auto& panel = window.getKnobPanel();
    auto& graph = window.getGraph();
    auto& dyn = *window.getDynPanel();
    // the framework's timers stay out of it: every callback is run here, at its own rate
    panel.stopTimer();
    graph.stopTimer();
    dyn.stopTimer();
    graph.onBandSelected (2);

    juce::Image image (juce::Image::ARGB, wrapper.getWidth(), wrapper.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // the window is shown, so the repaints its parts ask for reach the recorder standing in for the peer
    auto* regions = new DirtyRegions (wrapper);
    wrapper.setCachedComponentImage (regions);
    wrapper.setVisible (true);
    Player player;
    player.second (*p);
    wrapper.paintEntireComponent (g, true);
    regions->dirty.clear();

    for (auto _ : state)
    {
        state.PauseTiming();
        player.second (*p);
        state.ResumeTiming();
        for (int tick = 0; tick < 30; ++tick)
        {
            if (part == 0 || part == 1)
            {
                panel.timerCallback();
                paintDirty (g, wrapper, *regions);
            }
            if (part == 0 || part == 2)
            {
                graph.timerCallback();
                graph.compute(); // the graph's timer computes while it is on screen
                paintDirty (g, wrapper, *regions);
            }
            if ((part == 0 || part == 3) && tick % 3 != 2) // 20 of 30
            {
                dyn.refresh();
                paintDirty (g, wrapper, *regions);
            }
            if ((part == 0 || part == 3) && tick % 2 == 0) // 15 of 30
            {
                window.place();
                paintDirty (g, wrapper, *regions);
            }
        }
    }
    wrapper.setCachedComponentImage (nullptr);
    state.counters["ms_per_frame"] = benchmark::Counter (30.0 * (double) state.iterations(),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    const char* labels[] = { "whole window", "knob panel", "EQ graph", "dynamics panel and drawer" };
    state.SetLabel (std::string (labels[part]) + ": one second of its timers; ms_per_frame in seconds");
}

void BM_OpenEditor (benchmark::State& state)
{
    auto p = makeProcessor();
    p->drawerOpen = true;
    Player player;
    player.second (*p);
    player.second (*p);
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
    state.SetLabel ("construction with the settling computes and the first paint");
}

BENCHMARK (BM_AudioSecond)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WindowTimersSecond)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OpenEditor)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // the editor needs a message manager; its scale file is only read
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
