/*
 * Runs CDiskFile against a real ten-byte file in a temporary folder, made afresh for each test.
 * The cases cover locking between two objects, reads up to the end, cutting the file, injected
 * write failures and calls on a closed file.
 */
#include "foundation/disk_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/test_util.h"
#include "platform/file_faults.h"
#include "platform/test_folders.h"

namespace {

class CDiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    // The unnamed stream closes at the end of this statement, so the ten bytes are in the file
    // before a test opens it.
    std::ofstream(m_path) << "0123456789";
  }
  std::string Contents() const { return platform::ReadFileForTesting(m_path); }
  // m_dir must stay ahead of m_path, whose initialiser calls it, since members are built in
  // declaration order.
  platform::ScopedTempFolder m_dir;
  std::string m_path = m_dir.Join("file.bin");
};

TEST_F(CDiskFileTest, OpenNeedsAnExistingFileAndIsExclusive) {
  CDiskFile file;
  EXPECT_VT_ERROR(kErrFile, file.Open(m_dir.Join("missing"), CDiskFile::kAccessRead));
  ASSERT_VT_OK(file.Open(m_path, CDiskFile::kAccessRead));
  CDiskFile second;
  EXPECT_VT_ERROR(kErrFile, second.Open(m_path, CDiskFile::kAccessRead))
      << "no sharing, even within the process";
  EXPECT_VT_OK(file.Close());
  EXPECT_VT_ERROR(kErrFileNotOpen, file.Close());
  // The refused Open above left this object closed, so it can try again.
  EXPECT_VT_OK(second.Open(m_path, CDiskFile::kAccessRead)) << "closing released it";
}

TEST_F(CDiskFileTest, BackslashNamesReachTheFile) {
  CDiskFile file;
  ASSERT_VT_OK(file.Open(m_dir.path() + "\\file.bin", CDiskFile::kAccessRead));
}

TEST_F(CDiskFileTest, ReadSeekSizeAndTheEnd) {
  CDiskFile file;
  ASSERT_VT_OK(file.Open(m_path, CDiskFile::kAccessRead));
  uint32_t size = 0;
  ASSERT_VT_OK(file.GetSize(&size));
  EXPECT_EQ(10u, size);
  char buffer[16] = {};
  uint32_t count = 4;
  ASSERT_VT_OK(file.Read(buffer, &count));
  EXPECT_EQ(4u, count);
  EXPECT_EQ("0123", std::string(buffer, 4));
  ASSERT_VT_OK(file.Seek(8));
  // Asks for 16 bytes from position 8 of 10, so 2 arrive; the read after that gets 0 and reports
  // the end.
  count = sizeof buffer;
  ASSERT_VT_OK(file.Read(buffer, &count));
  EXPECT_EQ(2u, count) << "a read near the end takes what is left";
  count = sizeof buffer;
  EXPECT_VT_ERROR(kErrEndOfData, file.Read(buffer, &count));
  EXPECT_EQ(0u, count);
  uint32_t position = 99;
  EXPECT_VT_OK(file.GetPosition(&position));
  EXPECT_EQ(0u, position);
}

TEST_F(CDiskFileTest, WriteAndTruncate) {
  CDiskFile file;
  ASSERT_VT_OK(file.Open(m_path, CDiskFile::kAccessRead | CDiskFile::kAccessWrite));
  ASSERT_VT_OK(file.Seek(10));
  ASSERT_VT_OK(file.Write("abc", 3));
  // Writing three bytes at 10 makes the file 13 long; the cut at 5 leaves the first five digits.
  ASSERT_VT_OK(file.Truncate(5));
  ASSERT_VT_OK(file.Close());
  EXPECT_EQ("01234", Contents());
  CDiskFile read_only;
  ASSERT_VT_OK(read_only.Open(m_path, CDiskFile::kAccessRead));
  EXPECT_VT_ERROR(kErrFile, read_only.Write("x", 1)) << "not opened for writing";
  // The seek to 1 works on a read-only file, so the failure comes from the cut itself.
  EXPECT_EQ(CDiskFile::kTruncateFailed, read_only.Truncate(1));
}

// A disk that fills up in the middle of a block: part of it is written.
TEST_F(CDiskFileTest, ShortWriteIsReported) {
  CDiskFile file;
  ASSERT_VT_OK(file.Open(m_path, CDiskFile::kAccessWrite));
  platform::FileFaultInjector faults;
  faults.ShortWrite(1, 3);
  EXPECT_VT_ERROR(kErrShortWrite, file.Write("abcdefgh", 8));
  faults.Fail(platform::FileFaultInjector::kWrite, 1, ENOSPC);
  EXPECT_VT_ERROR(kErrFile, file.Write("abcdefgh", 8)) << "nothing written at all";
  // Zero bytes asked for and zero written counts as complete, so no error is reported.
  EXPECT_VT_OK(file.Write("", 0));
}

TEST_F(CDiskFileTest, ClosedFileFailsEveryCall) {
  CDiskFile file;
  char buffer[4];
  uint32_t count = 4;
  uint32_t size = 0;
  EXPECT_VT_ERROR(kErrFile, file.Read(buffer, &count));
  EXPECT_VT_ERROR(kErrFile, file.Write("x", 1));
  // A failed seek gives 1009 whatever the cause, so a closed file answers differently here than in
  // Read and Write.
  EXPECT_VT_ERROR(kErrEndOfData, file.Seek(0));
  EXPECT_VT_ERROR(kErrFile, file.GetSize(&size));
  EXPECT_VT_ERROR(kErrFileNotOpen, file.Close());
}

}  // namespace
