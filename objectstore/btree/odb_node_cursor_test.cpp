/*
 * Runs node cursors over small in-memory key-index trees and checks where they stand after
 * walking, running off an end, skipping, and having entries split, merged or removed under them.
 * The fixture fills the tree one item at a time, then makes a cursor from the root of that moment,
 * sets its filter and resets it onto the first match. Lowering the node capacity limit turns a few
 * dozen keys into a deep tree. The last test swaps in its own store hooks to watch the lock and
 * the after-change calls.
 */
#include "objectstore/btree/odb_node_cursor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "objectstore/btree/odb_inode.h"
#include "objectstore/btree/odb_key_index.h"
#include "objectstore/btree/odb_long_select.h"
#include "objectstore/testing/odb_node_test_util.h"

namespace {

using odb_test::CItem;
using odb_test::CMemoryStore;
using odb_test::CTree;
using odb_test::kTagULong;

class COdbNodeCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odb_test::RegisterClasses();
    m_tree = std::make_unique<CTree>(&m_store, kOdbClassULongIndex, kTagULong);
  }
  // The tree goes before the items its entries refer to. The capacity limit is static, so a value
  // left behind would change the node size for tests that run later.
  void TearDown() override {
    m_tree.reset();
    m_items.clear();
    COdbNode::SetCapacityLimitForTesting(0);
  }

  // IDs and positions in m_items follow insertion order, not key order; tests that remove items
  // rely on this to find them by index. The fixture keeps the reference, so the answered pointer
  // is borrowed.
  CItem* Add(uint32_t key) {
    auto* item = new CItem();
    item->key = key;
    item->SetIDField(m_nextId++);
    m_items.push_back(COdbRefPtr<CItem>::Adopt(item));
    m_store.Publish(item);
    m_tree->Insert(item);
    return item;
  }

  // The constructor is told not to reset because it starts as a scan; the filter must be set
  // before the first placing, or a range walk would be positioned as a scan.
  std::unique_ptr<COdbNodeCursor> Cursor(COdbSelect* select, int direction, int filter) {
    CTree::Globals globals(m_tree.get());
    auto cursor = std::make_unique<COdbNodeCursor>(&m_store, m_tree->Root(), select, direction, 0, 0);
    cursor->SetFilter(filter);
    cursor->Reset();
    return cursor;
  }

  // The keys a cursor visits from where it stands on, forwards.
  std::vector<uint32_t> Walk(COdbNodeCursor* cursor) {
    // NextObject follows the cursor's own direction, so a descending cursor gives descending keys.
    // The loop ends with the cursor run off that end.
    std::vector<uint32_t> keys;
    for (COdbPersist* o = cursor->CurrentObject(); o != nullptr; o = cursor->NextObject()) {
      keys.push_back(static_cast<CItem*>(o)->key);
    }
    return keys;
  }

  // 0 stands for no object, which works because the keys in these tests start at 1.
  static uint32_t KeyOf(COdbPersist* object) {
    return object != nullptr ? static_cast<CItem*>(object)->key : 0;
  }

  CMemoryStore m_store;
  std::unique_ptr<CTree> m_tree;
  std::vector<COdbRefPtr<CItem>> m_items;
  int32_t m_nextId = 1;
};

TEST_F(COdbNodeCursorTest, EmptyTreeHasNoMatch) {
  for (int filter : {1, 0}) {
    COdbULongSelect select(kTagULong, 5);
    auto cursor = Cursor(&select, 1, filter);
    EXPECT_FALSE(cursor->IsOnMatch());
    EXPECT_EQ(nullptr, cursor->CurrentObject());
    EXPECT_EQ(nullptr, cursor->NextObject());
  }
}

TEST_F(COdbNodeCursorTest, RangeWalkAndScanVisitTheRange) {
  for (uint32_t k = 1; k <= 9; ++k) Add(k);
  COdbULongSelect low(kTagULong, 5);
  COdbULongSelect high(kTagULong, 7);
  // 5 <= key <= 7, as a range select.
  COdbRangeSelect* range = new COdbRangeSelect(new COdbULongSelect(kTagULong, 5),
                                               new COdbULongSelect(kTagULong, 7));
  std::unique_ptr<COdbSelect> owned(range);
  // Both modes must give the same keys: the range walk stops at 8, the first key out of range,
  // while the scan also looks at 1 to 4, 8 and 9 and rejects them.
  for (int filter : {0, 1}) {
    auto cursor = Cursor(range, 1, filter);
    EXPECT_EQ((std::vector<uint32_t>{5, 6, 7}), Walk(cursor.get())) << filter;
    EXPECT_EQ(kOdbCursorPastEnd, cursor->GetState());
    // From past the end, the previous match is the last one.
    EXPECT_EQ(7u, KeyOf(cursor->PreviousObject()));
    EXPECT_EQ(6u, KeyOf(cursor->PreviousObject()));
  }
}

TEST_F(COdbNodeCursorTest, RunningOffEitherEnd) {
  for (uint32_t k = 1; k <= 5; ++k) Add(k * 10);
  auto up = Cursor(nullptr, 1, 1);
  EXPECT_EQ(10u, KeyOf(up->CurrentObject()));
  EXPECT_EQ(nullptr, up->PreviousObject());
  EXPECT_EQ(kOdbCursorBeforeStart, up->GetState());
  // Coming back from before the start lands on 10 itself, not on 20, since the cursor stayed on
  // the end entry.
  EXPECT_EQ(10u, KeyOf(up->NextObject()));
  while (up->NextObject() != nullptr) {
  }
  EXPECT_EQ(kOdbCursorPastEnd, up->GetState());
  EXPECT_EQ(nullptr, up->NextObject());
  EXPECT_EQ(50u, KeyOf(up->PreviousObject()));

  auto down = Cursor(nullptr, 0, 1);
  EXPECT_EQ(50u, KeyOf(down->CurrentObject()));
  std::vector<uint32_t> seen = Walk(down.get());
  EXPECT_EQ((std::vector<uint32_t>{50, 40, 30, 20, 10}), seen);
  // Past the end is relative to the direction: a descending cursor gets there by going below 10.
  EXPECT_EQ(kOdbCursorPastEnd, down->GetState());
}

// Broke: a scan that ran off the end over rejected entries kept the
// on-match flag of the last match and answered the rejected entry.
TEST_F(COdbNodeCursorTest, ReentryAfterRejectedEntriesAnswersTheLastMatch) {
  for (uint32_t k = 1; k <= 6; ++k) Add(k);
  COdbULongSelect at_most_three(kTagULong, 3);
  // With this mask the select accepts keys up to and including 3.
  at_most_three.SetOrderMask(3);
  auto cursor = Cursor(&at_most_three, 1, 1);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), Walk(cursor.get()));
  EXPECT_EQ(kOdbCursorPastEnd, cursor->GetState());
  // The scan went over 4, 5 and 6 before it ended, so the way back has to pass them again to reach
  // 3.
  EXPECT_EQ(3u, KeyOf(cursor->PreviousObject()));
}

TEST_F(COdbNodeCursorTest, CursorsFollowTheirEntriesThroughSplitsAndMerges) {
  COdbNode::SetCapacityLimitForTesting(4);
  for (uint32_t k = 1; k <= 8; ++k) Add(k * 10);
  auto cursor = Cursor(nullptr, 1, 1);
  for (int i = 0; i < 5; ++i) cursor->NextObject();
  ASSERT_EQ(60u, KeyOf(cursor->CurrentObject()));
  // Splits under it.
  for (uint32_t k = 61; k <= 69; ++k) Add(k);
  EXPECT_EQ(60u, KeyOf(cursor->CurrentObject()));
  // Removals around it, down to a small tree again.
  for (uint32_t k = 61; k <= 69; ++k) {
    // The first eight items are 10 to 80, so key 61 is item 8 and key 69 is item 16.
    ASSERT_TRUE(m_tree->Remove(m_items[static_cast<size_t>(k - 61 + 8)].get()));
  }
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(m_tree->Remove(m_items[static_cast<size_t>(i)].get()));
  EXPECT_EQ(60u, KeyOf(cursor->CurrentObject()));
  EXPECT_EQ((std::vector<uint32_t>{60, 70, 80}), Walk(cursor.get()));
}

TEST_F(COdbNodeCursorTest, RemovingTheEntryUnderACursorMovesIt) {
  for (uint32_t k = 1; k <= 3; ++k) Add(k * 10);
  auto up = Cursor(nullptr, 1, 1);
  auto down = Cursor(nullptr, 0, 1);
  up->NextObject();  // on 20
  down->NextObject();  // on 20
  ASSERT_TRUE(m_tree->Remove(m_items[1].get()));
  EXPECT_EQ(30u, KeyOf(up->CurrentObject()));
  EXPECT_EQ(10u, KeyOf(down->CurrentObject()));
  // The last entry in its direction: it goes back to the previous one.
  ASSERT_TRUE(m_tree->Remove(m_items[2].get()));
  // Nothing lies above 30 for the ascending cursor, so it falls back to 10 and now shares that
  // entry with the descending one.
  EXPECT_EQ(10u, KeyOf(up->CurrentObject()));
  // Nothing else to reach: every cursor of the leaf becomes invalid.
  ASSERT_TRUE(m_tree->Remove(m_items[0].get()));
  EXPECT_EQ(kOdbCursorInvalid, up->GetState());
  EXPECT_EQ(nullptr, up->GetNode());
  EXPECT_EQ(kOdbCursorInvalid, down->GetState());
  EXPECT_EQ(nullptr, up->NextObject());
}

// Broke: Skip subtracted the children's own counts for trees deeper than two
// levels instead of counting entries.
TEST_F(COdbNodeCursorTest, SkipCountsEntriesAtAnyDepth) {
  // With at most 3 entries in a node, 60 keys need at least four levels, since three levels hold
  // no more than 27.
  COdbNode::SetCapacityLimitForTesting(3);
  for (uint32_t k = 1; k <= 60; ++k) Add(k);
  auto cursor = Cursor(nullptr, 1, 1);
  EXPECT_EQ(0, cursor->Skip(37));
  EXPECT_EQ(38u, KeyOf(cursor->CurrentObject()));
  EXPECT_EQ(0, cursor->Skip(-30));
  EXPECT_EQ(8u, KeyOf(cursor->CurrentObject()));
  // From 8 only 52 entries lie ahead, so 8 of the 60 remain unmoved and the cursor stays on the
  // last entry.
  EXPECT_EQ(8, cursor->Skip(60));
  {
    // CurrentObject answers null past the end, so the entry is read straight from the node, which
    // needs the tree's globals set here.
    CTree::Globals globals(m_tree.get());
    EXPECT_EQ(60u, KeyOf(cursor->GetNode()->GetEntryObject(cursor->GetIndex())));
  }
  EXPECT_EQ(kOdbCursorPastEnd, cursor->GetState());
  EXPECT_TRUE(Cursor(nullptr, 1, 1)->Move(59));
}

TEST_F(COdbNodeCursorTest, MoveAndForEachCountMatches) {
  for (uint32_t k = 1; k <= 20; ++k) Add(k);
  COdbULongSelect from_ten(kTagULong, 10);
  from_ten.SetOrderMask(6);
  auto cursor = Cursor(&from_ten, 1, 1);
  EXPECT_EQ(10u, KeyOf(cursor->CurrentObject()));
  EXPECT_TRUE(cursor->Move(5));
  EXPECT_EQ(15u, KeyOf(cursor->CurrentObject()));
  // Only five matches follow 15, so a move of ten cannot be completed.
  EXPECT_FALSE(cursor->Move(10));
  struct Visit {
    static intptr_t StopAt17(COdbNodeBase* node, int index, intptr_t, intptr_t argument) {
      auto* seen = reinterpret_cast<std::vector<uint32_t>*>(argument);
      uint32_t key = 0;
      node->GetEntryValue(index, kTagULong, kOdbTypeULong, &key, sizeof key);
      seen->push_back(key);
      return key == 17 ? 17 : 0;
    }
  };
  auto walker = Cursor(&from_ten, 1, 1);
  std::vector<uint32_t> seen;
  EXPECT_EQ(17, walker->ForEach(&Visit::StopAt17, reinterpret_cast<intptr_t>(&seen)));
  EXPECT_EQ((std::vector<uint32_t>{10, 11, 12, 13, 14, 15, 16, 17}), seen);
  EXPECT_EQ(17u, KeyOf(walker->CurrentObject()));
}

class CCountingHooks final : public COdbNodeStoreHooks {
 public:
  void SetFreeList(COdbStoreBase*, COdbNodeBase*) override {}
  void SetClassIndex(COdbStoreBase*, COdbNodeBase*, int) override {}
  COdbRWLock* GetLock(COdbStoreBase*) override { return &lock; }
  void AfterStep(COdbStoreBase*) override { ++after_steps; }
  COdbRWLock lock;
  int after_steps = 0;
};

TEST_F(COdbNodeCursorTest, ReadingStepsHoldTheStoreLockShared) {
  for (uint32_t k = 1; k <= 4; ++k) Add(k);
  CCountingHooks hooks;
  // The previous hooks come back when this goes out of scope. The cursor is declared later and so
  // is destroyed while these hooks are still installed.
  COdbSaveValue<COdbNodeStoreHooks*> installed(gOdbNodeStoreHooks, &hooks);
  auto cursor = Cursor(nullptr, 1, 1);
  struct Visit {
    static intptr_t SharedCount(COdbNodeBase*, int, intptr_t, intptr_t argument) {
      auto* h = reinterpret_cast<CCountingHooks*>(argument);
      // Answering 1 would stop the walk and come back from ForEach, so a result of 0 proves that
      // the lock was held at each visited entry.
      return h->lock.SharedCount() > 0 ? 0 : 1;
    }
  };
  EXPECT_EQ(0, cursor->ForEach(&Visit::SharedCount, reinterpret_cast<intptr_t>(&hooks)));
  EXPECT_EQ(0, hooks.lock.SharedCount());
  const int before = hooks.after_steps;
  cursor->PreviousObject();
  EXPECT_GT(hooks.after_steps, before);
  EXPECT_EQ(0, hooks.lock.SharedCount());
}

}  // namespace
