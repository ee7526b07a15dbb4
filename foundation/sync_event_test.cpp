/*
 * Checks the reset modes, counting and time-outs of CSyncEvent and CSyncSemaphore, then how
 * blocked waits end. The blocking tests first poll GetWaiterCount until the other thread is
 * waiting, and only then signal, wake or interrupt it.
 */
#include "foundation/sync_event.h"

#include <gtest/gtest.h>

#include <atomic>

#include "foundation/error_codes.h"
#include "foundation/quillfarrow_exception.h"
#include "foundation/sync_semaphore.h"
#include "foundation/test_util.h"
#include "foundation/thread_test_util.h"

namespace {

class CSyncEventTest : public ThreadSystemFixture {};

TEST_F(CSyncEventTest, ResetModesAndIsSet) {
  CSyncEvent manual(/*initially_set=*/1, /*auto_reset=*/0);
  EXPECT_VT_OK(manual.Wait(0));
  // A second success shows that a wait leaves a manual event signalled; the automatic one below
  // times out instead.
  EXPECT_VT_OK(manual.Wait(0));
  EXPECT_EQ(manual.IsSet(), 1);
  manual.Reset();
  EXPECT_VT_ERROR(kErrWaitTimedOut, manual.Wait(0));

  CSyncEvent automatic(0, 1);
  EXPECT_EQ(automatic.IsSet(), 0);
  automatic.Set();
  EXPECT_EQ(automatic.IsSet(), 1) << "IsSet leaves the signal";
  EXPECT_VT_OK(automatic.Wait(0));
  EXPECT_VT_ERROR(kErrWaitTimedOut, automatic.Wait(0));
}

TEST_F(CSyncEventTest, SemaphoreCountsAndPollsEmpty) {
  CSyncSemaphore sem(0);
  EXPECT_VT_ERROR(kErrWaitTimedOut, sem.Wait(0));
  sem.Release();
  sem.Release();
  EXPECT_VT_OK(sem.Wait(0));
  // Two releases stored two counts, so this unlimited wait returns at once and the next one times
  // out.
  EXPECT_VT_OK(sem.Wait(-1));
  EXPECT_VT_ERROR(kErrWaitTimedOut, sem.Wait(20));
}

TEST_F(CSyncEventTest, WaitIsWokenBySetAndCountsItsWaiters) {
  CSyncEvent event(0, 1);
  CSyncSemaphore sem(0);
  std::atomic<int> rc_event{-1}, rc_sem{-1};
  TestThreadHandle t1([&](CTestThread*) { rc_event = event.Wait(-1); });
  TestThreadHandle t2([&](CTestThread*) { rc_sem = sem.Wait(-1); });
  // Without this, Set and Release could come before the waits, which would then pass without ever
  // blocking.
  ASSERT_TRUE(WaitUntil([&] { return event.GetWaiterCount() == 1 && sem.GetWaiterCount() == 1; }));
  event.Set();
  sem.Release();
  ASSERT_TRUE(t1.Join());
  ASSERT_TRUE(t2.Join());
  EXPECT_VT_OK(rc_event.load());
  EXPECT_VT_OK(rc_sem.load());
  EXPECT_EQ(event.GetWaiterCount(), 0);
}

// The thread's wake event ends a framework wait with 0 (Resume), and an
// interrupt ends it with CInterruptThread; neither takes the object's signal.
TEST_F(CSyncEventTest, WakeEventEndsTheWaitWithoutTakingTheObject) {
  CSyncSemaphore sem(0);
  std::atomic<int> rc{-1};
  std::atomic<bool> resumed{false};
  TestThreadHandle t([&](CTestThread*) {
    rc = sem.Wait(kTestWaitMs);
    // Stored after rc, so whoever sees it true also sees the first wait's result.
    resumed = true;
    sem.Wait(kTestWaitMs);
  });
  ASSERT_TRUE(WaitUntil([&] { return sem.GetWaiterCount() == 1; }));
  // What Resume, Interrupt and EnableInterrupts do to end a wait.
  t.thread->WakeEvent().Set();
  ASSERT_TRUE(WaitUntil([&] { return resumed.load(); }));
  EXPECT_VT_OK(rc.load());
  // The first wait is over, so a count of 1 now means the second, which the interrupt is to end.
  ASSERT_TRUE(WaitUntil([&] { return sem.GetWaiterCount() == 1; }));
  EXPECT_VT_OK(t.thread->Interrupt());
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(t.result->exception.load(), CInterruptThread::kNumber);
  // Released only after the join, so one count must be there for this thread.
  sem.Release();
  EXPECT_VT_OK(sem.Wait(0)) << "the count was not taken by the interrupted waiter";
}

}  // namespace
