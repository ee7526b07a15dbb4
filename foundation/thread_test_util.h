// Helpers for tests of threads, locks and ports: a fixture that runs the
// thread system for a test suite, and CTestThread, a framework thread that
// runs a function and reports how it ended through state that outlives the
// thread object (which the system thread destroys).
#ifndef VT_FOUNDATION_THREAD_TEST_UTIL_H_
#define VT_FOUNDATION_THREAD_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "foundation/port_thread.h"
#include "foundation/thread.h"
#include "foundation/thread_system.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/tick_count.h"

// Generous: CI machines are loaded and sanitizers are slow.
inline constexpr int32_t kTestWaitMs = 30000;

class ThreadSystemFixture : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ThreadingInit(); }
  static void TearDownTestSuite() {
    ThreadSystemTerm();
    ThreadingTerm();
  }
};

// How a CTestThread's run ended; shared by the test and the thread.
struct CTestThreadResult {
  std::atomic<int32_t> exception{-1};  // OnException's number, -1 when none
  std::atomic<bool> destroyed{false};
  std::atomic<uint32_t> destroyedTick{0};
  std::atomic<uint32_t> id{0};
  // Holds the body back until the handle has what it needs from the object.
  platform::Event go{/*manual_reset=*/true, /*initially_set=*/false};
};

class CTestThread : public CPortThread {
 public:
  CTestThread(std::function<void(CTestThread*)> body,
              std::shared_ptr<CTestThreadResult> result, const char* name = "TestThread",
              uint32_t flags = 0)
      : CPortThread(name, 0, flags, nullptr, nullptr),
        m_body(std::move(body)),
        m_result(std::move(result)) {
    m_result->id.store(GetId());
  }
  ~CTestThread() override {
    m_result->destroyedTick.store(platform::GetTickCount());
    m_result->destroyed.store(true);
  }
  void Run(void*) override {
    platform::WaitForObject(m_result->go, platform::kWaitForever);
    m_body(this);
  }
  void OnException(int32_t number) override { m_result->exception.store(number); }

 private:
  std::function<void(CTestThread*)> m_body;
  std::shared_ptr<CTestThreadResult> m_result;
};

// Starts `body` on a new framework port thread. The returned handle waits
// for the end; the thread object itself is valid only until the body ends.
class TestThreadHandle {
 public:
  explicit TestThreadHandle(std::function<void(CTestThread*)> body, const char* name = "TestThread")
      : result(std::make_shared<CTestThreadResult>()) {
    thread = new CTestThread(std::move(body), result, name);
    m_ended = thread->EndedEvent();
    thread->Start();
    result->go.Set();
  }
  // True when the OS thread ended within `ms`.
  bool Join(int32_t ms = kTestWaitMs) {
    return platform::WaitForObject(*m_ended, ms) == platform::kWaitFirst;
  }
  // True when the framework destroyed the object within `ms` after the end.
  bool WaitDestroyed(int32_t ms = kTestWaitMs) {
    uint32_t start = platform::GetTickCount();
    while (!result->destroyed.load()) {
      if (platform::TickDiff(platform::GetTickCount(), start) > ms) return false;
      platform::SleepMilliseconds(1);
    }
    return true;
  }
  uint32_t Id() const { return result->id.load(); }

  CTestThread* thread;
  std::shared_ptr<CTestThreadResult> result;

 private:
  std::shared_ptr<platform::Event> m_ended;
};

// Polls `done` until it answers true or `ms` pass; answers its last value.
template <class F>
bool WaitUntil(F done, int32_t ms = kTestWaitMs) {
  uint32_t start = platform::GetTickCount();
  while (!done()) {
    if (platform::TickDiff(platform::GetTickCount(), start) > ms) return done();
    platform::SleepMilliseconds(1);
  }
  return true;
}

#endif  // VT_FOUNDATION_THREAD_TEST_UTIL_H_
