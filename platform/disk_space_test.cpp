/*
 * Checks the disk space query on a real folder, on a missing path and under an override.
 */
#include "platform/disk_space.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/test_folders.h"

namespace {

TEST(DiskSpaceTest, AnswersSpaceOfARealFolderAndFailsForAMissingOne) {
  platform::ScopedTempFolder folder;
  EXPECT_GE(platform::AvailableDiskBytes(folder.path().c_str()), 0);
  // Cleared so that the ENOENT below must come from the failed query.
  errno = 0;
  EXPECT_EQ(-1, platform::AvailableDiskBytes(folder.Join("missing/deeper").c_str()));
  EXPECT_EQ(ENOENT, errno);
}

TEST(DiskSpaceTest, OverrideAnswersUntilItEnds) {
  platform::ScopedTempFolder folder;
  {
    // 12 << 20 is 12582912, answered for whatever path is asked.
    platform::ScopedDiskSpaceForTesting twelve([](const char*) -> int64_t { return 12 << 20; });
    EXPECT_EQ(12 << 20, platform::AvailableDiskBytes(folder.path().c_str()));
  }
  EXPECT_NE(-1, platform::AvailableDiskBytes(folder.path().c_str()));
}

}  // namespace
