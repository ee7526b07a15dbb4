/*
 * Runs PlatFile, the rename, folder and path helpers and the fault injector against real files,
 * and checks both the errno answered and what is left on disk. Apart from the path conversion, the
 * tests share a fixture that owns a folder and whose helpers read and write through PlatFile
 * itself. Faults act below PlatFile, in the table of system calls, so the last test sees how a
 * failing call reaches a caller.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_faults.h"
#include "platform/file_system.h"
#include "platform/test_folders.h"

namespace platform {
namespace {

class PlatFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }
  std::string Path(const char* name) const { return m_dir.Join(name); }

  static std::string ReadAll(const std::string& path) {
    PlatFile f;
    if (f.Open(path, PlatFile::kRead, PlatFile::Disposition::kOpenExisting) != 0) return "<none>";
    std::string text(1000, '\0');
    size_t done = 0;
    f.Read(text.data(), text.size(), &done);
    text.resize(done);
    return text;
  }
  // Returns void because the ASSERT macros need it. A failure leaves only this helper; the calling
  // test goes on.
  static void WriteFile(const std::string& path, const std::string& text) {
    PlatFile f;
    ASSERT_EQ(0, f.Open(path, PlatFile::kWrite, PlatFile::Disposition::kCreateAlways));
    size_t done = 0;
    ASSERT_EQ(0, f.Write(text.data(), text.size(), &done));
    ASSERT_EQ(text.size(), done);
  }

  ScopedTempFolder m_dir;
};

TEST_F(PlatFileTest, CreateNewAndRenamesKeepOrReplaceTargets) {
  ASSERT_EQ(0, CreateNewFile(Path("a")));
  EXPECT_EQ(EEXIST, CreateNewFile(Path("a")));

  WriteFile(Path("a"), "first");
  WriteFile(Path("b"), "second");
  EXPECT_EQ(EEXIST, RenameNoReplace(Path("a"), Path("b")));
  EXPECT_EQ("first", ReadAll(Path("a")));
  EXPECT_EQ("second", ReadAll(Path("b")));

  EXPECT_EQ(0, RenameNoReplace(Path("a"), Path("c")));
  EXPECT_EQ("<none>", ReadAll(Path("a")));
  EXPECT_EQ("first", ReadAll(Path("c")));

  EXPECT_EQ(0, RenameReplace(Path("c"), Path("b")));
  EXPECT_EQ("first", ReadAll(Path("b")));
  EXPECT_EQ(ENOENT, RenameReplace(Path("c"), Path("b")));
}

TEST_F(PlatFileTest, PositionedIoTruncateAndSize) {
  PlatFile f;
  ASSERT_EQ(0, f.Open(Path("a"), PlatFile::kRead | PlatFile::kWrite,
                      PlatFile::Disposition::kCreateNew));
  size_t done = 0;
  // Writing 3 bytes at 100 into an empty file gives size 103, with zero bytes in the gap. The read
  // at 101 then finds 103 - 101 = 2 bytes, a short count but no error.
  ASSERT_EQ(0, f.WriteAt(100, "xyz", 3, &done));
  int64_t size = 0;
  ASSERT_EQ(0, f.GetSize(&size));
  EXPECT_EQ(103, size);
  char buffer[8] = {};
  ASSERT_EQ(0, f.ReadAt(101, buffer, sizeof buffer, &done));
  EXPECT_EQ(2u, done);
  EXPECT_EQ(std::string("yz"), std::string(buffer, done));
  // The plain position was not moved by the positioned calls.
  ASSERT_EQ(0, f.Read(buffer, 1, &done));
  EXPECT_EQ(1u, done);
  // The buffer held 'y' from ReadAt, so a zero proves that a byte of the gap was read at position
  // 0. At position 103 the count would have been 0.
  EXPECT_EQ('\0', buffer[0]);
  ASSERT_EQ(0, f.Truncate(50));
  ASSERT_EQ(0, f.GetSize(&size));
  EXPECT_EQ(50, size);
  int64_t at = -1;
  ASSERT_EQ(0, f.Seek(50, &at));
  EXPECT_EQ(50, at);
  ASSERT_EQ(0, f.Read(buffer, sizeof buffer, &done));
  EXPECT_EQ(0u, done);
  EXPECT_EQ(0, f.Sync());
  EXPECT_EQ(0, f.Close());
  EXPECT_EQ(EBADF, f.Close());
}

TEST_F(PlatFileTest, ExclusiveLockRefusesASecondOpenInTheSameProcess) {
  // flock ties a lock to the open file, not to the process, so two opens in one process conflict
  // as two processes would.
  PlatFile first, second;
  ASSERT_EQ(0, first.Open(Path("locked"), PlatFile::kRead | PlatFile::kWrite,
                          PlatFile::Disposition::kOpenAlways));
  ASSERT_EQ(0, second.Open(Path("locked"), PlatFile::kRead, PlatFile::Disposition::kOpenExisting));
  ASSERT_EQ(0, first.Lock(PlatFile::LockKind::kExclusive, false));
  EXPECT_EQ(EWOULDBLOCK, second.Lock(PlatFile::LockKind::kShared, false));
  EXPECT_EQ(EWOULDBLOCK, second.Lock(PlatFile::LockKind::kExclusive, false));
  first.Close();  // releases the lock
  EXPECT_EQ(0, second.Lock(PlatFile::LockKind::kShared, false));
  PlatFile third;
  ASSERT_EQ(0, third.Open(Path("locked"), PlatFile::kRead, PlatFile::Disposition::kOpenExisting));
  EXPECT_EQ(0, third.Lock(PlatFile::LockKind::kShared, false)) << "shared locks go together";
  EXPECT_EQ(EWOULDBLOCK, third.Lock(PlatFile::LockKind::kExclusive, false));
}

TEST_F(PlatFileTest, MakeFoldersCreatesParentsWithTheMode) {
  ASSERT_EQ(0, MakeFolders(Path("x/y/z"), 0700));
  EXPECT_EQ(0, MakeFolders(Path("x/y/z"), 0700)) << "an existing folder is fine";
  struct stat st;
  ASSERT_EQ(0, ::stat(Path("x/y").c_str(), &st));
  // Looks at a parent, not the last folder. A usual umask such as 022 takes nothing from 0700.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  WriteFile(Path("a"), "file");
  EXPECT_EQ(ENOTDIR, MakeFolders(Path("a/sub"), 0700));
}

TEST_F(PlatFileTest, StatusTellsAReplacedFileAndRealPathFollowsLinks) {
  WriteFile(Path("a"), "one");
  FileStatus first;
  ASSERT_EQ(0, FileSystem().stat(Path("a").c_str(), &first));
  // The second file is made while the first still exists, so they cannot share an inode number.
  // The rename then brings the new inode to the old name.
  WriteFile(Path("b"), "two");
  ASSERT_EQ(0, RenameReplace(Path("b"), Path("a")));
  FileStatus second;
  ASSERT_EQ(0, FileSystem().stat(Path("a").c_str(), &second));
  EXPECT_EQ(first.device, second.device);
  EXPECT_NE(first.inode, second.inode);

  ASSERT_EQ(0, ::symlink(Path("a").c_str(), Path("c").c_str()));
  std::string real_dir;
  // The folder's own path may pass through a link, so the expected answer is built from its
  // resolved form.
  ASSERT_EQ(0, GetRealPath(m_dir.path(), &real_dir));
  std::string real;
  ASSERT_EQ(0, GetRealPath(Path("c"), &real));
  EXPECT_EQ(real_dir + "/a", real);
  EXPECT_EQ(ENOENT, GetRealPath(Path("x"), &real));
}

TEST(PlatPathTest, ToNativePathTurnsBackslashes) {
  EXPECT_EQ("/data/vt/VT.database", ToNativePath("/data/vt\\VT.database"));
  EXPECT_EQ("a/b/c", ToNativePath("a\\b\\c"));
  EXPECT_EQ("", ToNativePath(""));
}

TEST_F(PlatFileTest, FaultInjectorMakesWritesShortAndCallsFail) {
  FileFaultInjector faults;
  faults.SetPathFilter("/b");
  PlatFile a, b;
  ASSERT_EQ(0, a.Open(Path("a"), PlatFile::kWrite, PlatFile::Disposition::kCreateAlways));
  ASSERT_EQ(0, b.Open(Path("b"), PlatFile::kWrite, PlatFile::Disposition::kCreateAlways));
  // Arms the second write to b to take 3 bytes. The file then holds "abcdef" + "ghi" + "mn", the
  // 11 bytes checked below.
  faults.ShortWrite(2, 3);
  size_t done = 0;
  EXPECT_EQ(0, a.Write("abcdef", 6, &done)) << "the filter spares other files";
  EXPECT_EQ(6u, done);
  EXPECT_EQ(0, b.Write("abcdef", 6, &done)) << "the first write is not armed";
  EXPECT_EQ(6u, done);
  EXPECT_EQ(ENOSPC, b.Write("ghijkl", 6, &done)) << "short, then the disk is full";
  EXPECT_EQ(3u, done);
  EXPECT_EQ(0, b.Write("mn", 2, &done)) << "a fault fires once";

  faults.Fail(FileFaultInjector::kFsync, 1, EIO);
  EXPECT_EQ(0, a.Sync());
  EXPECT_EQ(EIO, b.Sync());
  EXPECT_EQ(0, b.Sync());

  b.Close();
  EXPECT_EQ("abcdefghimn", ReadAll(Path("b")));

  faults.Fail(FileFaultInjector::kRename, 1, EXDEV);
  EXPECT_EQ(EXDEV, RenameReplace(Path("a"), Path("b")));
  EXPECT_EQ("abcdefghimn", ReadAll(Path("b")));
  EXPECT_EQ(0, RenameReplace(Path("a"), Path("b")));
  EXPECT_EQ("abcdef", ReadAll(Path("b")));
  // The four are "abcdef", "ghijkl" cut to 3 bytes, the failed try for the rest, and "mn";
  // counting the write to a would give five.
  EXPECT_EQ(4, faults.CallCount(FileFaultInjector::kWrite)) << "writes to b only";
}

}  // namespace
}  // namespace platform
