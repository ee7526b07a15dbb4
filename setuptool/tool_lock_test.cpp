/*
 * Runs two lock objects in one process on a fake clock: a live holder makes the other time out, a
 * destroyed one does not.
 */
#include "setuptool/tool_lock.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/registry.h"
#include "setuptool/setup_test_util.h"

namespace {

using setuptool_test::FakeClock;

TEST(ToolLockTest, ASecondToolWaitsForTheFirst) {
  platform::ScopedRegistryForTesting registry;
  EXPECT_EQ(registry.registry_folder() + "/lumbra.lock", CToolLock::Path());
  FakeClock clock;
  CToolLock first;
  ASSERT_EQ(0, first.Acquire(clock));
  {
    // The registry folder did not exist; the lock made it.
    CToolLock second;
    EXPECT_EQ(EWOULDBLOCK, second.Acquire(clock, 1000));
    EXPECT_FALSE(second.held());
    // Tries fall at 0, 100, and so on to 1000 ms: eleven tries with ten sleeps between them.
    EXPECT_EQ(std::vector<uint32_t>(10, 100), clock.sleeps());
  }
  {
    CToolLock waits_full_time;
    FakeClock other;
    EXPECT_EQ(EWOULDBLOCK, waits_full_time.Acquire(other));
    EXPECT_EQ(kToolLockWaitMs / 100, other.sleeps().size());
  }
}

TEST(ToolLockTest, TheLockIsFreeAgainWhenTheHolderEnds) {
  platform::ScopedRegistryForTesting registry;
  FakeClock clock;
  {
    CToolLock first;
    ASSERT_EQ(0, first.Acquire(clock));
  }
  CToolLock second;
  // A wait of 0 allows one try, so the first object's destruction must already have released the
  // lock.
  EXPECT_EQ(0, second.Acquire(clock, 0));
  EXPECT_TRUE(second.held());
}

}  // namespace
