#pragma once
// The renderer as a user runs it: a child process over real files in a fresh folder.
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace rendertest
{
struct Run
{
    int exitCode;
    juce::String output;
};

inline Run render (const juce::StringArray& args)
{
    juce::StringArray command { AMBERBOW_RENDER_EXE };
    command.addArray (args);
    juce::ChildProcess child;
    if (! child.start (command))
        return { -1, "could not start" };
    const auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    return { (int) child.getExitCode(), text };
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("render", "");
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& buffer, double rate, int bits = 32)
    {
        auto file = dir.getChildFile (name);
        file.deleteFile(); // an output stream would write over the old file without shortening it
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (file.getFileExtension());
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (file.createOutputStream().release(), rate, (unsigned) buffer.getNumChannels(), bits, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    static juce::AudioBuffer<float> read (const juce::File& file, double& rate)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            return {};
        rate = reader->sampleRate;
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }

    juce::String path (const juce::String& name) const { return dir.getChildFile (name).getFullPathName(); }

    juce::File dir;
};

inline juce::AudioBuffer<float> impulses (int channels, int length, std::initializer_list<int> at)
{
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();
    for (int i : at)
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, 0.8f);
    return buffer;
}

} // namespace rendertest
