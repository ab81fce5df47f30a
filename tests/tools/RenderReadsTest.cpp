// What the renderer reads: never a file it also writes, only regular files of sane size, WAV files whose
// audio it can really find, and names exactly as the system gives them.
#include "RenderToolFixture.h"

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <map>
#include <sys/stat.h>

using namespace rendertest;

namespace
{
// `status` is a raw wait status, so a crash counts as failure rather than as an error. The check
// needs a normal exit with a non-zero code and one line of output starting with the tool's prefix.
bool exitedWithOneLineError (int status, const juce::String& output)
{
    return WIFEXITED (status) && WEXITSTATUS (status) != 0 && output.startsWith ("amberbow-render: ")
           && output.trimEnd().indexOfChar ('\n') < 0;
}

// A RIFF WAVE file from its chunks, each given as its four-letter id, its size field and its bytes
// (the size field may lie).
struct Chunk
{
    // Written as given, before the bytes; it does not have to match the byte count.
    const char* id;
    juce::uint32 size;
    juce::MemoryBlock bytes;
};

// Writes "RIFF", a placeholder size and "WAVE", then each chunk's id, size field and bytes. A zero
// pad follows when the real byte count is odd, whatever the size field says. The RIFF size is then
// patched in little-endian as the total minus 8. For example, a lone 16-byte fmt chunk makes 12 +
// 8 + 16 = 36 bytes, so the size is 28.
juce::MemoryBlock riffWave (const std::vector<Chunk>& chunks)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (0); // patched below
    out.write ("WAVE", 4);
    for (const auto& c : chunks)
    {
        out.write (c.id, 4);
        out.writeInt ((int) c.size);
        out.write (c.bytes.getData(), c.bytes.getSize());
        if (c.bytes.getSize() % 2 != 0)
            out.writeByte (0);
    }
    auto block = out.getMemoryBlock();
    const auto riffSize = (juce::uint32) (block.getSize() - 8);
    for (int k = 0; k < 4; ++k)
        static_cast<char*> (block.getData())[4 + k] = (char) ((riffSize >> (8 * k)) & 0xff);
    return block;
}

// The 16-byte fmt body: format tag, channels, rate, byte rate (rate × bytesPerFrame, so 48000 × 2
// = 96000), block align and bits. Bits and bytesPerFrame are separate so a test can make them
// disagree.
Chunk pcmFormat (int channels, int rate, int bits, int bytesPerFrame)
{
    juce::MemoryOutputStream fmt;
    fmt.writeShort (1); // PCM
    fmt.writeShort ((short) channels);
    fmt.writeInt (rate);
    fmt.writeInt (rate * bytesPerFrame);
    fmt.writeShort ((short) bytesPerFrame);
    fmt.writeShort ((short) bits);
    return { "fmt ", 16, fmt.getMemoryBlock() };
}

// One second of a 440 Hz sine as 16-bit words holding 12-bit samples (the low 4 bits zero).
juce::MemoryBlock twelveBitSine()
{
    juce::MemoryOutputStream pcm;
    // 48000 samples at 48000 Hz is one second.
    for (int i = 0; i < 48000; ++i)
    {
        // An amplitude of 1500 fits the 12-bit range of −2048 to 2047; times 16 it peaks at 24000
        // of 32767.
        const auto sample12 =
            (int) std::lround (1500.0 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0));
        pcm.writeShort ((short) (sample12 * 16));
    }
    return pcm.getMemoryBlock();
}

/** The raw names in a folder. */
std::vector<std::string> namesIn (const juce::File& folder)
{
    std::vector<std::string> names;
    // Reads the folder with opendir and readdir so names come back as raw bytes with no text
    // conversion. "." and ".." are included, and a folder that cannot be opened gives an empty
    // list.
    if (DIR* d = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (const auto* e = ::readdir (d))
            names.emplace_back (e->d_name);
        ::closedir (d);
    }
    return names;
}

bool contains (const std::vector<std::string>& names, const std::string& name)
{
    return std::find (names.begin(), names.end(), name) != names.end();
}
} // namespace

TEST_F (RenderTool, FilesTheRunReadsAreNeverWritten)
{
    write ("a.wav", impulses (2, 4800, { 10 }), 48000.0);
    write ("b.wav", impulses (2, 4800, { 20 }), 48000.0);
    ASSERT_TRUE (dir.getChildFile ("out").createDirectory());
    // a real state block in every file --state reads, so that each run would otherwise go through
    ASSERT_EQ (
        render ({ path ("a.wav"), "-o", path ("x.wav"), "--save-state", path ("state.bin"), "--quiet" }).exitCode, 0);
    for (const char* name : { "preset.bin", "preset.wav", "p.png" })
        ASSERT_TRUE (dir.getChildFile ("state.bin").copyFileTo (dir.getChildFile (name)));
    // link.bin points at preset.bin, so writing through it would reach the file being read.
    ASSERT_TRUE (dir.getChildFile ("preset.bin").createSymbolicLink (dir.getChildFile ("link.bin"), true));
    // the batch's state file must be one, for the last case
    ASSERT_TRUE (dir.getChildFile ("state.bin").copyFileTo (dir.getChildFile ("out/a-amberbow.wav")));
    // Every file some case reads; each is snapshotted and must stay byte-identical after every
    // case.
    const char* readFiles[] = { "a.wav", "b.wav", "preset.bin", "preset.wav", "p.png", "out/a-amberbow.wav" };
    std::map<juce::String, juce::MemoryBlock> before;
    for (auto* name : readFiles)
        dir.getChildFile (name).loadFileAsData (before[name]);

    struct Case
    {
        const char* name;
        juce::StringArray args;
        const char* mentions;
    };
    // The cases reach the same file through "..", through a symbolic link and through the batch's
    // own output name, so the refusal has to compare the files actually reached, not the spelled
    // paths. The "output over the state read" case names no input, yet the clash is still the
    // reported error.
    const Case cases[] = {
        { "state written over the second input",
          { path ("a.wav"), path ("b.wav"), "-O", path ("out"), "--save-state", path ("b.wav") },
          "must not be the input 'b.wav'" },
        { "state over the first input, through ..",
          { path ("a.wav"), path ("b.wav"), "-O", path ("out"), "--save-state", path ("out/../a.wav") },
          "must not be the input 'a.wav'" },
        { "report over the state read",
          { path ("a.wav"), "-o", path ("o.wav"), "--state", path ("preset.bin"), "--report", path ("preset.bin") },
          "must not be the state file read" },
        { "output over the state read",
          { "-o", path ("preset.wav"), "--state", path ("preset.wav") },
          "must not be the state file read" },
        { "plot over the state read",
          { path ("a.wav"), "-o", path ("o.wav"), "--state", path ("p.png"), "--plot", path ("p.png") },
          "must not be the state file read" },
        { "state over the state read, through a link",
          { path ("a.wav"), "-o", path ("o.wav"), "--state", path ("preset.bin"), "--save-state", path ("link.bin") },
          "must not be the state file read" },
        { "outputs of a batch over the state read",
          { path ("a.wav"), path ("b.wav"), "-O", path ("out"), "--state", path ("out/a-amberbow.wav") },
          "must not be the state file read" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = render (c.args);
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.startsWith ("amberbow-render: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.mentions)) << run.output;
        for (auto* name : readFiles)
        {
            juce::MemoryBlock now;
            dir.getChildFile (name).loadFileAsData (now);
            EXPECT_TRUE (now == before[name]) << name << " was written over";
        }
        // No output of any case may appear, not even the batch's second one.
        EXPECT_FALSE (dir.getChildFile ("o.wav").exists());
        EXPECT_FALSE (dir.getChildFile ("out/b-amberbow.wav").exists());
        EXPECT_FALSE (hasPartialFiles (dir));
    }
}

TEST_F (RenderTool, WavFilesWhoseAudioCannotBeFoundAreErrors)
{
    juce::MemoryOutputStream pcm;
    // A ramp from −15000 to 14700 repeating every 100 samples, so silence could not pass for this
    // audio.
    for (int i = 0; i < 4800; ++i)
        pcm.writeShort ((short) ((i % 100) * 300 - 15000));
    const auto audio = pcm.getMemoryBlock();
    juce::MemoryBlock info;
    // An 8-byte LIST body whose real size is given only in the well-formed file.
    info.append ("INFOISFT", 8);

    struct Case
    {
        const char* name;
        std::vector<Chunk> chunks;
    };
    // In each case a reader that trusted the ids and size fields would find no data chunk: it is
    // misnamed, missing, or skipped by a LIST or fmt size running far past the end of the file.
    const Case cases[] = {
        { "audio in an unknown chunk",
          { pcmFormat (1, 48000, 16, 2), { "dat4", (juce::uint32) audio.getSize(), audio } } },
        { "no chunk after the format", { pcmFormat (1, 48000, 16, 2) } },
        { "LIST running past the end hides the data",
          { pcmFormat (1, 48000, 16, 2),
            { "LIST", 0x7fff0000u, info },
            { "data", (juce::uint32) audio.getSize(), audio } } },
        { "format running past the end hides the data",
          { { "fmt ", 0x10000000u, pcmFormat (1, 48000, 16, 2).bytes },
            { "data", (juce::uint32) audio.getSize(), audio } } },
    };
    dir.getChildFile ("out.wav").replaceWithText ("keep me");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = riffWave (c.chunks);
        dir.getChildFile ("in.wav").replaceWithData (bytes.getData(), bytes.getSize());
        // Run as a child process and waited for, so the raw exit status is available.
        Child child ({ path ("in.wav"), "-o", path ("out.wav"), "--quiet" });
        const int status = child.finish (30000);
        EXPECT_TRUE (exitedWithOneLineError (status, child.output)) << status << " " << child.output;
        EXPECT_TRUE (child.output.contains ("cannot read")) << child.output;
        EXPECT_EQ (dir.getChildFile ("out.wav").loadFileAsString(), "keep me");
        EXPECT_FALSE (hasPartialFiles (dir));
    }

    // the same audio in a well-formed file renders to its full length
    const auto good = riffWave ({ pcmFormat (1, 48000, 16, 2),
                                  { "LIST", (juce::uint32) info.getSize(), info },
                                  { "data", (juce::uint32) audio.getSize(), audio } });
    dir.getChildFile ("good.wav").replaceWithData (good.getData(), good.getSize());
    const auto run = render ({ path ("good.wav"), "-o", path ("good-out.wav"), "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    double rate = 0.0;
    EXPECT_EQ (read (dir.getChildFile ("good-out.wav"), rate).getNumSamples(), 4800);
}

TEST_F (RenderTool, TwelveBitWavIsReadAsTheSixteenBitWordsItIsStoredIn)
{
    // 12-bit samples are left-justified in 16-bit words: read as 16-bit they are exactly the samples
    const auto sine = twelveBitSine();
    // The two files differ only in the bits field of the fmt chunk.
    const auto twelve = riffWave ({ pcmFormat (1, 48000, 12, 2), { "data", (juce::uint32) sine.getSize(), sine } });
    const auto sixteen = riffWave ({ pcmFormat (1, 48000, 16, 2), { "data", (juce::uint32) sine.getSize(), sine } });
    dir.getChildFile ("twelve.wav").replaceWithData (twelve.getData(), twelve.getSize());
    dir.getChildFile ("sixteen.wav").replaceWithData (sixteen.getData(), sixteen.getSize());

    for (const char* name : { "twelve", "sixteen" })
    {
        const auto run =
            render ({ path (juce::String (name) + ".wav"), "-o", path (juce::String (name) + "-out.wav"), "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << name << ": " << run.output;
        EXPECT_TRUE (run.output.contains (": 1.00 s at 48000 Hz")) << run.output;
    }
    double rate = 0.0;
    const auto fromTwelve = read (dir.getChildFile ("twelve-out.wav"), rate);
    const auto fromSixteen = read (dir.getChildFile ("sixteen-out.wav"), rate);
    ASSERT_EQ (fromTwelve.getNumSamples(), 48000);
    ASSERT_EQ (fromSixteen.getNumSamples(), 48000);
    float largestDifference = 0.0f;
    for (int i = 0; i < 48000; ++i)
        largestDifference =
            std::max (largestDifference, std::abs (fromTwelve.getSample (0, i) - fromSixteen.getSample (0, i)));
    // The match must be exact, not approximate.
    EXPECT_EQ (largestDifference, 0.0f);
    // Checks the second half, samples 24000 to 47999, of channel 0.
    EXPECT_GT (fromTwelve.getMagnitude (0, 24000, 24000), 0.02f) << "the sine must come through, not silence";

    // samples packed tighter than whole bytes (two 12-bit samples in three bytes) are refused, not guessed
    auto packed = riffWave ({ pcmFormat (2, 48000, 12, 3), { "data", (juce::uint32) sine.getSize(), sine } });
    dir.getChildFile ("packed.wav").replaceWithData (packed.getData(), packed.getSize());
    Child child ({ path ("packed.wav"), "-o", path ("packed-out.wav"), "--quiet" });
    const int status = child.finish (30000);
    EXPECT_TRUE (exitedWithOneLineError (status, child.output)) << child.output;
    EXPECT_FALSE (dir.getChildFile ("packed-out.wav").exists());
}

TEST_F (RenderTool, OnlyRegularFilesOfSaneSizeAreRead)
{
    write ("in.wav", impulses (2, 4800, { 10 }), 48000.0, 16);
    // Opening a FIFO for reading waits for a writer, so a renderer that opened it blindly would
    // hang. That is why each case checks `timedOut`.
    ASSERT_EQ (::mkfifo (path ("fifo.wav").toRawUTF8(), 0600), 0);
    ASSERT_EQ (::mkfifo (path ("fifo.bin").toRawUTF8(), 0600), 0);
    {
        // larger than any state block, though it starts like one
        juce::MemoryBlock huge (5 * 1024 * 1024, true);
        dir.getChildFile ("huge.bin").replaceWithData (huge.getData(), huge.getSize());
    }
    // A folder with a state file's extension.
    ASSERT_TRUE (dir.getChildFile ("folder.bin").createDirectory());

    struct Case
    {
        const char* name;
        juce::StringArray args;
        const char* mentions;
    };
    // /dev/zero and /dev/urandom never end, so they must be refused by type, not read to their
    // end.
    const Case cases[] = {
        { "state from /dev/zero",
          { path ("in.wav"), "-o", path ("out.wav"), "--state", "/dev/zero" },
          "not a regular file" },
        { "state from /dev/urandom",
          { path ("in.wav"), "-o", path ("out.wav"), "--state", "/dev/urandom" },
          "not a regular file" },
        { "state from a FIFO",
          { path ("in.wav"), "-o", path ("out.wav"), "--state", path ("fifo.bin") },
          "not a regular file" },
        { "state from a folder",
          { path ("in.wav"), "-o", path ("out.wav"), "--state", path ("folder.bin") },
          "is a folder" },
        { "state of 5 MB",
          { path ("in.wav"), "-o", path ("out.wav"), "--state", path ("huge.bin") },
          "larger than 1 MB" },
        { "input from a FIFO", { path ("fifo.wav"), "-o", path ("out.wav") }, "not a regular file" },
        { "input from /dev/zero", { "/dev/zero", "-o", path ("out.wav") }, "not a regular file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Child child (c.args);
        const int status = child.finish (20000);
        EXPECT_FALSE (child.timedOut) << "the render blocked";
        EXPECT_TRUE (exitedWithOneLineError (status, child.output)) << status << " " << child.output;
        EXPECT_TRUE (child.output.contains (c.mentions)) << child.output;
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
        EXPECT_FALSE (hasPartialFiles (dir));
    }
}

TEST_F (RenderTool, FileNamesAreKeptAsTheBytesTheyAre)
{
    write ("in.wav", impulses (1, 4800, { 10 }), 48000.0, 16);
    const std::string folder = dir.getFullPathName().toStdString() + "/";
    const std::string latin1Input = "caf\xe9.wav"; // "café" in Latin-1
    // Renamed with POSIX calls so the non-UTF-8 name stays the exact bytes given.
    ASSERT_EQ (::rename ((folder + "in.wav").c_str(), (folder + latin1Input).c_str()), 0);

    struct Case
    {
        const char* name;
        std::string output;
    };
    const Case cases[] = {
        { "Latin-1 output", "r\xe9sultat.wav" },
        { "bytes that are no encoding", "\xff\xfe\x80-\xed\xb2\x80.wav" }, // the last three: an encoded surrogate
        { "UTF-8 output", "r\xc3\xa9sultat.wav" },
        { "the longest legal name", std::string (251, 'x') + ".wav" },
        { "a 244-byte name of two-byte characters",
          []
          {
              std::string s;
              for (int i = 0; i < 120; ++i)
                  s += "\xc3\xa9";
              return s + ".wav";
          }() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_LE (c.output.size(), 255u);
        // The state name swaps the four bytes ".wav" for ".bin", so it is just as long as the
        // output name.
        const auto state = c.output.substr (0, c.output.size() - 4) + ".bin";
        // The arguments go as std::string bytes, with the renderer executable first, so no name
        // passes through a text conversion.
        Child child (std::vector<std::string> { AMBERBOW_RENDER_EXE, folder + latin1Input, "-o", folder + c.output,
                                                "--save-state", folder + state, "--quiet" });
        const int status = child.finish (60000);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status << " " << child.output;
        const auto names = namesIn (dir);
        EXPECT_TRUE (contains (names, c.output)) << "the output is not under its own name";
        EXPECT_TRUE (contains (names, state)) << "the state is not under its own name";
        EXPECT_TRUE (contains (names, latin1Input));
        // ".", "..", the input, the output and the state.
        EXPECT_EQ (names.size(), 5u) << "something else was written"; // with . and ..
        EXPECT_FALSE (hasPartialFiles (dir));
        // Everything but the input is removed, so the next case again starts from a folder holding
        // only the input.
        for (const auto& n : names)
            if (n != "." && n != ".." && n != latin1Input)
                ::unlink ((folder + n).c_str());
    }
}
