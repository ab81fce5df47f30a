#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace qm
{

/** File names on Linux are bytes, not text: a name in Latin-1 or cut in the middle of a character is as
    legal as any. The framework's strings hold Unicode, so a name enters them here, losslessly: valid UTF-8
    stays as it is and every byte that is not part of a valid UTF-8 sequence becomes one of the code points
    U+DC80 to U+DCFF, which valid UTF-8 never contains. Everything that hands a name to the system turns it
    back into the same bytes with bytesOf(). */
juce::String nameFromBytes (const std::string& bytes);
/** The bytes the name came from (the inverse of nameFromBytes). */
std::string bytesOf (const juce::String& name);
std::string bytesOf (const juce::File& file);
/** The full path for a message: bytes that are not UTF-8 shown as \xNN. */
juce::String displayPath (const juce::File& file);
/** The file's name alone, shown as displayPath shows it. */
juce::String displayName (const juce::File& file);
/** The current folder, as bytes taken into a name. */
juce::File currentFolder();

/** A folder (following links) at this path. */
bool isFolder (const juce::File& file);
/** Anything (a file, folder, device or dangling link) at this path. */
bool existsAt (const juce::File& file);

/** Opens a file for reading only if it is a regular file: opened without blocking (a FIFO or a device
    cannot hold the process), checked on the opened descriptor (so nothing can be swapped in between),
    then set back to blocking reads. Returns the descriptor, or -1 with a one-line error "cannot read
    WHAT 'NAME': why" (what is for example "input" or "state file"). */
int openRegularFile (const juce::File& file, const juce::String& what, juce::String& error);

/** Reads a whole regular file of at most maxBytes; a larger one, or anything that is not a regular file,
    is an error. */
bool readRegularFile (const juce::File& file, const juce::String& what, size_t maxBytes, juce::MemoryBlock& data,
                      juce::String& error);

/** A stream over an open descriptor, which it closes. */
class DescriptorInputStream final : public juce::InputStream
{
public:
    explicit DescriptorInputStream (int fd);
    ~DescriptorInputStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* dest, int numBytes) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    int fd;
    juce::int64 position = 0;
};

} // namespace qm
