/*
 * Checks the count's numbering, its behaviour under contention and RefPtr's ownership, using an
 * object whose destructor adds one to a counter outside it. That counter outlives the object, so a
 * test can read it after the delete and tell no destruction from one or two.
 */
#include "foundation/ref_counted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class CTracked : public CRefCounted {
 public:
  explicit CTracked(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
  ~CTracked() override { m_destroyed->fetch_add(1); }

 private:
  std::atomic<int>* m_destroyed;
};

TEST(CRefCountedTest, CountZeroIsOneOwnerAndTheLastReleaseDestroys) {
  std::atomic<int> destroyed{0};
  auto* object = new CTracked(&destroyed);
  EXPECT_EQ(0, object->RefCount());
  object->AddRef();
  object->AddRef();
  EXPECT_EQ(2, object->RefCount());
  EXPECT_EQ(0, object->Release());
  EXPECT_EQ(0, object->Release());
  EXPECT_EQ(0, destroyed.load());
  EXPECT_EQ(1, object->Release());
  EXPECT_EQ(1, destroyed.load());
}

TEST(CRefCountedTest, ReferencesDroppedOnManyThreadsDestroyOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  std::atomic<int> destroyed{0};
  std::atomic<int> last_releases{0};
  auto* object = new CTracked(&destroyed);
  // The count rises to 8000, one reference for each of the 8 * 1000 loop turns below. A turn adds
  // one and drops two, so the threads together take it back to 0, which is still this function's
  // own reference, and no Release in a thread may return 1.
  for (int i = 0; i < kThreads * kPerThread; ++i) object->AddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        object->AddRef();
        last_releases.fetch_add(object->Release());
        last_releases.fetch_add(object->Release());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, destroyed.load());
  EXPECT_EQ(0, last_releases.load());
  EXPECT_EQ(1, object->Release());
  EXPECT_EQ(1, destroyed.load());
}

TEST(RefPtrTest, ReleasesWhatItHolds) {
  std::atomic<int> destroyed{0};
  {
    RefPtr<CTracked> held = RefPtr<CTracked>::Adopt(new CTracked(&destroyed));
    RefPtr<CTracked> copy = held;
    EXPECT_EQ(1, held->RefCount());
    // Assigns an empty RefPtr by swapping; the old reference leaves with the parameter, taking the
    // count from 1 to 0.
    held = nullptr;
    EXPECT_EQ(0, destroyed.load());
    EXPECT_EQ(0, copy->RefCount());
  }
  EXPECT_EQ(1, destroyed.load());
}

}  // namespace
