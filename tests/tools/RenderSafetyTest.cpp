// The renderer never loses a user's file: outputs that are inputs, folders, full disks, damaged inputs and
// signals in the middle of a render.
#include "RenderToolFixture.h"

#include <sys/file.h>
#include <thread>

using namespace rendertest;

namespace
{
// True only for a normal exit with a nonzero code, so a process killed by a signal counts as
// false; the full-disk test therefore requires the renderer to report the failed write itself
// rather than die of it.
bool exitedWithError (int status)
{
    return WIFEXITED (status) && WEXITSTATUS (status) != 0;
}

// The fixed seed 7 gives the same samples on every call with the same arguments, so inputs are
// reproducible; each sample lies in [-level, level) because nextFloat is in [0, 1).
juce::AudioBuffer<float> noise (int channels, int length, float level)
{
    juce::AudioBuffer<float> buffer (channels, length);
    juce::Random random (7);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * level);
    return buffer;
}

// Rewrites the file without its last `bytes` bytes while its header keeps the length written at
// creation, so a reader is promised more samples than are there; the file must be longer than
// `bytes`.
void cutEnd (const juce::File& file, juce::int64 bytes)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    file.replaceWithData (data.getData(), data.getSize() - (size_t) bytes);
}
} // namespace

// Every case must be refused with one error line and nothing changed: input bytes equal, both
// folders still folders, no out.wav or demo.wav, no partial file.
TEST_F (RenderTool, OutputsThatAreAnInputOrAnotherOutputOrAFolderAreRefused)
{
    // The content matters only as a valid input whose bytes can be compared after each run.
    const auto in = write ("in.wav", impulses (2, 4800, { 10 }), 48000.0);
    const auto inBefore = in.loadFileAsString();
    ASSERT_TRUE (dir.getChildFile ("sub").createDirectory());
    ASSERT_TRUE (dir.getChildFile ("folder.wav").createDirectory());
    ASSERT_TRUE (in.createSymbolicLink (dir.getChildFile ("link-to-in.wav"), true));
    // folder.wav is a directory with an audio extension, so an extension check alone would accept
    // it; the link inside sub points to it, so the folder check must look through links.
    ASSERT_TRUE (
        dir.getChildFile ("folder.wav").createSymbolicLink (dir.getChildFile ("sub/link-to-folder.wav"), true));
    // The hard link has a different name and extension from in.wav, so only comparing the
    // underlying file, not the path text, can detect it.
    ASSERT_EQ (::link (in.getFullPathName().toRawUTF8(), path ("hard.bin").toRawUTF8()), 0);

    // `mentions` is a fragment that the single error line must contain.
    struct Case
    {
        const char* name;
        juce::StringArray args;
        const char* mentions;
    };
    // The first four cases reach in.wav as a plain path, through "..", through a symlink and
    // through a hard link. With no input the tool writes demo-input.wav beside the output, which
    // is what the phrase case collides with.
    const Case cases[] = {
        { "state is the input",
          { path ("in.wav"), "-o", path ("out.wav"), "--save-state", path ("in.wav") },
          "must not be the input" },
        { "state through ..",
          { path ("in.wav"), "-o", path ("out.wav"), "--save-state", path ("sub/../in.wav") },
          "must not be the input" },
        { "state is a link to the input",
          { path ("in.wav"), "-o", path ("out.wav"), "--save-state", path ("link-to-in.wav") },
          "must not be the input" },
        { "state is a hard link to the input",
          { path ("in.wav"), "-o", path ("out.wav"), "--save-state", path ("hard.bin") },
          "must not be the input" },
        { "state is the output",
          { path ("in.wav"), "-o", path ("out.wav"), "--save-state", path ("sub/../out.wav") },
          "same file as the output" },
        { "phrase file is the state",
          { "-o", path ("demo.wav"), "--save-state", path ("demo-input.wav") },
          "same file as" },
        { "output is a folder", { path ("in.wav"), "-o", path ("folder.wav") }, "is a folder" },
        { "output links to a folder", { path ("in.wav"), "-o", path ("sub/link-to-folder.wav") }, "is a folder" },
        { "state is a folder",
          { path ("in.wav"), "-o", path ("out.wav"), "--save-state", path ("sub") },
          "is a folder" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = render (c.args);
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.startsWith ("amberbow-render: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.mentions)) << run.output;
        // After trimEnd, any newline left means the message took more than one line; a single
        // trailing newline is allowed.
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        EXPECT_EQ (in.loadFileAsString(), inBefore);
        EXPECT_TRUE (dir.getChildFile ("folder.wav").isDirectory());
        EXPECT_TRUE (dir.getChildFile ("sub").isDirectory());
        // These outputs must not exist after a refusal, whatever the case.
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
        EXPECT_FALSE (dir.getChildFile ("demo.wav").exists());
        EXPECT_FALSE (hasPartialFiles (dir));
    }
}

// Each damaged file must end in a nonzero exit and a "damaged" message rather than a short or
// silent render, and out.wav must keep its old text.
TEST_F (RenderTool, DamagedOrTruncatedInputIsAnErrorNotSilence)
{
    // One second of stereo noise at 48 kHz, which compresses poorly, keeps the FLAC file well
    // above 4096 bytes.
    const auto phrase = noise (2, 48000, 0.3f);
    const auto flac = write ("whole.flac", phrase, 48000.0, 24);
    juce::MemoryBlock flacBytes;
    flac.loadFileAsData (flacBytes);
    // Confirms a FLAC stream, so that the fixed offsets patched below fall inside its STREAMINFO
    // header.
    ASSERT_EQ (std::memcmp (flacBytes.getData(), "fLaC", 4), 0);
    auto* bytes = static_cast<juce::uint8*> (flacBytes.getData());

    {
        // a few kilobytes whose STREAMINFO claims 100,000,000 samples (36 bits from bit 4 of byte 21)
        juce::MemoryBlock small (bytes, 4096);
        // Only the first 4096 bytes are kept: the header and the start of the frames, so the data
        // ends far short of the patched total.
        auto* b = static_cast<juce::uint8*> (small.getData());
        const juce::uint64 claimed = 100000000;
        // The low nibble of byte 21 carries bits 35 to 32 of the total and its high nibble is
        // kept; 100,000,000 is below 2^32, so that nibble becomes 0, and bytes 22 to 25 then take
        // the low 32 bits, most significant first (k = 0 shifts by 24).
        b[21] = (juce::uint8) ((b[21] & 0xf0) | ((claimed >> 32) & 0x0f));
        for (int k = 0; k < 4; ++k)
            b[22 + k] = (juce::uint8) (claimed >> (8 * (3 - k)));
        dir.getChildFile ("claims.flac").replaceWithData (small.getData(), small.getSize());
    }
    // The header is intact but the stream stops in the middle of the frames.
    dir.getChildFile ("half.flac").replaceWithData (bytes, flacBytes.getSize() / 2);
    {
        // XOR over 64 bytes in the middle keeps the size and header, so only decoding the frames
        // can notice the damage.
        juce::MemoryBlock corrupt (flacBytes);
        auto* b = static_cast<juce::uint8*> (corrupt.getData());
        for (size_t i = corrupt.getSize() / 2; i < corrupt.getSize() / 2 + 64; ++i)
            b[i] ^= 0x5a;
        dir.getChildFile ("corrupt.flac").replaceWithData (corrupt.getData(), corrupt.getSize());
    }
    // Both truncated files lose 1000 bytes from the end, one as 16-bit WAV and one as 24-bit AIFF.
    cutEnd (write ("short.wav", phrase, 48000.0, 16), 1000);
    cutEnd (write ("short.aiff", phrase, 48000.0, 24), 1000);
    dir.getChildFile ("out.wav").replaceWithText ("keep me");

    for (const char* name : { "claims.flac", "half.flac", "corrupt.flac", "short.wav", "short.aiff" })
    {
        SCOPED_TRACE (name);
        const auto run = render ({ path (name), "-o", path ("out.wav"), "--quiet" });
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.startsWith ("amberbow-render: ")) << run.output;
        EXPECT_TRUE (run.output.contains ("damaged")) << run.output;
        EXPECT_EQ (dir.getChildFile ("out.wav").loadFileAsString(), "keep me");
        EXPECT_FALSE (hasPartialFiles (dir));
    }

    // the undamaged file renders to its full length
    const auto run = render ({ path ("whole.flac"), "-o", path ("whole-out.wav"), "--quiet" });
    // The intact file must render, which shows the failures above come from the damage and not
    // from the format.
    ASSERT_EQ (run.exitCode, 0) << run.output;
    double rate = 0.0;
    EXPECT_EQ (read (dir.getChildFile ("whole-out.wav"), rate).getNumSamples(), phrase.getNumSamples());
}

TEST_F (RenderTool, AFullDiskLeavesEveryOldFileAsItWas)
{
    // A file-size limit makes every write past it fail as on a full disk, without privileges.
    write ("long.wav", noise (2, 48000, 0.3f), 48000.0, 16);
    // A 64-sample input keeps the audio far below 1024 bytes, so in the "state only" case only the
    // state write crosses the limit.
    write ("tiny.wav", noise (1, 64, 0.3f), 48000.0, 16);
    const juce::String old = "the old contents";

    // `limitBytes` becomes the child's RLIMIT_FSIZE, and `kept` lists files that exist before the
    // run and must keep their old text.
    struct Case
    {
        const char* name;
        juce::StringArray args;
        rlim_t limitBytes;
        std::vector<const char*> kept;
    };
    // Each limit is far below one second of stereo output; for float WAV that is 48000 × 2 × 4 =
    // 384,000 bytes against 65,536.
    const Case cases[] = {
        { "float WAV output and state",
          { path ("long.wav"), "-o", path ("o.wav"), "--save-state", path ("s.bin") },
          64 * 1024,
          { "o.wav", "s.bin" } },
        { "24-bit AIFF output", { path ("long.wav"), "-o", path ("o.aiff") }, 64 * 1024, { "o.aiff" } },
        { "FLAC output", { path ("long.wav"), "-o", path ("o.flac") }, 16 * 1024, { "o.flac" } },
        // the audio fits, the state block does not
        { "state only",
          { path ("tiny.wav"), "-o", path ("t.wav"), "--save-state", path ("s.bin") },
          1024,
          { "s.bin" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Creates or resets each kept file, so every case starts from the same old text.
        for (auto* name : c.kept)
            dir.getChildFile (name).replaceWithText (old);
        // ASSERT_GT rejects pid -1, which the constructor leaves when the pipe or the fork fails.
        Child child (c.args, c.limitBytes);
        ASSERT_GT (child.pid, 0);
        const int status = child.finish();
        EXPECT_TRUE (exitedWithError (status)) << status << " " << child.output;
        // The message must name the failed write; a kill by SIGXFSZ cannot happen here because the
        // child ignores it.
        EXPECT_TRUE (child.output.startsWith ("amberbow-render: cannot write")) << child.output;
        for (auto* name : c.kept)
            EXPECT_EQ (dir.getChildFile (name).loadFileAsString(), old) << name;
        EXPECT_FALSE (hasPartialFiles (dir));
    }
}

// For each signal, the renderer must remove its partial file, publish no output and still die of
// that same signal, so a handler that only exits with a code fails the status check.
TEST_F (RenderTool, SignalsDuringARenderRemoveTheTemporaryFile)
{
    // Sixty seconds of stereo keep the render busy long enough to be caught while writing.
    write ("long.wav", noise (2, 48000 * 60, 0.3f), 48000.0, 16);
    // every signal whose default action ends the process
    for (int number : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGPIPE, SIGVTALRM,
                        SIGPROF, SIGRTMIN + 2 })
    {
        SCOPED_TRACE (number);
        Child child ({ path ("long.wav"), "-o", path ("out.wav"), "--quiet" });
        ASSERT_GT (child.pid, 0);
        // wait until the render writes, then interrupt it
        bool started = false;
        // Polls up to 2000 × 10 ms, about 20 s, for a partial file, which shows that writing has
        // begun.
        for (int i = 0; i < 2000 && !started; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            started = hasPartialFiles (dir);
        }
        ASSERT_TRUE (started) << "the render never started writing";
        // The extra 200 ms lets the signal land in the middle of writing, not at the moment the
        // file is created.
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        child.signal (number);
        const int status = child.finish();
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == number) << status << " " << child.output;
        EXPECT_FALSE (hasPartialFiles (dir));
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with __SANITIZE_ADDRESS__ and Clang through __has_feature;
// either path sets this macro.
#define AMBERBOW_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AMBERBOW_ADDRESS_SANITIZER 1
#endif
#endif

TEST_F (RenderTool, MemoryDoesNotGrowWithTheLengthOfTheInput)
{
#if AMBERBOW_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer holds freed memory in its quarantine, so resident size says nothing here";
#endif
    // Holding a whole file would cost 8 bytes per stereo sample for the input and again for the output:
    // some 30 MB more for the long file than for the short one.
    const int rate = 48000;
    write ("short.wav", noise (2, rate * 4, 0.3f), rate, 16);
    write ("long.wav", noise (2, rate * 40, 0.3f), rate, 16);
    // Filled from ru_maxrss, which Linux reports in kilobytes.
    long peakKb[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        const auto name = i == 0 ? juce::String ("short") : juce::String ("long");
        Child child ({ path (name + ".wav"), "-o", path (name + "-out.flac"), "--match-loudness", "--quiet" });
        ASSERT_GT (child.pid, 0);
        ASSERT_EQ (child.finish(), 0) << child.output;
        peakKb[i] = child.peakResidentKb;
    }
    // Holding whole buffers would add 36 s × 48000 × 2 × 4 = 13,824,000 bytes for the input and as
    // much for the output, about 27 MB, far above the 8192 kB allowed.
    EXPECT_LT (peakKb[1] - peakKb[0], 8 * 1024) << peakKb[0] << " kB for 4 s, " << peakKb[1] << " kB for 40 s";
}

TEST_F (RenderTool, PartialFilesOfAKilledRenderAreRemovedByTheNextOfTheSameTarget)
{
    // SIGKILL cannot be caught: what it leaves behind is removed by the next run that writes the same
    // file, but never a partial file that a live writer holds, nor one of another file.
    write ("long.wav", noise (2, 48000 * 60, 0.3f), 48000.0, 16);
    // The short input makes the second run finish quickly and gives a length to check at the end.
    write ("short.wav", noise (2, 4800, 0.3f), 48000.0, 16);
    {
        Child child ({ path ("long.wav"), "-o", path ("out.wav"), "--quiet" });
        ASSERT_GT (child.pid, 0);
        bool started = false;
        for (int i = 0; i < 2000 && !started; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            started = hasPartialFiles (dir);
        }
        ASSERT_TRUE (started) << "the render never started writing";
        // SIGKILL runs no handler, so the killed render's partial file stays behind.
        child.signal (SIGKILL);
        // Reaps the killed child, so its lock is gone before the next run.
        child.finish();
    }
    // Partial names are a dot, the target's name, ".partial-" and a suffix; exactly one must
    // remain from the killed run.
    const auto leftovers = dir.findChildFiles (juce::File::findFiles, false, ".out.wav.partial-*");
    ASSERT_EQ (leftovers.size(), 1);
    const auto killed = leftovers[0];

    // a live writer of the same target (this test, holding the lock) and a partial file of another target
    const auto live = dir.getChildFile (".out.wav.partial-0badf00d");
    const auto other = dir.getChildFile (".other.wav.partial-12345678");
    ASSERT_TRUE (live.replaceWithText ("being written"));
    ASSERT_TRUE (other.replaceWithText ("someone else's"));
    // A read-only descriptor is enough for flock; O_CLOEXEC keeps it out of the render child
    // started below.
    const int liveFd = ::open (live.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (liveFd, 0);
    ASSERT_EQ (::flock (liveFd, LOCK_EX), 0);

    // The lock is held for the whole run and released only after it.
    const auto run = render ({ path ("short.wav"), "-o", path ("out.wav"), "--quiet" });
    ::close (liveFd);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_FALSE (killed.exists());
    EXPECT_TRUE (live.exists());
    EXPECT_TRUE (other.exists());
    double rate = 0.0;
    // out.wav now holds short.wav's 4800 samples.
    EXPECT_EQ (read (dir.getChildFile ("out.wav"), rate).getNumSamples(), 4800);
}
