/*
 * Checks the reference manager through a real cache database: which views count, which list a
 * record lands in, and what survives closing and reopening. The tests set a record's last access
 * back by hand instead of waiting, then view it and compare the members of both lists by object
 * id. Reopen replaces the database over the same environment, so whatever is expected afterwards
 * must have been committed first.
 */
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
    // The old database is closed and destroyed before the next one opens on the same environment.
    m_database->CloseStore();
    m_database.reset();
    m_database = m_env.OpenDatabase();
  }
  CURReferenceMgr& Manager() { return *m_database->GetReferenceMgr(); }

  // Declared before m_database, which is opened from it and must be destroyed first.
  cache_test::CCacheEnvironment m_env;
  std::unique_ptr<CCacheDatabase> m_database = m_env.OpenDatabase();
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
  // The steps share one record, so the hits add up: 60 and 3600 seconds are inside the 7200-second
  // interval and leave 1 hit, while each step at 10800 seconds adds one. These distances lie far
  // from the limit, so the seconds the test itself takes do not matter.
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
      // The record takes the counter's value from before the view; the counter then moves on.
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
    // A record never viewed keeps 0 and counts at once; a viewed one is set 10800 seconds back,
    // past the interval, so its next view counts as well.
    record->SetLastAccess(record->GetLastAccess() == 0 ? 0
                                                       : static_cast<uint32_t>(GmtNow()) - 10800);
    record->Touch();
    record->SetLastAccess(static_cast<uint32_t>(GmtNow()) - 10800);
  }
  const uint32_t counter = Manager().GetCounter();
  // Five counted views take the numbers 1 to 5. Page 3 has 1, page 1 has 2 and page 2 has 4, which
  // gives the first-time order below; page 4 had 3, then 5, and is in the frequent list.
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
  // Now the count selects the first-time list while the entry is still in the frequent one, so
  // Unlink has to fall back to the other list.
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
  // The test gives up its own reference before the store is closed.
  record.Release();
  m_database->Commit(0, 1, nullptr);
  Reopen();
  EXPECT_EQ(Members(Manager().FirstTimeList()), std::vector<int32_t>{500});
}

}  // namespace
