#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace qm
{

/** A file written beside its target under a temporary name and moved into place only when every write,
    the sync and the close have succeeded. Until then the target keeps its old contents; on any failure,
    on destruction without commit and on any signal that ends the process (see installTemporaryFileCleanup)
    the temporary file is removed. The temporary file is locked while it is written, so that the next
    AtomicFile of the same target can tell one left by a killed process and remove it. Not thread-safe. */
class AtomicFile
{
public:
    /** Creates the temporary file; on failure isOpen() is false and error() says why. */
    explicit AtomicFile (const juce::File& target);
    ~AtomicFile();

    bool isOpen() const noexcept { return fd >= 0; }
    bool hasFailed() const noexcept { return failed; }
    const juce::String& error() const noexcept { return message; }
    const juce::File& target() const noexcept { return targetFile; }

    /** Writes everything or records the failure; later writes after a failure do nothing. */
    bool write (const void* data, size_t numBytes);
    bool seek (juce::int64 position);
    juce::int64 position() const noexcept { return pos; }

    /** A stream over this file for the framework's writers; it does not own the file. */
    std::unique_ptr<juce::OutputStream> createStream();

    /** Writes what is buffered, so that the temporary file can be read back. */
    bool flush() { return fd >= 0 && flushBuffer(); }
    /** The temporary file being written (empty once committed or discarded). */
    juce::File temporaryFile() const;

    /** Flushes, syncs, closes and renames onto the target. Returns false (target untouched) on any failure. */
    bool commit();
    /** Removes the temporary file; the target is untouched. */
    void discard();

    /** The start of every temporary name of a target with this file name: a hidden name with the target's
        (at most 237 first bytes of it) and ".partial-", followed by 8 hex digits. */
    static std::string partialPrefix (const std::string& fileName);
    /** Removes the temporary files with this prefix in folder (ending in '/') that no live writer holds
        locked: what a writer killed by SIGKILL or a power cut left. Returns how many. */
    static int removeStalePartials (const std::string& folder, const std::string& prefix);

private:
    bool flushBuffer();
    void fail (const juce::String& what, int err);

    juce::File targetFile;
    std::string tempPath; // as bytes
    int fd = -1;
    int cleanupSlot = -1;
    bool failed = false;
    juce::String message;
    juce::int64 pos = 0;
    juce::HeapBlock<char> buffer;
    size_t buffered = 0;
    juce::int64 bufferStart = 0;
    static constexpr size_t bufferSize = 1 << 16;
    static constexpr int maxStemBytes = 255 - 1 - 9 - 8;
};

/** Writes data to file through an AtomicFile; on failure returns false with a one-line message. */
bool writeFileAtomically (const juce::File& file, const void* data, size_t numBytes, juce::String& error);

/** Installs, for every signal whose default action ends the process and that nothing else handles, a
    handler that removes the open temporary files before the process ends that way; and lets a write past
    the file-size limit fail like any other. */
void installTemporaryFileCleanup();

} // namespace qm
