#include "engine/cache/url_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "foundation/quillfarrow_exception.h"
#include "foundation/thread.h"
#include "foundation/thread_system.h"

namespace {

class ThreadSystemEnvironment : public testing::Environment {
 public:
  void SetUp() override { ThreadingInit(); }
  void TearDown() override {
    ThreadSystemTerm();
    ThreadingTerm();
  }
};

const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new ThreadSystemEnvironment);

// Polls `done` for up to 20 s; the engine's threads run on a loaded machine.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A framework thread that takes the read lock of `key` and then, while
// `hold` is set, keeps it.
struct Taker {
  uint32_t key = 0;
  std::atomic<bool> hold{false};
  std::atomic<int> state{0};  // 0 not yet, 1 waiting, 2 holding, 3 done, 4 interrupted
  CThread* thread = nullptr;

  static int32_t Run(void* argument) {
    Taker* self = static_cast<Taker*>(argument);
    self->state = 1;
    try {
      CURLReadLock lock(self->key);
      self->state = 2;
      while (self->hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } catch (const CInterruptThread&) {
      self->state = 4;
      return 0;
    }
    self->state = 3;
    return 0;
  }

  void Start(uint32_t which, bool keep = false) {
    key = which;
    hold = keep;
    thread = new CThread("URLLockTaker", 32768, 0, &Taker::Run, this);
    thread->Start();
  }
};

TEST(CURLLockTest, SecondRequestForOneURLWaitsAndOthersDoNot) {
  auto holder = std::make_unique<CURLReadLock>(0x1111);
  EXPECT_TRUE(holder->IsHeld());
  Taker same, other;
  same.Start(0x1111);
  other.Start(0x2222);
  ASSERT_TRUE(WaitFor([&] { return other.state == 3; }));
  // The waiter holds its reference to the entry while it waits.
  ASSERT_TRUE(WaitFor([&] { return holder->GetEntry()->RefCount() == 1; }));
  EXPECT_EQ(1, same.state.load());
  holder.reset();
  ASSERT_TRUE(WaitFor([&] { return same.state == 3; }));
  EXPECT_FALSE(URLLockTableHasKeyForTesting(0x1111));
  EXPECT_FALSE(URLLockTableHasKeyForTesting(0x2222));
}

TEST(CURLLockTest, ReadAndFetchLocksAreSeparateAndRecursive) {
  CURLReadLock read(0x3333);
  CURLReadLock again(0x3333);  // the same thread takes it again without waiting
  CURLFetchLock fetch(0x3333);
  EXPECT_EQ(read.GetEntry(), fetch.GetEntry());
  EXPECT_EQ(2, read.GetEntry()->RefCount());
  EXPECT_EQ(1, URLLockTableSizeForTesting());
  again.Release();
  again.Release();  // a second release does nothing
  EXPECT_FALSE(again.IsHeld());
  fetch.Release();
  read.Release();
  EXPECT_EQ(0, URLLockTableSizeForTesting());
}

TEST(CURLLockTest, InterruptedWaitReleasesItsEntry) {
  // Regression: an interrupt while waiting left the entry's reference taken, so it never went away.
  auto holder = std::make_unique<CURLReadLock>(0x4444);
  Taker waiter;
  waiter.Start(0x4444);
  ASSERT_TRUE(WaitFor([&] { return holder->GetEntry()->RefCount() == 1 && waiter.state == 1; }));
  ASSERT_TRUE(WaitFor([&] { return holder->GetEntry()->ReadLock().QueueLengthForTesting() == 1; }));
  waiter.thread->Interrupt();
  ASSERT_TRUE(WaitFor([&] { return waiter.state == 4; }));
  EXPECT_EQ(0, holder->GetEntry()->RefCount());
  holder.reset();
  EXPECT_FALSE(URLLockTableHasKeyForTesting(0x4444));
}

}  // namespace
