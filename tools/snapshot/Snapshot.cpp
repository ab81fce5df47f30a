#include "Snapshot.h"

#include <DefaultPhrase.h>
#include <Renderer.h>
#include <editor/ProductPanel.h>

namespace qm
{

juce::Image paintPanelSnapshot (const SnapshotOptions& options, juce::String& error)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    // just after a bow attack: the harshness and compressor stages are working and the onset arc is up
    constexpr double momentSeconds = 3.52;

    AmberBowProcessor processor;
    auto settings = options.settings;
    if (settings.empty())
        settings = {{"hthr", "-30"}, {"cthr", "-20"}, {"body", "6"}, {"enh", "40"}};
    for (const auto& [id, value] : settings)
        if (!applySetting (processor, id, value, error))
            return {};

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    auto panel = makeProductPanel (processor);
    if (options.neon)
        panel->setNeonBackdrop (true);
    panel->stopTimer(); // the panel's clock is the audio here, not the message loop

    const float scale = (float)options.scalePercent / 100.0f;
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float)panel->getWidth() * scale),
                       juce::roundToInt ((float)panel->getHeight() * scale), true, juce::SoftwareImageType());
    // every tick repaints the whole panel, as the editor's timer does, so the knob arcs decay as on screen
    const auto paint = [&]
    {
        image.clear (image.getBounds());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        panel->paintEntireComponent (g, true);
    };

    const auto phrase = makeDefaultPhrase (sampleRate, 2);
    const int end = juce::jmin (phrase.getNumSamples(), (int)(momentSeconds * sampleRate));
    const int tickSamples = (int)(0.033 * sampleRate);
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
            paint();
        }
    }
    paint();
    return image;
}

int runSnapshot (const SnapshotOptions& options, juce::String& error)
{
    const auto image = paintPanelSnapshot (options, error);
    if (!image.isValid())
        return 2;

    juce::TemporaryFile temp (options.output);
    {
        auto stream = temp.getFile().createOutputStream();
        juce::PNGImageFormat png;
        if (stream == nullptr || !png.writeImageToStream (image, *stream))
        {
            error = "cannot write '" + options.output.getFullPathName() + "'";
            return 1;
        }
    }
    if (!temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot write '" + options.output.getFullPathName() + "'";
        return 1;
    }
    return 0;
}

} // namespace qm
