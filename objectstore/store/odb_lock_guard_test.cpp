/*
 * Checks that a lock guard takes a hold, reports the mode it really got and gives back exactly
 * that hold. The tests compare the lock's shared and exclusive counts before, during and after a
 * guard's life, covering nested guards, early release, exceptions, a null lock and a wait that
 * fails.
 */
#include "objectstore/store/odb_lock_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_four_cc.h"
#include "objectstore/testing/odb_test_util.h"

namespace {

struct Counts {
  int32_t shared;
  int32_t exclusive;
  bool operator==(const Counts&) const = default;
};

// Puts both counts in one value, so a hold given back in the wrong mode shows as a mismatch even
// if the total is right.
Counts CountsOf(const COdbRWLock& lock) {
  return {lock.SharedCount(), lock.ExclusiveCount()};
}

TEST(COdbLockGuardTest, HoldsAndReleasesTheModeTaken) {
  struct Case {
    const char* name;
    int outer;  // 0: no outer guard
    int inner;
    int taken;
    Counts during;
  };
  const Case cases[] = {
      {"shared", 0, kOdbLockShared, kOdbLockShared, {1, 0}},
      {"exclusive", 0, kOdbLockExclusive, kOdbLockExclusive, {0, 1}},
      {"shared inside the caller's exclusive hold",
       kOdbLockExclusive,
       kOdbLockShared,
       kOdbLockExclusive,
       {0, 2}},
      {"exclusive inside the caller's exclusive hold",
       kOdbLockExclusive,
       kOdbLockExclusive,
       kOdbLockExclusive,
       {0, 2}},
      {"shared inside the caller's shared hold",
       kOdbLockShared,
       kOdbLockShared,
       kOdbLockShared,
       {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    COdbRWLock lock;
    {
      // Optional, so that a row with outer 0 runs without an outer guard; declared outside the
      // inner scope, so it outlives the inner guard.
      std::optional<COdbLockGuard> outer;
      if (c.outer != 0) outer.emplace(lock, c.outer);
      const Counts before = CountsOf(lock);
      {
        COdbLockGuard inner(lock, c.inner);
        // In the third row shared is asked for but exclusive is taken, giving counts of 0 and 2.
        // Releasing that hold as shared would leave the exclusive count at 2.
        EXPECT_EQ(inner.Mode(), c.taken);
        EXPECT_EQ(CountsOf(lock), c.during);
      }
      EXPECT_EQ(CountsOf(lock), before) << "the inner hold alone was given back";
      if (outer) {
        EXPECT_EQ(outer->Mode(), c.outer);
      }
    }
    EXPECT_EQ(CountsOf(lock), (Counts{0, 0}));
    EXPECT_FALSE(lock.IsHeldByOther(kOdbLockExclusive));
  }
}

TEST(COdbLockGuardTest, ReleasesOnceAndOnExceptions) {
  COdbRWLock lock;
  {
    COdbLockGuard guard(lock, kOdbLockExclusive);
    guard.Release();
    EXPECT_EQ(guard.Mode(), 0);
    EXPECT_EQ(CountsOf(lock), (Counts{0, 0}));
    COdbLockGuard other(lock, kOdbLockExclusive);
    guard.Release();  // a second release gives back nothing, not other's hold
    EXPECT_EQ(CountsOf(lock), (Counts{0, 1}));
  }
  EXPECT_EQ(CountsOf(lock), (Counts{0, 0}));
  try {
    COdbLockGuard guard(lock, kOdbLockShared);
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(CountsOf(lock), (Counts{0, 0}));
  COdbLockGuard none(nullptr, kOdbLockExclusive);
  EXPECT_EQ(none.Mode(), 0);
}

TEST(COdbLockGuardTest, ALockThatCannotBeTakenHoldsNothing) {
  // A thread that is not a store thread cannot wait: the guard's constructor
  // fails with "erTO" and the other thread's hold stays as it was.
  COdbRWLock lock;
  COdbLockGuard held(lock, kOdbLockExclusive);
  int32_t error = 0;
  std::thread([&] {
    // The exception must be caught inside the thread, since one that leaves a thread function ends
    // the process. The join makes `error` ready to read.
    error = FileErrorOf([&] { COdbLockGuard guard(lock, kOdbLockShared); });
  }).join();
  EXPECT_EQ(error, kOdbErrTimeout);
  EXPECT_EQ(CountsOf(lock), (Counts{0, 1}));
}

}  // namespace
