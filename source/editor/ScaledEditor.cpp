#include "ScaledEditor.h"

#include "Palette.h"

#include <cstdlib>

namespace qm
{

juce::File uiScaleFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Quillmere Audio")
        .getChildFile ("window-size.txt");
}

float scaleFromText (const juce::String& text)
{
    const int percent = std::atoi (text.trim().toRawUTF8());
    if (percent == 85)
        return 0.85f;
    if (percent == 75)
        return 0.75f;
    return 1.0f;
}

bool writeUiScale (int percent)
{
    const auto file = uiScaleFile();
    if (!file.getParentDirectory().createDirectory())
        return false;

    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile());
        if (!out.openedOk())
            return false;
        const auto text = juce::String (percent);
        if (!out.writeText (text, false, false, nullptr))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    if (temp.getFile().getSize() != (juce::int64)juce::String (percent).length())
        return false;
    return temp.overwriteTargetFileWithTemporary();
}

ScaledEditor::ScaledEditor (juce::AudioProcessor& owner, juce::AudioProcessorEditor* c)
    : juce::AudioProcessorEditor (owner), content (c)
{
    addAndMakeVisible (*content);

    scaleButton.setColour (juce::TextButton::buttonColourId, kPanel);
    scaleButton.setColour (juce::TextButton::textColourOffId, kCream.withAlpha (0.7f));
    scaleButton.setTooltip ("Window size");
    scaleButton.onClick = [this] { cycle(); };
    addAndMakeVisible (scaleButton);

    // an unreadable file reads as empty, which gives 100 %
    scale = scaleFromText (uiScaleFile().loadFileAsString());
    apply();
}

ScaledEditor::~ScaledEditor()
{
    content.reset();
}

void ScaledEditor::apply()
{
    applying = true;

    content->setTopLeftPosition (0, 0);
    content->setTransform (juce::AffineTransform::scale (scale).translated (0.0f, (float)stripHeight));

    const auto text = juce::String (juce::roundToInt (scale * 100.0f)) + "%";
    if (scaleButton.getButtonText() != text)
        scaleButton.setButtonText (text);

    setSize (juce::roundToInt ((float)content->getWidth() * scale),
             juce::roundToInt ((float)content->getHeight() * scale) + stripHeight);
    scaleButton.toFront (false);

    applying = false;
}

void ScaledEditor::setScale (float newScale)
{
    scale = newScale;
    apply();
}

void ScaledEditor::cycle()
{
    scale = scale > 0.9f ? 0.85f : (scale > 0.8f ? 0.75f : 1.0f);
    // a read-only or missing folder only means the choice is not remembered
    writeUiScale (juce::roundToInt (scale * 100.0f));
    apply();
}

void ScaledEditor::resized()
{
    scaleButton.setBounds (getWidth() - 50, 4, 44, 18);
}

void ScaledEditor::childBoundsChanged (juce::Component* child)
{
    if (child == content.get() && !applying)
        apply();
}

void ScaledEditor::paint (juce::Graphics& g)
{
    g.fillAll (kBg);
    g.setColour (kCream.withAlpha ((juce::uint8)15));
    g.fillRect (0, 25, getWidth(), 1);
}

} // namespace qm
