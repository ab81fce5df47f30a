#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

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
inline constexpr const char* bandSuffixes[valuesPerBand] = { "on", "f", "g", "q", "byp", "t" };

inline constexpr int slotOffset (int slotIndex) noexcept
{
    return headerBytes + slotBytes * slotIndex;
}

static_assert (slotOffset (numSlots) == fileBytes);
static_assert (incoming + settingsBytes == slotBytes);
// fields are copied in the machine's own order, which must be the file's
static_assert (std::endian::native == std::endian::little);
} // namespace SpectraLayout

/** The shared spectra file "QuillmereAudio/spectra_v2.bin" under a temporary directory.

    The folder is shared by every user of the computer, so it is created for the current user only, and the
    file is used only when the folder and the file both belong to the current user and neither is a symbolic
    link; otherwise, and whenever creating or opening fails, the table is unusable and callers share nothing.
    A file of the wrong size (an older layout) that belongs to the user is replaced by a zeroed one.

    Any process of the user may shrink the file at any moment, and touching a mapped page past the end of its
    file kills the process; no check before such an access can close that window. So the file is never
    mapped: every access copies between the open descriptor and the caller's own memory (pread, pwrite). A
    read that finds the file shorter than it needs fails and leaves zeros; a write into a shrunk file
    lengthens it at most to the layout's size, which readers see as a damaged file until it is replaced.

    The 32-bit fields are read and written with one call each. The kernel may copy them byte by byte, so a
    reader can catch a peer's store half-way; where that would lead to a wrong decision the field is read
    until two reads agree (loadSettledU32). Writes in one thread reach the file in the order they are made,
    which the protocol relies on (settings first, then the counter).

    Construction does file work: message thread or a tool's main thread only. Reads and writes may come from
    any thread. */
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
        wrongSize, // shorter or longer than the layout (existingOnly), or shrunk while open
        failed     // creating or opening failed
    };

    /** One slot copied out of the file into private memory. */
    using SlotBytes = std::array<std::uint8_t, SpectraLayout::slotBytes>;

    /** Opens (creating or replacing as needed, unless existingOnly) the file under tempDirectory. */
    explicit SpectraTable (const juce::File& tempDirectory, Access access = Access::create);
    ~SpectraTable();

    /** The folder and file paths used for a temporary directory. */
    static juce::File folderFor (const juce::File& tempDirectory);
    static juce::File fileFor (const juce::File& tempDirectory);

    /** TMPDIR when set and not empty, else "/tmp". */
    static juce::File defaultTempDirectory();

    /** True while a file is open and still has its full size, checked on its descriptor. Any thread. */
    bool isUsable() const;

    /** Once per tick, before the tick's accesses: like isUsable, and an open file that has shrunk or is no
        longer the one at the path is closed and the path opened again as on first use. A table that was
        never usable stays so for an instance; a viewer looks again. Returns isUsable(). Message thread or a
        tool's main thread. */
    bool refresh();

    Status getStatus() const;

    /** Copies size bytes at offset in the file into `into`. False, with `into` zeroed, when no file is open
        or the file is too short for them now. Any thread. */
    bool read (int offset, void* into, int size) const;

    /** Copies size bytes from `from` to offset in the file. False when no file is open or the write fell
        short. Any thread. */
    bool write (int offset, const void* from, int size);

    /** A 32-bit field at offset (a multiple of 4), in one read; nothing when it cannot be read. */
    std::optional<std::uint32_t> loadU32 (int offset) const;
    std::optional<std::int32_t> loadI32 (int offset) const;

    /** The same, read until two reads agree: for a field another process may be storing at this moment,
        when a value caught half-way would lead to a wrong decision (taking a live slot). */
    std::optional<std::uint32_t> loadSettledU32 (int offset) const;

    /** Stores a 32-bit field at offset (a multiple of 4). */
    bool storeU32 (int offset, std::uint32_t value);
    bool storeI32 (int offset, std::int32_t value);

    /** Copies slot index (0..47) into bytes; false (bytes zeroed) when it cannot be read whole. */
    bool readSlot (int index, SlotBytes& bytes) const;

    /** Byte offset of a field of slot index in the file. */
    static constexpr int at (int index, int field) noexcept { return SpectraLayout::slotOffset (index) + field; }

    /** Takes, without waiting, an advisory lock on size bytes at offset that only cooperating writers ask
        for (instances never do); kept until unlock or until the file is closed. False when another
        process holds it or no file is open. */
    bool tryLock (int offset, int size);
    void unlock (int offset, int size);

    /** 32-bit fields of a copy in private memory (native byte order, little-endian on every target). */
    static std::int32_t i32 (const std::uint8_t* base, int offset) noexcept
    {
        std::int32_t value;
        std::memcpy (&value, base + offset, sizeof (value));
        return value;
    }
    static std::uint32_t u32 (const std::uint8_t* base, int offset) noexcept
    {
        std::uint32_t value;
        std::memcpy (&value, base + offset, sizeof (value));
        return value;
    }

    /** The name stored in a slot copy (up to the first zero, at most 96 bytes), decoded tolerantly. */
    static juce::String readName (const std::uint8_t* slotBase);

    /** Milliseconds from stampMs to nowMs. A stamp a little ahead of the reader's clock (another process
        read the clock just after this one) is 0 old, not 49 days: differences past half the range wrap. */
    static std::uint32_t ageMs (std::uint32_t nowMs, std::uint32_t stampMs) noexcept
    {
        const auto age = nowMs - stampMs;
        return age > 0x7fffffffu ? 0u : age;
    }

    /** True when the slot copy has an owner whose heartbeat is at most 5000 ms older than nowMs. */
    static bool isLive (const std::uint8_t* slotBase, std::uint32_t nowMs) noexcept;

    static constexpr std::uint32_t staleAfterMs = 5000;

private:
    Status openFile();
    bool fileIsWhole() const;
    void closeFile();

    const juce::File directory;
    const Access access;
    const std::string filePath; // looked at on every refresh

    mutable std::mutex lock; // guards the descriptor: refresh may replace it while another thread reads
    int descriptor = -1;
    std::uint64_t device = 0, inode = 0;
    Status status = Status::failed;
    bool everOpened = false;

    JUCE_DECLARE_NON_COPYABLE (SpectraTable)
};

/** The process-wide table under TMPDIR (or /tmp), opened on first use and kept until the process ends.
    First call from the message thread. */
SpectraTable& spectraTable();

} // namespace qm
