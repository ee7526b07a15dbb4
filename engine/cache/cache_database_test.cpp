/*
 * Drives the cache database through open, recovery, commit, eviction, compaction and purge on real
 * files, and judges each result by the file's bytes, the marker file, the posted events and a
 * snapshot of the pages. The usual path is to build a file, close it, damage it or make chosen
 * file calls fail, then open it again and compare. The tests share state outside the database
 * object: the preferences, which the database reads while it works, the event list, and the list
 * of recorded evictions. So a test sets its preferences before the step that reads them, and
 * clears a list before the step whose entries it counts.
 */
#include "engine/cache/cache_database.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "engine/cache/cache_test_util.h"
#include "engine/cache/compact_observer.h"
#include "foundation/message.h"
#include "foundation/port_ref.h"
#include "foundation/thread_test_util.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/space/odb_free_list.h"
#include "platform/file_faults.h"

namespace {

using cache_test::AddPage;
using cache_test::CCacheEnvironment;
using cache_test::gEvents;
using cache_test::MakePage;
using cache_test::Members;
using cache_test::Page;
using cache_test::Snapshot;
using platform::FileFaultInjector;
using platform::ReadFileForTesting;
using platform::WriteFileForTesting;

class CCacheDatabaseTest : public ThreadSystemFixture {
 protected:
  std::string DatabaseFile() const { return m_env.File(kCacheDatabaseName); }
  std::string MarkerFile() const { return m_env.File(kCacheMarkerName); }
  // The fallback text stands for an absent file, so a file that exists with no bytes still counts
  // as present.
  bool Exists(const char* name) const {
    return ReadFileForTesting(m_env.File(name), "\x01missing") != "\x01missing";
  }
  // A closed database file holding `count` pages.
  void MakeDatabase(int count) {
    // Opens whatever the folder already holds, so a caller that needs exactly `count` pages
    // deletes the file first or knows that it is empty. The object is gone on return, which leaves
    // the file free to be edited or opened again.
    std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
    for (int n = 1; n <= count; ++n) AddPage(*database, MakePage(n, 2000));
    database->CloseStore();
  }
  // The snapshot is a map keyed by URL, so this counts distinct URLs, and taking it reads the
  // records themselves.
  size_t PageCount(CCacheDatabase& database) { return Snapshot(database).size(); }

  CCacheEnvironment m_env;
};

TEST_F(CCacheDatabaseTest, OpenMakesAnEmptyDatabaseWithItsManager) {
  std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
  ASSERT_NE(database->GetReferenceMgr(), nullptr);
  EXPECT_EQ(database->GetReferenceMgr()->GetID(), kReferenceMgrID);
  EXPECT_EQ(cache_test::gDNSAttaches, 1);
  database->CloseStore();
  EXPECT_EQ(cache_test::gDNSDetaches, 1);
  EXPECT_FALSE(Exists(kCacheMarkerName)) << "a clean close leaves no marker";
  const std::string bytes = ReadFileForTesting(DatabaseFile());
  // The size is asserted first because the next line reads a header field straight out of the
  // bytes.
  ASSERT_GE(bytes.size(), kOdbHeaderSize);
  EXPECT_EQ(OdbGetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + kOdbHeaderVersion), 0x500u);
  EXPECT_TRUE(gEvents.empty());
}

// The cases differ in what happens to the old file. A leftover marker or a foreign creator drops
// it without a copy, while a damaged header has it kept under the set-aside name. All of them end
// as an empty, working cache with one event posted.
TEST_F(CCacheDatabaseTest, RecoveryAtOpen) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& file, const std::string& folder);
    bool set_aside;
  };
  const Case cases[] = {
      {"a marker left by a crash",
       [](const std::string&, const std::string& folder) {
         WriteFileForTesting(folder + "/" + kCacheMarkerName, "");
       },
       false},
      {"a file of creator 5",
       [](const std::string& file, const std::string&) {
         std::string bytes = ReadFileForTesting(file);
         // The creator is the file's first four bytes with the high byte first, so 0, 0, 0, 5
         // reads as 5.
         bytes[0] = bytes[1] = bytes[2] = 0;
         bytes[3] = 5;
         WriteFileForTesting(file, bytes);
       },
       false},
      {"a damaged header",
       [](const std::string& file, const std::string&) {
         std::string bytes = ReadFileForTesting(file);
         // Offset 3 is the low byte of the mark. With 3 there the mark leaves remainder 3 when
         // divided by 8, whatever the other three bytes hold.
         bytes[kOdbHeaderFreeListMark + 3] = 3;  // a free-list mark off the 8-byte grid
         WriteFileForTesting(file, bytes);
       },
       true},
      {"a damaged header with an older set-aside copy",
       [](const std::string& file, const std::string& folder) {
         WriteFileForTesting(folder + "/" + kCacheDamagedName, "an older copy");
         std::string bytes = ReadFileForTesting(file);
         bytes[kOdbHeaderClassIndexMark + 3] = 5;
         WriteFileForTesting(file, bytes);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the copy set aside by the case before, so that the only older copy a case can meet
    // is one its own damage function writes.
    platform::DeletePath(m_env.File(kCacheDamagedName));
    MakeDatabase(3);
    c.damage(DatabaseFile(), m_env.Folder());
    // Read after the damage and before the open, because these are the bytes the set-aside copy
    // has to match.
    const std::string damaged = ReadFileForTesting(DatabaseFile());
    gEvents.clear();
    std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
    EXPECT_EQ(gEvents, std::vector<int>{kEngineEventCacheRecreated});
    EXPECT_EQ(PageCount(*database), 0u);
    EXPECT_NE(database->GetReferenceMgr(), nullptr);
    EXPECT_FALSE(Exists(kCacheMarkerName));
    EXPECT_EQ(database->GetMarkerDepth(), 0);
    if (c.set_aside) {
      EXPECT_TRUE(ReadFileForTesting(m_env.File(kCacheDamagedName)) == damaged)
          << "the damaged file is kept byte for byte";
    } else {
      EXPECT_FALSE(Exists(kCacheDamagedName));
    }
    database->CloseStore();
  }
}

// In these cases the open has to give up without losing data: the database file keeps its bytes,
// no set-aside copy appears, and a marker is there afterwards only if it was there before.
TEST_F(CCacheDatabaseTest, AnOpenThatCannotGoOnLeavesTheFileAlone) {
  struct Case {
    const char* name;
    bool damage;
    bool marker;
    FileFaultInjector::Call call;
    int error;
  };
  const Case cases[] = {
      {"the file is locked elsewhere", false, false, FileFaultInjector::kOpen, EAGAIN},
      {"the header cannot be read", false, false, FileFaultInjector::kRead, EIO},
      {"no memory", false, false, FileFaultInjector::kOpen, ENOMEM},
      {"a damaged file that cannot be renamed", true, false, FileFaultInjector::kRename, EACCES},
      {"a marked file that cannot be deleted", false, true, FileFaultInjector::kUnlink, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may leave a damaged or marked file. MakeDatabase would recover such a file,
    // and the copy it sets aside would then fail this case's check that none exists.
    platform::DeletePath(DatabaseFile());
    platform::DeletePath(MarkerFile());
    MakeDatabase(2);
    if (c.damage) {
      std::string bytes = ReadFileForTesting(DatabaseFile());
      bytes[kOdbHeaderFreeListMark + 3] = 3;
      WriteFileForTesting(DatabaseFile(), bytes);
    }
    if (c.marker) WriteFileForTesting(MarkerFile(), "");
    const std::string before = ReadFileForTesting(DatabaseFile());
    gEvents.clear();
    {
      // Declared before the database, so it is destroyed after it and the faults last through the
      // database's whole life. The block ends both before the file is read back.
      FileFaultInjector faults;
      faults.SetPathFilter(kCacheDatabaseName);
      faults.Fail(c.call, 1, c.error);
      CCacheDatabase database(m_env.Folder());
      EXPECT_EQ(database.Open(), kCacheOpenFailed);
      EXPECT_FALSE(database.IsOpen());
    }
    EXPECT_TRUE(ReadFileForTesting(DatabaseFile()) == before) << "the file is unchanged";
    EXPECT_FALSE(Exists(kCacheDamagedName));
    // The marker has to outlive the failed delete, or the next open would take the suspect file
    // for a good one.
    EXPECT_EQ(Exists(kCacheMarkerName), c.marker);
    // The marked file is reported as recreated before its delete fails.
    EXPECT_EQ(gEvents.empty(), !c.marker);
  }
}

TEST_F(CCacheDatabaseTest, ASecondDatabaseOnTheFolderTouchesNothing) {
  std::unique_ptr<CCacheDatabase> first = m_env.OpenDatabase();
  AddPage(*first, MakePage(1, 100));
  first->Commit(0, 1, nullptr);
  // The marker now on disk looks the same as one left by a crash. The second open must fail on the
  // file in use before it acts on the marker, or it would wipe a live cache.
  ASSERT_TRUE(first->MarkerOn());  // the first engine is inside a commit
  const std::string bytes = ReadFileForTesting(DatabaseFile());
  {
    CCacheDatabase second(m_env.Folder());
    EXPECT_EQ(second.Open(), kCacheOpenFailed);
  }
  EXPECT_TRUE(Exists(kCacheMarkerName));
  EXPECT_TRUE(ReadFileForTesting(DatabaseFile()) == bytes);
  EXPECT_TRUE(gEvents.empty());
  // Pairs with the MarkerOn above. The marker has to be gone before the close, or the third open
  // would recreate the cache.
  first->MarkerOff();
  first->CloseStore();
  first.reset();
  // Once the first is gone the folder is free again.
  std::unique_ptr<CCacheDatabase> third = m_env.OpenDatabase();
  // One page, not none, also shows that this open found no marker.
  EXPECT_EQ(PageCount(*third), 1u);
}

TEST_F(CCacheDatabaseTest, MemoryCacheIsRaisedInThePreference) {
  // Zero is below the least cache size. The open writes the raised value back into the preference
  // and takes the budget from it; the reserve here is half of that, 131072 / 2 = 65536.
  m_env.Preferences().m_databaseMemoryCache = 0;
  std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
  EXPECT_EQ(m_env.Preferences().m_databaseMemoryCache.load(), 131072u);
  EXPECT_EQ(gOdbMemoryBudget, 131072u);
  EXPECT_EQ(gOdbMemoryReserve, 65536u);
}

TEST_F(CCacheDatabaseTest, AFailedCommitPostsOnceAndLeavesTheMarker) {
  // The injector follows descriptors from their open: it is there first.
  auto faults = std::make_unique<FileFaultInjector>();
  // The filter leaves the marker file alone, so the marker is made as usual and the commit fails
  // later, at the database's own writes.
  faults->SetPathFilter(kCacheDatabaseName);
  std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
  AddPage(*database, MakePage(1, 100));
  database->Commit(0, 1, nullptr);
  {
    // From here to the reset the writes to the database fail, so two commits and the close all
    // meet the error, yet a single event may come of them.
    faults->FailAll(FileFaultInjector::kWrite, ENOSPC);
    AddPage(*database, MakePage(2, 5000));
    database->Commit(0, 1, nullptr);
    EXPECT_EQ(gEvents, std::vector<int>{kEngineEventCommitFailed});
    AddPage(*database, MakePage(3, 5000));
    database->Commit(0, 1, nullptr);
    database->CloseStore();
    faults.reset();
  }
  EXPECT_EQ(gEvents, std::vector<int>{kEngineEventCommitFailed}) << "posted once";
  EXPECT_TRUE(Exists(kCacheMarkerName));
  // The old object has to go before the next open, since a second database on the same folder is
  // refused.
  database.reset();
  gEvents.clear();
  database = m_env.OpenDatabase();
  EXPECT_EQ(gEvents, std::vector<int>{kEngineEventCacheRecreated});
  // Page 1 was committed without error and is lost too: recovery starts from an empty cache and
  // does not go back to the last good commit.
  EXPECT_EQ(PageCount(*database), 0u);
}

TEST_F(CCacheDatabaseTest, AMarkerThatCannotBeMadeFailsTheCommitUnwritten) {
  std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
  AddPage(*database, MakePage(1, 100));
  database->Commit(0, 1, nullptr);
  const std::string before = ReadFileForTesting(DatabaseFile());
  {
    FileFaultInjector faults;
    // Here the marker's path fails and the database's does not. A commit that went on without its
    // marker could write, and the byte comparison below would show it.
    faults.SetPathFilter(kCacheMarkerName);
    faults.Fail(FileFaultInjector::kOpen, 1, EACCES);
    AddPage(*database, MakePage(2, 5000));
    database->Commit(0, 1, nullptr);
  }
  EXPECT_EQ(gEvents, std::vector<int>{kEngineEventCommitFailed});
  EXPECT_TRUE(database->HasCommitFailed());
  EXPECT_TRUE(ReadFileForTesting(DatabaseFile()) == before) << "nothing was written";
}

// The limit is 9/10 of the size, rounded down: 10485760 gives 9437184. The eviction target is
// 85/100 of the limit: 8021606. For the largest 32-bit size the products pass 32 bits, so the
// arithmetic has to be done in 64.
TEST_F(CCacheDatabaseTest, SizeArithmetic) {
  struct Case {
    uint64_t database_size, limit, target;
  };
  const Case cases[] = {
      {10485760, 9437184, 8021606},
      {0xFFFFFFFFu, 3865470565u, 3285649980u},  // no 32-bit wrap
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database_size);
    EXPECT_EQ(CacheSizeLimit(c.database_size), c.limit);
    // A length of 0 is less than the 2 MiB step, so length minus step would wrap below zero; the
    // plain target must come back.
    EXPECT_EQ(CacheEvictionTarget(c.database_size, 0), c.target);
    // The result is the larger of the target and the length less 2 MiB. For the first case the
    // length is 8021606 + 5242880 = 13264486, which gives 11167334.
    EXPECT_EQ(CacheEvictionTarget(c.database_size, c.target + 5 * 1048576),
              c.target + 5 * 1048576 - 2097152)
        << "one eviction removes at most 2 MiB";
    // The boundary: exactly 2 MiB above the target, both rules give the same number.
    EXPECT_EQ(CacheEvictionTarget(c.database_size, c.target + 2097152), c.target);
  }
  EXPECT_EQ(CacheCloseThreshold(0xFFFFFFFFu), 4724464024u);
  m_env.Preferences().m_databaseSize = 0xFFFFFFFFu;
  CCacheDatabase database(m_env.Folder());
  // The database was never opened; the limit comes from the preference alone.
  EXPECT_EQ(database.GetSizeLimit(), 3865470565u);
}

// The test's eviction: records what it was asked, and removes page records
// that are not in use from the head of the ID index until the space in use
// is at most the target.
struct EvictCall {
  uint64_t target;
  // The file's length on entry, before anything is removed; the tests work out the expected target
  // from it.
  uint64_t length;
  uint64_t after;  // the space in use when it returned
};
// Global because the eviction hook is a plain function that can carry no state of its own. Tests
// clear it before the part they measure.
std::vector<EvictCall> gEvictCalls;
void RecordingEvict(CURReferenceMgr& manager, uint64_t target) {
  // The downcast holds only because the managers in these tests belong to a CCacheDatabase.
  auto* database =
      static_cast<CCacheDatabase*>(reinterpret_cast<COdbObjectStore*>(manager.GetStore()));
  // The last field is a placeholder until the function's final line fills it in.
  gEvictCalls.push_back({target, database->GetLength(), 0});
  // Makes this database the current store until the function returns. It is declared before the
  // cursor, so the cursor is destroyed while the store is still current.
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, database);
  std::unique_ptr<COdbObjectCursor> cursor =
      database->NewObjectCursor(kClassPageRecord, nullptr, false, 0, 1);
  COdbPersist* object = cursor->CurrentObject();
  // The space is recounted before each removal, so the loop stops at the first record that brings
  // it down to the target. It can also end above the target, when the records that remain are in
  // use.
  while (object != nullptr && database->RecomputeSpaceInUse() > target) {
    if (static_cast<CURDatabaseContent*>(object)->IsInUse()) {
      object = cursor->NextObject();
    } else {
      cursor->RemoveCurrent();
      // After a removal the cursor already stands on the following record, so it is read in place;
      // NextObject here would skip one.
      object = cursor->CurrentObject();
    }
  }
  gEvictCalls.back().after = database->RecomputeSpaceInUse();
}

TEST_F(CCacheDatabaseTest, TheSizeLimitEvictsAtMostTwoMegabytesAtATime) {
  CURReferenceMgr::SetEvictForTesting(&RecordingEvict);
  gEvictCalls.clear();
  std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
  for (int n = 1; n <= 70; ++n) AddPage(*database, MakePage(n, 100000));  // about 7 MB
  database->Commit(0, 1, nullptr);
  ASSERT_TRUE(gEvictCalls.empty());
  // The size shrinks far below the file: the next growth passes the limit.
  m_env.Preferences().m_databaseSize = 1048576;
  // No commit follows: adding the page is enough to make the file grow and set off the eviction.
  AddPage(*database, MakePage(100, 100000));
  ASSERT_FALSE(gEvictCalls.empty());
  EXPECT_EQ(gEvictCalls[0].target, gEvictCalls[0].length - 2097152);
  // Shows that the 2 MiB step decided the target above. A size of 1048576 gives a target of
  // 802160, and a length of about 7 MB lies more than 5 MiB beyond it.
  EXPECT_GT(gEvictCalls[0].length, CacheEvictionTarget(1048576, 0) + 5 * 1048576);
  EXPECT_LE(gEvictCalls[0].after, gEvictCalls[0].target);
}

TEST_F(CCacheDatabaseTest, CloseTimeTrimmingStartsPastElevenTenths) {
  class CObserver : public CCompactObserver {
   public:
    void OnCompactBegin() override { calls += "begin;"; }
    void OnCompactEnd() override { calls += "end;"; }
    std::string calls;
  };
  CURReferenceMgr::SetEvictForTesting(&RecordingEvict);
  // With 0 the file is exactly as long as the threshold and must be left alone; with 1 it is one
  // byte longer and must be trimmed.
  for (int beyond : {0, 1}) {
    SCOPED_TRACE(beyond);
    // Large enough that building the file evicts nothing; the size under test is set further down.
    m_env.Preferences().m_databaseSize = 10485760;
    gEvictCalls.clear();
    platform::DeletePath(DatabaseFile());
    MakeDatabase(40);
    std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
    // No "Database Size" gives 11/10 of a length that is 10 (mod 11): grow
    // the file a little until both lengths below can be met.
    for (int n = 1; database->GetLength() % 11 == 10 || database->GetLength() % 11 == 0; ++n) {
      // A size of 10k + r gives a threshold of 11k + r for r from 0 to 9, so remainder 10 is never
      // reached. Remainder 0 is avoided as well because the second round aims at the length minus
      // 1.
      AddPage(*database, MakePage(1000 + n, 1));
      database->Commit(0, 1, nullptr);
    }
    const uint64_t length = database->GetLength();
    // The size whose 11/10 is the file's length (minus `beyond` bytes).
    uint64_t size = (length - beyond) * 10 / 11;
    while (CacheCloseThreshold(size) < length - beyond) ++size;
    // For 90113 the division gives 81920, whose threshold is 90112, one short; the loop steps to
    // 81921, whose threshold is 90113.
    ASSERT_EQ(CacheCloseThreshold(size), length - beyond) << "choose another page count";
    m_env.Preferences().m_databaseSize = static_cast<uint32_t>(size);
    CObserver observer;
    gCompactObserver = &observer;
    database->CompactOnClose();
    database->CloseStore();
    // The observer is a local of this round, so the global pointer must be cleared before it goes
    // out of scope.
    gCompactObserver = nullptr;
    const uint64_t after = ReadFileForTesting(DatabaseFile()).size();
    if (beyond == 0) {
      EXPECT_EQ(observer.calls, "");
      EXPECT_TRUE(gEvictCalls.empty());
      EXPECT_EQ(after, length);
    } else {
      EXPECT_EQ(observer.calls, "begin;end;");
      ASSERT_EQ(gEvictCalls.size(), 1u);
      // Trimming at close aims at the limit itself, not at the lower target that growth uses.
      EXPECT_EQ(gEvictCalls[0].target, CacheSizeLimit(size));
      EXPECT_LE(after, CacheSizeLimit(size) + kOdbHeaderSize + 8192) << "trimmed and compacted";
    }
  }
}

TEST_F(CCacheDatabaseTest, SpaceInUseFollowsAddsRemovesAndShrinking) {
  std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
  std::vector<COdbRefPtr<CURDatabaseContent>> records;
  for (int n = 1; n <= 30; ++n) records.push_back(AddPage(*database, MakePage(n, 3000 * n)));
  database->Commit(0, 1, nullptr);
  auto expect_exact = [&](const char* when) {
    SCOPED_TRACE(when);
    // The running count is taken before the recount below, so it is the count kept through adds
    // and removes that gets checked.
    const uint64_t running = database->GetSpaceInUse();
    uint64_t free = 0;
    {
      // CollectExtents takes no store argument, so the database has to be made the current one for
      // the call.
      COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, database.get());
      for (const OdbExtent& e : COdbFreeList::CollectExtents()) free += e.length;
    }
    EXPECT_EQ(running, database->GetLength() - kOdbHeaderSize - free);
    EXPECT_EQ(database->RecomputeSpaceInUse(), running);
  };
  expect_exact("after adds");
  for (size_t i = 0; i < records.size(); i += 2) database->RemoveObject(records[i].get(), 0);
  // Drops the test's references so that they do not keep the removed records alive through the
  // commits and the reopening.
  records.clear();
  database->Commit(0, 1, nullptr);
  expect_exact("after removes");
  database->Commit(1, 1, nullptr);
  expect_exact("after a compacting commit");
  database->CloseStore();
  database.reset();
  database = m_env.OpenDatabase();
  expect_exact("after reopening");
}

TEST_F(CCacheDatabaseTest, TheFifthFruitlessPurgeRaisesTheBudget) {
  std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
  // Nothing can be purged: without the raise an allocation beyond the
  // budget and the reserve would fail.
  const size_t big = gOdbMemoryBudget * 2;
  // The size is fixed before the call because the budget it was computed from is raised during it.
  void* block = OdbCountedAlloc(big);
  EXPECT_NE(block, nullptr);
  EXPECT_GE(gOdbMemoryBudget, gOdbMemoryUsed);
  // The free is told the size and must get the same number as the allocation, or the count of
  // memory in use would drift.
  OdbCountedFree(block, big);
}

// Fast compaction keeps every record, key, list member and byte: bodies of
// more than 32 blocks (the sequence's tree has interior nodes), reference
// lists in use, free space inside the file. With `from_disk` nothing of the
// database is in memory when it compacts.
void CheckFastCompaction(CCacheEnvironment& env, bool from_disk) {
  auto exists = [&env](const char* name) {
    return ReadFileForTesting(env.File(name), "\x01missing") != "\x01missing";
  };
  {
    std::unique_ptr<CCacheDatabase> database = env.OpenDatabase();
    for (int n = 1; n <= 6; ++n) {
      COdbRefPtr<CURDatabaseContent> record = AddPage(*database, MakePage(n, 1460 * 40 + n));
      // The remainders give hits of 1, 2, 0, 1, 2, 0, so the records differ in use and the touch
      // below spreads them over both lists.
      record->SetHits(n % 3);
      record->SetLastAccess(0);
      record->Touch();
    }
    // Free space inside the file, so that the compaction has work.
    database->RemoveObject(database->FindPageRecord(MakePage(2, 0).Key()).get(), 0);
    database->CloseStore();
  }
  std::unique_ptr<CCacheDatabase> database = env.OpenDatabase();
  const auto before = Snapshot(*database);  // every record and block loaded
  const std::vector<int32_t> first_time = Members(database->GetReferenceMgr()->FirstTimeList());
  const std::vector<int32_t> frequent = Members(database->GetReferenceMgr()->FrequentList());
  // Six pages were added and page 2 was removed.
  ASSERT_EQ(before.size(), 5u);
  // Two empty lists would compare equal after any compaction, so both must have members for the
  // later checks to mean something.
  ASSERT_FALSE(first_time.empty());
  ASSERT_FALSE(frequent.empty());
  if (from_disk) {
    // Assigning the new database directly would open it while the old one still held the file, and
    // that open would be refused.
    database.reset();
    database = env.OpenDatabase();  // nothing of it in memory
  }
  const uint64_t length = database->GetLength();
  env.Preferences().m_compactDBOnExit = 1;
  env.Preferences().m_useFastCompaction = 1;
  database->CompactOnClose();
  // The compaction replaces the file under a live object, so the store must be open again and its
  // manager loaded before the object can be used further.
  ASSERT_TRUE(database->IsOpen());
  ASSERT_NE(database->GetReferenceMgr(), nullptr);
  EXPECT_TRUE(gEvents.empty());
  EXPECT_FALSE(exists(kCacheCompactCopyName));
  EXPECT_LT(database->GetLength(), length);
  // This check goes through the object that did the compaction; the one after the reopening
  // repeats it from the new file alone.
  EXPECT_TRUE(Snapshot(*database) == before);
  EXPECT_EQ(Members(database->GetReferenceMgr()->FirstTimeList()), first_time);
  EXPECT_EQ(Members(database->GetReferenceMgr()->FrequentList()), frequent);
  database->CloseStore();
  database.reset();
  EXPECT_FALSE(exists(kCacheMarkerName));
  database = env.OpenDatabase();
  EXPECT_TRUE(Snapshot(*database) == before);
  EXPECT_EQ(Members(database->GetReferenceMgr()->FirstTimeList()), first_time);
  EXPECT_EQ(Members(database->GetReferenceMgr()->FrequentList()), frequent);
  EXPECT_TRUE(gEvents.empty());
}

TEST_F(CCacheDatabaseTest, FastCompactionKeepsEverything) {
  CheckFastCompaction(m_env, false);
}

// The copy read a reopened source's trees from the new file and failed.
TEST_F(CCacheDatabaseTest, FastCompactionOfAReopenedDatabaseKeepsEverything) {
  CheckFastCompaction(m_env, true);
}

TEST_F(CCacheDatabaseTest, AFailedCopyCompactsInPlace) {
  MakeDatabase(8);
  std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
  // Page 3 was made with a body of 2000 bytes but is looked up with one of 0: the key depends on
  // the page number and not on the body.
  database->RemoveObject(database->FindPageRecord(MakePage(3, 0).Key()).get(), 0);
  database->Commit(0, 1, nullptr);
  const auto before = Snapshot(*database);
  m_env.Preferences().m_compactDBOnExit = 1;
  m_env.Preferences().m_useFastCompaction = 1;
  {
    FileFaultInjector faults;
    // Only the copy's writes fail, so the compaction in place can still write to the database
    // itself.
    faults.SetPathFilter(kCacheCompactCopyName);
    faults.FailAll(FileFaultInjector::kWrite, ENOSPC);
    database->CompactOnClose();
  }
  EXPECT_FALSE(Exists(kCacheCompactCopyName));
  EXPECT_TRUE(Snapshot(*database) == before);
  database->CloseStore();
  database.reset();
  database = m_env.OpenDatabase();
  EXPECT_TRUE(Snapshot(*database) == before);
  // Falling back is not reported as a failed commit, and the reopening found nothing to recover.
  EXPECT_TRUE(gEvents.empty());
}

TEST_F(CCacheDatabaseTest, PurgeKeepsBusyRecordsAndAlwaysAnswers) {
  CPortRef reply;
  // Takes one answer off the port and reports whether there was one, so a later call cannot
  // succeed on an answer already taken. The pointer starts as null, which makes the delete
  // harmless when nothing came.
  auto take_ok = [&reply]() {
    CMessage* message = nullptr;
    const int rc = reply.Receive(M_OK, 0, &message);
    delete message;
    return rc == 0;
  };
  MakeDatabase(5);
  std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
  COdbRefPtr<CURDatabaseContent> busy = database->FindPageRecord(MakePage(4, 0).Key());
  busy->SetInUse(1);
  database->Purge(reply.PortId());
  EXPECT_TRUE(take_ok());
  const auto left = Snapshot(*database);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->first, MakePage(4, 0).url);
  EXPECT_EQ(database->GetMarkerDepth(), 0);
  // The reference points into this database's objects, so it is given up before the store is
  // closed and destroyed.
  busy.Release();
  database->CloseStore();
  database.reset();
  // A purge that throws (a record cannot be read) still answers.
  MakeDatabase(5);
  {
    FileFaultInjector faults;
    faults.SetPathFilter(kCacheDatabaseName);
    // Opened while the injector exists but before reads start to fail, so the open succeeds and
    // the purge is the first to meet the error.
    database = m_env.OpenDatabase();
    faults.FailAll(FileFaultInjector::kRead, EIO);
    EXPECT_THROW(database->Purge(reply.PortId()), CFileException);
  }
  EXPECT_TRUE(take_ok());
  // The exception leaves the purge through its marker bracket, and the depth must come back to 0
  // on that path too.
  EXPECT_EQ(database->GetMarkerDepth(), 0);
}

}  // namespace

namespace {

// Disabled until a search through the store's trees holds the nodes it stands
// on: a child loaded on the way (FirstLeaf) asks for memory, the purge frees a
// node of that search, and the search reads it after it was freed.
TEST_F(CCacheDatabaseTest, DISABLED_ManyRecordsUnderATightMemoryBudget) {
  // The 3000 bodies of 5120 bytes come to 15360000 bytes against the smallest budget, so most of
  // the data has to leave memory and be read back.
  m_env.Preferences().m_databaseMemoryCache = kMinDatabaseMemoryCache;
  std::unique_ptr<CCacheDatabase> database = m_env.OpenDatabase();
  for (int n = 1; n <= 3000; ++n) AddPage(*database, MakePage(n, 5120));
  database->Commit(0, 1, nullptr);
  // Every seventh page is looked up, from 1 to 2997, which spreads the searches over the whole
  // index.
  for (int n = 1; n <= 3000; n += 7) {
    COdbRefPtr<CURDatabaseContent> record = database->FindPageRecord(MakePage(n, 0).Key());
    ASSERT_TRUE(record);
    EXPECT_TRUE(cache_test::ReadContent(*record) == MakePage(n, 5120).content);
  }
}

}  // namespace
