#pragma once

#include "MessagePump.h"

#include <share/SpectraTable.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <thread>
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
    int exitCode = -1;   // 128 + the signal for a process killed by one
    juce::String output; // stdout and stderr together
};

/** Runs the viewer with arguments and waits for it (TMPDIR as currently set). */
ToolRun runViewer (const juce::StringArray& arguments);

/** The viewer running in the background while the test's message loop goes on (so instances in this
    process keep ticking); its output is collected on a thread of its own. */
class BackgroundViewer
{
public:
    explicit BackgroundViewer (const juce::StringArray& arguments);
    ~BackgroundViewer();

    bool finished() const noexcept { return done.load(); }
    /** Pumps the message loop until the viewer ends (at most timeoutMs), then returns its run. */
    ToolRun finish (int timeoutMs = 30000);

private:
    int pid = -1;
    std::thread reader;
    std::atomic<bool> done{false};
    ToolRun run;
};

/** Runs the viewer while pumping this process's message loop, so instances here answer it. */
ToolRun runViewerPumping (const juce::StringArray& arguments);

/** A real plug-in instance in another process: the test peer holds a prepared processor and runs its
    message loop until it is killed (or its parent dies). */
class PeerProcess
{
public:
    explicit PeerProcess (const juce::StringArray& extraArguments = {});
    ~PeerProcess();

    bool started() const noexcept { return running; }
    /** True while the process has not ended (by itself or by a signal). */
    bool isAlive() { return running && child.isRunning(); }
    /** SIGKILL, then waits for the process to be gone. */
    void kill();

private:
    juce::ChildProcess child;
    bool running = false;
};

/** The index of the first live slot whose name is exactly name, or -1 (also while the file is unusable;
    the table is refreshed first, since the test may have shrunk the file under it). */
int findLiveSlot (SpectraTable& table, const juce::String& name);

/** Bytes of the file (empty when missing). */
juce::MemoryBlock fileBytes (const juce::File& file);

} // namespace qm::test
