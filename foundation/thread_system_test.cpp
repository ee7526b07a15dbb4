#include "foundation/thread_system.h"

#include <gtest/gtest.h>

#include <atomic>

#include "foundation/id_table.h"
#include "foundation/quillfarrow_exception.h"
#include "foundation/test_util.h"
#include "foundation/thread_test_util.h"

namespace {

// Each test starts and stops the thread system itself.

TEST(ThreadSystemTest, StopInterruptsCountedThreadsAndEndsCleanly) {
  ThreadingInit();
  ASSERT_TRUE(IsThreadSystemRunning());
  TestThreadHandle sleeper([](CTestThread* self) { self->Sleep(kTestWaitMs); });
  ASSERT_TRUE(WaitUntil([&] { return sleeper.thread->GetState() == 0 && RunningThreadCount() == 1; }));
  uint32_t start = platform::GetTickCount();
  EXPECT_TRUE(ThreadSystemTerm());
  EXPECT_LT(platform::TickDiff(platform::GetTickCount(), start), kTestWaitMs / 3);
  EXPECT_FALSE(IsThreadSystemRunning());
  EXPECT_EQ(sleeper.result->exception.load(), CInterruptThread::kNumber);
  EXPECT_EQ(RunningThreadCount(), 0);
  ThreadingTerm();
  EXPECT_EQ(MainThread(), nullptr);
  EXPECT_EQ(SystemThread(), nullptr);
  EXPECT_EQ(CurrentThread(), nullptr);
  EXPECT_TRUE(sleeper.result->destroyed.load()) << "finished objects go with the system thread";
}

// Broke: after the drain's time bound the stop went on and freed the
// structures that a thread still running used (here the thread id table,
// which its destructor updates), crashing at exit.
TEST(ThreadSystemTest, ThreadThatNeverWaitsOutlivesTheBoundSafely) {
  ThreadingInit();
  std::atomic<bool> stop{false};
  TestThreadHandle spinner([&](CTestThread*) {
    while (!stop.load()) platform::SleepMilliseconds(1);
  });
  uint32_t start = platform::GetTickCount();
  EXPECT_FALSE(ThreadSystemTerm(/*bound_ms=*/300));
  EXPECT_GE(platform::TickDiff(platform::GetTickCount(), start), 295);
  ThreadingTerm();
  stop = true;
  ASSERT_TRUE(spinner.Join());
  EXPECT_FALSE(spinner.result->destroyed.load());
  // The next start sweeps what the late thread left behind.
  ThreadingInit();
  EXPECT_TRUE(spinner.WaitDestroyed());
  EXPECT_TRUE(ThreadSystemTerm());
  ThreadingTerm();
}

TEST(ThreadSystemTest, AdoptingAsMainReplacesTheMainThread) {
  ThreadingInit();
  CThread* first = MainThread();
  ASSERT_EQ(CurrentThread(), first);
  auto* second = new CThread("MainThread", 0, CThread::kAdoptAsMain, nullptr, nullptr);
  EXPECT_EQ(MainThread(), second);
  EXPECT_EQ(CurrentThread(), second);
  EXPECT_FALSE(second->IsCounted());
  EXPECT_EQ(second->GetStackSize(), 0u);
  EXPECT_TRUE(ThreadSystemTerm());
  ThreadingTerm();  // destroys `second`
  EXPECT_EQ(CurrentThread(), nullptr);
}

}  // namespace
