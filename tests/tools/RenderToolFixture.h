#pragma once
// The renderer as a user runs it: a child process over real files in a fresh folder.
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    if (!child.start (command))
        return { -1, "could not start" };
    const auto text = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    return { (int) child.getExitCode(), text };
}

/** A tool in a child process of its own, so that a file-size limit or a signal reaches only it. Arguments
    are bytes, as the system passes them. The child starts with every signal at its default action and
    none blocked, whatever the test runner inherited. */
class Child
{
public:
    Child (std::vector<std::string> argv, rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        std::vector<char*> pointers;
        for (auto& s : argv)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);

        int fds[2];
        if (::pipe (fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            for (int s = 1; s < NSIG; ++s)
                ::signal (s, SIG_DFL);
            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            const rlimit noCore { 0, 0 };
            ::setrlimit (RLIMIT_CORE, &noCore); // SIGQUIT and friends would leave a core file
            if (fileSizeLimit != RLIM_INFINITY)
            {
                const rlimit limit { fileSizeLimit, fileSizeLimit };
                ::setrlimit (RLIMIT_FSIZE, &limit);
                // a write beyond the limit then fails with EFBIG, as on a full disk, instead of killing
                ::signal (SIGXFSZ, SIG_IGN);
            }
            ::dup2 (fds[1], 1);
            ::dup2 (fds[1], 2);
            ::close (fds[0]);
            ::close (fds[1]);
            ::execv (pointers[0], pointers.data());
            ::_exit (127);
        }
        ::close (fds[1]);
        outputFd = fds[0];
    }

    /** The renderer with these arguments. */
    Child (const juce::StringArray& args, rlim_t fileSizeLimit = RLIM_INFINITY)
        : Child (withProgram (AMBERBOW_RENDER_EXE, args), fileSizeLimit)
    {
    }

    ~Child()
    {
        if (outputFd >= 0)
            ::close (outputFd);
    }

    static std::vector<std::string> withProgram (const char* program, const juce::StringArray& args)
    {
        std::vector<std::string> argv { program };
        for (const auto& a : args)
            argv.push_back (a.toStdString());
        return argv;
    }

    void signal (int number) const { ::kill (pid, number); }

    /** Waits for the end, killing the child after timeoutMs (timedOut then says so); returns the wait
        status and collects what the child printed and its peak resident memory. */
    int finish (int timeoutMs = 120000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        char chunk[4096];
        for (;;)
        {
            pollfd p { outputFd, POLLIN, 0 };
            if (::poll (&p, 1, 100) > 0)
            {
                const auto n = ::read (outputFd, chunk, sizeof (chunk));
                if (n <= 0)
                    break;
                output += juce::String::fromUTF8 (chunk, (int) n);
            }
            else if (!timedOut && std::chrono::steady_clock::now() > deadline)
            {
                timedOut = true;
                ::kill (pid, SIGKILL);
            }
        }
        int status = 0;
        rusage usage {};
        ::wait4 (pid, &status, 0, &usage);
        peakResidentKb = usage.ru_maxrss;
        return status;
    }

    pid_t pid = -1;
    int outputFd = -1;
    juce::String output;
    long peakResidentKb = 0;
    bool timedOut = false;
};

inline bool hasPartialFiles (const juce::File& dir)
{
    for (const auto& f :
         dir.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        if (f.getFileName().contains (".partial-"))
            return true;
    return false;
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
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
            file.createOutputStream().release(), rate, (unsigned) buffer.getNumChannels(), bits, {}, 0));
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
