// The whole window as the host shows it, for amberbow-snapshot --view window.
#include "Snapshot.h"

#include <DefaultPhrase.h>
#include <Renderer.h>
#include <window/AmberWindow.h>
#include <editor/ScaledEditor.h>
#include <params/FreeEqIds.h>
#include <params/ParameterValues.h>
#include <presets/PresetLibrary.h>

namespace qm
{

namespace
{
using namespace snapshot;

/** Demonstration settings that move every meter, and a few EQ bands: a high pass, a cut in the boxy region,
    a dynamic band on the bow scratch and a gentle high shelf. */
std::vector<std::pair<juce::String, juce::String>> demoSettings()
{
    return { { "hthr", "-30" }, { "cthr", "-20" },  { "body", "6" },    { "enh", "40" },   { "fq1on", "1" },
             { "fq1t", "3" },   { "fq1f", "70" },   { "fq2on", "1" },   { "fq2f", "320" }, { "fq2g", "-2.5" },
             { "fq2q", "1.2" }, { "fq3on", "1" },   { "fq3f", "2600" }, { "fq3g", "-1" },  { "fq3q", "2" },
             { "fq3dyn", "1" }, { "fq3rng", "-6" }, { "fq4on", "1" },   { "fq4t", "2" },   { "fq4f", "9000" },
             { "fq4g", "2" },   { "fq4q", "0.7" } };
}
} // namespace

juce::Image paintWindowSnapshot (const SnapshotOptions& options, juce::String& error)
{
    AmberBowProcessor processor;
    if (options.preset.isNotEmpty())
    {
        const PresetLibrary library;
        const auto entry = library.find (options.preset);
        const auto values = entry ? library.values (*entry) : std::nullopt;
        if (!values)
        {
            error = entry ? "the preset '" + options.preset + "' cannot be read"
                          : "there is no preset '" + options.preset + "'";
            return {};
        }
        ParameterValues::apply (processor.getParameterStore(), *values);
        processor.getAbSlots().setPreset (entry->name);
    }
    const auto settings = options.settings.empty() && options.preset.isEmpty() ? demoSettings() : options.settings;
    for (const auto& [id, value] : settings)
        if (!applySetting (processor, id, value, error))
            return {};

    prepareStereo (processor);
    processor.drawerOpen = options.drawerOpen;

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* wrapper = dynamic_cast<ScaledEditor*> (editor.get());
    auto* window = wrapper != nullptr ? dynamic_cast<AmberWindow*> (wrapper->getContent()) : nullptr;
    if (window == nullptr)
    {
        error = "the processor's editor is not the product window";
        return {};
    }
    // the picture has its own scale; the user's scale file is only read, never written
    wrapper->setScale ((float) options.scalePercent / 100.0f);

    auto& panel = window->getKnobPanel();
    auto& graph = window->getGraph();
    auto* dyn = window->getDynPanel();
    if (options.neon)
        panel.setNeonBackdrop (true);
    // the audio is the clock here, not the message loop: every timer's work runs below at its own rate
    panel.stopTimer();
    graph.stopTimer();
    if (dyn != nullptr)
        dyn->stopTimer();
    if (options.band >= 0)
    {
        if (processor.getParameterStore().getRawParameterValue (FreeEq::pid (options.band, "on", "fq"))->load() <= 0.5f)
        {
            error = "EQ band " + juce::String (options.band + 1) + " is not on (--set fq"
                    + juce::String (options.band + 1) + "on=On)";
            return {};
        }
        if (graph.onBandSelected)
            graph.onBandSelected (options.band);
    }

    juce::Image image (juce::Image::ARGB, wrapper->getWidth(), wrapper->getHeight(), true, juce::SoftwareImageType());
    // painted every tick, as the knob panel's timer repaints, so the knob arcs decay as on screen
    const auto paint = [&]
    {
        image.clear (image.getBounds());
        juce::Graphics g (image);
        wrapper->paintEntireComponent (g, true);
    };

    const std::pair<double, std::function<void()>> timers[] = {
        { 0.033,
          [&]
          {
              panel.timerCallback();
              graph.timerCallback();
              if (window->isDrawerOpen())
                  graph.compute(); // what the graph's timer does while it is on screen
              paint();
          } },
        { 0.050,
          [&]
          {
              if (dyn != nullptr)
                  dyn->refresh();
          } },
        { 0.066, [&] { window->place(); } },
    };

    const auto phrase = makeDefaultPhrase (sampleRate, 2);
    const int end = juce::jmin (phrase.getNumSamples(), (int) (momentSeconds * sampleRate));
    double since[std::size (timers)] {};
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int pos = 0; pos + blockSize <= end; pos += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, phrase, ch, pos, blockSize);
        processor.processBlock (block, midi);
        for (size_t t = 0; t < std::size (timers); ++t)
        {
            since[t] += blockSize / sampleRate;
            if (since[t] >= timers[t].first)
            {
                since[t] -= timers[t].first;
                timers[t].second();
            }
        }
    }
    paint();
    return image;
}

} // namespace qm
