#include "SpectraTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm
{

namespace
{
// The folder lives in a directory every user can write to, so anything there that is not plainly ours
// (another user's folder or file, or a link planted to redirect our writes) is left alone.
bool isOwnDirectory (const juce::File& folder)
{
    struct stat info
    {
    };
    const auto path = folder.getFullPathName();
    if (::lstat (path.toRawUTF8(), &info) != 0 || !S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // our own folder left open to others (an older run, a umask) is closed again: anyone who can write
    // into it could swap the file under us
    if ((info.st_mode & 077) != 0 && ::chmod (path.toRawUTF8(), 0700) != 0)
        return false;
    return true;
}

enum class FileState
{
    missing,
    usable,
    wrongSize,
    foreign
};

FileState inspect (const juce::File& file)
{
    struct stat info
    {
    };
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return FileState::missing; // missing or not inspectable: replaced, and the replacement is checked
                                   // again
    if (!S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
        return FileState::foreign;
    return info.st_size == SpectraLayout::fileBytes ? FileState::usable : FileState::wrongSize;
}

void writeZeroedFile (const juce::File& target)
{
    juce::TemporaryFile temp (target);
    {
        juce::FileOutputStream out (temp.getFile(), 8192);
        if (!out.openedOk())
            return;
        out.writeRepeatedByte (0, (size_t) SpectraLayout::fileBytes);
        out.flush();
        if (out.getStatus().failed())
            return;
    }
    temp.overwriteTargetFileWithTemporary();
}
} // namespace

juce::File SpectraTable::folderFor (const juce::File& tempDirectory)
{
    return tempDirectory.getChildFile (SpectraLayout::folderName);
}

juce::File SpectraTable::fileFor (const juce::File& tempDirectory)
{
    return folderFor (tempDirectory).getChildFile (SpectraLayout::fileName);
}

juce::File SpectraTable::defaultTempDirectory()
{
    if (const char* dir = std::getenv ("TMPDIR"); dir != nullptr && *dir != 0)
        return juce::File (juce::String::fromUTF8 (dir));
    return juce::File ("/tmp");
}

SpectraTable::SpectraTable (const juce::File& tempDirectory, Access accessToUse)
    : directory (tempDirectory), access (accessToUse),
      filePath (fileFor (tempDirectory).getFullPathName().toStdString())
{
    const std::lock_guard<std::mutex> guard (lock);
    status = openFile();
}

SpectraTable::~SpectraTable()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

SpectraTable::Status SpectraTable::openFile()
{
    const auto folder = folderFor (directory);
    const auto file = fileFor (directory);

    if (access == Access::create)
    {
        // only the folder itself is created, for this user alone; a missing temporary directory means no table
        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return Status::missing;
    }
    else if (struct stat info {}; ::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
    {
        return Status::missing;
    }
    if (!isOwnDirectory (folder))
        return Status::foreign;

    switch (inspect (file))
    {
    case FileState::foreign:
        return Status::foreign;
    case FileState::missing:
        if (access == Access::existingOnly)
            return Status::missing;
        writeZeroedFile (file);
        break;
    case FileState::wrongSize:
        if (access == Access::existingOnly)
            return Status::wrongSize;
        writeZeroedFile (file);
        break;
    case FileState::usable:
        break;
    }

    // O_NOFOLLOW and the checks on the open descriptor close the gap between looking and opening
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (access == Access::create ? O_CREAT : 0);
    const int fd = ::open (file.getFullPathName().toRawUTF8(), flags, 0644);
    if (fd < 0)
        return errno == ENOENT ? Status::missing : Status::failed;

    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0)
    {
        ::close (fd);
        return Status::failed;
    }
    if (!S_ISREG (info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)
    {
        ::close (fd);
        return Status::foreign;
    }
    if (info.st_size != SpectraLayout::fileBytes)
    {
        ::close (fd);
        return Status::wrongSize;
    }

    descriptor = fd;
    everOpened = true;
    device = (std::uint64_t) info.st_dev;
    inode = (std::uint64_t) info.st_ino;
    return Status::usable;
}

bool SpectraTable::fileIsWhole() const
{
    struct stat info
    {
    };
    return descriptor >= 0 && ::fstat (descriptor, &info) == 0 && info.st_size >= SpectraLayout::fileBytes;
}

void SpectraTable::closeFile()
{
    ::close (descriptor);
    descriptor = -1;
}

bool SpectraTable::isUsable() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return status == Status::usable && fileIsWhole();
}

bool SpectraTable::refresh()
{
    const std::lock_guard<std::mutex> guard (lock);
    // an instance whose first use found no usable file shares nothing for its whole life; a viewer looks
    // again, since instances may create the file meanwhile
    if (!everOpened && access == Access::create)
        return false;

    if (status == Status::usable)
    {
        struct stat atPath
        {
        };
        const bool stillAtPath = ::lstat (filePath.c_str(), &atPath) == 0 && (std::uint64_t) atPath.st_dev == device
                                 && (std::uint64_t) atPath.st_ino == inode;
        if (fileIsWhole() && stillAtPath)
            return true;

        // shrunk, or another file took its name: the other instances use what is at the path now
        closeFile();
    }

    status = openFile();
    return status == Status::usable;
}

SpectraTable::Status SpectraTable::getStatus() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return status;
}

bool SpectraTable::read (int offset, void* into, int size) const
{
    auto* out = static_cast<std::uint8_t*> (into);
    const std::lock_guard<std::mutex> guard (lock);
    size_t done = 0;
    while (descriptor >= 0 && done < (size_t) size)
    {
        const auto n = ::pread (descriptor, out + done, (size_t) size - done, (off_t) offset + (off_t) done);
        if (n > 0)
            done += (size_t) n;
        else if (n == 0 || errno != EINTR)
            break; // the end of a file that shrank, or an error
    }
    if (done == (size_t) size)
        return true;
    std::memset (out, 0, (size_t) size);
    return false;
}

bool SpectraTable::write (int offset, const void* from, int size)
{
    const auto* in = static_cast<const std::uint8_t*> (from);
    const std::lock_guard<std::mutex> guard (lock);
    size_t done = 0;
    while (descriptor >= 0 && done < (size_t) size)
    {
        const auto n = ::pwrite (descriptor, in + done, (size_t) size - done, (off_t) offset + (off_t) done);
        if (n > 0)
            done += (size_t) n;
        else if (n == 0 || errno != EINTR)
            break;
    }
    return done == (size_t) size;
}

std::optional<std::uint32_t> SpectraTable::loadU32 (int offset) const
{
    std::uint32_t value = 0;
    if (!read (offset, &value, 4))
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> SpectraTable::loadSettledU32 (int offset) const
{
    // a peer's store and this read are separate copies in the kernel, which may go byte by byte: a value
    // read twice alike was not caught in the middle of a store
    auto previous = loadU32 (offset);
    for (int attempt = 0; attempt < 8 && previous; ++attempt)
    {
        const auto value = loadU32 (offset);
        if (value == previous)
            return value;
        previous = value;
    }
    return previous;
}

std::optional<std::int32_t> SpectraTable::loadI32 (int offset) const
{
    if (const auto value = loadU32 (offset))
        return (std::int32_t) *value;
    return std::nullopt;
}

bool SpectraTable::storeU32 (int offset, std::uint32_t value)
{
    return write (offset, &value, 4);
}

bool SpectraTable::storeI32 (int offset, std::int32_t value)
{
    return write (offset, &value, 4);
}

bool SpectraTable::readSlot (int index, SlotBytes& bytes) const
{
    return read (SpectraLayout::slotOffset (index), bytes.data(), (int) bytes.size());
}

bool SpectraTable::tryLock (int offset, int size)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (descriptor < 0)
        return false;
    // a lock of the open file description: released by closing it, never shared with another descriptor
    struct flock range
    {
    };
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = (off_t) offset;
    range.l_len = (off_t) size;
    return ::fcntl (descriptor, F_OFD_SETLK, &range) == 0;
}

void SpectraTable::unlock (int offset, int size)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (descriptor < 0)
        return;
    struct flock range
    {
    };
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = (off_t) offset;
    range.l_len = (off_t) size;
    ::fcntl (descriptor, F_OFD_SETLK, &range);
}

juce::String SpectraTable::readName (const std::uint8_t* slotBase)
{
    const auto* text = reinterpret_cast<const char*> (slotBase + SpectraLayout::name);
    size_t length = 0;
    while (length < (size_t) SpectraLayout::nameBytes && text[length] != 0)
        ++length;
    // a name cut inside a multi-byte character, or half-written by its owner, still decodes
    return juce::String::fromUTF8 (text, (int) length);
}

bool SpectraTable::isLive (const std::uint8_t* slotBase, std::uint32_t nowMs) noexcept
{
    if (i32 (slotBase, SpectraLayout::ownerId) == 0)
        return false;
    return ageMs (nowMs, u32 (slotBase, SpectraLayout::heartbeat)) <= staleAfterMs;
}

SpectraTable& spectraTable()
{
    // never closed: an instance destroyed during static destruction may still release its slot
    static auto* table = new SpectraTable (SpectraTable::defaultTempDirectory());
    return *table;
}

} // namespace qm
