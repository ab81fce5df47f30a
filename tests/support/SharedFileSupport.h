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
    std::atomic<bool> done { false };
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

/** A slot of a table as tests look at it and write into it, through the table's own reads and writes (so
    always the file the table has open now). */
struct SlotRef
{
    SpectraTable* table = nullptr;
    int index = 0;

    int at (int field) const noexcept { return SpectraTable::at (index, field); }
    /** Copies bytes of the slot out (zeros when the file cannot be read) or in. */
    void get (int field, void* into, int size) const;
    void put (int field, const void* from, int size) const;
    /** A float of one of the two settings blocks (or of the spectrum) by value index. */
    float floatAt (int field, int valueIndex) const;
};

inline SlotRef slotOf (SpectraTable& table, int index)
{
    return { &table, index };
}

/** A 32-bit field read and written like an atomic, as the file's peers do; a field that cannot be read
    reads as 0. */
template <typename T>
struct FieldRef
{
    SpectraTable* table = nullptr;
    int offset = 0;

    T load() const
    {
        T value {};
        table->read (offset, &value, sizeof (value));
        return value;
    }
    void store (T value) const { table->write (offset, &value, sizeof (value)); }
    T fetch_add (T amount) const
    {
        const T before = load();
        store ((T) (before + amount));
        return before;
    }
};

inline FieldRef<std::int32_t> i32 (SlotRef slot, int field)
{
    return { slot.table, slot.at (field) };
}
inline FieldRef<std::uint32_t> u32 (SlotRef slot, int field)
{
    return { slot.table, slot.at (field) };
}
/** The viewer stamp in the header. */
inline FieldRef<std::uint32_t> viewerStamp (SpectraTable& table)
{
    return { &table, 0 };
}

/** The slot's name, and whether it is live at nowMs, as a peer would find them. */
juce::String nameOf (SlotRef slot);
bool isLive (SlotRef slot, std::uint32_t nowMs);

/** The index of the first live slot whose name is exactly name, or -1 (also while the file is unusable;
    the table is refreshed first, since the test may have shrunk the file under it). */
int findLiveSlot (SpectraTable& table, const juce::String& name);

/** Bytes of the file (empty when missing). */
juce::MemoryBlock fileBytes (const juce::File& file);

} // namespace qm::test
