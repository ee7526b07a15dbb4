/*
 * Checks the one-object and two-object waits against real events and semaphores, first on a single
 * thread and then with other threads signalling. A wait with time-out 0 only looks, so the
 * single-threaded cases use it as a probe and read the object's state back to see what was
 * consumed. The threaded cases rely on a signal being kept until some wait consumes it, so they do
 * not depend on which thread runs first.
 */
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/event.h"
#include "platform/semaphore.h"
#include "platform/tick_count.h"

namespace platform {
namespace {

TEST(WaitTest, EventResetModes) {
  struct Case {
    bool manual;
    bool consumed_by_wait;
  };
  // A manual-reset event stays set through both waits. An auto-reset one is cleared by the first,
  // so the second look times out.
  for (Case c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(c.manual ? "manual reset" : "auto reset");
    Event event(c.manual, /*initially_set=*/true);
    EXPECT_EQ(WaitForObject(event, 0), kWaitFirst);
    EXPECT_EQ(event.IsSet(), !c.consumed_by_wait);
    EXPECT_EQ(WaitForObject(event, 0), c.consumed_by_wait ? kWaitTimeout : kWaitFirst);
    event.Reset();
    EXPECT_EQ(WaitForObject(event, 0), kWaitTimeout);
    EXPECT_FALSE(event.TryConsume());
    event.Set();
    EXPECT_TRUE(event.TryConsume());
    EXPECT_EQ(event.IsSet(), !c.consumed_by_wait);
  }
}

TEST(WaitTest, SemaphoreCountsAndMaximum) {
  Semaphore sem(1, 3);
  EXPECT_EQ(WaitForObject(sem, 0), kWaitFirst);
  EXPECT_EQ(WaitForObject(sem, 0), kWaitTimeout);
  // The count is 0 here, so releasing 3 fills the semaphore exactly to its maximum; the two
  // refused calls that follow must leave it at 3.
  EXPECT_TRUE(sem.Release(3));
  EXPECT_FALSE(sem.Release(1)) << "past the maximum";
  EXPECT_FALSE(sem.Release(0));
  EXPECT_EQ(sem.CountForTesting(), 3);
  EXPECT_TRUE(sem.TryConsume());
  EXPECT_EQ(sem.CountForTesting(), 2);
}

TEST(WaitTest, EitherConsumesOnlyTheObjectReported) {
  Event first(false, true);
  Semaphore second(2);
  // Both ready: the first in order is reported, the second keeps its count.
  EXPECT_EQ(WaitForEither(first, second, 0), kWaitFirst);
  EXPECT_EQ(second.CountForTesting(), 2);
  EXPECT_EQ(WaitForEither(first, second, 0), kWaitSecond);
  EXPECT_EQ(second.CountForTesting(), 1);
  EXPECT_FALSE(first.IsSet());
  // A time-out consumes nothing.
  Event never(false, false);
  Event other(true, false);
  // Neither event is set, so this wait registers on both and sleeps out its 30 ms.
  EXPECT_EQ(WaitForEither(never, other, 30), kWaitTimeout);
}

TEST(WaitTest, TimeoutWaitsAboutAsLongAsAsked) {
  Event event(false, false);
  uint32_t start = GetTickCount();
  EXPECT_EQ(WaitForObject(event, 100), kWaitTimeout);
  // The bound allows 5 ms of difference between the two time measurements. There is no upper
  // bound, since a busy machine may wake the thread late.
  EXPECT_GE(TickDiff(GetTickCount(), start), 95);
}

TEST(WaitTest, SetFromAnotherThreadWakesTheWaiter) {
  Event first(false, false);
  Event second(false, false);
  std::thread setter([&] {
    // The pause makes it likely that the main thread is already blocked, but the result is the
    // same if Set comes first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    second.Set();
  });
  EXPECT_EQ(WaitForEither(first, second, kWaitForever), kWaitSecond);
  setter.join();
  EXPECT_FALSE(second.IsSet());
}

// One Set of an auto-reset event lets exactly one of several waiters pass;
// every Release of a semaphore lets one more through.
TEST(WaitTest, AutoResetAndSemaphorePassOneWaiterPerSignal) {
  Event event(false, false);
  Semaphore sem(0);
  std::atomic<int> passed{0};
  std::thread waiters[4];
  for (int i = 0; i < 4; ++i) {
    waiters[i] = std::thread([&, i] {
      if (i % 2 == 0) {
        if (WaitForObject(event, 30000) == kWaitFirst) passed.fetch_add(1);
      } else {
        if (WaitForObject(sem, 30000) == kWaitFirst) passed.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 2; ++round) {
    int before = passed.load();
    event.Set();
    sem.Release();
    uint32_t start = GetTickCount();
    // Both passes must be seen before the next round: a second Set on an event that is still set
    // would add nothing, and one waiter would run into its time-out.
    while (passed.load() < before + 2 && TickDiff(GetTickCount(), start) < 30000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(passed.load(), before + 2);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(passed.load(), 4);
}

}  // namespace
}  // namespace platform
