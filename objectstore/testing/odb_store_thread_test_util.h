// For tests: a store thread that runs one function under the store lock, and
// the handle through which the test waits for it and reads its outcome.
// REQUIRES: the thread system runs (ThreadSystemFixture).
#ifndef VT_OBJECTSTORE_TESTING_ODB_STORE_THREAD_TEST_UTIL_H_
#define VT_OBJECTSTORE_TESTING_ODB_STORE_THREAD_TEST_UTIL_H_

#include <atomic>
#include <functional>
#include <memory>

#include "foundation/store_thread.h"
#include "foundation/thread_test_util.h"
#include "objectstore/format/odb_exception.h"

struct OdbThreadRun {
  // The function returned (rather than throwing).
  std::atomic<bool> done{false};
  // The system error of a store failure the function threw, else 0.
  std::atomic<int32_t> error{0};
  // Set by the platform once the OS thread has ended, after the thread's
  // last store-lock hand-over.
  std::shared_ptr<platform::Event> ended;
  // Holds the body back until the starter has taken `ended` from the object.
  platform::Event go{true, false};
};

class COdbBodyThreadForTesting : public CStoreThread {
 public:
  COdbBodyThreadForTesting(std::function<void()> body, std::shared_ptr<OdbThreadRun> run)
      : CStoreThread(0, "OdbTestThread", 65536, nullptr, nullptr),
        m_body(std::move(body)),
        m_run(std::move(run)) {}
  void Run(void*) override {
    Unlock();
    platform::WaitForObject(m_run->go, platform::kWaitForever);
    Lock();
    try {
      m_body();
      m_run->done = true;
    } catch (const CFileException& e) {
      m_run->error = e.m_osError;
    }
  }

 private:
  std::function<void()> m_body;
  std::shared_ptr<OdbThreadRun> m_run;
};

// Starts a store thread running `body`; the thread object deletes itself.
inline std::shared_ptr<OdbThreadRun> StartStoreThreadForTesting(std::function<void()> body) {
  auto run = std::make_shared<OdbThreadRun>();
  auto* thread = new COdbBodyThreadForTesting(std::move(body), run);
  thread->Start();
  run->ended = thread->EndedEvent();
  run->go.Set();
  return run;
}

// True when the thread ended within the tests' wait.
inline bool JoinStoreThreadForTesting(const std::shared_ptr<OdbThreadRun>& run) {
  return platform::WaitForObject(*run->ended, kTestWaitMs) == platform::kWaitFirst;
}

#endif  // VT_OBJECTSTORE_TESTING_ODB_STORE_THREAD_TEST_UTIL_H_
