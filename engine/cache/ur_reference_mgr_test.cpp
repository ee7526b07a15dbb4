#include "engine/cache/ur_reference_mgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/cache/cache_test_util.h"
#include "foundation/http_date.h"
#include "objectstore/btree/odb_node.h"

namespace {

using cache_test::AddPage;
using cache_test::MakePage;
using cache_test::Members;

class CURReferenceMgrTest : public ::testing::Test {
 protected:
  void Reopen() {
    m_database->CloseStore();
    m_database.reset();
    m_database = m_env->OpenDatabase();
  }
  // A new, empty database in a new folder.
  void Restart() {
    m_database->CloseStore();
    m_database.reset();
    m_env.reset();
    m_env = std::make_unique<cache_test::CCacheEnvironment>();
    m_database = m_env->OpenDatabase();
  }
  CURReferenceMgr& Manager() { return *m_database->GetReferenceMgr(); }
  // Page n, stored with `body` bytes and filed with `views` counted views
  // (the last one now); type 2 unless given.
  COdbRefPtr<CURDatabaseContent> AddViewed(int n, int32_t views, size_t body = 2000,
                                            uint8_t type = 2) {
    cache_test::Page page = MakePage(n, body);
    page.type = type;
    COdbRefPtr<CURDatabaseContent> record = AddPage(*m_database, page);
    record->SetHits(views - 1);
    record->SetLastAccess(0);
    record->Touch();
    record->SetLastAccess(static_cast<uint32_t>(GmtNow()));
    return record;
  }
  // Which of pages 1..count are still stored.
  std::vector<int> Stored(int count) {
    std::vector<int> pages;
    for (int n = 1; n <= count; ++n) {
      if (m_database->FindPageRecord(MakePage(n, 0).Key())) pages.push_back(n);
    }
    return pages;
  }

  std::unique_ptr<cache_test::CCacheEnvironment> m_env =
      std::make_unique<cache_test::CCacheEnvironment>();
  std::unique_ptr<CCacheDatabase> m_database = m_env->OpenDatabase();
};

TEST_F(CURReferenceMgrTest, ViewsWithinTwoHoursCountOnce) {
  COdbRefPtr<CURDatabaseContent> record = AddPage(*m_database, MakePage(1, 10));
  record->SetHits(0);
  const uint32_t now = static_cast<uint32_t>(GmtNow());
  struct Step {
    const char* name;
    uint32_t last_access;  // as the previous serving left it
    int32_t hits;
    bool frequent;
  };
  const Step steps[] = {
      {"a new page counts at its first view", 0, 1, false},
      {"one minute later", now - 60, 1, false},
      {"an hour later", now - 3600, 1, false},
      {"three hours later", now - 3 * 3600, 2, true},
      {"and again", now - 3 * 3600, 3, true},
  };
  int32_t last_number = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    record->SetLastAccess(step.last_access);
    const uint32_t counter = Manager().GetCounter();
    record->Touch();
    EXPECT_EQ(record->GetHits(), step.hits);
    const bool counted = Manager().GetCounter() != counter;
    if (counted) {
      EXPECT_EQ(record->GetLastHit(), static_cast<int32_t>(counter));
      EXPECT_GT(record->GetLastHit(), last_number);
      last_number = record->GetLastHit();
    }
    EXPECT_EQ(Members(Manager().FrequentList()),
              step.frequent ? std::vector<int32_t>{record->GetID()} : std::vector<int32_t>{});
    EXPECT_EQ(Members(Manager().FirstTimeList()),
              step.frequent ? std::vector<int32_t>{} : std::vector<int32_t>{record->GetID()});
  }
}

TEST_F(CURReferenceMgrTest, ListsCounterAndViewOrderSurviveReopening) {
  std::vector<int32_t> ids;
  for (int n = 1; n <= 4; ++n) {
    COdbRefPtr<CURDatabaseContent> record = AddPage(*m_database, MakePage(n, 100 * n));
    record->SetHits(0);
    ids.push_back(record->GetID());
  }
  // Viewed in the order 3, 1, 4, 2; 4 twice (three hours apart).
  for (int n : {3, 1, 4, 2, 4}) {
    COdbRefPtr<CURDatabaseContent> record = m_database->FindPageRecord(MakePage(n, 0).Key());
    ASSERT_TRUE(record);
    record->SetLastAccess(record->GetLastAccess() == 0 ? 0
                                                       : static_cast<uint32_t>(GmtNow()) - 10800);
    record->Touch();
    record->SetLastAccess(static_cast<uint32_t>(GmtNow()) - 10800);
  }
  const uint32_t counter = Manager().GetCounter();
  EXPECT_EQ(counter, 6u);
  m_database->Commit(0, 1, nullptr);
  Reopen();
  EXPECT_EQ(Manager().GetID(), kReferenceMgrID);
  EXPECT_EQ(Manager().GetCounter(), counter);
  EXPECT_EQ(Members(Manager().FirstTimeList()), (std::vector<int32_t>{ids[2], ids[0], ids[1]}));
  EXPECT_EQ(Members(Manager().FrequentList()), (std::vector<int32_t>{ids[3]}));
  // A removed record leaves its list.
  COdbRefPtr<CURDatabaseContent> first = m_database->FindPageRecord(MakePage(1, 0).Key());
  ASSERT_TRUE(first);
  m_database->RemoveObject(first.get(), 0);
  EXPECT_EQ(Members(Manager().FirstTimeList()), (std::vector<int32_t>{ids[2], ids[1]}));
}

TEST_F(CURReferenceMgrTest, UnlinkFindsARecordWhoseCountWasReset) {
  // A stale entry would name a removed record: the hit count selects the
  // list, and a reset count must not leave the record in the other one.
  COdbRefPtr<CURDatabaseContent> record = AddPage(*m_database, MakePage(1, 10));
  record->SetHits(5);
  record->SetLastAccess(0);
  record->Touch();
  ASSERT_EQ(Manager().FrequentList().GetCount(), 1);
  record->SetHits(0);
  m_database->RemoveObject(record.get(), 0);
  EXPECT_EQ(Manager().FrequentList().GetCount(), 0);
  EXPECT_EQ(Manager().FirstTimeList().GetCount(), 0);
}

TEST_F(CURReferenceMgrTest, ANewIDKeepsTheRecordListed) {
  COdbRefPtr<CURDatabaseContent> record = AddPage(*m_database, MakePage(1, 10));
  record->SetHits(0);
  record->Touch();
  record->SetID(500);
  EXPECT_EQ(Members(Manager().FirstTimeList()), std::vector<int32_t>{500});
  EXPECT_EQ(m_database->FindPageRecord(record->GetKey()).get(), record.get());
  record.Release();
  m_database->Commit(0, 1, nullptr);
  Reopen();
  EXPECT_EQ(Members(Manager().FirstTimeList()), std::vector<int32_t>{500});
}

// Collects the page numbers of the visited records (the host's digits).
class CCollect final : public CPageRecordVisitor {
 public:
  void Visit(CURContent& record, int32_t index) override {
    EXPECT_EQ(index, static_cast<int>(m_pages.size()));
    const std::string url = record.GetURL();
    m_pages.push_back(std::stoi(url.substr(url.find("host") + 4)));
  }
  std::vector<int> m_pages;
};

TEST_F(CURReferenceMgrTest, EvictionTakesFirstTimePagesFirstAndSkipsBusyOnes) {
  struct Case {
    const char* name;
    uint64_t below;  // the target, below the space in use (a page takes 2600)
    std::vector<int> stored;
  };
  const Case cases[] = {
      {"one page", 100, {2, 3, 4, 5}},
      {"past the busy page", 2700, {2, 4, 5}},
      {"into the frequent list", 5300, {2, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    // Pages 1-3 viewed once (in that order), 4 and 5 frequent; 2 is busy.
    for (int n = 1; n <= 3; ++n) AddViewed(n, 1);
    AddViewed(4, 3);
    AddViewed(5, 2);
    COdbRefPtr<CURDatabaseContent> busy = m_database->FindPageRecord(MakePage(2, 0).Key());
    busy->SetInUse(1);
    const uint64_t in_use = m_database->RecomputeSpaceInUse();
    Manager().Evict(in_use - c.below);
    EXPECT_EQ(Stored(5), c.stored);
    EXPECT_LE(m_database->GetSpaceInUse(), in_use - c.below);
    busy->SetInUse(0);
  }
}

TEST_F(CURReferenceMgrTest, EvictionThatRunsOutOfPagesDoesNotRebalance) {
  AddViewed(1, 1);
  AddViewed(2, 1);
  AddViewed(3, 2);
  COdbRefPtr<CURDatabaseContent> busy_first = m_database->FindPageRecord(MakePage(2, 0).Key());
  COdbRefPtr<CURDatabaseContent> busy_frequent = m_database->FindPageRecord(MakePage(3, 0).Key());
  busy_first->SetInUse(1);
  busy_frequent->SetInUse(1);
  Manager().Evict(0);
  EXPECT_EQ(Stored(3), (std::vector<int>{2, 3}));
  // A rebalance would have moved page 3 (its count reset) to the first list.
  EXPECT_EQ(Members(Manager().FrequentList()), std::vector<int32_t>{busy_frequent->GetID()});
  EXPECT_EQ(busy_frequent->GetHits(), 2);
  busy_first->SetInUse(0);
  busy_frequent->SetInUse(0);
}

TEST_F(CURReferenceMgrTest, RebalanceMovesHalfTheFrequentExcess) {
  struct Case {
    int pages;
    int frequent;
    int moved;
  };
  // q = trunc(0.4 x pages); moves while moves < frequent now - q.
  const Case cases[] = {{100, 60, 10}, {100, 41, 1}, {100, 20, 0}, {10, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pages << " pages, " << c.frequent << " frequent");
    Restart();
    // Frequent pages first: they hold the oldest view numbers.
    for (int n = 1; n <= c.pages; ++n) AddViewed(n, n <= c.frequent ? 2 : 1, 10);
    Manager().Evict(UINT64_MAX);  // the target is reached at once
    EXPECT_EQ(Manager().FrequentList().GetCount(), c.frequent - c.moved);
    EXPECT_EQ(Manager().FirstTimeList().GetCount(), c.pages - c.frequent + c.moved);
    for (int n = 1; n <= c.frequent; ++n) {
      COdbRefPtr<CURDatabaseContent> record = m_database->FindPageRecord(MakePage(n, 0).Key());
      EXPECT_EQ(record->GetHits(), n <= c.moved ? 0 : 2) << "page " << n;
    }
  }
  // The moves are stored: they survive a reopen.
  m_database->Commit(0, 1, nullptr);
  const std::vector<int32_t> first = Members(Manager().FirstTimeList());
  Reopen();
  EXPECT_EQ(Members(Manager().FirstTimeList()), first);
}

TEST_F(CURReferenceMgrTest, RavelquistTakesFrequentHTMLPagesUpToTheLimitPlusOne) {
  // In view order: 1 has three views, 2 is a JPEG, 3-7 qualify.
  AddViewed(1, 3);
  AddViewed(2, 6, 10, 3);
  for (int n = 3; n <= 7; ++n) AddViewed(n, 4 + n % 2);
  AddViewed(8, 1);
  struct Case {
    uint32_t max;
    std::vector<int> pages;
  };
  const Case cases[] = {{2, {3, 4, 5}}, {0, {3}}, {20, {3, 4, 5, 6, 7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    CCollect collect;
    Manager().ListRavelquist(collect, c.max);
    EXPECT_EQ(collect.m_pages, c.pages);
  }
  CCollect frequent;
  Manager().ListFrequent(frequent);
  EXPECT_EQ(frequent.m_pages, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  CCollect first;
  Manager().ListFirstTime(first);
  EXPECT_EQ(first.m_pages, std::vector<int>{8});
}

TEST_F(CURReferenceMgrTest, TheSizeLimitEvictsTheOldestPagesDownToTheTarget) {
  m_env->Preferences().m_databaseSize = 1048576;  // limit 943718
  for (int n = 1; n <= 80; ++n) AddViewed(n, 1, 20000);
  const std::vector<int> stored = Stored(80);
  ASSERT_FALSE(stored.empty());
  EXPECT_LE(m_database->GetSpaceInUse(), CacheSizeLimit(1048576));
  EXPECT_GT(stored.front(), 1);
  // What is left is the newest pages, without a gap.
  EXPECT_EQ(stored.back(), 80);
  EXPECT_EQ(static_cast<int>(stored.size()), 80 - stored.front() + 1);
}

}  // namespace
