/*
 * Runs real threads to check stack size, thread id, slot, start hook and the recursive lock.
 * ProbeProc writes what it sees into a Probe on the test's stack, so a test has to wait for an
 * event before it reads the results.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/critical_section.h"

namespace platform {
namespace {

struct Probe {
  size_t stackBytes = 0;
  uint32_t osId = 0;
  // A non-null start value, so that finding null later proves ProbeProc stored it.
  void* slotAtStart = reinterpret_cast<void*>(1);
  Event done{true, false};
};

void ProbeProc(void* arg) {
  auto* probe = static_cast<Probe*>(arg);
  pthread_attr_t attr;
  // If this query fails, stackBytes stays 0 and the size check fails.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &probe->stackBytes);
    pthread_attr_destroy(&attr);
  }
  probe->osId = CurrentOsThreadId();
  probe->slotAtStart = GetCurrentThreadSlot();
  // Stored after the slot was read; the starting thread's slot must still be null at the end of
  // the test.
  SetCurrentThreadSlot(probe);
  probe->done.Set();
}

TEST(ThreadTest, StartsWithAtLeastTheMinimumStackAndEndsItsEvent) {
  // 0 and 32768 lie below the 262144-byte minimum and must be raised; 1 MiB must be kept.
  for (size_t asked : {size_t{0}, size_t{32768}, size_t{1024 * 1024}}) {
    SCOPED_TRACE(asked);
    Probe probe;
    auto ended = std::make_shared<Event>(true, false);
    ASSERT_EQ(StartThread(ProbeProc, &probe, asked, ended), 0);
    // Waits for ended, not done: it is set after ProbeProc has returned, so nothing uses probe
    // when it goes out of scope.
    ASSERT_EQ(WaitForObject(*ended, 30000), kWaitFirst);
    EXPECT_GE(probe.stackBytes, std::max(asked, kMinThreadStackBytes));
    EXPECT_NE(probe.osId, 0u);
    EXPECT_NE(probe.osId, CurrentOsThreadId());
    EXPECT_EQ(probe.slotAtStart, nullptr) << "the slot is per thread";
  }
  EXPECT_EQ(GetCurrentThreadSlot(), nullptr);
}

int FailStart(size_t) { return EAGAIN; }

TEST(ThreadTest, HookMakesTheStartFail) {
  SetStartThreadHookForTesting(FailStart);
  Probe probe;
  EXPECT_EQ(StartThread(ProbeProc, &probe, 0), EAGAIN);
  SetStartThreadHookForTesting(nullptr);
  ASSERT_EQ(StartThread(ProbeProc, &probe, 0), 0);
  EXPECT_EQ(WaitForObject(probe.done, 30000), kWaitFirst);
}

TEST(CriticalSectionTest, IsRecursiveAndExcludesOthers) {
  CriticalSection cs;
  cs.Enter();
  cs.Enter();
  EXPECT_TRUE(cs.IsHeldByCurrentThread());
  // -1 would show that the lambda did not run.
  std::atomic<int> other{-1};
  // Needs another thread, because the owner's own TryEnter would succeed by recursion.
  std::thread t([&] { other = cs.TryEnter() ? 1 : 0; });
  t.join();
  EXPECT_EQ(other.load(), 0);
  cs.Leave();
  EXPECT_TRUE(cs.IsHeldByCurrentThread());
  cs.Leave();
  EXPECT_FALSE(cs.IsHeldByCurrentThread());
  std::thread t2([&] {
    other = cs.TryEnter() ? 1 : 0;
    if (other == 1) cs.Leave();
  });
  t2.join();
  EXPECT_EQ(other.load(), 1);
}

}  // namespace
}  // namespace platform
