#include "Snapshot.h"

#include <AtomicFile.h>
#include <DefaultPhrase.h>
#include <Renderer.h>
#include <window/AmberWindow.h>
#include <editor/Palette.h>
#include <window/ProductPanel.h>
#include <eq/FreeEqGraph.h>
#include <params/FreeEqIds.h>

namespace qm
{

namespace
{
/** The graph wired to the processor the way the drawer and the editor factory wire it: the solo index, the
    published dynamic gain, each band's range while its dynamics are on, the body and Lush overlays and the
    harshness curve. */
std::unique_ptr<FreeEqGraph> makeGraph (AmberBowProcessor& processor)
{
    auto& state = processor.getParameterStore();
    auto graph = std::make_unique<FreeEqGraph> (
        state, processor.getScope(), [&processor] { return processor.getCurrentSampleRate(); }, "fq");
    graph->soloBand = &processor.soloBand;
    graph->dynamicGain = [&processor] (int i) { return processor.getDynEq().gainOffsetDb (i); };
    graph->dynamicRange = [&state] (int i)
    {
        const auto* dyn = state.getRawParameterValue (FreeEq::pid (i, "dyn", "fq"));
        const auto* rng = state.getRawParameterValue (FreeEq::pid (i, "rng", "fq"));
        return dyn != nullptr && rng != nullptr && dyn->load() > 0.5f ? rng->load() : 0.0f;
    };
    WindowSources::installOverlays (*graph, processor);
    graph->stopTimer(); // as for the panel: the audio is the clock
    graph->setSize (1168, 250);
    return graph;
}

/** Demonstration bands for the graph when no setting names one: a cut, a boost, shelves, a pass band and
    a dynamic band with its range. */
const std::vector<std::pair<juce::String, juce::String>>& demoBands()
{
    static const std::vector<std::pair<juce::String, juce::String>> bands {
        { "fq1on", "1" },   { "fq1t", "3" },    { "fq1f", "60" }, { "fq1q", "2" },    { "fq2on", "1" },
        { "fq2t", "0" },    { "fq2f", "280" },  { "fq2g", "3" },  { "fq2q", "1.2" },  { "fq3on", "1" },
        { "fq3t", "0" },    { "fq3f", "2600" }, { "fq3g", "-3" }, { "fq3q", "3" },    { "fq3dyn", "1" },
        { "fq3rng", "-6" }, { "fq4on", "1" },   { "fq4t", "2" },  { "fq4f", "7000" }, { "fq4g", "2.5" },
    };
    return bands;
}
} // namespace

void snapshot::prepareStereo (AmberBowProcessor& processor)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (snapshot::sampleRate, snapshot::blockSize);
    processor.prepareToPlay (snapshot::sampleRate, snapshot::blockSize);
}

juce::Image paintPanelSnapshot (const SnapshotOptions& options, juce::String& error)
{
    using namespace snapshot;

    AmberBowProcessor processor;
    auto settings = options.settings;
    if (settings.empty())
        settings = { { "hthr", "-30" }, { "cthr", "-20" }, { "body", "6" }, { "enh", "40" } };
    const bool showPanel = options.view != SnapshotOptions::View::graph;
    const bool showGraph = options.view != SnapshotOptions::View::panel;
    const bool namesBand = std::any_of (settings.begin(), settings.end(),
                                        [] (const auto& s) { return s.first.startsWith ("fq") && s.first != "fqbyp"; });
    if (showGraph && !namesBand)
        settings.insert (settings.begin(), demoBands().begin(), demoBands().end());
    for (const auto& [id, value] : settings)
        if (!applySetting (processor, id, value, error))
            return {};

    prepareStereo (processor);

    auto panel = makeProductPanel (processor);
    if (options.neon)
        panel->setNeonBackdrop (true);
    panel->stopTimer(); // the panel's clock is the audio here, not the message loop
    auto graph = showGraph ? makeGraph (processor) : nullptr;
    // the drawer places the graph under the panel, as wide as the window
    if (graph != nullptr && showPanel)
        graph->setSize (panel->getWidth(), graph->getHeight());

    const float scale = (float) options.scalePercent / 100.0f;
    const int width = showPanel ? panel->getWidth() : graph->getWidth();
    const int height = (showPanel ? panel->getHeight() : 0) + (showGraph ? graph->getHeight() : 0);
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) width * scale),
                       juce::roundToInt ((float) height * scale), true, juce::SoftwareImageType());
    // every tick repaints the whole panel, as the editor's timer does, so the knob arcs decay as on screen;
    // the graph is painted once at the end, under the panel as the drawer places it
    const auto paint = [&] (bool withGraph)
    {
        image.clear (image.getBounds());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        if (showGraph)
            g.fillAll (kBg); // the window's background, which shows through the graph's card
        if (showPanel)
            panel->paintEntireComponent (g, true);
        if (withGraph && graph != nullptr)
        {
            g.setOrigin (0, showPanel ? panel->getHeight() : 0);
            graph->paintEntireComponent (g, true);
        }
    };

    const auto phrase = makeDefaultPhrase (sampleRate, 2);
    const int end = juce::jmin (phrase.getNumSamples(), (int) (momentSeconds * sampleRate));
    const int tickSamples = (int) (0.033 * sampleRate);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int sinceTick = 0;
    for (int pos = 0; pos + blockSize <= end; pos += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, phrase, ch, pos, blockSize);
        processor.processBlock (block, midi);
        sinceTick += blockSize;
        if (sinceTick >= tickSamples)
        {
            sinceTick -= tickSamples;
            panel->timerCallback();
            if (showPanel)
                paint (false);
            if (graph != nullptr)
                graph->compute();
        }
    }

    if (graph != nullptr && (options.hoverBand >= 0 || options.dragBand >= 0))
    {
        const int band = juce::jmax (options.hoverBand, options.dragBand);
        if (processor.getParameterStore().getRawParameterValue (FreeEq::pid (band, "on", "fq"))->load() <= 0.5f)
        {
            error = "EQ band " + juce::String (band + 1) + " is not on (--set fq" + juce::String (band + 1) + "on=On)";
            return {};
        }
        // the mouse as the framework reports it: over the handle, and for a drag also pressed there
        const auto at = graph->centre (band);
        const auto now = juce::Time::getCurrentTime();
        const auto event = [&] (juce::ModifierKeys mods)
        {
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f,
                                     0.0f, 0.0f, graph.get(), graph.get(), now, at, now, 1, false);
        };
        graph->mouseMove (event ({}));
        if (options.dragBand >= 0)
        {
            graph->mouseDown (event (juce::ModifierKeys::leftButtonModifier));
            paint (true);
            graph->mouseUp (event ({}));
            return image;
        }
    }
    paint (true);
    return image;
}

int runSnapshot (const SnapshotOptions& options, juce::String& error)
{
    const auto image = options.view == SnapshotOptions::View::window ? paintWindowSnapshot (options, error)
                                                                     : paintPanelSnapshot (options, error);
    if (!image.isValid())
        return 2;

    // encoded in memory and written through a temporary file whose every write, sync and close is checked:
    // on a full disk the old picture stays
    juce::MemoryOutputStream png;
    if (!juce::PNGImageFormat().writeImageToStream (image, png))
    {
        error = "cannot encode the picture as PNG";
        return 1;
    }
    if (!writeFileAtomically (options.output, png.getData(), png.getDataSize(), error))
        return 1;
    return 0;
}

} // namespace qm
