#include "AtomicFile.h"

#include "FileNames.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

int registerPath (const std::string& path)
{
    const auto utf8 = path.c_str();
    const size_t length = path.size();
    if (length >= maxPath)
        return -1;
    for (int i = 0; i < maxOpen; ++i)
    {
        bool expected = false;
        if (!slotTaken[(size_t) i].compare_exchange_strong (expected, true))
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
    const auto path = bytesOf (target);
    const auto slash = path.rfind ('/');
    const auto folder = path.substr (0, slash == std::string::npos ? 0 : slash + 1);
    const auto prefix = partialPrefix (path.substr (slash == std::string::npos ? 0 : slash + 1));
    removeStalePartials (folder, prefix);

    // one generator per thread: batches open their outputs from several threads at once
    thread_local juce::Random random;
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt)
    {
        char suffix[16];
        std::snprintf (suffix, sizeof (suffix), "%08x", (unsigned) random.nextInt());
        const auto candidate = folder + prefix + suffix;
        // registered before it exists, so a signal between the two cannot leave it behind
        const int slot = registerPath (candidate);
        fd = ::open (candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            // The lock tells a later run that this file is alive (where locks are not supported, such a
            // run cannot take it either, and leaves it). One that such a run took between the open and the
            // lock is being removed by it: it is given up for a fresh name.
            const bool takenByOther = ::flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            struct stat info
            {
            };
            if (takenByOther || (::fstat (fd, &info) == 0 && info.st_nlink == 0))
            {
                ::close (fd);
                fd = -1;
                unregisterPath (slot);
                continue;
            }
            tempPath = candidate;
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
    if (fd < 0 && !failed)
        fail ("no temporary name could be created", EEXIST);
}

std::string AtomicFile::partialPrefix (const std::string& fileName)
{
    // "." + stem + ".partial-" + 8 hex digits must fit the 255 bytes a name may have
    std::string prefix (".");
    prefix.append (fileName, 0, std::min (fileName.size(), (size_t) maxStemBytes));
    prefix.append (".partial-");
    return prefix;
}

int AtomicFile::removeStalePartials (const std::string& folder, const std::string& prefix)
{
    DIR* dir = ::opendir (folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return 0;
    int removed = 0;
    while (const auto* entry = ::readdir (dir))
    {
        const std::string name (entry->d_name);
        if (name.size() <= prefix.size() || name.size() > prefix.size() + 8
            || name.compare (0, prefix.size(), prefix) != 0
            || name.find_first_not_of ("0123456789abcdefABCDEF", prefix.size()) != std::string::npos)
            continue;
        // a partial file whose writer is alive holds its lock; one whose writer was killed does not
        const auto candidate = folder + name;
        const int stale = ::open (candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (stale < 0)
            continue;
        struct stat info
        {
        };
        if (::fstat (stale, &info) == 0 && S_ISREG (info.st_mode) && ::flock (stale, LOCK_EX | LOCK_NB) == 0
            && ::unlink (candidate.c_str()) == 0)
            ++removed;
        ::close (stale);
    }
    ::closedir (dir);
    return removed;
}

AtomicFile::~AtomicFile()
{
    discard();
}

void AtomicFile::fail (const juce::String& what, int err)
{
    if (failed)
        return;
    failed = true;
    message = "cannot write '" + displayPath (targetFile) + "': " + what
              + (err != 0 ? " (" + juce::String (std::strerror (err)) + ")" : juce::String());
}

bool AtomicFile::flushBuffer()
{
    size_t done = 0;
    while (done < buffered && !failed)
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
    return !failed;
}

bool AtomicFile::write (const void* data, size_t numBytes)
{
    if (fd < 0 || failed)
        return false;
    auto* bytes = static_cast<const char*> (data);
    while (numBytes > 0)
    {
        if (buffered == bufferSize && !flushBuffer())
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
    if (fd < 0 || failed || position < 0 || !flushBuffer())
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
        if (!failed)
            fail ("it was not opened", 0);
        return false;
    }
    flushBuffer();
    if (!failed && ::fsync (fd) != 0)
        fail ("writing failed", errno);
    if (::close (fd) != 0 && !failed)
        fail ("writing failed", errno);
    fd = -1;
    if (!failed && ::rename (tempPath.c_str(), bytesOf (targetFile).c_str()) != 0)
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
    if (!tempPath.empty())
    {
        ::unlink (tempPath.c_str());
        tempPath.clear();
    }
    unregisterPath (cleanupSlot);
    cleanupSlot = -1;
}

juce::File AtomicFile::temporaryFile() const
{
    return tempPath.empty() ? juce::File() : juce::File (nameFromBytes (tempPath));
}

bool writeFileAtomically (const juce::File& file, const void* data, size_t numBytes, juce::String& error)
{
    AtomicFile out (file);
    if (!out.write (data, numBytes) || !out.commit())
    {
        error = out.error();
        return false;
    }
    return true;
}

void installTemporaryFileCleanup()
{
    // every signal whose default action ends the process, unless something already handles it or the
    // parent chose to ignore it (a background job ignores SIGINT and SIGQUIT, nohup SIGHUP)
    std::vector<int> signals { SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
                               SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM,
                               SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,  SIGSTKFLT, SIGPWR };
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        signals.push_back (s);

    struct sigaction action
    {
    };
    action.sa_handler = removeTemporaryFilesAndDie;
    sigemptyset (&action.sa_mask);
    for (int number : signals)
    {
        struct sigaction current
        {
        };
        if (::sigaction (number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0
            && current.sa_handler == SIG_DFL)
            ::sigaction (number, &action, nullptr);
    }
    // past a file-size limit a write then fails and is reported like a full disk, instead of killing
    ::signal (SIGXFSZ, SIG_IGN);
}

} // namespace qm
