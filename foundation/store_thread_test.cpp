#include "foundation/store_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/store_lock.h"
#include "foundation/thread_test_util.h"

namespace {

struct StoreRunResult {
  std::atomic<int32_t> exception{-1};
  std::atomic<bool> lockHeldInDestructor{true};
  std::atomic<bool> destroyed{false};
  platform::Event go{/*manual_reset=*/true, /*initially_set=*/false};
};

class CTestStoreThread : public CStoreThread {
 public:
  CTestStoreThread(std::function<void(CTestStoreThread*)> body, std::shared_ptr<StoreRunResult> result)
      : CStoreThread(0, "TestStoreThread", 32768, nullptr, nullptr),
        m_body(std::move(body)),
        m_result(std::move(result)) {}
  ~CTestStoreThread() override {
    // The system thread destroys the object after the thread finished: its
    // Lock and Unlock must not touch the store lock any more.
    Lock();
    m_result->lockHeldInDestructor = StoreLock().HeldByCurrentThread();
    Unlock();
    m_result->destroyed = true;
  }
  void Run(void*) override {
    // Waits outside the store lock until the test has what it needs.
    Unlock();
    platform::WaitForObject(m_result->go, platform::kWaitForever);
    Lock();
    m_body(this);
  }
  void OnException(int32_t number) override { m_result->exception = number; }

 private:
  std::function<void(CTestStoreThread*)> m_body;
  std::shared_ptr<StoreRunResult> m_result;
};

// Starts a store thread; Join waits for its end.
struct StoreThreadHandle {
  explicit StoreThreadHandle(std::function<void(CTestStoreThread*)> body)
      : result(std::make_shared<StoreRunResult>()) {
    thread = new CTestStoreThread(std::move(body), result);
    thread->Start();
    ended = thread->EndedEvent();
    result->go.Set();
  }
  bool Join() { return platform::WaitForObject(*ended, kTestWaitMs) == platform::kWaitFirst; }

  CTestStoreThread* thread;  // valid only until the body ends
  std::shared_ptr<StoreRunResult> result;
  std::shared_ptr<platform::Event> ended;
};

class CStoreThreadTest : public ThreadSystemFixture {};

TEST_F(CStoreThreadTest, SleepingThreadsAlternateAndNeverRunTogether) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::mutex log_mutex;
  std::vector<int> log;
  auto body = [&](int who) {
    return [&, who](CTestStoreThread* self) {
      for (int i = 0; i < 40; ++i) {
        if (++inside != 1) ++overlaps;
        {
          std::lock_guard<std::mutex> hold(log_mutex);
          log.push_back(who);
        }
        platform::SleepMilliseconds(1);  // busy while holding the lock
        --inside;
        self->Sleep(1);
      }
    };
  };
  StoreThreadHandle a(body(0)), b(body(1));
  ASSERT_TRUE(a.Join());
  ASSERT_TRUE(b.Join());
  EXPECT_EQ(0, overlaps);
  int switches = 0;
  for (size_t i = 1; i < log.size(); ++i) switches += log[i] != log[i - 1];
  EXPECT_GT(switches, 10) << "the threads should take turns";
}

TEST_F(CStoreThreadTest, EachThreadKeepsItsWorkingValuesAcrossWaits) {
  static char store_a, store_b, member_a, member_b;
  struct Values {
    COdbObjectStore* store;
    COdbObjectStore* member;
    uint32_t classId, objectId, keyTag;
  };
  auto body = [](Values mine, std::atomic<int>* mismatches) {
    return [mine, mismatches](CTestStoreThread* self) {
      for (int i = 0; i < 20; ++i) {
        gOdbCurrentStore = mine.store;
        gOdbMemberStore = mine.member;
        gOdbCurrentClassID = mine.classId;
        gOdbCurrentObjectID = mine.objectId;
        gOdbCurrentKeyTag = mine.keyTag;
        self->Sleep(1);
        if (gOdbCurrentStore != mine.store || gOdbMemberStore != mine.member ||
            gOdbCurrentClassID != mine.classId || gOdbCurrentObjectID != mine.objectId ||
            gOdbCurrentKeyTag != mine.keyTag) {
          ++*mismatches;
        }
      }
    };
  };
  std::atomic<int> mismatches{0};
  Values a_values{reinterpret_cast<COdbObjectStore*>(&store_a),
                  reinterpret_cast<COdbObjectStore*>(&member_a), 7, 22, 0x55524C48};
  Values b_values{reinterpret_cast<COdbObjectStore*>(&store_b),
                  reinterpret_cast<COdbObjectStore*>(&member_b), 11, 3, kOdbNullTag};
  StoreThreadHandle a(body(a_values, &mismatches)), b(body(b_values, &mismatches));
  ASSERT_TRUE(a.Join());
  ASSERT_TRUE(b.Join());
  EXPECT_EQ(0, mismatches);
}

// Stands in for the object store's streams: one stream whose read buffer
// is whatever g_streamRead points at.
COdbIOBuffer* g_streamRead = nullptr;

class CFakeHandover : public COdbBufferHandover {
 public:
  void Save(COdbThreadContext&, COdbSavedBuffers* saved) override {
    saved->readBuffer = g_streamRead;
    g_streamRead = nullptr;
  }
  void Restore(COdbThreadContext&, COdbSavedBuffers* saved) override {
    g_streamRead = saved->readBuffer;
    saved->readBuffer = nullptr;
  }
  void GiveBack(COdbSavedBuffers* saved) override {
    if (saved->readBuffer == nullptr) return;
    if (!StoreLock().HeldByCurrentThread()) ++unlockedGiveBacks;
    ++givenBack;
    saved->readBuffer = nullptr;
  }
  std::atomic<int> givenBack{0};
  std::atomic<int> unlockedGiveBacks{0};
};

TEST_F(CStoreThreadTest, StreamBuffersFollowTheirThreadAndGoBackUnderTheLock) {
  // Broke: a finished thread's buffers went back to the shared pool from the
  // system thread, which does not hold the store lock.
  CFakeHandover handover;
  StoreLock().Lock();
  SetOdbBufferHandover(&handover);
  StoreLock().Unlock();
  static char buffer_a, buffer_b;
  std::atomic<int> mismatches{0};
  auto body = [&mismatches](char* mine) {
    return [&mismatches, mine](CTestStoreThread* self) {
      g_streamRead = reinterpret_cast<COdbIOBuffer*>(mine);
      for (int i = 0; i < 10; ++i) {
        self->Sleep(1);
        if (g_streamRead != reinterpret_cast<COdbIOBuffer*>(mine)) ++mismatches;
      }
    };
  };
  StoreThreadHandle a(body(&buffer_a)), b(body(&buffer_b));
  ASSERT_TRUE(a.Join());
  ASSERT_TRUE(b.Join());
  ASSERT_TRUE(WaitUntil([&] { return a.result->destroyed && b.result->destroyed; }));
  StoreLock().Lock();
  SetOdbBufferHandover(nullptr);
  EXPECT_EQ(nullptr, g_streamRead) << "each thread took its buffer along when it ended";
  StoreLock().Unlock();
  EXPECT_EQ(0, mismatches);
  EXPECT_EQ(2, handover.givenBack.load());
  EXPECT_EQ(0, handover.unlockedGiveBacks.load());
}

TEST_F(CStoreThreadTest, FinishedThreadsLockAndUnlockDoNothing) {
  StoreThreadHandle t([](CTestStoreThread*) {});
  ASSERT_TRUE(t.Join());
  ASSERT_TRUE(WaitUntil([&] { return t.result->destroyed.load(); }));
  EXPECT_FALSE(t.result->lockHeldInDestructor);
  EXPECT_FALSE(StoreLock().HeldByCurrentThread());
}

// Takes the store lock on the test's own thread to look at a wait list.
template <class F>
auto UnderStoreLock(F f) {
  StoreLock().Lock();
  auto result = f();
  StoreLock().Unlock();
  return result;
}

// Runs a thread that waits in `list` and then sleeps 20 s; `interrupt_first`
// interrupts it before it queues (leaving its wake event set), otherwise
// while it is queued. Answers the thread's handle after it was taken out of
// the list.
struct QueuedWaiter {
  CThreadWaitList list;
  std::atomic<int32_t> woke{0};
  std::atomic<uint32_t> sleep_start{0}, sleep_end{0};
  std::atomic<bool> ready{false};
  std::unique_ptr<StoreThreadHandle> handle;

  void Start(bool interrupt_first) {
    handle = std::make_unique<StoreThreadHandle>([this, interrupt_first](CTestStoreThread* self) {
      if (interrupt_first) {
        self->Interrupt();  // wake event set while running, before the wait
      }
      ready = true;
      woke = 1 + self->WaitOn(&list, 42, 1);
      sleep_start = platform::GetTickCount();
      try {
        self->Sleep(20000);
      } catch (...) {
        sleep_end = platform::GetTickCount();
        throw;
      }
    });
  }
};

void ExpectQueuedUntilRemovedThenInterrupted(bool interrupt_first) {
  QueuedWaiter w;
  w.Start(interrupt_first);
  CStoreThread* thread = w.handle->thread;
  ASSERT_TRUE(WaitUntil([&] {
    return UnderStoreLock([&] { return w.list.FindWaiter(42) != nullptr; });
  }));
  if (!interrupt_first) {
    EXPECT_EQ(0, thread->Interrupt());
  }
  platform::SleepMilliseconds(100);
  UnderStoreLock([&] {
    EXPECT_EQ(thread, w.list.FirstWaiter());
    EXPECT_EQ(nullptr, thread->NextWaiter()) << "queued once, not appended again";
    EXPECT_EQ(nullptr, w.list.FindWaiter(7));
    EXPECT_EQ(0, w.woke.load()) << "still waiting: nobody removed it";
    EXPECT_EQ(CStoreThread::kQueued, thread->WaitState());
    return 0;
  });
  UnderStoreLock([&] { return thread->RemoveWaiter(&w.list); });
  ASSERT_TRUE(w.handle->Join());
  EXPECT_EQ(1, w.woke.load()) << "woken with wake value 0";
  EXPECT_EQ(5, w.handle->result->exception.load()) << "the interrupt acts at the next wait";
  EXPECT_LT(platform::TickDiff(w.sleep_end, w.sleep_start), 10000);
  EXPECT_EQ(nullptr, w.list.FirstWaiter());
}

TEST_F(CStoreThreadTest, InterruptWhileQueuedActsAtTheNextOrdinaryWait) {
  ExpectQueuedUntilRemovedThenInterrupted(/*interrupt_first=*/false);
}

TEST_F(CStoreThreadTest, StaleWakeDoesNotEndAWaitListWait) {
  // Broke: a wake event left set before WaitOn ended the wait at once, and
  // the thread appended itself to the list a second time.
  ExpectQueuedUntilRemovedThenInterrupted(/*interrupt_first=*/true);
}

TEST_F(CStoreThreadTest, WaitGivesUpEveryLevelAndTakesTheSameBack) {
  // Broke: a wait gave up one level only, so a thread holding the lock
  // twice kept it while it slept and the others could not run.
  std::atomic<bool> other_ran{false};
  std::atomic<int32_t> depth_after{0};
  std::atomic<bool> go_other{false};
  StoreThreadHandle holder([&](CTestStoreThread* self) {
    self->LockStore();  // depth 2
    go_other = true;
    for (int i = 0; i < 3000 && !other_ran; ++i) self->Sleep(10);
    depth_after = StoreLock().Depth();
    self->UnlockStore();
  });
  StoreThreadHandle other([&](CTestStoreThread* self) {
    while (!go_other) self->Sleep(1);
    other_ran = true;
  });
  ASSERT_TRUE(holder.Join());
  ASSERT_TRUE(other.Join());
  EXPECT_TRUE(other_ran);
  EXPECT_EQ(2, depth_after);
}

TEST_F(CStoreThreadTest, WaitOfThreadWithoutTheLockDoesNotTakeIt) {
  // Broke: a store thread outside its store work came back from a wait
  // holding the store lock it never had.
  std::atomic<bool> held_after_wait{true};
  StoreThreadHandle t([&](CTestStoreThread* self) {
    self->UnlockStore();
    self->Sleep(5);
    held_after_wait = StoreLock().HeldByCurrentThread();
    self->LockStore();
  });
  ASSERT_TRUE(t.Join());
  EXPECT_FALSE(held_after_wait);
}

TEST_F(CStoreThreadTest, KindAndContextOfTheCallingThread) {
  std::atomic<bool> is_context{false};
  std::atomic<int> kind{0};
  StoreThreadHandle t([&](CTestStoreThread* self) {
    is_context = CurrentOdbContext() == static_cast<COdbThreadContext*>(self);
    kind = self->GetKind();
  });
  ASSERT_TRUE(t.Join());
  EXPECT_TRUE(is_context);
  EXPECT_EQ(1003, kind);
  EXPECT_EQ(nullptr, CurrentOdbContext()) << "the test's thread is not a store thread";
}

}  // namespace
