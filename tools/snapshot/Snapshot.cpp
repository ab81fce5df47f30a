#include "Snapshot.h"

#include <DefaultPhrase.h>
#include <Renderer.h>
#include <editor/AmberWindow.h>
#include <editor/ProductPanel.h>
#include <editor/ScaledEditor.h>

namespace qm
{

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// a moment inside the phrase where a bow attack has the harshness and compressor stages working
constexpr double momentSeconds = 2.2;

/** Demonstration settings that move every meter; the window adds a few EQ bands (a high pass, a cut in
    the boxy region, a dynamic band on the bow scratch and a gentle high shelf). */
std::vector<std::pair<juce::String, juce::String>> demoSettings (bool withEq)
{
    std::vector<std::pair<juce::String, juce::String>> settings { { "hthr", "-30" }, { "cthr", "-20" },
                                                                 { "body", "6" },   { "enh", "40" } };
    if (withEq)
        settings.insert (settings.end(), { { "fq1on", "1" },   { "fq1t", "3" },    { "fq1f", "70" },
                                           { "fq2on", "1" },   { "fq2f", "320" },  { "fq2g", "-2.5" },
                                           { "fq2q", "1.2" },  { "fq3on", "1" },   { "fq3f", "2600" },
                                           { "fq3g", "-1" },   { "fq3q", "2" },    { "fq3dyn", "1" },
                                           { "fq3rng", "-6" }, { "fq4on", "1" },   { "fq4t", "2" },
                                           { "fq4f", "9000" }, { "fq4g", "2" },    { "fq4q", "0.7" } });
    return settings;
}

/** Applies the settings and prepares the processor for stereo at 48 kHz. */
bool prepare (AmberBowProcessor& processor, const SnapshotOptions& options, juce::String& error)
{
    const auto settings = options.settings.empty() ? demoSettings (! options.panelOnly) : options.settings;
    for (const auto& [id, value] : settings)
        if (! applySetting (processor, id, value, error))
            return false;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    return true;
}

/** Plays the built-in phrase up to the moment, calling each timer at its own rate in audio time (the
    pictures' clock is the audio, not the message loop). */
void play (AmberBowProcessor& processor, const std::vector<std::pair<double, std::function<void()>>>& timers)
{
    const auto phrase = makeDefaultPhrase (sampleRate, 2);
    const int end = juce::jmin (phrase.getNumSamples(), (int) (momentSeconds * sampleRate));
    std::vector<double> since (timers.size(), 0.0);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int pos = 0; pos + blockSize <= end; pos += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, phrase, ch, pos, blockSize);
        processor.processBlock (block, midi);
        for (size_t t = 0; t < timers.size(); ++t)
        {
            since[t] += blockSize / sampleRate;
            if (since[t] >= timers[t].first)
            {
                since[t] -= timers[t].first;
                timers[t].second();
            }
        }
    }
}

juce::Image paint (juce::Component& c, float scale)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale),
                       juce::roundToInt ((float) c.getHeight() * scale), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
    return image;
}
} // namespace

juce::Image paintPanelSnapshot (const SnapshotOptions& options, juce::String& error)
{
    AmberBowProcessor processor;
    if (! prepare (processor, options, error))
        return {};

    auto panel = makeProductPanel (processor);
    if (options.neon)
        panel->setNeonBackdrop (true);
    panel->stopTimer();

    play (processor, { { 0.033, [&] { panel->timerCallback(); } } });
    return paint (*panel, (float) options.scalePercent / 100.0f);
}

juce::Image paintWindowSnapshot (const SnapshotOptions& options, juce::String& error)
{
    AmberBowProcessor processor;
    if (! prepare (processor, options, error))
        return {};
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
    panel.stopTimer();
    graph.stopTimer();
    if (dyn != nullptr)
        dyn->stopTimer();
    if (options.band > 0 && graph.onBandSelected)
        graph.onBandSelected (options.band - 1);

    play (processor, { { 0.033, [&] {
                            panel.timerCallback();
                            graph.timerCallback();
                            if (window->isDrawerOpen())
                                graph.compute(); // what the graph's timer does while it is on screen
                        } },
                       { 0.050, [&] {
                            if (dyn != nullptr)
                                dyn->refresh();
                        } },
                       { 0.066, [&] { window->place(); } } });
    return paint (*wrapper, 1.0f);
}

int runSnapshot (const SnapshotOptions& options, juce::String& error)
{
    const auto image = options.panelOnly ? paintPanelSnapshot (options, error) : paintWindowSnapshot (options, error);
    if (! image.isValid())
        return 2;

    juce::TemporaryFile temp (options.output);
    {
        auto stream = temp.getFile().createOutputStream();
        juce::PNGImageFormat png;
        if (stream == nullptr || ! png.writeImageToStream (image, *stream))
        {
            error = "cannot write '" + options.output.getFullPathName() + "'";
            return 1;
        }
    }
    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot write '" + options.output.getFullPathName() + "'";
        return 1;
    }
    return 0;
}

} // namespace qm
