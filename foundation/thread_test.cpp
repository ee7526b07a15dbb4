/*
 * Checks the life of framework threads from construction and start through waits, interrupts and
 * exceptions to destruction by the system thread. Most bodies run on port threads started through
 * TestThreadHandle, while the test steers them with atomics and reads the outcome from a result
 * that outlives the thread object. A test may use the handle's thread pointer only while the body
 * cannot have ended; afterwards it goes by id or by the shared result. Flags and polled
 * conditions, rather than fixed delays, put the two sides in order.
 */
#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <vector>

#include "foundation/error_codes.h"
#include "foundation/quillfarrow_exception.h"
#include "foundation/system_thread.h"
#include "foundation/test_util.h"
#include "foundation/thread_list.h"
#include "foundation/thread_test_util.h"

namespace {

// The thread system starts once for the whole suite, so the tests share one main thread, one
// system thread and one running count.
class CThreadTest : public ThreadSystemFixture {};

TEST_F(CThreadTest, MainAndSystemThreadsAreSetUp) {
  CThread* self = CurrentThread();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self, MainThread());
  EXPECT_STREQ(self->GetName(), "MainThread");
  // The main thread runs the drain, which waits for the running count to reach 0; were it counted,
  // it would wait for itself.
  EXPECT_FALSE(self->IsCounted());
  EXPECT_EQ(self->GetKind(), CThread::kKindThread);
  EXPECT_EQ(self->GetId(), platform::CurrentOsThreadId());
  EXPECT_EQ(CurrentThreadId(), self->GetId());
  ASSERT_NE(SystemThread(), nullptr);
  EXPECT_STREQ(SystemThread()->GetName(), "SystemThread");
  // The drain leaves the system thread alone; ThreadingTerm interrupts it and waits for it
  // separately.
  EXPECT_FALSE(SystemThread()->IsCounted());
}

TEST_F(CThreadTest, InterruptWhileSleepingReachesOnExceptionAndTheObjectGoes) {
  std::atomic<bool> slept_out{false};
  TestThreadHandle t([&](CTestThread* self) {
    self->Sleep(kTestWaitMs);
    slept_out = true;
  });
  EXPECT_EQ(t.thread->GetKind(), CThread::kKindPortThread);
  // Asking by id takes the thread-list lock and answers "finished" for an unknown id, so the poll
  // never touches the object directly.
  ASSERT_TRUE(WaitUntil([&] { return GetThreadStateById(t.Id()) == CThread::kStateRunning; }));
  // This may arrive just before the Sleep begins; the interrupt then stays pending and ends the
  // Sleep all the same.
  EXPECT_VT_OK(InterruptThreadById(t.Id()));
  ASSERT_TRUE(t.Join());
  uint32_t ended = platform::GetTickCount();
  EXPECT_FALSE(slept_out.load());
  EXPECT_EQ(t.result->exception.load(), CInterruptThread::kNumber);
  ASSERT_TRUE(t.WaitDestroyed());
  // Destroyed by the system thread on its next round (20 ms apart).
  EXPECT_LT(platform::TickDiff(t.result->destroyedTick.load(), ended), 10000);
  // TakeFinished removes the id from the table before the object is deleted, so once the
  // destructor has run the id can no longer be found.
  EXPECT_VT_ERROR(kErrNoSuchThread, InterruptThreadById(t.Id()));
  EXPECT_EQ(GetThreadStateById(t.Id()), CThread::kStateFinished);
}

TEST_F(CThreadTest, SecondInterruptIsAlreadyPending) {
  std::atomic<bool> go{false};
  // The body idles in the platform's sleep, which does not take interrupts. The first one
  // therefore stays pending until the framework Sleep, and the second call meets it.
  TestThreadHandle t([&](CTestThread* self) {
    while (!go.load()) platform::SleepMilliseconds(1);
    self->Sleep(kTestWaitMs);
  });
  EXPECT_VT_OK(t.thread->Interrupt());
  EXPECT_VT_ERROR(kErrInterruptPending, t.thread->Interrupt());
  go = true;
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(t.result->exception.load(), CInterruptThread::kNumber);
}

TEST_F(CThreadTest, DisableInterruptsHoldsAnInterruptOffUntilEnable) {
  std::atomic<bool> disabled{false};
  std::atomic<bool> interrupted{false};
  std::atomic<int32_t> slept{0};
  std::atomic<int32_t> second_wait{-1};
  TestThreadHandle t([&](CTestThread* self) {
    self->DisableInterrupts();
    disabled = true;
    while (!interrupted.load()) platform::SleepMilliseconds(1);
    uint32_t start = platform::GetTickCount();
    self->Sleep(100);  // the whole time: the interrupt is held off
    slept = platform::TickDiff(platform::GetTickCount(), start);
    self->EnableInterrupts();
    start = platform::GetTickCount();
    // Caught only to note the time; the rethrow lets the exception leave Run and reach
    // OnException.
    try {
      self->Sleep(kTestWaitMs);
    } catch (...) {
      second_wait = platform::TickDiff(platform::GetTickCount(), start);
      throw;
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return disabled.load(); }));
  EXPECT_VT_OK(t.thread->Interrupt());
  interrupted = true;
  ASSERT_TRUE(t.Join());
  EXPECT_GE(slept.load(), 95);
  EXPECT_EQ(t.result->exception.load(), CInterruptThread::kNumber);
  // second_wait starts at -1 and is set only in the catch block, so 0 or more proves that the
  // second Sleep was broken off.
  EXPECT_GE(second_wait.load(), 0);
  EXPECT_LT(second_wait.load(), kTestWaitMs / 2) << "the held interrupt acts at the next wait";
}

TEST_F(CThreadTest, SuspendAndResume) {
  std::atomic<int> early_rc{-1}, timeout_rc{-1}, woken_rc{-1};
  std::atomic<int32_t> early_ms{-1};
  std::atomic<bool> resumed_first{false}, suspending{false};
  TestThreadHandle t([&](CTestThread* self) {
    while (!resumed_first.load()) platform::SleepMilliseconds(1);
    uint32_t start = platform::GetTickCount();
    early_rc = self->Suspend(kTestWaitMs);  // a Resume came first
    early_ms = platform::TickDiff(platform::GetTickCount(), start);
    timeout_rc = self->Suspend(20);
    // The time-out leaves the count lowered; give it back. Resume at 0 sets
    // the wake event, which the Sleep takes.
    self->Resume();
    self->Sleep(0);
    suspending = true;
    woken_rc = self->Suspend(-1);
  });
  // The body is held back by resumed_first, so this Resume surely precedes the first Suspend,
  // which must then return at once.
  t.thread->Resume();
  resumed_first = true;
  ASSERT_TRUE(WaitUntil([&] { return suspending.load(); }));
  // The suspending flag is set before Suspend is entered, so it proves too little. A count below 0
  // shows that Suspend has begun; a Resume sent sooner would only repeat the early case above.
  ASSERT_TRUE(WaitUntil([&] { return t.thread->GetSuspendCountForTesting() < 0; }));
  t.thread->Resume();
  ASSERT_TRUE(t.Join());
  EXPECT_VT_OK(early_rc.load());
  EXPECT_LT(early_ms.load(), kTestWaitMs / 2);
  EXPECT_VT_ERROR(kErrWaitTimedOut, timeout_rc.load());
  EXPECT_VT_OK(woken_rc.load());
}

TEST_F(CThreadTest, ExceptionsLeavingRunReachOnException) {
  struct Case {
    const char* what;
    std::function<void()> thrower;
    int32_t expected;  // -1: OnException not called
  };
  // A framework exception hands over its own number, a foreign one arrives as 0, and a termination
  // or a normal return leaves the result at its initial -1.
  std::vector<Case> cases = {
      {"framework exception", [] { throw CQuillfarrowException(2); }, 2},
      {"other exception", [] { throw std::runtime_error("x"); }, 0},
      {"termination is quiet", [] { throw CTerminationException(); }, -1},
      {"normal end", [] {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The body refers to the loop's case by reference, which holds because Join comes before the
    // next round.
    TestThreadHandle t([&](CTestThread*) { c.thrower(); });
    ASSERT_TRUE(t.Join());
    EXPECT_EQ(t.result->exception.load(), c.expected);
    EXPECT_TRUE(t.WaitDestroyed());
  }
}

TEST_F(CThreadTest, UnknownIdsAndThreadNumbers) {
  EXPECT_VT_ERROR(kErrNoSuchThread, InterruptThreadById(0));
  EXPECT_VT_ERROR(kErrNoSuchThread, InterruptThreadById(0x7777777));
  EXPECT_EQ(GetThreadStateById(0x7777777), CThread::kStateFinished);
  EXPECT_EQ(ThreadExists(0x7777777), 0);
  std::set<uint16_t> numbers;
  for (int i = 0; i < 5; ++i) {
    CThread unstarted("Unstarted", 0, CThread::kNotCounted, nullptr, nullptr);
    // Numbers are a counter cut to 16 bits, and 0 is skipped: a count of 65536 would give 0, so
    // another is drawn.
    EXPECT_NE(unstarted.GetNumber(), 0);
    numbers.insert(unstarted.GetNumber());
  }
  EXPECT_EQ(numbers.size(), 5u);
}

// A thread is counted from its construction, not from Start, so the destructor of one that never
// ran must give the count back.
TEST_F(CThreadTest, CountedThreadThatNeverStartsDoesNotHoldTheDrain) {
  int32_t before = RunningThreadCount();
  { CThread never("Never", 0, 0, nullptr, nullptr); EXPECT_EQ(RunningThreadCount(), before + 1); }
  EXPECT_EQ(RunningThreadCount(), before);
}

std::atomic<int> g_failed_starts{0};
// The first call sees 0 and fails with EAGAIN; the second sees 1 and lets the start go ahead,
// leaving the counter at 2.
int FailOnce(size_t) { return g_failed_starts++ < 1 ? EAGAIN : 0; }

TEST_F(CThreadTest, FailedStartIsRetried) {
  g_failed_starts = 0;
  // Set before the handle is made, because the handle's constructor calls Start and the retry
  // happens in there.
  platform::SetStartThreadHookForTesting(FailOnce);
  std::atomic<bool> ran{false};
  TestThreadHandle t([&](CTestThread*) { ran = true; });
  platform::SetStartThreadHookForTesting(nullptr);
  ASSERT_TRUE(t.Join());
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(g_failed_starts.load(), 2);
}

// Broke: a starter interrupted while retrying left the unstarted thread counted, holding up the drain.
TEST_F(CThreadTest, InterruptedStartLeavesAnUnstartedThreadThatDoesNotHoldTheDrain) {
  std::atomic<bool> interrupted{false};
  std::atomic<int32_t> before{-1};
  std::atomic<int32_t> after{-1};
  g_failed_starts = 0;
  // Start is called from a framework thread here, so that the test has a starter it can interrupt.
  TestThreadHandle starter([&](CTestThread*) {
    before = RunningThreadCount();
    auto* never = new CThread("Never", 0, 0, nullptr, nullptr);
    // Fails each attempt, so only the interrupt can end the retrying.
    platform::SetStartThreadHookForTesting([](size_t) {
      g_failed_starts.fetch_add(1);
      return EAGAIN;
    });
    try {
      never->Start();
    } catch (const CInterruptThread&) {
      interrupted = true;
    }
    platform::SetStartThreadHookForTesting(nullptr);
    // A thread that never ran does not reach the finished list, so its maker deletes it.
    delete never;
    after = RunningThreadCount();
  });
  // One failed attempt shows that Start has been entered and is retrying when the interrupt is
  // sent.
  ASSERT_TRUE(WaitUntil([&] { return g_failed_starts >= 1; }));
  EXPECT_VT_OK(starter.thread->Interrupt());
  ASSERT_TRUE(starter.Join());
  EXPECT_TRUE(interrupted.load());
  // Both values were read inside the starter, so each includes the starter itself.
  EXPECT_EQ(after.load(), before.load());
}

TEST_F(CThreadTest, ExitCallbackAndPeriodicTask) {
  std::atomic<int> exits{0};
  std::atomic<int> ticks{0};
  // Declared after the counter it adds to, so it is destroyed first.
  CPeriodicTask task([](void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }, &ticks);
  TestThreadHandle t([&](CTestThread* self) {
    self->SetExitCallback([](void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); },
                          &exits);
  });
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(exits.load(), 1);
  EXPECT_TRUE(WaitUntil([&] { return ticks.load() >= 2; }));
}

TEST_F(CThreadTest, ThreadListInterruptsEveryMember) {
  CThreadList list;
  std::vector<std::unique_ptr<TestThreadHandle>> threads;
  for (int i = 0; i < 3; ++i) {
    threads.push_back(std::make_unique<TestThreadHandle>([&](CTestThread* self) {
      // The node lives on this thread's stack, so it must leave the list on both ways out, before
      // the stack unwinds.
      CThreadNode node(self);
      list.AddTail(&node);
      try {
        self->Sleep(kTestWaitMs);
      } catch (...) {
        list.Remove(&node);
        throw;
      }
      list.Remove(&node);
    }));
  }
  // InterruptAll reaches only threads already listed; one that added itself later would sleep its
  // full time.
  ASSERT_TRUE(WaitUntil([&] { return list.Count() == 3; }));
  list.InterruptAll();
  for (auto& t : threads) {
    ASSERT_TRUE(t->Join());
    EXPECT_EQ(t->result->exception.load(), CInterruptThread::kNumber);
  }
  EXPECT_EQ(list.Count(), 0);
}

// Broke: a look-up by id could use a port thread object that the system
// thread was destroying, because the registration left the id table without
// the thread-list lock.
TEST_F(CThreadTest, LookupsByIdNeverMeetADestroyedThread) {
  std::atomic<bool> stop{false};
  std::vector<std::atomic<uint32_t>> ids(64);
  uint32_t next = 0;
  TestThreadHandle prober([&](CTestThread*) {
    while (!stop.load()) {
      for (const auto& slot : ids) {
        // 0 marks a slot not filled yet.
        if (uint32_t id = slot.load()) {
          InterruptThreadById(id);
          GetThreadStateById(id);
        }
      }
    }
  });
  for (int round = 0; round < 300; ++round) {
    auto* t = new TestThreadHandle([](CTestThread* self) { self->Sleep(1); });
    // The slots form a ring: round 64 overwrites slot 0, so the prober keeps asking for the latest
    // 64 ids, among them threads ending or already gone. The id comes from the shared result, as
    // the object may be gone by now.
    ids[next++ % ids.size()].store(t->Id());
    ASSERT_TRUE(t->Join());
    delete t;
  }
  stop = true;
  ASSERT_TRUE(prober.Join());
}

}  // namespace
