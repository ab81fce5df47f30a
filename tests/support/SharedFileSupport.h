#pragma once

#include "MessagePump.h"

#include <share/SpectraTable.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace qm::test
{

/** A fresh temporary directory for one test's shared file, under the test binary's own TMPDIR. */
juce::File freshTempDirectory (const juce::String& name);

/** Points TMPDIR at a directory for child processes started while it lives, then restores it.
    The process-wide table is opened first, so this process keeps using the binary's own TMPDIR. */
class ScopedTmpDir
{
public:
    explicit ScopedTmpDir (const juce::File& directory);
    ~ScopedTmpDir();

private:
    juce::String previous;
};

/** Result of running a tool to completion. */
struct ToolRun
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

/** Runs the viewer with arguments and waits for it (TMPDIR as currently set). */
ToolRun runViewer (const juce::StringArray& arguments);

/** A real plug-in instance in another process: the test peer holds a prepared processor and runs its
    message loop until it is killed (or its parent dies). */
class PeerProcess
{
public:
    explicit PeerProcess (const juce::StringArray& extraArguments = {});
    ~PeerProcess();

    bool started() const noexcept { return running; }
    /** SIGKILL, then waits for the process to be gone. */
    void kill();

private:
    juce::ChildProcess child;
    bool running = false;
};

/** The index of the first live slot whose name is exactly name, or -1. */
int findLiveSlot (SpectraTable& table, const juce::String& name);

/** Bytes of the file (empty when missing). */
juce::MemoryBlock fileBytes (const juce::File& file);

} // namespace qm::test
