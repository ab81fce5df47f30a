#include "SpectraTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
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
    if (::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid())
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
        out.writeRepeatedByte (0, (size_t)SpectraLayout::fileBytes);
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

SpectraTable::SpectraTable (const juce::File& tempDirectory)
{
    const auto folder = folderFor (tempDirectory);
    const auto file = fileFor (tempDirectory);

    // only the folder itself is created, for this user alone; a missing temporary directory means no table
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return;
    if (!isOwnDirectory (folder))
        return;

    switch (inspect (file))
    {
    case FileState::foreign:
        return;
    case FileState::missing:
    case FileState::wrongSize:
        writeZeroedFile (file);
        break;
    case FileState::usable:
        break;
    }

    // O_NOFOLLOW and the checks on the open descriptor close the gap between looking and opening
    const int fd =
        ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;

    struct stat info
    {
    };
    const bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1 &&
                    info.st_size >= SpectraLayout::fileBytes;
    if (ok)
    {
        void* mapped =
            ::mmap (nullptr, (size_t)SpectraLayout::fileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED)
        {
            ::madvise (mapped, (size_t)SpectraLayout::fileBytes, MADV_SEQUENTIAL);
            bytes = static_cast<std::uint8_t*> (mapped);
        }
    }
    ::close (fd);
}

SpectraTable::~SpectraTable()
{
    if (bytes != nullptr)
        ::munmap (bytes, (size_t)SpectraLayout::fileBytes);
}

juce::String SpectraTable::readName (const std::uint8_t* slotBase)
{
    const auto* text = reinterpret_cast<const char*> (slotBase + SpectraLayout::name);
    size_t length = 0;
    while (length < (size_t)SpectraLayout::nameBytes && text[length] != 0)
        ++length;
    // a name cut inside a multi-byte character, or half-written by its owner, still decodes
    return juce::String::fromUTF8 (text, (int)length);
}

bool SpectraTable::isLive (std::uint8_t* slotBase, std::uint32_t nowMs) noexcept
{
    if (i32 (slotBase, SpectraLayout::ownerId).load() == 0)
        return false;
    return (std::uint32_t) (nowMs - u32 (slotBase, SpectraLayout::heartbeat).load()) <= staleAfterMs;
}

SpectraTable& spectraTable()
{
    // never unmapped: an instance destroyed during static destruction may still release its slot
    static auto* table = new SpectraTable (SpectraTable::defaultTempDirectory());
    return *table;
}

} // namespace qm
