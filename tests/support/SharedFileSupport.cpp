#include "SharedFileSupport.h"

#include <cstdlib>

namespace qm::test
{

juce::File freshTempDirectory (const juce::String& name)
{
    auto dir = SpectraTable::defaultTempDirectory().getChildFile ("case-" + name);
    dir.deleteRecursively();
    dir.createDirectory();
    return dir;
}

ScopedTmpDir::ScopedTmpDir (const juce::File& directory)
{
    spectraTable();
    if (const char* tmp = std::getenv ("TMPDIR"))
        previous = tmp;
    setenv ("TMPDIR", directory.getFullPathName().toRawUTF8(), 1);
}

ScopedTmpDir::~ScopedTmpDir()
{
    if (previous.isEmpty())
        unsetenv ("TMPDIR");
    else
        setenv ("TMPDIR", previous.toRawUTF8(), 1);
}

ToolRun runViewer (const juce::StringArray& arguments)
{
    juce::StringArray command{AMBERBOW_VIEWER_PATH};
    command.addArray (arguments);
    juce::ChildProcess child;
    ToolRun run;
    if (!child.start (command))
        return run;
    run.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (30000);
    run.exitCode = (int)child.getExitCode();
    return run;
}

PeerProcess::PeerProcess (const juce::StringArray& extraArguments)
{
    juce::StringArray command{AMBERBOW_SHARE_PEER_PATH};
    command.addArray (extraArguments);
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
    child.waitForProcessToFinish (10000);
    running = false;
}

int findLiveSlot (SpectraTable& table, const juce::String& name)
{
    if (!table.isUsable())
        return -1;
    const auto now = juce::Time::getMillisecondCounter();
    for (int i = 0; i < SpectraLayout::numSlots; ++i)
        if (SpectraTable::isLive (table.slot (i), now) && SpectraTable::readName (table.slot (i)) == name)
            return i;
    return -1;
}

juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

} // namespace qm::test
