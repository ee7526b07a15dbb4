/*
 * Runs the reader-writer lock and the bit lock on real store threads and checks both their counts
 * and who gets in when. Each threaded test steers its threads with atomic flags and starts
 * checking final results only after joining them. Store threads poll through SleepUntil, which
 * gives up the store lock and so lets the other store threads run, while the test body polls with
 * platform sleeps. The short fixed sleeps give a thread time to get from raising its flag into the
 * blocking call.
 */
#include "objectstore/store/odb_rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/store_thread.h"
#include "foundation/thread_test_util.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_four_cc.h"
#include "objectstore/testing/odb_store_thread_test_util.h"
#include "objectstore/testing/odb_test_util.h"

namespace {

// Gives the store lock up until `flag` is set (store threads only).
void SleepUntil(const std::atomic<bool>& flag) {
  while (!flag) CurrentThread()->Sleep(1);
}

class COdbRWLockTest : public ThreadSystemFixture {
 protected:
  // Guards log while store threads append to it. The test body reads log without the mutex, which
  // is allowed only after every logging thread has been joined.
  std::mutex log_mutex;
  std::vector<std::string> log;
  void Log(const std::string& what) {
    std::lock_guard<std::mutex> hold(log_mutex);
    log.push_back(what);
  }
};

TEST_F(COdbRWLockTest, OwnerAskingAgainHoldsExclusively) {
  COdbRWLock lock;
  auto run = StartStoreThreadForTesting([&] {
    lock.Lock(kOdbLockExclusive, true);
    // The owner's shared request is booked as a second exclusive hold, so the counts read 2 and 0,
    // not 1 and 1.
    lock.Lock(kOdbLockShared, true);
    EXPECT_EQ(lock.ExclusiveCount(), 2);
    EXPECT_EQ(lock.SharedCount(), 0);
    EXPECT_FALSE(lock.IsHeldByOther(kOdbLockShared));
    // Unlocking in shared mode takes one off the exclusive count, since that is where the shared
    // request was booked: 2 becomes 1.
    lock.Unlock(kOdbLockShared);
    EXPECT_EQ(lock.ExclusiveCount(), 1);
    lock.Unlock(kOdbLockExclusive);
    EXPECT_EQ(lock.ExclusiveCount(), 0);
  });
  ASSERT_TRUE(JoinStoreThreadForTesting(run));
  EXPECT_EQ(run->error, 0);
}

TEST_F(COdbRWLockTest, NoWaitOnABusyLockFailsAndChangesNothing) {
  COdbRWLock lock;
  std::atomic<bool> held{false}, tried{false};
  auto holder = StartStoreThreadForTesting([&] {
    lock.Lock(kOdbLockExclusive, true);
    held = true;
    // Keeps the lock held until the other thread has made both attempts. A plain busy loop here
    // would keep the store lock and that thread would not run.
    SleepUntil(tried);
    lock.Unlock(kOdbLockExclusive);
  });
  auto other = StartStoreThreadForTesting([&] {
    SleepUntil(held);
    EXPECT_TRUE(lock.IsHeldByOther(kOdbLockShared));
    // The false argument means no waiting: the busy lock answers with a timeout error at once, for
    // shared and exclusive requests alike.
    EXPECT_EQ(FileErrorOf([&] { lock.Lock(kOdbLockShared, false); }), kOdbErrTimeout);
    EXPECT_EQ(FileErrorOf([&] { lock.Lock(kOdbLockExclusive, false); }), kOdbErrTimeout);
    EXPECT_EQ(lock.SharedCount(), 0);
    EXPECT_EQ(lock.ExclusiveCount(), 1);
    tried = true;
  });
  ASSERT_TRUE(JoinStoreThreadForTesting(holder));
  ASSERT_TRUE(JoinStoreThreadForTesting(other));
}

TEST_F(COdbRWLockTest, WriterWaitsForBothReaders) {
  COdbRWLock lock;
  std::atomic<bool> a_in{false}, b_in{false}, writer_waiting{false}, release_a{false},
      a_out{false}, release_b{false}, writer_in{false};
  auto a = StartStoreThreadForTesting([&] {
    lock.Lock(kOdbLockShared, true);
    a_in = true;
    SleepUntil(release_a);
    // Logged before the unlock. Logged after it, the writer could get in and write its line first,
    // and the expected order would no longer be certain.
    Log("a out");
    lock.Unlock(kOdbLockShared);
    a_out = true;
  });
  auto b = StartStoreThreadForTesting([&] {
    SleepUntil(a_in);
    lock.Lock(kOdbLockShared, true);
    b_in = true;
    SleepUntil(release_b);
    Log("b out");
    lock.Unlock(kOdbLockShared);
  });
  auto w = StartStoreThreadForTesting([&] {
    SleepUntil(b_in);
    // Raised just before the blocking call, because nothing can be signalled from inside it. The
    // test body then sleeps 20 ms so that the writer is really waiting when the first reader
    // leaves.
    writer_waiting = true;
    lock.Lock(kOdbLockExclusive, true);
    Log("writer in");
    writer_in = true;
    lock.Unlock(kOdbLockExclusive);
  });
  while (!writer_waiting) platform::SleepMilliseconds(1);
  platform::SleepMilliseconds(20);
  release_a = true;
  while (!a_out) platform::SleepMilliseconds(1);
  // Gives a writer wrongly woken by the first release time to get in and show itself before
  // writer_in is checked.
  platform::SleepMilliseconds(20);
  EXPECT_FALSE(writer_in);  // one reader still holds it
  release_b = true;
  ASSERT_TRUE(JoinStoreThreadForTesting(a));
  ASSERT_TRUE(JoinStoreThreadForTesting(b));
  ASSERT_TRUE(JoinStoreThreadForTesting(w));
  EXPECT_EQ(log, (std::vector<std::string>{"a out", "b out", "writer in"}));
  EXPECT_EQ(lock.SharedCount(), 0);
  EXPECT_EQ(lock.ExclusiveCount(), 0);
}

TEST_F(COdbRWLockTest, ReleasingExclusiveWakesAllReaders) {
  COdbRWLock lock;
  std::atomic<bool> held{false}, release{false};
  std::atomic<int> readers_in{0}, waiting{0};
  auto holder = StartStoreThreadForTesting([&] {
    lock.Lock(kOdbLockExclusive, true);
    held = true;
    SleepUntil(release);
    lock.Unlock(kOdbLockExclusive);
  });
  std::vector<std::shared_ptr<OdbThreadRun>> readers;
  for (int i = 0; i < 3; ++i) {
    readers.push_back(StartStoreThreadForTesting([&] {
      SleepUntil(held);
      ++waiting;
      lock.Lock(kOdbLockShared, true);
      // Each reader keeps its shared hold until all three are counted. If the release let in only
      // one reader, that one would poll here without end, so passing proves that they hold the
      // lock together.
      ++readers_in;
      while (readers_in < 3) CurrentThread()->Sleep(1);  // all in at once
      lock.Unlock(kOdbLockShared);
    }));
  }
  while (waiting < 3) platform::SleepMilliseconds(1);
  platform::SleepMilliseconds(20);
  EXPECT_EQ(readers_in, 0);
  release = true;
  ASSERT_TRUE(JoinStoreThreadForTesting(holder));
  for (auto& r : readers) ASSERT_TRUE(JoinStoreThreadForTesting(r));
  EXPECT_EQ(readers_in, 3);
}

TEST_F(COdbRWLockTest, UpgradeIsRefusedInsteadOfWaitingForever) {
  // A shared holder asking for exclusive used to wait for itself for ever.
  COdbRWLock lock;
  auto run = StartStoreThreadForTesting([&] {
    lock.Lock(kOdbLockShared, true);
    // Asks with waiting allowed and still gets the timeout error. The refusal leaves the shared
    // hold in place, so the count stays 1 and one unlock is still due.
    EXPECT_EQ(FileErrorOf([&] { lock.Lock(kOdbLockExclusive, true); }), kOdbErrTimeout);
    EXPECT_EQ(lock.SharedCount(), 1);
    lock.Unlock(kOdbLockShared);
    lock.Lock(kOdbLockExclusive, true);  // after letting go it can
    lock.Unlock(kOdbLockExclusive);
  });
  ASSERT_TRUE(JoinStoreThreadForTesting(run));
}

TEST(COdbBitLockTest, AcquireByState) {
  COdbBitLock bits;
  const void* missing = nullptr;
  const void* present = &bits;
  // The slot behind the pointer decides the answer. Null there means the caller got the bit and
  // must load and release (0); a filled slot means there is nothing to load, so the answer is 1
  // and the bit stays clear.
  EXPECT_EQ(bits.Acquire(3, &missing, false), 0);
  EXPECT_TRUE(bits.IsSet(3));
  bits.Release(3);
  EXPECT_EQ(bits.Acquire(5, &present, false), 1);
  EXPECT_FALSE(bits.IsSet(5));
  // A 32-bit slot works the same way, with zero as the missing value. Bit 31 is the top one, hence
  // 0x80000000.
  const int32_t zero = 0;
  EXPECT_EQ(bits.Acquire(31, &zero, false), 0);
  EXPECT_EQ(bits.Bits(), 0x80000000u);
  EXPECT_EQ(FileErrorOf([&] { bits.Acquire(31, &zero, false); }), kOdbErrTimeout);
  bits.Release(31);
}

class COdbBitLockThreadTest : public ThreadSystemFixture {};

TEST_F(COdbBitLockThreadTest, ReleaseWakesEveryWaiterAndOneLoads) {
  COdbBitLock bits;
  std::atomic<bool> loading{false}, loaded_flag{false};
  std::atomic<int> waiting{0};
  const void* loaded = nullptr;
  std::atomic<int> loads{0}, found{0};
  auto loader = StartStoreThreadForTesting([&] {
    ASSERT_EQ(bits.Acquire(7, &loaded, true), 0);
    loading = true;
    while (waiting < 2) CurrentThread()->Sleep(1);
    // Both waiters have only announced themselves by now; this pause lets them get into Acquire
    // before the bit is released.
    CurrentThread()->Sleep(10);
    // Filled before the release. A waiter woken with the slot still null would get 0 and load
    // again, making loads 2.
    loaded = &bits;
    ++loads;
    loaded_flag = true;
    bits.Release(7);
  });
  std::vector<std::shared_ptr<OdbThreadRun>> others;
  for (int i = 0; i < 2; ++i) {
    others.push_back(StartStoreThreadForTesting([&] {
      SleepUntil(loading);
      ++waiting;
      // An answer of 1 gives the waiter no bit, so only the branch for 0 releases it.
      if (bits.Acquire(7, &loaded, true) == 0) {
        ++loads;
        bits.Release(7);
      } else {
        ++found;
      }
    }));
  }
  ASSERT_TRUE(JoinStoreThreadForTesting(loader));
  for (auto& r : others) ASSERT_TRUE(JoinStoreThreadForTesting(r));
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(found, 2);
  EXPECT_FALSE(bits.IsSet(7));
}

}  // namespace
