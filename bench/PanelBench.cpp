// One full repaint of the product's knob panel at 100 %, software-rendered: what the 33 ms timer triggers
// while meters are present. With the neon backdrop the first paint renders it; later ones blit it.
#include <window/ProductPanel.h>
#include <engine/AmberBowProcessor.h>

#include <benchmark/benchmark.h>

namespace
{
struct PanelFixture
{
    PanelFixture()
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        // meters half way, so every bar and the knob arc draw
        processor.hostReductionDb = 9.0f;
        processor.compReductionDb = 4.0f;
        panel = qm::makeProductPanel (processor);
        panel->stopTimer();
        image = juce::Image (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true, juce::SoftwareImageType());
    }

    void repaint()
    {
        panel->timerCallback();
        juce::Graphics g (image);
        panel->paintEntireComponent (g, true);
    }

    AmberBowProcessor processor;
    std::unique_ptr<qm::Editor> panel;
    juce::Image image;
};

void BM_PanelRepaint (benchmark::State& state)
{
    PanelFixture f;
    if (state.range (0) != 0)
        f.panel->setNeonBackdrop (true);
    f.repaint(); // the backdrop, if any, is rendered here, outside the timing
    for (auto _ : state)
    {
        f.repaint();
        benchmark::DoNotOptimize (f.image.getPixelAt (600, 200));
    }
}
BENCHMARK (BM_PanelRepaint)->ArgName ("neon")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

// the neon backdrop's own first paint, for comparison with the blit
void BM_PanelRepaintNeonUncached (benchmark::State& state)
{
    PanelFixture f;
    for (auto _ : state)
    {
        f.panel->setNeonBackdrop (true); // drops the cached picture
        f.repaint();
        benchmark::DoNotOptimize (f.image.getPixelAt (600, 200));
    }
}
BENCHMARK (BM_PanelRepaintNeonUncached)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit; // components need a message manager
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
