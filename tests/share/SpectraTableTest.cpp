/*
 * Checks how SpectraTable sets up its shared file inside a given directory. A fresh directory gets
 * a folder closed to other users and a zeroed file of fixed size, and an owned folder that is open
 * to others is closed down. A file of the right size is kept and seen by every table opened over
 * it, while a file of any other size is replaced. When the folder or file is not plainly this
 * user's own, or is reached through a link, the table opens nothing, and an instance over it owns
 * no slot and changes nothing on disk.
 */
#include <support/SharedFileSupport.h>

#include <share/SpectraTable.h>
#include <share/SpectrumShare.h>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using qm::SpectraTable;
namespace L = qm::SpectraLayout;

namespace
{
// User id given to the folder or file in the root-only test, so that another user owns it.
constexpr uid_t nobody = 65534;

// Returns true for an empty block, since no byte is checked.
bool allZero (const juce::MemoryBlock& block)
{
    for (size_t i = 0; i < block.getSize(); ++i)
        if (block[i] != 0)
            return false;
    return true;
}

// the framework's comparison hands memcmp a null pointer for empty blocks
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    // An empty pair is equal by size alone, so memcmp only ever sees the data of non-empty blocks.
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

// Uses lstat so a link is described itself, not its target; a failed call leaves the zeroed
// struct, so a missing path reads as inode, size, owner and mode zero both before and after.
struct stat statOf (const juce::File& f)
{
    struct stat info
    {
    };
    ::lstat (f.getFullPathName().toRawUTF8(), &info);
    return info;
}
} // namespace

TEST (SpectraTable, FreshDirectoryGetsPrivateFolderAndZeroedFile)
{
    const auto dir = qm::test::freshTempDirectory ("fresh");
    SpectraTable table (dir);

    ASSERT_TRUE (table.isUsable());
    const auto folder = SpectraTable::folderFor (dir);
    EXPECT_EQ (folder.getFileName(), "QuillmereAudio");
    EXPECT_EQ (SpectraTable::fileFor (dir).getFileName(), "spectra_v2.bin");
    EXPECT_TRUE (S_ISDIR (statOf (folder).st_mode));
    EXPECT_EQ (statOf (folder).st_mode & 0777, 0700u) << "the folder sits in a directory every user can write to";

    const auto bytes = qm::test::fileBytes (SpectraTable::fileFor (dir));
    // 73348 is 4 + 1528 × 48: the slot offsets used below, 4 + 1528 × slot, fit 48 slots after
    // four leading bytes.
    EXPECT_EQ (bytes.getSize(), 73348u);
    EXPECT_TRUE (allZero (bytes));
    // nothing but the file is left next to it (the temporary file was moved over it)
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (SpectraTable, OwnFolderOpenToOthersIsClosedBeforeUse)
{
    const auto dir = qm::test::freshTempDirectory ("open-folder");
    const auto folder = SpectraTable::folderFor (dir);
    // chmod follows mkdir because the mode given to mkdir is narrowed by the process umask.
    ASSERT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0);

    SpectraTable table (dir);
    EXPECT_TRUE (table.isUsable());
    // The folder belongs to this user, so the table narrows its mode and uses it instead of
    // refusing it.
    EXPECT_EQ (statOf (folder).st_mode & 0777, 0700u);
}

TEST (SpectraTable, WritesReachEveryTableOverTheFile)
{
    const auto dir = qm::test::freshTempDirectory ("mapping");
    {
        // Both tables are closed at the end of this block, so the reopening below must find the
        // value in the file itself.
        SpectraTable a (dir), b (dir);
        ASSERT_TRUE (a.isUsable() && b.isUsable());
        qm::test::i32 (qm::test::slotOf (a, 47), L::incomingCounter).store (12345);
        qm::test::viewerStamp (a).store (777u);
        EXPECT_EQ (qm::test::i32 (qm::test::slotOf (b, 47), L::incomingCounter).load(), 12345);
        EXPECT_EQ (qm::test::viewerStamp (b).load(), 777u);
    }
    // an existing file of the right size is kept as it is, not zeroed again
    SpectraTable again (dir);
    ASSERT_TRUE (again.isUsable());
    EXPECT_EQ (qm::test::i32 (qm::test::slotOf (again, 47), L::incomingCounter).load(), 12345);

    const auto bytes = qm::test::fileBytes (SpectraTable::fileFor (dir));
    int32_t stored = 0;
    // Slot 47 at offset 756 lands on byte 4 + 71816 + 756 = 72576.
    std::memcpy (&stored, static_cast<const char*> (bytes.getData()) + 4 + 1528 * 47 + 756, 4);
    EXPECT_EQ (stored, 12345) << "little-endian at 4 + 1528 x slot + 756";
}

TEST (SpectraTable, FileOfAnOlderLayoutIsReplaced)
{
    // Shorter than, empty and one byte longer than 73348: each must be replaced by a zeroed file
    // of the right size.
    for (int size : { 70000, 0, 73349 })
    {
        SCOPED_TRACE (size);
        const auto dir = qm::test::freshTempDirectory ("older" + juce::String (size));
        ASSERT_TRUE (SpectraTable::folderFor (dir).createDirectory());
        juce::MemoryBlock old ((size_t) size);
        if (size > 0) // the framework's fill hands memset a null pointer for an empty block
            old.fillWith (0xab);
        ASSERT_TRUE (SpectraTable::fileFor (dir).replaceWithData (old.getData(), old.getSize()));

        SpectraTable table (dir);
        EXPECT_TRUE (table.isUsable());
        const auto bytes = qm::test::fileBytes (SpectraTable::fileFor (dir));
        EXPECT_EQ (bytes.getSize(), 73348u);
        EXPECT_TRUE (allZero (bytes));
    }
}

TEST (SpectraTable, AnythingNotPlainlyOursIsLeftAloneAndNothingIsShared)
{
    // chown to another user needs root; without it the whole test is skipped rather than failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing files to another user needs root";

    struct Case
    {
        const char* name;
        std::function<void (const juce::File& dir)> arrange;
    };

    // Lives in a separate temporary directory, so the link cases can point at it and any write
    // through a link shows up in its bytes.
    const auto otherFile = qm::test::freshTempDirectory ("elsewhere").getChildFile ("victim.bin");
    const Case cases[] = {
        { "folder of another user",
          [] (const juce::File& dir)
          {
              const auto folder = SpectraTable::folderFor (dir);
              folder.createDirectory();
              ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), nobody, nobody), 0);
          } },
        { "file of another user",
          [] (const juce::File& dir)
          {
              ::mkdir (SpectraTable::folderFor (dir).getFullPathName().toRawUTF8(), 0700);
              const auto file = SpectraTable::fileFor (dir);
              juce::MemoryBlock old (70000);
              old.fillWith (0x5a);
              file.replaceWithData (old.getData(), old.getSize());
              ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), nobody, nobody), 0);
          } },
        { "folder is a link",
          [] (const juce::File& dir)
          {
              const auto target = dir.getChildFile ("real-folder");
              target.createDirectory();
              ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(),
                                    SpectraTable::folderFor (dir).getFullPathName().toRawUTF8()),
                         0);
          } },
        { "file is a link",
          [otherFile] (const juce::File& dir)
          {
              ::mkdir (SpectraTable::folderFor (dir).getFullPathName().toRawUTF8(), 0700);
              juce::MemoryBlock old (70000);
              old.fillWith (0x5a);
              otherFile.replaceWithData (old.getData(), old.getSize());
              ASSERT_EQ (::symlink (otherFile.getFullPathName().toRawUTF8(),
                                    SpectraTable::fileFor (dir).getFullPathName().toRawUTF8()),
                         0);
          } },
        { "file with a second hard link",
          [otherFile] (const juce::File& dir)
          {
              // another name for one of this user's own files: writing the table would overwrite it
              ::mkdir (SpectraTable::folderFor (dir).getFullPathName().toRawUTF8(), 0700);
              // The target has exactly the table's size, so the file can't be told apart by size
              // and must be refused for its second link.
              juce::MemoryBlock old ((size_t) qm::SpectraLayout::fileBytes);
              old.fillWith (0x5a);
              otherFile.replaceWithData (old.getData(), old.getSize());
              ASSERT_EQ (::link (otherFile.getFullPathName().toRawUTF8(),
                                 SpectraTable::fileFor (dir).getFullPathName().toRawUTF8()),
                         0);
          } },
        { "no temporary directory", [] (const juce::File& dir) { dir.deleteRecursively(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto dir = qm::test::freshTempDirectory (juce::String (c.name).replaceCharacter (' ', '-'));
        c.arrange (dir);

        const auto folder = SpectraTable::folderFor (dir);
        const auto file = SpectraTable::fileFor (dir);
        // Snapshots taken before the table opens, to show afterwards that nothing was created,
        // replaced, chowned, chmodded or truncated.
        const auto folderBefore = statOf (folder);
        const auto fileBefore = statOf (file);
        const auto otherBefore = qm::test::fileBytes (otherFile);

        SpectraTable table (dir);
        EXPECT_FALSE (table.isUsable());
        std::uint32_t probe = 0;
        // read reports false when the table is unusable.
        EXPECT_FALSE (table.read (0, &probe, 4)) << "nothing is open";

        // an instance over it works, owns no slot and touches nothing
        qm::Scope scope;
        {
            // An instance over the unusable table is still built; it gets slot -1, and naming the
            // track and ticking must leave the disk untouched.
            qm::SpectrumShare share (scope, "Amber Bow", {}, table);
            EXPECT_EQ (share.getSlot(), -1);
            share.setTrackName ("Violin");
            share.writeName();
            share.timerCallback();
        }

        const auto folderAfter = statOf (folder);
        const auto fileAfter = statOf (file);
        // A changed inode would mean the entry was replaced; uid, mode and size catch a chown,
        // chmod or truncation in place.
        EXPECT_EQ (folderAfter.st_ino, folderBefore.st_ino);
        EXPECT_EQ (folderAfter.st_uid, folderBefore.st_uid);
        EXPECT_EQ (folderAfter.st_mode, folderBefore.st_mode);
        EXPECT_EQ (fileAfter.st_ino, fileBefore.st_ino);
        EXPECT_EQ (fileAfter.st_size, fileBefore.st_size);
        EXPECT_EQ (fileAfter.st_uid, fileBefore.st_uid);
        EXPECT_EQ (fileAfter.st_mode, fileBefore.st_mode);
        EXPECT_TRUE (sameBytes (qm::test::fileBytes (otherFile), otherBefore)) << "a link's target is never written";
        // For the folder-link case, the link's target directory must have received no file.
        EXPECT_EQ (dir.getChildFile ("real-folder").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}
