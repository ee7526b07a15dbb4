/*
 * Runs the file stream against real files in a temporary folder, through opening, locking,
 * transfers, length changes and failures. A typical test puts known bytes on disk with WriteFile,
 * names the file with SetPath, opens it, works through the stream, and then compares what the
 * stream reports with what ReadFile finds on disk. SetPath has to come before Open or Create,
 * because it gives the stream its file. Errors are compared as numbers through FileErrorOf, and
 * disk faults come from a FileFaultInjector that is cleared before the steps that have to succeed.
 */
#include "objectstore/streams/odb_file_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "objectstore/format/odb_exception.h"
#include "objectstore/streams/odb_io_buffer.h"
#include "objectstore/streams/odb_stream_location.h"
#include "platform/file_faults.h"
#include "objectstore/testing/odb_test_util.h"
#include "platform/test_folders.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
constexpr uint32_t kTag = OdbFourCC("test");

class COdbWinFileStreamTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return m_folder.Join(name); }

  // Replaces any file of that name, since an ofstream truncates by default, so a loop that calls
  // this again starts from known bytes. The file is closed on return, before a stream opens it.
  void WriteFile(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(PathOf(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Reads through a handle of its own, so it sees what has reached the file and not what a stream
  // still buffers. A missing file gives an empty vector.
  Bytes ReadFile(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // gtest builds a new fixture for each test, so the tests can all use the name "db" without
  // meeting each other's files.
  platform::ScopedTempFolder m_folder;
};

// A pattern in which a misplaced byte shows: the values start 1, 14, 27, and because 13 is odd
// they repeat only after 256 bytes.
Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  return b;
}

TEST_F(COdbWinFileStreamTest, ClosedStreamAnswersTheHeaderSize) {
  COdbWinFileStream s(nullptr);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.GetFileLength(), 256u);
  EXPECT_EQ(s.GetKind(), OdbFourCC("file"));
  EXPECT_EQ(s.GetPath(), "");
}

TEST_F(COdbWinFileStreamTest, OpeningAMissingFileRaisesFileNotFound) {
  COdbWinFileStream s(nullptr);
  s.SetPath(PathOf("missing.db"));
  // Caught by hand and not through FileErrorOf, because m_cause is checked along with the error
  // number.
  try {
    s.Open(kOdbAccessReadWrite);
    FAIL() << "no exception";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_osError, ENOENT);
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
  }
  EXPECT_FALSE(s.IsOpen());
}

TEST_F(COdbWinFileStreamTest, CreateMakesAnEmptyPrivateFile) {
  // The 100 bytes put here first make the size check below prove that Create empties an existing
  // file.
  WriteFile("x.db", Counting(100));
  COdbWinFileStream s(nullptr);
  s.SetPath(PathOf("x.db"));
  s.Create();
  EXPECT_TRUE(s.FileExists());
  EXPECT_EQ(fs::file_size(PathOf("x.db")), 0u);
  // The mask keeps the nine read, write and execute bits, so the expected value is mode 0600.
  const fs::perms perms = fs::status(PathOf("x.db")).permissions() & fs::perms::all;
  EXPECT_EQ(perms, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(s.GetName(), "x.db");
  s.DeleteFile();
  EXPECT_FALSE(s.FileExists());
}

TEST_F(COdbWinFileStreamTest, ASecondExclusiveOpenIsRefused) {
  WriteFile("db", Counting(300));
  COdbWinFileStream first(nullptr), second(nullptr);
  first.SetPath(PathOf("db"));
  second.SetPath(PathOf("db"));
  first.Open(kOdbAccessReadWrite);
  EXPECT_EQ(first.GetLength(), 300u);
  EXPECT_EQ(first.GetPhysicalLength(), 300u);
  // Both streams live in one process, so the refusal must come from a lock tied to the open file,
  // not to the process. The later read-only open has no share bit either and succeeds only because
  // Close let the lock go.
  EXPECT_EQ(FileErrorOf([&] { second.Open(kOdbAccessReadWrite); }), EAGAIN);
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  second.Open(kOdbAccessRead);
  EXPECT_TRUE(second.IsReadOnly());
}

TEST_F(COdbWinFileStreamTest, ReadsAndWritesRoundTrip) {
  WriteFile("db", Bytes(256, 0));
  {
    COdbWinFileStream s(nullptr);
    s.SetPath(PathOf("db"));
    s.Open(kOdbAccessReadWrite);
    s.SetMark(256);
    s.WriteULong(0xCAFEBABE, kTag);
    const Bytes big = Counting(5000);
    s.WriteBytes(big.data(), big.size(), kTag);
    // 4096 bytes or more go straight to the file, ending the write buffer.
    EXPECT_EQ(s.WriteBufferForTesting(), nullptr);
    // Starts a new write buffer at 5260, which is 256 + 4 + 5000.
    s.WriteUShort(7, kTag);
    s.Flush(true);
    // The flush comes first so that the fill finds the written bytes in the file. The fill also
    // places the stream: the next read expects the value at 256 without a SetMark.
    s.FillReadBuffer(256, 0);
    EXPECT_EQ(s.ReadULong(kTag), 0xCAFEBABEu);
    s.Close();
  }
  const Bytes file = ReadFile("db");
  ASSERT_EQ(file.size(), 256u + 4 + 5000 + 2);
  EXPECT_EQ(Bytes(file.begin() + 260, file.begin() + 5260), Counting(5000));
  // The last byte is the low half of the 16-bit 7, which shows the big-endian order.
  EXPECT_EQ(file.back(), 7);
}

TEST_F(COdbWinFileStreamTest, SetLengthCutsOnlyWhenPhysical) {
  WriteFile("db", Counting(1000));
  COdbWinFileStream s(nullptr);
  s.SetPath(PathOf("db"));
  s.Open(kOdbAccessReadWrite);
  // Only the logical length moves to 600; the file keeps its 1000 bytes until a physical change.
  s.SetLength(600, false);
  EXPECT_EQ(s.GetLength(), 600u);
  EXPECT_EQ(s.GetFileLength(), 1000u);
  s.SetLength(400, true);
  EXPECT_EQ(s.GetFileLength(), 400u);
  EXPECT_EQ(s.GetPhysicalLength(), 400u);
  s.SetLength(2048, true);  // extends with zeros
  s.Close();
  const Bytes file = ReadFile("db");
  ASSERT_EQ(file.size(), 2048u);
  const Bytes original = Counting(1000);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 400), Bytes(original.begin(), original.begin() + 400));
  EXPECT_EQ(file[2047], 0);
}

TEST_F(COdbWinFileStreamTest, ReadPastTheEndOfTheFileIsAnError) {
  // A read cut short by the end of the file used to pass, leaving stale pool
  // bytes to be parsed as data.
  WriteFile("db", Counting(300));
  COdbWinFileStream s(nullptr);
  s.SetPath(PathOf("db"));
  s.Open(kOdbAccessReadWrite);
  s.SetLength(10000, false);  // the store believes the file is longer
  // Twenty bytes from 290 end at 310: inside the logical length of 10000 but past the 300 bytes on
  // disk, so the raw read comes up short.
  s.SetMark(290);
  Bytes b(20);
  EXPECT_EQ(FileErrorOf([&] { s.ReadBytes(b.data(), b.size(), kTag); }), kOdbErrCompat);
  // A fill stops at the physical length instead.
  s.FillReadBuffer(100, 0);
  // 300 bytes on disk less the start at 100 leaves 200, well under the 4096 a buffer could hold.
  EXPECT_EQ(s.ReadBufferForTesting()->count, 200u);
}

TEST_F(COdbWinFileStreamTest, BlocksBeyondTheFilesSizeAreRefused) {
  WriteFile("db", Counting(1000));
  COdbWinFileStream s(nullptr);
  s.SetPath(PathOf("db"));
  s.Open(kOdbAccessReadWrite);
  s.SetLength(1 << 20, false);  // allocated space the file does not have yet
  uint32_t length = 500;
  // 800 + 500 is 1300, past the 1000 bytes on disk although far inside the logical length. With
  // 200 the block ends exactly at 1000, which is still allowed.
  EXPECT_EQ(FileErrorOf([&] { s.ReadBlock(800, &length, kTag); }), kOdbErrCompat);
  length = 200;
  OdbBlockPtr block = s.ReadBlock(800, &length, kTag);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], Counting(1000)[800]);
}

TEST_F(COdbWinFileStreamTest, WriteFailuresAreRaised) {
  WriteFile("db", Bytes(256, 0));
  struct Case {
    const char* what;
    std::function<void(platform::FileFaultInjector&)> arm;
    // The number FileErrorOf must give; 0 means that nothing was raised.
    int32_t error;
  } cases[] = {
      {"disk fills mid-block", [](platform::FileFaultInjector& f) { f.ShortWrite(1, 100); }, ENOSPC},
      {"i/o error", [](platform::FileFaultInjector& f) { f.Fail(platform::FileFaultInjector::kWrite, 1, EIO); }, EIO},
      {"short write then retry succeeds", [](platform::FileFaultInjector& f) { f.ShortWrite(1, 100, 0); }, 0},
  };
  for (const Case& c : cases) {
    // Armed before the open: the injector follows descriptors from it.
    platform::FileFaultInjector faults;
    faults.SetPathFilter("db");
    COdbWinFileStream s(nullptr);
    s.SetPath(PathOf("db"));
    s.Open(kOdbAccessReadWrite);
    c.arm(faults);
    // 8192 bytes is over the 4096 limit for buffering, so the file is written inside WriteBytes
    // and the fault shows there, not at a later flush.
    const Bytes big = Counting(8192);
    EXPECT_EQ(FileErrorOf([&] { s.WriteBytes(big.data(), big.size(), kTag); }), c.error) << c.what;
    faults.Clear();
    s.Close();
  }
}

TEST_F(COdbWinFileStreamTest, HardFlushSyncsTheFile) {
  WriteFile("db", Bytes(256, 0));
  COdbWinFileStream s(nullptr);
  s.SetPath(PathOf("db"));
  s.Open(kOdbAccessReadWrite);
  platform::FileFaultInjector faults;
  s.WriteULong(1, kTag);
  s.Flush(false);
  EXPECT_EQ(faults.CallCount(platform::FileFaultInjector::kFsync), 0);
  s.Flush(true);
  EXPECT_EQ(faults.CallCount(platform::FileFaultInjector::kFsync), 1);
  // One fsync has been counted already, yet the next one is to fail. Nothing is buffered by then,
  // so this also shows that a hard flush syncs without pending data.
  faults.Fail(platform::FileFaultInjector::kFsync, 1, EIO);
  EXPECT_EQ(FileErrorOf([&] { s.Flush(true); }), EIO);
}

TEST_F(COdbWinFileStreamTest, AFailedWriteOrFsyncFailsTheStreamUntilReopened) {
  // A failed write kept its buffer, which Close wrote later; a failed fsync
  // was followed by fsyncs that reported success.
  using platform::FileFaultInjector;
  struct Case {
    const char* what;
    FileFaultInjector::Call call;
    // Whether the failing flush is a hard one; a plain flush makes no fsync and could not meet
    // that fault.
    bool hard;
  } cases[] = {{"write", FileFaultInjector::kWrite, false},
               {"fsync", FileFaultInjector::kFsync, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("db", Counting(512));
    FileFaultInjector faults;
    faults.SetPathFilter("db");
    COdbWinFileStream s(nullptr);
    s.SetPath(PathOf("db"));
    s.Open(kOdbAccessReadWrite);
    faults.Fail(c.call, 1, EIO);
    s.SetMark(256);
    s.WriteULong(0xAABBCCDD, kTag);
    EXPECT_EQ(FileErrorOf([&] { s.Flush(c.hard); }), EIO);
    faults.Clear();
    EXPECT_EQ(s.GetFailure(), EIO);
    EXPECT_EQ(s.WriteBufferForTesting(), nullptr) << "the buffer is dropped";
    // Taken after the failure, not before: in the fsync case the four bytes at 256 were already
    // written when the sync failed. The stream's lock is advisory, so this second handle can read
    // the file meanwhile.
    const Bytes on_disk = ReadFile("db");
    const int writes = faults.CallCount(FileFaultInjector::kWrite);
    const int syncs = faults.CallCount(FileFaultInjector::kFsync);
    // Nothing more reaches the file; each attempt raises the first error.
    s.SetMark(300);
    // This small write only fills a buffer and raises nothing; the error comes when the flush
    // tries to send it on.
    s.WriteULong(1, kTag);
    EXPECT_EQ(FileErrorOf([&] { s.Flush(false); }), EIO);
    EXPECT_EQ(FileErrorOf([&] { s.Flush(true); }), EIO);
    EXPECT_EQ(FileErrorOf([&] { s.SetLength(1024, true); }), EIO);
    const Bytes big = Counting(5000);
    EXPECT_EQ(FileErrorOf([&] { s.WriteBytes(big.data(), big.size(), kTag); }), EIO);
    // Reads go on.
    s.SetMark(4);
    // Offset 4 lies clear of the bytes written at 256. The pattern there is 53, 66, 79, 92, read
    // as 0x35424F5C.
    EXPECT_EQ(s.ReadULong(kTag), OdbGetU32(&Counting(512)[4]));
    s.Close();
    // Equal counts after Close show that it made no last attempt to write or sync.
    EXPECT_EQ(faults.CallCount(FileFaultInjector::kWrite), writes);
    EXPECT_EQ(faults.CallCount(FileFaultInjector::kFsync), syncs);
    EXPECT_EQ(ReadFile("db"), on_disk);
    // Opened again, the stream writes.
    s.Open(kOdbAccessReadWrite);
    EXPECT_EQ(s.GetFailure(), 0);
    s.SetMark(256);
    s.WriteULong(0x01020304, kTag);
    EXPECT_NO_THROW(s.Flush(true));
    EXPECT_EQ(OdbGetU32(&ReadFile("db")[256]), 0x01020304u);
    s.Close();
  }
}

TEST_F(COdbWinFileStreamTest, OverlongPathsAreRefused) {
  COdbWinFileStream s(nullptr);
  // The error comes from SetPath itself, before any open is tried.
  EXPECT_EQ(FileErrorOf([&] { s.SetPath(std::string(300, 'a')); }), ENAMETOOLONG);
}

}  // namespace
