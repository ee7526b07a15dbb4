/*
 * Checks the file stream against real files, comparing what the stream reports with the bytes that
 * reached the disk. The fixture gives each test an empty file in a fresh folder. The write tests
 * look at the file before or after CloseFile to see which bytes were still buffered, and the last
 * one makes the final write fall short.
 */
#include "foundation/file_stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/stream_printf.h"
#include "foundation/test_util.h"
#include "platform/file_faults.h"
#include "platform/test_folders.h"

namespace {

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

class CFileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    // OpenFile takes existing files only, so an empty one is made first.
    std::ofstream(m_path).flush();
  }
  std::string Contents() const { return platform::ReadFileForTesting(m_path); }
  // Must stay above m_path, whose initialiser uses it: members are initialised in the order of
  // their declaration.
  platform::ScopedTempFolder m_dir;
  std::string m_path = m_dir.Join("stream.bin");
};

TEST_F(CFileStreamTest, WritesSmallerAndLargerThanTheBuffer) {
  CFileStream stream;
  ASSERT_VT_OK(stream.OpenFile(m_path, CDiskFile::kAccessWrite));
  std::string small = Pattern(100), large = Pattern(40000), tail = "end";
  ASSERT_VT_OK(stream.Write(small.data(), small.size()));
  ASSERT_VT_OK(stream.Write(large.data(), large.size()));
  for (char c : tail) ASSERT_VT_OK(stream.PutChar(c));
  // The large write sends the 100 waiting bytes ahead of its own 40000, which keeps the order.
  EXPECT_EQ(40100u, Contents().size()) << "the tail is still buffered";
  ASSERT_VT_OK(stream.CloseFile());
  EXPECT_EQ(small + large + tail, Contents());
  // Nothing is left to flush, so the result of closing the file comes through.
  EXPECT_VT_ERROR(kErrFileNotOpen, stream.CloseFile());
}

// Formatting into a file stream closed the file after every call.
TEST_F(CFileStreamTest, FormattingNeverClosesTheFile) {
  CFileStream stream;
  ASSERT_VT_OK(stream.OpenFile(m_path, CDiskFile::kAccessWrite));
  // The format holds a backslash and an "n", which StreamPrintf turns into a newline.
  ASSERT_VT_OK(StreamPrintf(&stream, "line %d\\n", 1));
  ASSERT_VT_OK(StreamPrintf(&stream, "line %d\\n", 2));
  EXPECT_TRUE(stream.File().IsOpen());
  ASSERT_VT_OK(stream.CloseFile());
  EXPECT_EQ("line 1\nline 2\n", Contents());
}

TEST_F(CFileStreamTest, ReadsInSegmentsOf16384) {
  std::string text = Pattern(40000);
  std::ofstream(m_path, std::ios::binary) << text;
  CFileStream stream;
  ASSERT_VT_OK(stream.OpenFile(m_path, CDiskFile::kAccessRead));
  std::vector<uint32_t> lengths;
  std::string bytes;
  CBuffer* chain = nullptr;
  while (stream.GetChain(&chain) == 0) {
    lengths.push_back(chain->Length());
    bytes.append(reinterpret_cast<const char*>(chain->Data()), chain->Length());
    ReleaseChain(chain);
  }
  EXPECT_EQ((std::vector<uint32_t>{16384, 16384, 7232}), lengths);
  EXPECT_EQ(text, bytes);
  // The loop stops on any error; this shows that it was the end of the file and not a failed read.
  EXPECT_VT_ERROR(kErrEndOfData, stream.Error());

  // Seek moves only the file, so the stream's recorded end of data has to be cleared separately.
  stream.Reset();
  ASSERT_VT_OK(stream.File().Seek(39998));
  EXPECT_EQ(text[39998], stream.GetChar());
  EXPECT_EQ(text[39999], stream.GetChar());
  EXPECT_EQ(-1, stream.GetChar());
}

// A final flush that failed was reported as a successful close.
TEST_F(CFileStreamTest, CloseReportsAFailedFinalFlush) {
  CFileStream stream;
  ASSERT_VT_OK(stream.OpenFile(m_path, CDiskFile::kAccessWrite));
  ASSERT_VT_OK(stream.Write("0123456789", 10));
  {
    platform::FileFaultInjector faults;
    // Only four of the ten buffered bytes get written, hence "0123" below. The earlier Write
    // succeeded because it merely filled the buffer.
    faults.ShortWrite(1, 4);
    EXPECT_VT_ERROR(kErrShortWrite, stream.CloseFile());
  }
  EXPECT_FALSE(stream.File().IsOpen()) << "the file is closed all the same";
  EXPECT_VT_OK(stream.Error()) << "and the stream reset for another use";
  EXPECT_EQ("0123", Contents());
}

}  // namespace
