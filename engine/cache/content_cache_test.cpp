/*
 * Runs the real content cache thread over the fixture's folder and checks its start, stop,
 * restart, purge, look-up, record walk and failed open. Start, Stop and the record services are
 * called inside RunOnStoreThreads, and their results come back through captured variables. The
 * fixture installs a recording event poster and a counting scan function before a test, and puts
 * the old ones back once the thread has stopped.
 */
#include "engine/cache/content_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "engine/cache/cache_database.h"
#include "engine/cache/cache_seams.h"
#include "engine/cache/ravelquist_timer.h"
#include "engine/cache/store_threads_test_util.h"
#include "engine/cache/timer_list.h"
#include "engine/cache/ur_database_content.h"
#include "foundation/crc32.h"
#include "foundation/messaging.h"
#include "foundation/port_ref.h"
#include "foundation/sync_event.h"
#include "foundation/test_util.h"
#include "foundation/thread.h"
#include "foundation/thread_test_util.h"
#include "platform/file_faults.h"
#include "platform/tick_count.h"

namespace {

// Filled by the content cache thread and read by the tests after Start or Stop has returned. A
// failed open posts its event before it releases Start, so the event is there by then.
std::vector<int> gEvents;
void RecordEvent(int event) { gEvents.push_back(event); }
// Atomic because a store thread polls it while the timer's scan may be counting.
std::atomic<int> gScans{0};
void CountScan() { ++gScans; }

class CContentCacheTest : public CacheStoreThreadsTest {
 protected:
  void SetUp() override {
    CacheStoreThreadsTest::SetUp();
    gEvents.clear();
    gScans = 0;
    m_oldPoster = gCacheEventPoster;
    gCacheEventPoster = &RecordEvent;
    m_oldScan = CRavelquistTimer::SetScanFunction(&CountScan);
    // The primed state outlives the timer object and even a restart of the thread. Left set by an
    // earlier test, it would make the first start scan at once.
    CRavelquistTimer::ResetPrimedForTesting();
  }
  void TearDown() override {
    // Comes first, since the running thread may still call the hooks restored below. It does
    // nothing when the test has already stopped the thread.
    RunOnStoreThreads({[] { CContentCache::Stop(); }});
    CRavelquistTimer::SetScanFunction(m_oldScan);
    CRavelquistTimer::ResetPrimedForTesting();
    gCacheEventPoster = m_oldPoster;
    CacheStoreThreadsTest::TearDown();
  }

  int Start() {
    // Neither 0 nor kCacheOpenFailed, so a Start that was never reached cannot pass for a result.
    int started = -1;
    RunOnStoreThreads({[&] { started = CContentCache::Start(m_folder.path()); }});
    return started;
  }
  void Stop() {
    RunOnStoreThreads({[] { CContentCache::Stop(); }});
  }
  // Runs `body` with the running database current.
  void WithDatabase(const std::function<void(CCacheDatabase&)>& body) {
    RunOnStoreThreads({[&] {
      // A failed ASSERT leaves only this lambda: the body is skipped, but the test goes on after
      // WithDatabase.
      ASSERT_NE(nullptr, gCacheDatabase);
      gOdbCurrentStore = gCacheDatabase;
      gOdbMemberStore = gCacheDatabase;
      body(*gCacheDatabase);
    }});
  }
  // The caller chooses the key, so two URLs can be given the same one. The returned reference may
  // be dropped, as the database keeps the record.
  static COdbRefPtr<CURDatabaseContent> Add(CCacheDatabase& database, const char* url,
                                           uint32_t key, int32_t hits = 0) {
    COdbRefPtr<CURDatabaseContent> record = NewPageRecord();
    record->SetURL(url);
    record->SetKey(key);
    record->SetHits(hits);
    record->SetValid(true);
    database.AddObject(record.get(), 0, 0);
    return record;
  }
  // Waits (on a store thread) until `done` holds.
  static bool WaitUntil(const std::function<bool()>& done) {
    const uint32_t start = platform::GetTickCount();
    // The condition is looked at before the clock, so one that already holds succeeds without a
    // sleep.
    while (!done()) {
      if (platform::TickDiff(platform::GetTickCount(), start) > kTestWaitMs) return false;
      CurrentThread()->Sleep(5);
    }
    return true;
  }

  CacheEventPoster m_oldPoster = nullptr;
  CRavelquistTimer::ScanFunction m_oldScan = nullptr;
};

TEST_F(CContentCacheTest, StartStopAndStartAgain) {
  ASSERT_EQ(0, Start());
  EXPECT_NE(0u, CContentCache::ThreadId());
  EXPECT_NE(0u, CContentCache::PortId());
  EXPECT_NE(nullptr, gCacheDatabase);
  // The refresh timer fires at the first pass and arms itself for 30 s.
  RunOnStoreThreads({[] { EXPECT_TRUE(WaitUntil([] { return CRavelquistTimer::IsPrimed(); })); }});
  EXPECT_EQ(0, gScans.load());
  Stop();
  EXPECT_EQ(0u, CContentCache::ThreadId());
  EXPECT_EQ(nullptr, gCacheDatabase);
  EXPECT_EQ(0, CTimer::LiveCountForTesting());  // the thread deleted its own timers

  // After a restart the armed timer refreshes at once.
  m_prefs->m_compactDBOnIdle = 1;
  // The preference is read once as the thread starts, so it has to be set before this call for the
  // idle compaction timer to exist.
  ASSERT_EQ(0, Start());
  RunOnStoreThreads({[] { EXPECT_TRUE(WaitUntil([] { return gScans.load() == 1; })); }});
  // Both timers are added before the first pass of the loop, so the count is settled once a scan
  // has been seen.
  EXPECT_EQ(2, CTimer::LiveCountForTesting());  // with the idle compaction
  Stop();
  EXPECT_EQ(0, CTimer::LiveCountForTesting());
  EXPECT_TRUE(gEvents.empty());
}

TEST_F(CContentCacheTest, PurgeZeroesTheCountersKeepsBusyRecordsAndAlwaysAnswers) {
  ASSERT_EQ(0, Start());
  m_statistics->m_verified = 3;
  m_statistics->m_fromCache = 4;
  m_statistics->m_fromNetwork = 5;
  COdbRefPtr<CURDatabaseContent> busy;
  WithDatabase([&](CCacheDatabase& database) {
    Add(database, "http://a.example/", 1);
    Add(database, "http://b.example/", 2);
    busy = Add(database, "http://c.example/", 3);
    busy->SetInUse(1);
  });
  RunOnStoreThreads({[&] {
    // An unknown code is dropped and the thread goes on.
    EXPECT_EQ(0, PostMessageTo(CContentCache::PortId(), 26, 0, 0, nullptr));
    CPortRef reply;
    // The purge answers only when it is done, so the counters and records can be checked
    // afterwards without polling. The unknown message was posted first, so this answer also shows
    // that the loop outlived it.
    EXPECT_EQ(0, PostPurgeCache(reply.PortId()));
    CMessage* message = nullptr;
    ASSERT_EQ(0, reply.Receive(M_OK, kTestWaitMs, &message));
    delete message;
  }});
  EXPECT_EQ(0u, m_statistics->m_verified.load());
  EXPECT_EQ(0u, m_statistics->m_fromCache.load());
  EXPECT_EQ(0u, m_statistics->m_fromNetwork.load());
  WithDatabase([&](CCacheDatabase&) {
    EXPECT_FALSE(FindPageRecord(1, nullptr));
    EXPECT_FALSE(FindPageRecord(2, nullptr));
    EXPECT_TRUE(FindPageRecord(3, "http://c.example/"));
    busy->SetInUse(0);
    // The reference is given up while the database is still open; TearDown closes it.
    busy.Release();
  });
}

// Three store threads play this out. The first asks for key 77 with the new URL, finds the old
// record in use and waits in 50 ms steps. The second looks up another URL at about 120 ms and must
// succeed during that wait. Only then does the third free the old record, and the first look-up
// removes it and answers null.
TEST_F(CContentCacheTest, KeyCollisionReplacesTheOlderRecordOnceFreeOtherLookupsGoOn) {
  ASSERT_EQ(0, Start());
  constexpr char kOld[] = "http://old.example/";
  constexpr char kNew[] = "http://new.example/";
  constexpr char kOther[] = "http://other.example/";
  COdbRefPtr<CURDatabaseContent> held;
  WithDatabase([&](CCacheDatabase& database) {
    held = Add(database, kOld, 77);  // kNew shares its key
    held->SetInUse(1);
    Add(database, kOther, Crc32String(kOther));
  });
  CSyncEvent other_found(0, 0);
  std::atomic<bool> released{false};
  RunOnStoreThreads({
      [&] {
        gOdbCurrentStore = gCacheDatabase;
        // Waits while the older record is in use, then removes it.
        EXPECT_FALSE(FindPageRecord(77, kNew));
        EXPECT_TRUE(released.load());
        // Even the old URL finds nothing now: its record was removed, and none has been stored for
        // the new one.
        EXPECT_FALSE(FindPageRecord(77, kOld));
      },
      [&] {
        gOdbCurrentStore = gCacheDatabase;
        CurrentThread()->Sleep(120);  // the first look-up is waiting now
        COdbRefPtr<CURDatabaseContent> other = FindPageRecord(Crc32String(kOther), kOther);
        EXPECT_TRUE(other);
        EXPECT_STREQ(kOther, other ? other->GetURL() : "");
        other_found.Set();
      },
      [&] {
        gOdbCurrentStore = gCacheDatabase;
        ASSERT_EQ(0, other_found.Wait(kTestWaitMs));
        // Set before the record is freed; otherwise the first look-up could finish and still read
        // false.
        released = true;
        held->SetInUse(0);
        held.Release();
      },
  });
}

TEST_F(CContentCacheTest, WalksRecordsWithSkipMaximumAndSortKey) {
  ASSERT_EQ(0, Start());
  WithDatabase([&](CCacheDatabase& database) {
    const int hits[] = {5, 1, 4, 2, 3};
    for (int i = 0; i < 5; ++i) {
      const std::string url = "http://walk.example/" + std::to_string(i);
      Add(database, url.c_str(), 100 + static_cast<uint32_t>(i), hits[i]);
    }
  });
  struct Visitor final : CPageRecordVisitor {
    void Visit(CURContent& record, int32_t index) override {
      seen.push_back(std::to_string(index) + ":" + std::to_string(record.GetHits()));
    }
    // Leaves out the record with 4 hits, which therefore takes no number in the walk.
    int Skip(CURContent& record) override { return record.GetHits() == 4 ? 1 : 0; }
    std::vector<std::string> seen;
  };
  WithDatabase([&](CCacheDatabase&) {
    Visitor by_id;
    // In identifier order the hits let through are 5, 1, 2, 3, numbered 0 to 3. Skipping one and
    // taking two gives 1:1 and 2:2.
    EXPECT_EQ(2, ForEachPageRecord(1, 2, 0, by_id));
    EXPECT_EQ((std::vector<std::string>{"1:1", "2:2"}), by_id.seen);
    Visitor by_hits;
    // Sorted by hits they are 1, 2, 3, 5. Number 0 is skipped and three remain, so the maximum of
    // 10 is not reached.
    EXPECT_EQ(3, ForEachPageRecord(1, 10, kTagHits, by_hits));
    EXPECT_EQ((std::vector<std::string>{"1:2", "2:3", "3:5"}), by_hits.seen);
  });
}

TEST_F(CContentCacheTest, FailedOpenPostsEvent5AndLeavesTheFileAlone) {
  const std::string path = m_folder.Join(kCacheDatabaseName);
  const std::string damaged(4096, '\xA5');
  platform::WriteFileForTesting(path, damaged);
  int started = -1;
  {
    // The damaged file cannot be moved aside.
    platform::FileFaultInjector faults;
    // Every rename fails while the injector lives, so the open can neither use the damaged file
    // nor replace it. The block ends the fault right after Start.
    faults.FailAll(platform::FileFaultInjector::kRename, EACCES);
    started = Start();
  }
  EXPECT_EQ(kCacheOpenFailed, started);
  EXPECT_EQ(0u, CContentCache::ThreadId());
  EXPECT_EQ(nullptr, gCacheDatabase);
  // Exactly one event: the fatal one, with no report of a recreated cache.
  EXPECT_EQ(std::vector<int>{kEngineEventFatal}, gEvents);
  EXPECT_TRUE(platform::ReadFileForTesting(path) == damaged);
  EXPECT_EQ(0, CTimer::LiveCountForTesting());
  Stop();  // nothing runs: returns at once
}

}  // namespace
