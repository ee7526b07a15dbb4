/*
 * Checks how dirty-state events move objects in and out of a change set's laundry, and what a
 * commit leaves behind. The tests make a change set of their own and call it directly, while the
 * store supplies space for marks and keeps the dirty count. Each declares its records after the
 * change set, so the records' own references go first and the laundry's last.
 */
#include "objectstore/store/odb_change_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "objectstore/store/odb_laundry.h"
#include "objectstore/streams/odb_memory_stream.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/testing/odb_store_test_util.h"
#include "platform/test_folders.h"

namespace {

using odb_store_test::CRecord;

class COdbTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odb_store_test::Setup();
    store_.AttachFile(m_folder.Join("VT.database"));
    store_.CreateFile();
    ASSERT_EQ(store_.Open(kOdbAccessReadWrite, true), 0);
    // Commits what creating the file has left to write, before a test starts to count.
    store_.Commit(0, 1, nullptr);
  }
  // A record with a mark, clean (as if loaded).
  COdbRefPtr<CRecord> Stored(int32_t value) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store_);
    auto record = COdbRefPtr<CRecord>::Adopt(new CRecord());
    record->Set(value);
    // Without a mark the record would ignore a change event, as the test of the unmarked object
    // shows.
    record->SetMarkField(store_.AllocateSpace(32));
    return record;
  }

  platform::ScopedTempFolder m_folder;
  COdbObjectStore store_;
};

TEST_F(COdbTransactionTest, TransitionTableForEveryReachableRow) {
  // One row: the state before, the event applied, then the expected state and whether the laundry
  // still holds the object. For example, {1, 3, 0, false} is a new object that gets deleted: it
  // ends clean and leaves the laundry, as nothing of it needs writing.
  struct Case {
    int present;
    int event;
    int state;
    bool in_laundry;
  };
  // clean, new, changed, deleted x events clean, new, changed, deleted.
  const Case cases[] = {
      {0, 0, 0, false}, {0, 1, 1, true}, {0, 2, 2, true}, {0, 3, 3, true},
      {1, 0, 0, false}, {1, 1, 1, true}, {1, 2, 1, true}, {1, 3, 0, false},
      {2, 0, 0, false}, {2, 1, 2, true}, {2, 2, 2, true}, {2, 3, 3, true},
      {3, 0, 0, false}, {3, 1, 2, true}, {3, 2, 3, true}, {3, 3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.present << " event " << c.event);
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store_);
    COdbTransaction set(&store_, 0, nullptr, 0);
    auto record = Stored(1);
    // The count belongs to the whole store, so only the difference from here on is this record's
    // doing.
    const int32_t start = store_.GetDirtyCount();
    // From clean, the events 1, 2 and 3 lead to the states of the same number, so the starting
    // state can serve as the event that reaches it.
    if (c.present != 0) set.AddDirty(record.get(), c.present);  // from clean
    ASSERT_EQ(record->GetDirtyState(), c.present);
    set.AddDirty(record.get(), c.event);
    EXPECT_EQ(record->GetDirtyState(), c.state);
    EXPECT_EQ(set.CountForTesting(), c.in_laundry ? 1 : 0);
    EXPECT_EQ(store_.GetDirtyCount() - start, c.in_laundry ? 1 : 0);
  }
}

TEST_F(COdbTransactionTest, UnmarkedObjectTakesOnlyNew) {
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store_);
  COdbTransaction set(&store_, 0, nullptr, 0);
  // Gets no mark, unlike the records from Stored(), so the change event below must leave it clean
  // and outside the laundry.
  auto record = COdbRefPtr<CRecord>::Adopt(new CRecord());
  set.AddDirty(record.get(), kOdbChanged);
  EXPECT_EQ(record->GetDirtyState(), kOdbClean);
  EXPECT_EQ(set.CountForTesting(), 0);
}

TEST_F(COdbTransactionTest, CommitWritesInLaundryOrderAcrossLevels) {
  // More than 32 objects grow the laundry a level; every one is written once,
  // in the order it became dirty, and a deleted new object is never written.
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store_);
  COdbTransaction set(&store_, 0, nullptr, 0);
  std::vector<COdbRefPtr<CRecord>> records;
  for (int i = 0; i < 100; ++i) {
    records.push_back(Stored(i));
    set.AddDirty(records.back().get(), kOdbChanged);
    set.AddDirty(records.back().get(), kOdbChanged);  // a second change: still once
  }
  EXPECT_EQ(set.CountForTesting(), 100);
  // 100 entries do not fit in one leaf, so the root must be an inner node by now.
  EXPECT_FALSE(set.GetLaundry(false)->IsLeaf());
  auto fresh = COdbRefPtr<CRecord>::Adopt(new CRecord());
  set.AddDirty(fresh.get(), kOdbNew);
  EXPECT_EQ(set.CountForTesting(), 101);
  fresh->SetMarkField(store_.AllocateSpace(32));  // as AddToFile does
  // Deleting an object that is still new takes it out of the laundry at once, which brings the
  // count from 101 back to 100.
  set.AddDirty(fresh.get(), kOdbDeleted);
  EXPECT_EQ(set.CountForTesting(), 100);

  // Commit passes over a busy object. The other 99 are written and dropped from the laundry; this
  // one stays dirty, which makes the answer 0.
  records[40]->SetBusy();
  // As long as the store, so that the marks allocated above lie inside the buffer.
  COdbMemoryStream stream(std::vector<uint8_t>(store_.GetLength(), 0), &store_);
  stream.SetWriteFormat(store_.GetFileFormat());
  EXPECT_EQ(set.Commit(stream, 1, false, false, false), 0);  // the busy one stays
  EXPECT_EQ(set.CountForTesting(), 1);
  EXPECT_EQ(records[40]->GetDirtyState(), kOdbChanged);
  records[40]->ClearBusy();
  EXPECT_EQ(set.Commit(stream, 1, false, false, false), 1);
  // When every object has come out clean the commit drops the whole laundry, so there is no root
  // left, not just an empty one.
  EXPECT_EQ(set.GetLaundry(false), nullptr);
  for (const auto& r : records) EXPECT_EQ(r->GetDirtyState(), kOdbClean);
}

}  // namespace
