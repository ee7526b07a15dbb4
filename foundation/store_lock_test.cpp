/*
 * Drives CStoreLock with real threads to check its ticket order, its hand-over to a waiter and the
 * release of several levels at once. The two ordering tests poll the waiting count before they
 * unlock, so the queue is known and does not depend on scheduling.
 */
#include "foundation/store_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Polls every millisecond and gives up after 30 seconds, so a thread that never queues fails the
// test instead of hanging it.
bool WaitFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(CStoreLockTest, HandsOverInArrivalOrder) {
  CStoreLock lock;
  // Held until all four threads have queued; otherwise an early one could take the lock without
  // waiting.
  lock.Lock();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      lock.Lock();
      {
        std::lock_guard<std::mutex> hold(order_mutex);
        order.push_back(i);
      }
      lock.Unlock();
    });
    // The next thread starts only once this one is queued.
    ASSERT_TRUE(WaitFor([&] { return lock.WaitingCountForTesting() == i + 1; }));
  }
  lock.Unlock();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), order);
}

// A thread that gives the lock up and asks again at once queues behind the
// threads already waiting, so a drain loop lets them through.
TEST(CStoreLockTest, ReleaseAndRetakeLetsWaiterIn) {
  CStoreLock lock;
  lock.Lock();
  std::atomic<bool> other_ran{false};
  std::thread other([&] {
    lock.Lock();
    other_ran = true;
    lock.Unlock();
  });
  ASSERT_TRUE(WaitFor([&] { return lock.WaitingCountForTesting() == 1; }));
  lock.Unlock();
  // The main thread had ticket 0 and the other has 1, so this call draws 2 and returns only after
  // the other thread's Unlock. The flag is therefore set before the join.
  lock.Lock();
  EXPECT_TRUE(other_ran);
  lock.Unlock();
  other.join();
}

TEST(CStoreLockTest, ReleaseAllGivesEveryLevelAndReacquireTakesThemBack) {
  CStoreLock lock;
  EXPECT_EQ(0, lock.ReleaseAll()) << "not held: nothing to release";
  lock.Lock();
  lock.Lock();
  lock.Lock();
  EXPECT_EQ(3, lock.Depth());
  EXPECT_TRUE(lock.HeldByCurrentThread());

  std::atomic<bool> other_held{false};
  std::thread other([&] {
    EXPECT_FALSE(lock.HeldByCurrentThread());
    EXPECT_EQ(0, lock.ReleaseAll()) << "another thread's hold is left alone";
    lock.Lock();
    other_held = true;
    lock.Unlock();
  });
  // One Unlock would leave two levels held, and the join below would never return.
  int32_t depth = lock.ReleaseAll();
  EXPECT_EQ(3, depth);
  EXPECT_FALSE(lock.HeldByCurrentThread());
  other.join();
  EXPECT_TRUE(other_held);
  // Takes all three levels in one wait, so three Unlock calls are needed; after two the lock is
  // still held.
  lock.Reacquire(depth);
  EXPECT_EQ(3, lock.Depth());
  lock.Unlock();
  lock.Unlock();
  EXPECT_TRUE(lock.HeldByCurrentThread());
  lock.Unlock();
  EXPECT_FALSE(lock.HeldByCurrentThread());
  EXPECT_EQ(0, lock.Depth());
  lock.Reacquire(0);
  EXPECT_FALSE(lock.HeldByCurrentThread());
}

}  // namespace
