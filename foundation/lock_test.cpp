#include "foundation/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/debug_checks.h"
#include "foundation/error_codes.h"
#include "foundation/lock_guard.h"
#include "foundation/quillfarrow_exception.h"
#include "foundation/thread_annotations.h"
#include "foundation/test_util.h"
#include "foundation/thread_test_util.h"

namespace {

// The tests take and release locks across threads and levels in ways the
// static lock analysis cannot follow; these hide the calls from it.
int Take(CLock& lock, int32_t timeout_ms = -1) NO_THREAD_SAFETY_ANALYSIS {
  return lock.Lock(timeout_ms);
}
void Give(CLock& lock) NO_THREAD_SAFETY_ANALYSIS { lock.Unlock(); }

// A framework thread that takes `lock`, notes that it got it, and gives it
// back. Tests start it while they hold the lock, so it queues.
struct CLockWaiter {
  explicit CLockWaiter(CLock& lock)
      : handle([this, &lock](CTestThread*) {
          Take(lock);
          got = true;
          Give(lock);
        }) {}
  std::atomic<bool> got{false};
  TestThreadHandle handle;
};

// Runs first, before any fixture has started the thread system.
TEST(CLockBeforeThreadsTest, DoesNothingWhileTheThreadSystemIsNotRunning) {
  ASSERT_FALSE(IsThreadSystemRunning());
  CLock lock;
  EXPECT_VT_OK(Take(lock, 0));
  EXPECT_VT_OK(Take(lock, -1));
  EXPECT_EQ(lock.OwnerForTesting(), nullptr);
  EXPECT_EQ(lock.DepthForTesting(), 1);
  Give(lock);
  Give(lock);
  EXPECT_EQ(lock.DepthForTesting(), 1);
}

class CLockTest : public ThreadSystemFixture {};

TEST_F(CLockTest, ThreeLevelsNeedThreeUnlocksBeforeAWaiterGetsIt) {
  CLock lock;
  for (int i = 0; i < 3; ++i) ASSERT_VT_OK(Take(lock, -1));
  EXPECT_EQ(lock.DepthForTesting(), 3);
  CLockWaiter w(lock);
  ASSERT_TRUE(WaitUntil([&] { return lock.QueueLengthForTesting() == 1; }));
  Give(lock);
  Give(lock);
  EXPECT_EQ(lock.OwnerForTesting(), CurrentThread());
  EXPECT_EQ(lock.QueueLengthForTesting(), 1);
  EXPECT_FALSE(w.got.load());
  Give(lock);
  ASSERT_TRUE(w.handle.Join());
  EXPECT_TRUE(w.got.load());
  EXPECT_EQ(lock.OwnerForTesting(), nullptr);
  EXPECT_EQ(lock.DepthForTesting(), 1);
}

TEST_F(CLockTest, WaitersReceiveTheLockInTheOrderTheyQueued) {
  CLock lock;
  std::vector<int> order;  // guarded by `lock`
  Take(lock);
  std::vector<std::unique_ptr<TestThreadHandle>> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.push_back(std::make_unique<TestThreadHandle>([&, i](CTestThread*) {
      CLockGuard guard(lock);
      order.push_back(i);
    }));
    ASSERT_TRUE(WaitUntil([&] { return lock.QueueLengthForTesting() == i + 1; }));
  }
  Give(lock);
  for (auto& w : waiters) ASSERT_TRUE(w->Join());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(CLockTest, TimedOutWaitLeavesNoTrace) {
  CLock lock;
  Take(lock);
  std::atomic<int> rc{-1};
  std::atomic<int32_t> waited{0};
  TestThreadHandle waiter([&](CTestThread*) {
    uint32_t start = platform::GetTickCount();
    rc = Take(lock, 100);
    waited = platform::TickDiff(platform::GetTickCount(), start);
  });
  ASSERT_TRUE(waiter.Join());
  EXPECT_VT_ERROR(kErrWaitTimedOut, rc.load());
  EXPECT_GE(waited.load(), 95);
  EXPECT_EQ(lock.QueueLengthForTesting(), 0);
  EXPECT_EQ(lock.OwnerForTesting(), CurrentThread());
  Give(lock);
  EXPECT_EQ(lock.OwnerForTesting(), nullptr);
}

TEST_F(CLockTest, InterruptEndsTheWaitAndLeavesTheQueue) {
  CLock lock;
  Take(lock);
  CLockWaiter w(lock);
  ASSERT_TRUE(WaitUntil([&] { return lock.QueueLengthForTesting() == 1; }));
  EXPECT_VT_OK(InterruptThreadById(w.handle.Id()));
  ASSERT_TRUE(w.handle.Join());
  EXPECT_EQ(w.handle.result->exception.load(), CInterruptThread::kNumber);
  EXPECT_FALSE(w.got.load());
  EXPECT_EQ(lock.QueueLengthForTesting(), 0);
  Give(lock);
  EXPECT_EQ(lock.OwnerForTesting(), nullptr);
}

// Broke: a stale hand-over signal (left by a cancelled hand-over) made the
// waiter believe it owned a lock that another thread held.
TEST_F(CLockTest, StaleHandOverSignalDoesNotMakeAnOwner) {
  CLock lock;
  Take(lock);
  CLockWaiter w(lock);
  ASSERT_TRUE(WaitUntil([&] { return lock.QueueLengthForTesting() == 1; }));
  CThread* t = w.handle.thread;  // alive: it waits for the lock
  t->CSyncEvent::Set();
  ASSERT_TRUE(WaitUntil([&] { return t->IsSet() == 0; })) << "the waiter took the signal";
  platform::SleepMilliseconds(50);
  EXPECT_FALSE(w.got.load());
  EXPECT_EQ(lock.OwnerForTesting(), CurrentThread());
  EXPECT_EQ(lock.QueueLengthForTesting(), 1);
  Give(lock);
  ASSERT_TRUE(w.handle.Join());
  EXPECT_TRUE(w.got.load());
}

// Broke: an EnableInterrupts that reached 0 after the interrupt was already
// taken set the wake event, and the next Lock took that wake for a hand-over.
TEST_F(CLockTest, StaleWakeFromEnableInterruptsDoesNotMakeAnOwner) {
  CLock lock;
  Take(lock);
  std::atomic<bool> took_interrupt{false};
  std::atomic<bool> locking{false};
  std::atomic<bool> got{false};
  std::atomic<int> timed_rc{-1};
  TestThreadHandle waiter([&](CTestThread* self) {
    try {
      self->Sleep(kTestWaitMs);
    } catch (const CInterruptThread&) {
      took_interrupt = true;
    }
    self->DisableInterrupts();
    self->EnableInterrupts();  // reaches 0: sets the wake event
    locking = true;
    timed_rc = Take(lock, 150);  // must still time out
    Take(lock);
    got = true;
    Give(lock);
  });
  ASSERT_TRUE(WaitUntil([&] { return waiter.thread->GetState() == 0; }));
  EXPECT_VT_OK(waiter.thread->Interrupt());
  ASSERT_TRUE(WaitUntil([&] { return lock.QueueLengthForTesting() == 1 && timed_rc.load() != -1; }));
  EXPECT_TRUE(took_interrupt.load());
  EXPECT_VT_ERROR(kErrWaitTimedOut, timed_rc.load());
  platform::SleepMilliseconds(50);
  EXPECT_FALSE(got.load());
  EXPECT_EQ(lock.OwnerForTesting(), CurrentThread());
  Give(lock);
  ASSERT_TRUE(waiter.Join());
  EXPECT_TRUE(got.load());
}

// Many threads, nested locking and short time-outs: mutual exclusion holds
// (a plain counter, so ThreadSanitizer sees any overlap) and the cancel path
// that meets a hand-over passes the lock on instead of losing it.
TEST_F(CLockTest, ExcludesUnderContentionWithTimeouts) {
  CLock lock;
  int64_t counter = 0;  // guarded by `lock`
  std::atomic<int> timeouts{0};
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  std::vector<std::unique_ptr<TestThreadHandle>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::make_unique<TestThreadHandle>([&, i](CTestThread*) {
      for (int r = 0; r < kRounds; ++r) {
        if ((r + i) % 3 == 0) {
          if (Take(lock, 1) != 0) {
            timeouts.fetch_add(1);
            continue;
          }
        } else {
          Take(lock);
        }
        {
          CLockGuard nested(lock);
          ++counter;
        }
        Give(lock);
      }
    }));
  }
  for (auto& t : threads) ASSERT_TRUE(t->Join());
  Take(lock);
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds - timeouts.load());
  EXPECT_EQ(lock.DepthForTesting(), 1);
  EXPECT_EQ(lock.QueueLengthForTesting(), 0);
  Give(lock);
}

TEST_F(CLockTest, GuardUnlocksOnceAndAcceptsNull) {
  CLock lock;
  {
    CLockGuard guard(lock);
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    guard.Unlock();
    EXPECT_EQ(lock.OwnerForTesting(), nullptr);
    Take(lock);  // the guard's destructor must not release this one
  }
  EXPECT_TRUE(lock.IsHeldByCurrentThread());
  Give(lock);
  { CLockGuard none(static_cast<CLock*>(nullptr)); }
  EXPECT_EQ(lock.OwnerForTesting(), nullptr);
}

#if VT_DEBUG_CHECKS
using CLockDeathTest = CLockTest;

// An Unlock by a thread that did not hold the lock used to hand the owner's
// lock on to the next waiter without a word.
TEST_F(CLockDeathTest, UnlockByAThreadThatDoesNotHoldItAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CLock lock;
  std::atomic<bool> release{false};
  TestThreadHandle holder([&](CTestThread*) {
    Take(lock);
    while (!release.load()) platform::SleepMilliseconds(1);
    Give(lock);
  });
  ASSERT_TRUE(WaitUntil([&] { return lock.OwnerForTesting() != nullptr; }));
  EXPECT_DEATH(Give(lock), "CLock::Unlock by a thread that does not hold the lock");
  release.store(true);
  EXPECT_TRUE(holder.Join());
  EXPECT_EQ(lock.OwnerForTesting(), nullptr);
}
#endif

}  // namespace
