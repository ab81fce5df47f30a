/*
 * Moves Linux file names between raw bytes and juce::String without loss, and makes file-system
 * calls with those bytes. nameFromBytes keeps valid UTF-8 sequences and encodes each other byte as
 * a code point from U+DC80 to U+DCFF. bytesOf reverses this by recognising the three-byte UTF-8
 * form of those code points. displayPath starts from the same bytes and prints invalid ones as
 * \xNN. The stat, open and read helpers all pass bytesOf(file) to the system, and a descriptor
 * from openRegularFile can be wrapped in DescriptorInputStream, which then closes it.
 */
#include "FileNames.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm
{

namespace
{
bool isContinuation (unsigned char c)
{
    // UTF-8 continuation bytes have the bit pattern 10xxxxxx.
    return (c & 0xc0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no surrogates, nothing above
// U+10FFFF), or 0.
size_t validSequence (const std::string& s, size_t i)
{
    // Reads past the end yield 0, which no branch accepts, so a sequence cut off at the end of the
    // string counts as invalid instead of being read beyond it.
    const auto at = [&] (size_t k) { return i + k < s.size() ? (unsigned char) s[i + k] : 0; };
    const unsigned char c = at (0);
    if (c < 0x80)
        return 1;
    // Lead bytes C0 and C1 can only begin overlong two-byte forms, so they are excluded.
    if (c >= 0xc2 && c <= 0xdf)
        return isContinuation (at (1)) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef)
    {
        // After E0 the second byte must be at least A0, which excludes overlong forms; after ED it
        // must be at most 9F, which excludes the surrogates U+D800 to U+DFFF.
        const unsigned char lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
        return at (1) >= lo && at (1) <= hi && isContinuation (at (2)) ? 3 : 0;
    }
    if (c >= 0xf0 && c <= 0xf4)
    {
        // After F0 the second byte must be at least 90, which excludes overlong forms; after F4 it
        // must be at most 8F, which keeps the value at or below U+10FFFF. Lead bytes F5 and above
        // fall through to 0.
        const unsigned char lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
        return at (1) >= lo && at (1) <= hi && isContinuation (at (2)) && isContinuation (at (3)) ? 4 : 0;
    }
    return 0;
}

// U+DC80 + (byte - 0x80) in UTF-8 is ED B2|B3 xx
bool isEscapedByte (const char* s)
{
    const auto b0 = (unsigned char) s[0], b1 = (unsigned char) (b0 != 0 ? s[1] : 0);
    return b0 == 0xed && (b1 == 0xb2 || b1 == 0xb3) && isContinuation ((unsigned char) s[2]);
}
} // namespace

juce::String nameFromBytes (const std::string& bytes)
{
    std::string utf8;
    utf8.reserve (bytes.size());
    for (size_t i = 0; i < bytes.size();)
    {
        // Any bytes after a zero byte are dropped.
        if (bytes[i] == 0)
            break; // a name ends at its first zero byte, as for the system
        if (const auto n = validSequence (bytes, i); n > 0)
        {
            utf8.append (bytes, i, n);
            i += n;
            continue;
        }
        // Only bytes of 0x80 and above get here, since every other non-zero byte is valid on its
        // own. For example, 0xE9 becomes U+DCE9, which is written as ED B3 A9: bit 6 of the byte
        // selects B2 or B3, and the low six bits go into the last byte.
        const auto b = (unsigned char) bytes[i++];
        utf8 += (char) 0xed;
        utf8 += (char) (0xb2 | ((b >> 6) & 1));
        utf8 += (char) (0x80 | (b & 0x3f));
    }
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

std::string bytesOf (const juce::String& name)
{
    const char* s = name.toRawUTF8();
    std::string bytes;
    bytes.reserve (std::strlen (s));
    while (*s != 0)
    {
        if (isEscapedByte (s))
        {
            // This inverts the escape: ED B3 A9 gives 0x80 | 0x40 | 0x29 = 0xE9.
            bytes += (char) (0x80 | ((s[1] & 1) << 6) | (s[2] & 0x3f));
            s += 3;
        }
        else
        {
            bytes += *s++;
        }
    }
    return bytes;
}

std::string bytesOf (const juce::File& file)
{
    return bytesOf (file.getFullPathName());
}

juce::String displayPath (const juce::File& file)
{
    const auto bytes = bytesOf (file);
    juce::String shown;
    for (size_t i = 0; i < bytes.size();)
    {
        if (const auto n = validSequence (bytes, i); n > 0)
        {
            shown += juce::String::fromUTF8 (bytes.data() + i, (int) n);
            i += n;
        }
        else
        {
            // A lone byte such as 0xE9 is shown as \xe9, padded to two hex digits.
            shown += "\\x" + juce::String::toHexString ((int) (unsigned char) bytes[i++]).paddedLeft ('0', 2);
        }
    }
    return shown;
}

juce::String displayName (const juce::File& file)
{
    return displayPath (file).fromLastOccurrenceOf ("/", false, false);
}

juce::File currentFolder()
{
    std::string path (PATH_MAX, '\0');
    // If getcwd fails, the framework's own idea of the working directory is used instead.
    if (::getcwd (path.data(), path.size()) == nullptr)
        return juce::File::getCurrentWorkingDirectory();
    // This trims the unused NUL padding, so that nameFromBytes sees only the path itself.
    path.resize (std::strlen (path.c_str()));
    return juce::File (nameFromBytes (path));
}

bool isFolder (const juce::File& file)
{
    struct stat info
    {
    };
    // stat follows links, so a link to a folder counts as a folder; existsAt uses lstat instead,
    // so a dangling link still counts as present.
    return ::stat (bytesOf (file).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

bool existsAt (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (bytesOf (file).c_str(), &info) == 0;
}

int openRegularFile (const juce::File& file, const juce::String& what, juce::String& error)
{
    const auto prefix = "cannot read " + what + " '" + displayPath (file) + "': ";
    // O_NONBLOCK stops open from waiting on a FIFO that has no writer, and O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open (bytesOf (file).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        // errno is saved before the message strings are built, since building them can change it.
        const int err = errno;
        error = prefix + (err == ENOENT ? juce::String ("it does not exist") : juce::String (std::strerror (err)));
        return -1;
    }
    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0 || !S_ISREG (info.st_mode))
    {
        // If fstat failed, info stays zeroed and is neither a folder nor regular, so the message
        // reads "not a regular file".
        error = prefix + (S_ISDIR (info.st_mode) ? "it is a folder" : "it is not a regular file (a pipe or a device?)");
        ::close (fd);
        return -1;
    }
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool readRegularFile (const juce::File& file, const juce::String& what, size_t maxBytes, juce::MemoryBlock& data,
                      juce::String& error)
{
    const int fd = openRegularFile (file, what, error);
    if (fd < 0)
        return false;
    const auto tooLarge = [&]
    {
        error = "cannot read " + what + " '" + displayPath (file) + "': it is larger than "
                + juce::String ((juce::int64) maxBytes / (1024 * 1024)) + " MB, which no real one reaches";
        ::close (fd);
        return false;
    };
    struct stat info
    {
    };
    // Size is checked before any allocation, so an oversized file never gets a buffer.
    if (::fstat (fd, &info) != 0 || (juce::uint64) info.st_size > maxBytes)
        return tooLarge();
    // read one byte beyond the limit, in case the file grew since
    data.setSize ((size_t) info.st_size + 1);
    size_t got = 0;
    for (;;)
    {
        // When the buffer is full it grows to got * 2 + 1, capped at maxBytes + 1. Example: a file
        // of 100 bytes at stat time gets 101 bytes; if all 101 fill, the buffer grows to 203. Once
        // more than maxBytes have been read, the file is rejected.
        if (got == data.getSize())
        {
            if (got > maxBytes)
                return tooLarge();
            data.setSize (std::min (got * 2 + 1, maxBytes + 1));
        }
        const auto n = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error =
                "cannot read " + what + " '" + displayPath (file) + "' (" + juce::String (std::strerror (errno)) + ")";
            ::close (fd);
            return false;
        }
        if (n == 0)
            break;
        got += (size_t) n;
    }
    ::close (fd);
    // This catches a file that reached exactly maxBytes + 1 bytes and then ended.
    if (got > maxBytes)
        return tooLarge();
    data.setSize (got);
    return true;
}

DescriptorInputStream::DescriptorInputStream (int descriptor) : fd (descriptor) {}

DescriptorInputStream::~DescriptorInputStream()
{
    if (fd >= 0)
        ::close (fd);
}

juce::int64 DescriptorInputStream::getTotalLength()
{
    struct stat info
    {
    };
    // Length is taken from fstat on every call, so it follows a file that grows; it is -1 if fstat
    // fails.
    return ::fstat (fd, &info) == 0 ? (juce::int64) info.st_size : -1;
}

bool DescriptorInputStream::isExhausted()
{
    return position >= getTotalLength();
}

int DescriptorInputStream::read (void* dest, int numBytes)
{
    int done = 0;
    while (done < numBytes)
    {
        // pread reads at the stream's own position without moving the descriptor's offset. Short
        // reads loop; at end of file or on an error the loop stops and returns the count so far.
        const auto n = ::pread (fd, static_cast<char*> (dest) + done, (size_t) (numBytes - done), (off_t) position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (int) n;
        position += n;
    }
    return done;
}

bool DescriptorInputStream::setPosition (juce::int64 newPosition)
{
    // A position past the end is accepted; reads there simply return 0.
    if (newPosition < 0)
        return false;
    position = newPosition;
    return true;
}

} // namespace qm
