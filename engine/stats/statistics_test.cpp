/*
 * Runs CStatistics against real files in a temporary folder that each test gets for itself. The
 * tests put a text into the statistics file, build the object from the folder, and compare its
 * counters or the text that Write leaves behind. Failing writes are forced with a fault injector
 * that is alive only around the Write call.
 */
#include "engine/stats/statistics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/test_util.h"
#include "platform/file_faults.h"
#include "platform/test_folders.h"

namespace {

class CStatisticsTest : public testing::Test {
 protected:
  std::string Folder() const { return m_folder.path(); }
  std::filesystem::path File() const { return m_folder.Join("VT.Statistics"); }
  void WriteFile(const std::string& text) { platform::WriteFileForTesting(File().string(), text); }
  std::string ReadFile() const { return platform::ReadFileForTesting(File().string()); }

  platform::ScopedTempFolder m_folder;
};

TEST_F(CStatisticsTest, FileRoundTrip) {
  WriteFile("10 20 30");
  CStatistics statistics(Folder());
  EXPECT_EQ(10u, statistics.m_verified.load());
  EXPECT_EQ(20u, statistics.m_fromNetwork.load());
  EXPECT_EQ(30u, statistics.m_fromCache.load());
  EXPECT_EQ(0u, statistics.m_verifiedByServer.load());
  statistics.CountFromCache();
  // Raises a counter that is not persisted; the text compared below must not show it.
  statistics.CountVerifiedByServer();
  ASSERT_VT_OK(statistics.Write());
  EXPECT_EQ("10 20 31", ReadFile());
  EXPECT_FALSE(std::filesystem::exists(m_folder.Join("VT.Statistics.tmp")));
}

TEST_F(CStatisticsTest, MissingShortOrDamagedFileGivesZeros) {
  // "7 8" holds two good numbers, yet both counters stay 0, since one missing number discards the
  // whole file. "1,2,3" fails at the first comma, and the null entry means no file at all.
  for (const char* text : {"", "7 8", "x 1 2", "1,2,3", static_cast<const char*>(nullptr)}) {
    std::filesystem::remove(File());
    if (text != nullptr) WriteFile(text);
    CStatistics statistics(Folder());
    EXPECT_EQ(0u, statistics.m_verified.load()) << (text ? text : "(missing)");
    EXPECT_EQ(0u, statistics.m_fromNetwork.load());
    EXPECT_EQ(0u, statistics.m_fromCache.load());
  }
  // Any white space may separate the numbers, text after the third is ignored, and a negative
  // number is kept modulo 2^32.
  WriteFile("\n4\t5 -6 trailing");
  CStatistics statistics(Folder());
  EXPECT_EQ(4u, statistics.m_verified.load());
  EXPECT_EQ(5u, statistics.m_fromNetwork.load());
  EXPECT_EQ(static_cast<uint32_t>(-6), statistics.m_fromCache.load());
}

TEST_F(CStatisticsTest, PurgeThenStopWritesZeros) {
  WriteFile("1 2 3");
  CStatistics statistics(Folder());
  // Nonzero values were loaded first, so the zeros in the file can only come from the reset.
  statistics.ResetHitCounters();
  ASSERT_VT_OK(statistics.Write());
  EXPECT_EQ("0 0 0", ReadFile());
}

TEST_F(CStatisticsTest, FailedWriteKeepsTheOldFile) {
  // Regression: the file was rewritten in place, so a write that failed half-way left it damaged.
  struct Fault {
    platform::FileFaultInjector::Call call;
    bool short_write;
  };
  // One fault for each stage of Write: opening the temporary file, a partial write, the sync and
  // the rename.
  for (const Fault& fault : {Fault{platform::FileFaultInjector::kOpen, false},
                             Fault{platform::FileFaultInjector::kWrite, true},
                             Fault{platform::FileFaultInjector::kFsync, false},
                             Fault{platform::FileFaultInjector::kRename, false}}) {
    WriteFile("1 2 3");
    CStatistics statistics(Folder());
    // The new text would be "2 2 3", so a replaced file could not pass for the old one.
    statistics.CountVerified();
    {
      // Destroyed at the end of this block, before the checks below look at the folder.
      platform::FileFaultInjector faults;
      faults.SetPathFilter("VT.Statistics");
      if (fault.short_write) {
        faults.ShortWrite(1, 2);
      } else {
        faults.Fail(fault.call, 1, EIO);
      }
      EXPECT_VT_ERROR(1001, statistics.Write()) << fault.call;
    }
    EXPECT_EQ("1 2 3", ReadFile());
    EXPECT_FALSE(std::filesystem::exists(m_folder.Join("VT.Statistics.tmp")));
  }
}

}  // namespace
