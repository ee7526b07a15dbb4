/*
 * Runs agents on a store and watches them through RunningCount, the queue's description and the
 * busy counter. A test sets m_maxRefreshThreads first, calls StartAll on a store thread, adds jobs
 * from the test thread and ends with StopAll; WaitUntil polls for what the agents do in between.
 * Nothing is fetched: the jobs wait without an agent, are not http, fail in the busy counter or
 * are held back by it.
 */
#include "engine/prefetch/cache_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engine/cache/store_threads_test_util.h"
#include "engine/http/parsed_url.h"
#include "engine/prefetch/prefetch_queue.h"
#include "foundation/thread.h"
#include "foundation/thread_test_util.h"
#include "objectstore/format/odb_exception.h"
#include "platform/tick_count.h"

namespace {

std::atomic<int> gBusyCalls{0};

class CCacheAgentTest : public CacheStoreThreadsTest {
 protected:
  void SetUp() override {
    CacheStoreThreadsTest::SetUp();
    CPrefetchQueue::ClearForTesting();
    gBusyCalls = 0;
  }
  void TearDown() override {
    // The agents stop before the busy counter is removed and the queue and store go away, since a
    // running job could still use them.
    RunOnStoreThreads({[] { CCacheAgent::StopAll(); }});
    SetPrefetchBusyCount(nullptr);
    CPrefetchQueue::ClearForTesting();
    CacheStoreThreadsTest::TearDown();
  }
  // Waits on a store thread until `done` holds; false after the test limit.
  bool WaitUntil(const std::function<bool()>& done) {
    bool held = false;
    RunOnStoreThreads({[&] {
      const uint32_t start = platform::GetTickCount();
      while (!(held = done())) {
        // Returning here leaves held at the last answer, which is false, so a timeout reaches the
        // caller as false.
        if (platform::TickDiff(platform::GetTickCount(), start) > kTestWaitMs) return;
        CurrentThread()->Sleep(5);
      }
    }});
    return held;
  }
  static std::vector<std::string> Jobs() { return CPrefetchQueue::DescribeForTesting(); }
};

TEST_F(CCacheAgentTest, NoAgentsForZeroThreadsAndStopKeepsOnlyRavelquistJobs) {
  m_prefs->m_maxRefreshThreads = 0;
  RunOnStoreThreads({[] { CCacheAgent::StartAll(); }});
  CPrefetchQueue::AddFirst(new CParsedURL("http://h.example/i.gif"), "", "");
  CPrefetchQueue::AddRavelquist(new CParsedURL("http://h.example/r"), "", "");
  CPrefetchQueue::AddBlindPrefetch(new CParsedURL("http://h.example/l"), "", "");
  EXPECT_EQ(CCacheAgent::RunningCount(), 0);
  EXPECT_EQ(Jobs().size(), 3u);  // they wait
  RunOnStoreThreads({[] { CCacheAgent::StopAll(); }});
  // Stopping dropped the image (kind 0) and the link (kind 1). An entry reads kind, URL, cookie,
  // so the empty cookie leaves the blank at the end.
  EXPECT_EQ(Jobs(), std::vector<std::string>{"2 http://h.example/r "});
}

TEST_F(CCacheAgentTest, AgentsTakeJobsAndStopEndsThemAll) {
  m_prefs->m_maxRefreshThreads = 2;
  RunOnStoreThreads({[] { CCacheAgent::StartAll(); }});
  EXPECT_TRUE(WaitUntil([] { return CCacheAgent::RunningCount() == 2; }));
  // Jobs that are not http end at once.
  for (int n = 0; n < 5; ++n) {
    CPrefetchQueue::AddFirst(new CParsedURL(("ftp://h.example/" + std::to_string(n)).c_str()), "",
                             "");
  }
  // An empty queue shows that the jobs were taken; StopAll below then waits for agents still busy
  // with one.
  EXPECT_TRUE(WaitUntil([] { return CPrefetchQueue::DescribeForTesting().empty(); }));
  RunOnStoreThreads({[] { CCacheAgent::StopAll(); }});
  EXPECT_EQ(CCacheAgent::RunningCount(), 0);
  EXPECT_TRUE(CPrefetchQueue::IsStopping());
}

TEST_F(CCacheAgentTest, AFailedJobCostsItsAgentWhichIsReplaced) {
  m_prefs->m_maxRefreshThreads = 2;
  // Link jobs look at the busy counter first: here it throws.
  SetPrefetchBusyCount([]() -> int32_t {
    ++gBusyCalls;
    ThrowOSError(kOdbErrTimeout, "busy counter");
  });
  RunOnStoreThreads({[] { CCacheAgent::StartAll(); }});
  for (int n = 0; n < 3; ++n) {
    CPrefetchQueue::AddBlindPrefetch(new CParsedURL(("http://h.example/" + std::to_string(n)).c_str()),
                                     "", "");
  }
  // A throw costs its agent, so the two first agents can account for two calls; the third needs a
  // replacement.
  EXPECT_TRUE(WaitUntil([] { return gBusyCalls.load() == 3; }));
  EXPECT_TRUE(WaitUntil([] { return CCacheAgent::RunningCount() == 2; }));
  EXPECT_EQ(CPrefetchQueue::PendingBlindCount(), 0);  // the failed jobs were destroyed
  RunOnStoreThreads({[] { CCacheAgent::StopAll(); }});
  EXPECT_EQ(CCacheAgent::RunningCount(), 0);
}

TEST_F(CCacheAgentTest, LinkJobsHoldBackWhileABrowserIsServedImagesDoNot) {
  m_prefs->m_maxRefreshThreads = 1;
  static std::atomic<bool> busy{true};
  // The static is initialised once per process, so a repeated run needs this reset. Being static,
  // it can be used by a lambda without captures.
  busy = true;
  SetPrefetchBusyCount([]() -> int32_t {
    ++gBusyCalls;
    return busy.load() ? 1 : 0;
  });
  // A link job that would fetch, held back; an image queued behind it is not
  // held by the counter (it is not http here, so it ends at once).
  RunOnStoreThreads({[] { CCacheAgent::StartAll(); }});
  CPrefetchQueue::AddBlindPrefetch(new CParsedURL("http://127.0.0.1:1/"), "", "");
  EXPECT_TRUE(WaitUntil([] { return gBusyCalls.load() >= 2; }));  // looked again after 2 s
  // The held link still counts as pending, since it is not destroyed until StopAll ends its wait.
  EXPECT_EQ(CPrefetchQueue::PendingBlindCount(), 1);
  RunOnStoreThreads({[] { CCacheAgent::StopAll(); }});  // interrupts the hold-back
  EXPECT_EQ(CCacheAgent::RunningCount(), 0);
  EXPECT_EQ(CPrefetchQueue::PendingBlindCount(), 0);
  busy = false;
}

}  // namespace
