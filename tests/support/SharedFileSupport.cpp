/*
 * Helpers for the tests of the shared spectra file and the processes around it. A viewer run is
 * started with posix_spawn with its stdout and stderr sharing one pipe; collect drains that pipe
 * to end of file before reaping the child and turns a death by signal into 128 + the signal.
 * BackgroundViewer does the same collection on a thread of its own so the caller can pump the
 * message loop meanwhile, and its finish (also reached from the destructor) joins that thread.
 * ScopedTmpDir opens the process-wide table before redirecting TMPDIR, and the slot helpers go
 * through the table's own reads and writes.
 */
#include "SharedFileSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qm::test
{

juce::File freshTempDirectory (const juce::String& name)
{
    auto dir = SpectraTable::defaultTempDirectory().getChildFile ("case-" + name);
    // Deleting first means files left by an earlier run under the same case name never leak into
    // this test.
    dir.deleteRecursively();
    dir.createDirectory();
    return dir;
}

ScopedTmpDir::ScopedTmpDir (const juce::File& directory)
{
    // Opened while TMPDIR still holds the old value, so this process's table stays in the binary's
    // own directory and only children see the new one.
    spectraTable();
    if (const char* tmp = std::getenv ("TMPDIR"))
        previous = tmp;
    setenv ("TMPDIR", directory.getFullPathName().toRawUTF8(), 1);
}

ScopedTmpDir::~ScopedTmpDir()
{
    // A TMPDIR that was unset, or set but empty, before construction ends up unset.
    if (previous.isEmpty())
        unsetenv ("TMPDIR");
    else
        setenv ("TMPDIR", previous.toRawUTF8(), 1);
}

namespace
{
// The framework's child process reports a process killed by a signal as exit code 0, which would pass a
// crash off as success; these runs report 128 + the signal, as a shell does.
struct Spawned
{
    pid_t pid = -1;
    int output = -1;
};

Spawned spawnViewer (const juce::StringArray& arguments)
{
    // argv points into these strings' buffers, so strings must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<std::string> strings { AMBERBOW_VIEWER_PATH };
    for (const auto& a : arguments)
        strings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : strings)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // One pipe takes both streams, so the collected output has them interleaved in the order they
    // arrive.
    int pipeEnds[2] = { -1, -1 };
    if (::pipe (pipeEnds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 2);
    // In the child, only descriptors 1 and 2 keep the write end; both original pipe ends are
    // closed after the dup2 calls.
    posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose (&actions, pipeEnds[1]);
    Spawned spawned;
    if (::posix_spawn (&spawned.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        spawned.pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);
    if (spawned.pid < 0)
    {
        ::close (pipeEnds[0]);
        // An empty Spawned has pid -1, which collect answers with exitCode -1 and no output.
        return {};
    }
    spawned.output = pipeEnds[0];
    return spawned;
}

ToolRun collect (Spawned spawned)
{
    ToolRun run;
    if (spawned.pid < 0)
        return run;
    juce::MemoryOutputStream text;
    char buffer[4096];
    for (;;)
    {
        // Reads until end of file; a read cut short by a signal (EINTR) is retried, any other
        // error ends the loop with what was read so far.
        const auto n = ::read (spawned.output, buffer, sizeof (buffer));
        if (n > 0)
            text.write (buffer, (size_t) n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close (spawned.output);
    int status = 0;
    // Retried on EINTR so a signal to this process cannot leave the child unreaped.
    while (::waitpid (spawned.pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // For example a normal exit with 3 gives 3, a child killed by SIGKILL (9) gives 137, and any
    // other status gives -1.
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : WIFSIGNALED (status) ? 128 + WTERMSIG (status) : -1;
    run.output = text.toUTF8();
    return run;
}
} // namespace

ToolRun runViewer (const juce::StringArray& arguments)
{
    return collect (spawnViewer (arguments));
}

BackgroundViewer::BackgroundViewer (const juce::StringArray& arguments)
{
    const auto spawned = spawnViewer (arguments);
    pid = spawned.pid;
    if (pid < 0)
    {
        // Nothing was started, so finish returns at once with the default run.
        done = true;
        return;
    }
    reader = std::thread (
        [this, spawned]
        {
            // run is written on the reader thread and only read in finish after join, which orders
            // the two.
            run = collect (spawned);
            done = true;
        });
}

BackgroundViewer::~BackgroundViewer()
{
    // A viewer that has not ended by the time finish checks is killed, and the reader is joined,
    // so the thread never outlives the object.
    finish (0);
}

ToolRun BackgroundViewer::finish (int timeoutMs)
{
    pumpUntil ([this] { return finished(); }, timeoutMs);
    // Killing the viewer closes its pipe ends, which lets the reader's read return and the join
    // below finish.
    if (!done && pid > 0)
        ::kill (pid, SIGKILL);
    if (reader.joinable())
        reader.join();
    return run;
}

ToolRun runViewerPumping (const juce::StringArray& arguments)
{
    BackgroundViewer viewer (arguments);
    // Uses finish's default limit of 30000 ms.
    return viewer.finish();
}

PeerProcess::PeerProcess (const juce::StringArray& extraArguments)
{
    juce::StringArray command { AMBERBOW_SHARE_PEER_PATH };
    command.addArray (extraArguments);
    // Stream flags 0: the peer's output is not captured.
    running = child.start (command, 0);
}

PeerProcess::~PeerProcess()
{
    kill();
}

void PeerProcess::kill()
{
    if (!running)
        return;
    child.kill();
    // Waits at most 10000 ms for the killed peer to be gone.
    child.waitForProcessToFinish (10000);
    running = false;
}

void SlotRef::get (int field, void* into, int size) const
{
    table->read (at (field), into, size);
}

void SlotRef::put (int field, const void* from, int size) const
{
    table->write (at (field), from, size);
}

float SlotRef::floatAt (int field, int valueIndex) const
{
    float value = 0.0f;
    // Floats are 4 bytes apart, so value index 3 of a field is read 12 bytes after it.
    get (field + 4 * valueIndex, &value, 4);
    return value;
}

juce::String nameOf (SlotRef slot)
{
    // The whole slot is copied out and decoded from the copy, the way a peer reads it.
    SpectraTable::SlotBytes bytes {};
    slot.table->readSlot (slot.index, bytes);
    return SpectraTable::readName (bytes.data());
}

bool isLive (SlotRef slot, std::uint32_t nowMs)
{
    SpectraTable::SlotBytes bytes {};
    slot.table->readSlot (slot.index, bytes);
    return SpectraTable::isLive (bytes.data(), nowMs);
}

int findLiveSlot (SpectraTable& table, const juce::String& name)
{
    // A table that cannot be refreshed counts as having no live slot.
    if (!table.refresh())
        return -1;
    // One timestamp for the whole scan, so every slot is judged against the same moment.
    const auto now = juce::Time::getMillisecondCounter();
    for (int i = 0; i < SpectraLayout::numSlots; ++i)
        if (isLive (slotOf (table, i), now) && nameOf (slotOf (table, i)) == name)
            return i;
    return -1;
}

juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    // A missing or unreadable file leaves the block empty.
    file.loadFileAsData (block);
    return block;
}

} // namespace qm::test
