#include "AtomicFile.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qm
{

namespace
{
// Paths of the temporary files open right now, readable from a signal handler: a fixed table, each slot
// published with a release store after its path is complete.
constexpr int maxOpen = 16;
constexpr size_t maxPath = 4096;
std::array<std::array<char, maxPath>, maxOpen> openPaths {};
std::array<std::atomic<bool>, maxOpen> slotTaken {};
std::array<std::atomic<bool>, maxOpen> slotPublished {};

int registerPath (const juce::String& path)
{
    const auto utf8 = path.toRawUTF8();
    const size_t length = std::strlen (utf8);
    if (length >= maxPath)
        return -1;
    for (int i = 0; i < maxOpen; ++i)
    {
        bool expected = false;
        if (! slotTaken[(size_t) i].compare_exchange_strong (expected, true))
            continue;
        std::memcpy (openPaths[(size_t) i].data(), utf8, length + 1);
        slotPublished[(size_t) i].store (true, std::memory_order_release);
        return i;
    }
    return -1;
}

void unregisterPath (int slot)
{
    if (slot < 0)
        return;
    slotPublished[(size_t) slot].store (false, std::memory_order_release);
    slotTaken[(size_t) slot].store (false);
}

extern "C" void removeTemporaryFilesAndDie (int signalNumber)
{
    for (int i = 0; i < maxOpen; ++i)
        if (slotPublished[(size_t) i].load (std::memory_order_acquire))
            ::unlink (openPaths[(size_t) i].data());
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

class AtomicFileStream final : public juce::OutputStream
{
public:
    explicit AtomicFileStream (AtomicFile& f) : file (f) {}
    void flush() override {}
    bool setPosition (juce::int64 newPosition) override { return file.seek (newPosition); }
    juce::int64 getPosition() override { return file.position(); }
    bool write (const void* data, size_t numBytes) override { return file.write (data, numBytes); }

private:
    AtomicFile& file;
};
} // namespace

AtomicFile::AtomicFile (const juce::File& target) : targetFile (target), buffer (bufferSize)
{
    auto& random = juce::Random::getSystemRandom();
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt)
    {
        const auto candidate = target.getSiblingFile ("." + target.getFileName() + ".partial-"
                                                      + juce::String::toHexString (random.nextInt()));
        // registered before it exists, so a signal between the two cannot leave it behind
        const int slot = registerPath (candidate.getFullPathName());
        fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            tempPath = candidate.getFullPathName();
            cleanupSlot = slot;
            return;
        }
        const int err = errno;
        unregisterPath (slot);
        if (err != EEXIST)
        {
            fail ("the folder is not writable", err);
            return;
        }
    }
    if (fd < 0 && ! failed)
        fail ("no temporary name could be created", EEXIST);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::fail (const juce::String& what, int err)
{
    if (failed)
        return;
    failed = true;
    message = "cannot write '" + targetFile.getFullPathName() + "': " + what
              + (err != 0 ? " (" + juce::String (std::strerror (err)) + ")" : juce::String());
}

bool AtomicFile::flushBuffer()
{
    size_t done = 0;
    while (done < buffered && ! failed)
    {
        const auto n = ::pwrite (fd, buffer.get() + done, buffered - done, (off_t) (bufferStart + (juce::int64) done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail ("writing failed", n < 0 ? errno : ENOSPC);
        else
            done += (size_t) n;
    }
    bufferStart = pos;
    buffered = 0;
    return ! failed;
}

bool AtomicFile::write (const void* data, size_t numBytes)
{
    if (fd < 0 || failed)
        return false;
    auto* bytes = static_cast<const char*> (data);
    while (numBytes > 0)
    {
        if (buffered == bufferSize && ! flushBuffer())
            return false;
        const size_t n = std::min (numBytes, bufferSize - buffered);
        std::memcpy (buffer.get() + buffered, bytes, n);
        buffered += n;
        bytes += n;
        numBytes -= n;
        pos += (juce::int64) n;
    }
    return true;
}

bool AtomicFile::seek (juce::int64 position)
{
    if (fd < 0 || failed || position < 0 || ! flushBuffer())
        return false;
    pos = bufferStart = position;
    return true;
}

std::unique_ptr<juce::OutputStream> AtomicFile::createStream()
{
    return std::make_unique<AtomicFileStream> (*this);
}

bool AtomicFile::commit()
{
    if (fd < 0)
    {
        if (! failed)
            fail ("it was not opened", 0);
        return false;
    }
    flushBuffer();
    if (! failed && ::fsync (fd) != 0)
        fail ("writing failed", errno);
    if (::close (fd) != 0 && ! failed)
        fail ("writing failed", errno);
    fd = -1;
    if (! failed && ::rename (tempPath.toRawUTF8(), targetFile.getFullPathName().toRawUTF8()) != 0)
        fail ("it could not be moved into place", errno);
    if (failed)
    {
        discard();
        return false;
    }
    unregisterPath (cleanupSlot);
    cleanupSlot = -1;
    tempPath.clear();
    return true;
}

void AtomicFile::discard()
{
    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }
    if (tempPath.isNotEmpty())
    {
        ::unlink (tempPath.toRawUTF8());
        tempPath.clear();
    }
    unregisterPath (cleanupSlot);
    cleanupSlot = -1;
}

bool writeFileAtomically (const juce::File& file, const void* data, size_t numBytes, juce::String& error)
{
    AtomicFile out (file);
    if (! out.write (data, numBytes) || ! out.commit())
    {
        error = out.error();
        return false;
    }
    return true;
}

void installTemporaryFileCleanup()
{
    struct sigaction action {};
    action.sa_handler = removeTemporaryFilesAndDie;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGINT, &action, nullptr);
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGHUP, &action, nullptr);
    // past a file-size limit a write then fails and is reported like a full disk, instead of killing
    ::signal (SIGXFSZ, SIG_IGN);
}

} // namespace qm
