#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qm
{

/** Byte layout of the shared spectra file, little-endian throughout. Viewers of the same user rely on it,
    so none of these numbers may change. */
namespace SpectraLayout
{
inline constexpr const char* folderName = "QuillmereAudio";
inline constexpr const char* fileName = "spectra_v2.bin";

inline constexpr int fileBytes = 73348;
inline constexpr int headerBytes = 4; // the viewer's millisecond stamp
inline constexpr int numSlots = 48;
inline constexpr int slotBytes = 1528;

// offsets inside a slot
inline constexpr int ownerId = 0;       // int32, 0 = free
inline constexpr int heartbeat = 4;     // uint32 ms
inline constexpr int spectrumStamp = 8; // uint32 ms, 0 after a claim
inline constexpr int name = 12;         // UTF-8, zero-terminated
inline constexpr int nameBytes = 96;    // at most 95 bytes of text
inline constexpr int spectrum = 108;    // float dB per point
inline constexpr int spectrumPoints = 160;
inline constexpr int numBands = 748;         // int32
inline constexpr int publishedCounter = 752; // int32, owner increments
inline constexpr int incomingCounter = 756;  // int32, viewer increments after writing
inline constexpr int published = 760;        // 16 x 6 floats
inline constexpr int incoming = 1144;        // 16 x 6 floats
inline constexpr int maxBands = 16;
inline constexpr int valuesPerBand = 6;
inline constexpr int settingsFloats = maxBands * valuesPerBand;
inline constexpr int settingsBytes = settingsFloats * 4;

/** The band value suffixes in the order they are stored per band. */
inline constexpr const char* bandSuffixes[valuesPerBand] = {"on", "f", "g", "q", "byp", "t"};

inline constexpr int slotOffset (int slotIndex) noexcept
{
    return headerBytes + slotBytes * slotIndex;
}

static_assert (slotOffset (numSlots) == fileBytes);
static_assert (incoming + settingsBytes == slotBytes);
} // namespace SpectraLayout

/** The mapping of the shared spectra file "QuillmereAudio/spectra_v2.bin" under a temporary directory.

    The folder is shared by every user of the computer, so it is created for the current user only, and the
    file is used only when the folder and the file both belong to the current user and neither is a symbolic
    link; otherwise, and whenever creating or mapping fails, the table is unusable and callers share nothing.
    A file of the wrong size (an older layout) that belongs to the user is replaced by a zeroed one.

    Any process of the user may shrink the file while it is mapped, and touching a mapped page past the end
    of its file kills the process. So the descriptor stays open and every access first checks the file's
    size on it (isUsable); refresh, once per tick, also drops a file that shrank or was moved away and opens
    the path again. The mapping's address never changes once made: a dropped file is replaced in place by
    private zeroed memory, and a new file is mapped over the same address, so a pointer handed out earlier
    never points at unmapped memory.

    Construction does file work: message thread or a tool's main thread only. */
class SpectraTable
{
public:
    enum class Access
    {
        create,      // an instance: creates the folder and the file, replaces a file of the wrong size
        existingOnly // a viewer: uses the file only when it is there and sound, and creates nothing
    };

    /** Why the table is or is not usable, as last found. */
    enum class Status
    {
        usable,
        missing,   // no folder or no file (existingOnly), or no temporary directory
        foreign,   // not this user's, a link, or a file with a second name
        wrongSize, // shorter or longer than the layout (existingOnly), or shrunk while mapped
        failed     // creating, opening or mapping failed
    };

    /** Opens (creating or replacing as needed, unless existingOnly) the file under tempDirectory. */
    explicit SpectraTable (const juce::File& tempDirectory, Access access = Access::create);
    ~SpectraTable();

    /** The folder and file paths used for a temporary directory. */
    static juce::File folderFor (const juce::File& tempDirectory);
    static juce::File fileFor (const juce::File& tempDirectory);

    /** TMPDIR when set and not empty, else "/tmp". */
    static juce::File defaultTempDirectory();

    /** True while a file is mapped and still has its full size, checked on its descriptor. Call it before
        touching the mapping. Any thread. */
    bool isUsable() const;

    /** Once per tick, before the tick's accesses: like isUsable, and a mapped file that has shrunk or is no
        longer the one at the path is dropped and the path opened again as on first use. A table that was
        never usable stays so. Returns isUsable(). Message thread or a tool's main thread. */
    bool refresh();

    Status getStatus() const;

    /** Start of the whole mapping, or null when nothing was ever mapped. */
    std::uint8_t* data() noexcept { return bytes; }

    /** Start of slot i (0..47), or null when nothing was ever mapped. */
    std::uint8_t* slot (int index) noexcept
    {
        return bytes != nullptr ? bytes + SpectraLayout::slotOffset (index) : nullptr;
    }

    /** The viewer's stamp in the header (the table must be usable). */
    std::atomic_ref<std::uint32_t> viewerStamp() noexcept { return u32 (bytes, 0); }

    /** Atomic views of the 32-bit fields; offsets are multiples of 4 from a page-aligned mapping. */
    static std::atomic_ref<std::int32_t> i32 (std::uint8_t* base, int offset) noexcept
    {
        return std::atomic_ref<std::int32_t> (*reinterpret_cast<std::int32_t*> (base + offset));
    }
    static std::atomic_ref<std::uint32_t> u32 (std::uint8_t* base, int offset) noexcept
    {
        return std::atomic_ref<std::uint32_t> (*reinterpret_cast<std::uint32_t*> (base + offset));
    }

    /** The name stored in a slot (up to the first zero, at most 96 bytes), decoded tolerantly. */
    static juce::String readName (const std::uint8_t* slotBase);

    /** Milliseconds from stampMs to nowMs. A stamp a little ahead of the reader's clock (another process
        read the clock just after this one) is 0 old, not 49 days: differences past half the range wrap. */
    static std::uint32_t ageMs (std::uint32_t nowMs, std::uint32_t stampMs) noexcept
    {
        const auto age = nowMs - stampMs;
        return age > 0x7fffffffu ? 0u : age;
    }

    /** True when the slot has an owner whose heartbeat is at most 5000 ms older than nowMs. */
    static bool isLive (std::uint8_t* slotBase, std::uint32_t nowMs) noexcept;

    static constexpr std::uint32_t staleAfterMs = 5000;

private:
    Status openFile();
    bool fileIsWhole() const;
    void dropFile();

    const juce::File directory;
    const Access access;
    mutable std::mutex lock; // guards the descriptor and what backs the mapping
    int descriptor = -1;
    std::uint64_t device = 0, inode = 0;
    Status status = Status::failed;
    std::uint8_t* bytes = nullptr; // once mapped, always mapped at this address

    JUCE_DECLARE_NON_COPYABLE (SpectraTable)
};

/** The process-wide table under TMPDIR (or /tmp), opened on first use and kept until the process ends.
    First call from the message thread. */
SpectraTable& spectraTable();

} // namespace qm
