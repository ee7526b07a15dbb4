/*
 * Tests the part cursor on parts that use ID-list nodes: placing entries, choosing scan or range
 * walk, removing an entry, and giving back the root when construction fails. The fixture stores
 * seven records and keeps one separate owner object for the parts. Each test makes its store
 * current, builds its own parts and then compares the entry IDs, the cursor's answers or the
 * root's reference count with what it expects.
 */
#include "objectstore/btree/odb_part_cursor.h"

#include <gtest/gtest.h>

#include <vector>

#include "objectstore/testing/odb_class_index_test_util.h"
#include "objectstore/btree/odb_id_list.h"
#include "objectstore/btree/odb_id_select.h"
#include "objectstore/btree/odb_index_part.h"
#include "objectstore/btree/odb_inode.h"

namespace {

using odb_ci_test::CCurrentStore;
using odb_ci_test::CIndexStore;
using odb_ci_test::CItem;
using odb_ci_test::kSubB;

// The argument carries the address of the result vector. Returning 0 lets the walk go on, and a
// missing object is recorded as -1 so later entries keep their positions.
intptr_t CollectID(COdbNodeBase* leaf, int index, intptr_t, intptr_t argument) {
  COdbPersist* object = leaf->GetEntryObject(index);
  reinterpret_cast<std::vector<int32_t>*>(argument)->push_back(object ? object->GetID() : -1);
  return 0;
}

class COdbPartCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odb_ci_test::RegisterClasses();
    CCurrentStore current(&m_store);
    // Record k - 1 has key k, so m_records[0] has key 1 and m_records[6] has key 7.
    for (uint32_t k = 1; k <= 7; ++k) m_records.push_back(m_store.Add(kSubB, k));
    // The owner is not added to m_store, so it does not appear in the store's count of kSubB
    // objects.
    m_owner = COdbRefPtr<CItem>::Adopt(new CItem(kSubB, 0));
  }

  std::vector<int32_t> Members(COdbIndexPart& part) {
    std::vector<int32_t> ids;
    part.ForEach(&CollectID, reinterpret_cast<intptr_t>(&ids));
    return ids;
  }

  CIndexStore m_store;
  std::vector<CItem*> m_records;
  COdbRefPtr<CItem> m_owner;
};

TEST_F(COdbPartCursorTest, InsertAtPlacesBeforeOrAfterTheCurrentEntry) {
  CCurrentStore current(&m_store);
  // Arrival order is on, so the index given to InsertAt decides the place of an entry.
  COdbIndexPart part(m_owner.get(), kOdbClassIDList, kOdbTagID, kSubB, true, true);
  {
    // A cursor on an empty part makes the root and stands on the new entry.
    COdbPartCursor cursor(&m_store, &part, nullptr, 1, 0, true);
    EXPECT_EQ(nullptr, cursor.CurrentObject());
    EXPECT_EQ(nullptr, cursor.GetNode());
    cursor.InsertAt(m_records[0], true);
    ASSERT_NE(nullptr, cursor.CurrentObject());
    // Records 1 to 4 go behind record 0, giving five entries at indexes 0 to 4.
    for (int k = 1; k <= 4; ++k) part.AddObject(m_records[k]);
  }
  const int32_t a = m_records[5]->GetID();
  const int32_t b = m_records[6]->GetID();
  COdbPartCursor cursor(&m_store, &part, nullptr, 1, 0, true);
  for (int k = 0; k < 3; ++k) cursor.NextObject();
  ASSERT_EQ(3, cursor.GetIndex());
  // Goes in at index 4, and record 4 moves to index 5.
  cursor.InsertAt(m_records[5], false);
  std::vector<int32_t> ids = Members(part);
  ASSERT_EQ(6u, ids.size());
  EXPECT_EQ(a, ids[4]);
  // The cursor still stands at index 3: the new entry takes that place and record 3 moves to index
  // 4.
  cursor.InsertAt(m_records[6], true);
  ids = Members(part);
  ASSERT_EQ(7u, ids.size());
  EXPECT_EQ(b, ids[3]);
  EXPECT_EQ(m_records[3]->GetID(), ids[4]);
}

TEST_F(COdbPartCursorTest, ArrivalOrderedPartIsScannedNotRangeWalked) {
  CCurrentStore current(&m_store);
  COdbIndexPart keyed(m_owner.get(), kOdbClassIDList, kOdbTagID, kSubB, false, false);
  COdbIndexPart arrival(m_owner.get(), kOdbClassIDList, kOdbTagID, kSubB, true, true);
  for (int k = 0; k < 5; ++k) {
    keyed.AddObject(m_records[k]);
    // Added backwards, so the arrival part holds records 4, 3, 2, 1, 0, and the scan must pass two
    // entries to reach the selected one.
    arrival.AddObject(m_records[4 - k]);
  }
  COdbIDSelect select(m_records[2]->GetID());
  COdbPartCursor range(&m_store, &keyed, &select, 1, 0, true);
  EXPECT_EQ(0, range.GetFilter());
  ASSERT_NE(nullptr, range.CurrentObject());
  EXPECT_EQ(m_records[2], range.CurrentObject());
  // The select names a single ID, so the range ends after one entry.
  EXPECT_EQ(nullptr, range.NextObject());
  COdbPartCursor scan(&m_store, &arrival, &select, 1, 0, true);
  EXPECT_EQ(1, scan.GetFilter());
  ASSERT_NE(nullptr, scan.CurrentObject());
  EXPECT_EQ(m_records[2], scan.CurrentObject());
  EXPECT_EQ(kOdbPartCursorKind, scan.GetKind());
  EXPECT_EQ(kSubB, scan.GetMemberClass());
  EXPECT_EQ(kOdbClassIDList, scan.GetNodeClass());
}

TEST_F(COdbPartCursorTest, RemoveCurrentTakesTheEntryOut) {
  CCurrentStore current(&m_store);
  COdbIndexPart part(m_owner.get(), kOdbClassIDList, kOdbTagID, kSubB, false, false);
  for (int k = 0; k < 4; ++k) part.AddObject(m_records[k]);
  COdbPartCursor cursor(&m_store, &part, nullptr, 1, 0, true);
  // Moves from index 0 to index 1, so record 1 is the one removed.
  cursor.NextObject();
  cursor.RemoveCurrent();
  std::vector<int32_t> ids = Members(part);
  EXPECT_EQ((std::vector<int32_t>{m_records[0]->GetID(), m_records[2]->GetID(),
                                  m_records[3]->GetID()}),
            ids);
  // The object itself stays in the store.
  EXPECT_EQ(7, m_store.Count(kSubB, false));
}

// A part cursor whose first step met a damaged node threw from its
// constructor and kept the reference it had taken to the part's root: the
// tree leaked.
TEST_F(COdbPartCursorTest, ConstructorThatMeetsADamagedTreeGivesTheRootBack) {
  CCurrentStore current(&m_store);
  COdbIndexPart part(m_owner.get(), kOdbClassIDList, kOdbTagID, kSubB, false, false);
  // Forty entries are enough to split the tree, which the IsLeaf check below confirms; a lone leaf
  // would have no child to damage.
  for (uint32_t k = 1; k <= 40; ++k) part.AddObject(m_store.Add(kSubB, 100 + k));
  part.AddToFile();
  part.Commit(m_store.Stream(), true, false);
  auto* root = static_cast<COdbInode*>(part.GetRoot(false));
  ASSERT_FALSE(root->IsLeaf());
  COdbNodeBase* first = root->GetChild(0);
  {
    COdbClassIDScope node_class(kOdbClassIDList);
    // Overwrites just the first child's block, at its own mark and length. The root stays
    // readable, so the error comes only when the cursor steps down.
    const std::vector<uint8_t> zeros(first->GetFileLength(&m_store.Format()), 0);
    m_store.Stream().WriteBlock(zeros.data(), first->GetMark(),
                                static_cast<uint32_t>(zeros.size()), kOdbTagNull);
    m_store.Stream().Flush(false);
  }
  // Drops the nodes in memory, so the next access reads the damaged block from the stream.
  part.Unload();
  COdbNodeBase* loaded = part.GetRoot(false);
  ASSERT_NE(nullptr, loaded);
  // The part's own reference is the only one here; the same count after the throw shows that the
  // constructor kept none.
  ASSERT_EQ(1, loaded->GetRefCount());
  EXPECT_EQ(kOdbErrCompat, FileErrorOf([&] {
              COdbPartCursor cursor(&m_store, &part, nullptr, 1, 0, true);
            }));
  EXPECT_EQ(1, loaded->GetRefCount());
}

}  // namespace
