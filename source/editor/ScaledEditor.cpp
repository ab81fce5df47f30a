#include "ScaledEditor.h"

#include "Palette.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // like atoi, but a number too long for an int must not wrap round into 85 or 75: anything beyond
    // four digits is simply not a scale
    const auto trimmed = text.trim(); // the pointer below reads into it, so it must outlive the loop
    auto p = trimmed.getCharPointer();
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    long percent = 0;
    while (*p >= '0' && *p <= '9')
    {
        percent = std::min (percent * 10 + (*p++ - '0'), 10000L);
    }
    if (negative)
        percent = -percent;

    if (percent == 85)
        return 0.85f;
    if (percent == 75)
        return 0.75f;
    return 1.0f;
}

juce::String readUiScaleText()
{
    // The file is the user's to break: a link to a device, a pipe nobody writes or a huge file must
    // neither block the editor's opening nor fill the memory. Only the first bytes of a regular file
    // count, and a file longer than a scale could ever be is no scale file.
    constexpr int maxBytes = 64;
    const int fd = ::open (uiScaleFile().getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};

    char bytes[maxBytes + 1] = {};
    ssize_t got = 0;
    struct stat info = {};
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= maxBytes)
    {
        while (got <= maxBytes)
        {
            const auto n = ::read (fd, bytes + got, (size_t) (maxBytes + 1 - got));
            if (n <= 0)
                break;
            got += n;
        }
    }
    ::close (fd);

    if (got <= 0 || got > maxBytes)
        return {};
    return juce::String::fromUTF8 (bytes, (int) got);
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
    if (temp.getFile().getSize() != (juce::int64) juce::String (percent).length())
        return false;
    return temp.overwriteTargetFileWithTemporary();
}

ScaledEditor::ScaledEditor (juce::AudioProcessor& owner, juce::AudioProcessorEditor* c)
    : juce::AudioProcessorEditor (owner), content (c)
{
    addAndMakeVisible (*content);
    tooltips.setAlwaysOnTop (true); // over the content it was added before

    scaleButton.setColour (juce::TextButton::buttonColourId, kPanel);
    scaleButton.setColour (juce::TextButton::textColourOffId, kCream.withAlpha (0.7f));
    scaleButton.setTooltip ("Window size");
    scaleButton.onClick = [this] { cycle(); };
    addAndMakeVisible (scaleButton);

    // an unreadable file reads as empty, which gives 100 %
    scale = scaleFromText (readUiScaleText());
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
    content->setTransform (juce::AffineTransform::scale (scale).translated (0.0f, (float) stripHeight));

    const auto text = juce::String (juce::roundToInt (scale * 100.0f)) + "%";
    if (scaleButton.getButtonText() != text)
        scaleButton.setButtonText (text);

    setSize (juce::roundToInt ((float) content->getWidth() * scale),
             juce::roundToInt ((float) content->getHeight() * scale) + stripHeight);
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

bool ScaledEditor::keyPressed (const juce::KeyPress& key)
{
    return content->keyPressed (key);
}

void ScaledEditor::paint (juce::Graphics& g)
{
    g.fillAll (kBg);
    g.setColour (kCream.withAlpha ((juce::uint8) 15));
    g.fillRect (0, 25, getWidth(), 1);
}

} // namespace qm
