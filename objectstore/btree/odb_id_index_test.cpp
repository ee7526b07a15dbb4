/*
 * Exercises the ID index on a memory store: trees are filled, written out, purged, walked and
 * edited, and reference counts, marks and parent links are checked along the way. The fixture's
 * Add leaves the index as an item's only owner, and Store gives the tree its marks. Tests that
 * work on nodes directly first set up a CTree::Globals for their tree. A low capacity limit makes
 * a few items fill several nodes.
 */
#include "objectstore/btree/odb_id_index.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <vector>

#include "objectstore/btree/odb_id_list.h"
#include "objectstore/btree/odb_id_select.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/testing/odb_node_test_util.h"

namespace {

using odb_test::CItem;
using odb_test::CMemoryStore;
using odb_test::CTree;

class COdbIDIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odb_test::RegisterClasses();
    m_tree = std::make_unique<CTree>(&m_store, kOdbClassIDIndex, kOdbTagID);
  }
  // The tree goes before the store it was made on. The capacity limit is static, so it is reset
  // here or it would carry over into later tests.
  void TearDown() override {
    m_tree.reset();
    COdbNode::SetCapacityLimitForTesting(0);
  }

  // A new item owned by the index alone.
  CItem* Add(int32_t id, uint32_t key) {
    auto* item = new CItem();
    item->SetIDField(id);
    item->key = key;
    m_tree->Insert(item);
    // Drops the creating reference and leaves the index's. The pointer returned is borrowed: it is
    // good only while the entry keeps the object in memory.
    item->ReleaseRef();
    return item;
  }

  // Gives the tree file space and writes it; every node and object is clean.
  void Store() {
    CTree::Globals globals(m_tree.get());
    COdbNodeBase* root = m_tree->PeekRoot();
    // File space comes first, so that the commit has marks to write under. The commit is forced,
    // does not relocate, and takes the children along.
    root->AddToFile();
    root->Commit(m_store.Stream(), true, false, true);
    m_store.Stream().Flush(false);
  }

  // The argument carries the vector's address as an integer. Answering 0 lets the walk go on to
  // the next entry.
  static intptr_t CollectIDs(COdbNodeBase* node, int index, intptr_t, intptr_t argument) {
    int32_t id = 0;
    node->GetEntryValue(index, kOdbTagID, kOdbTypeLong, &id, sizeof id);
    reinterpret_cast<std::vector<int32_t>*>(argument)->push_back(id);
    return 0;
  }

  CMemoryStore m_store;
  std::unique_ptr<CTree> m_tree;
};

TEST_F(COdbIDIndexTest, PurgedObjectsReloadFromTheirMarks) {
  // With at most four entries a node, 30 items need at least eight leaves, so the root is an
  // interior node, as the cast below requires.
  COdbNode::SetCapacityLimitForTesting(4);
  for (int32_t id = 1; id <= 30; ++id) Add(id, static_cast<uint32_t>(id) * 1000);
  Store();
  CTree::Globals globals(m_tree.get());
  COdbRefPtr<COdbNodeBase> root(m_tree->PeekRoot());
  // Search once so that the interior nodes hold their subtree bounds.
  COdbIDSelect probe(17);
  int index = 0;
  COdbNodeBase* leaf = root->Find(&probe, &index);
  ASSERT_NE(nullptr, leaf);
  // Only the mark is remembered, since the purge below is meant to free the leaf itself.
  const uint32_t leaf_mark = leaf->GetMark();

  // 2 to the 40th bytes is far more than the tree holds, so the purge does not stop early with its
  // need met.
  size_t need = static_cast<size_t>(1) << 40;
  root->Purge(&need);
  auto* inode = static_cast<COdbInode*>(root.get());
  int loaded = 0;
  for (int i = 0; i < inode->GetCount(); ++i) {
    loaded += inode->LoadedEntryObject(i) != nullptr ? 1 : 0;
  }
  EXPECT_EQ(0, loaded) << "cached bounds must not keep leaves in memory";

  // The same search must now bring the leaf back from the file. An equal mark shows that it is the
  // same record, and the key 17000 (17 times 1000) shows that the item's own fields were reloaded
  // as well.
  leaf = root->Find(&probe, &index);
  ASSERT_NE(nullptr, leaf);
  EXPECT_EQ(leaf_mark, leaf->GetMark());
  auto* item = static_cast<CItem*>(leaf->GetEntryObject(index));
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(17, item->GetID());
  EXPECT_EQ(17000u, item->key);
  EXPECT_EQ(leaf, item->GetParent());
}

TEST_F(COdbIDIndexTest, DeleteEntryRemovesAndReleasesItsObject) {
  for (int32_t id = 1; id <= 3; ++id) Add(id, 0);
  Store();
  const uint64_t freed = m_store.Freed();
  CTree::Globals globals(m_tree.get());
  COdbNodeBase* root = m_tree->PeekRoot();
  COdbRefPtr<COdbPersist> watch(root->GetEntryObject(1));
  // One reference is the entry's, the other belongs to watch.
  ASSERT_EQ(2, watch->GetRefCount());
  // A delete can change the root, so its answer is handed to Install and the root is fetched again
  // for the checks below.
  m_tree->Install(root->DeleteEntry(1, watch.get()));
  EXPECT_EQ(1, watch->GetRefCount());
  // A mark of 0 means that the object no longer has a place in the file. The watch reference is
  // what keeps it alive to be examined.
  EXPECT_EQ(0u, watch->GetMark());
  EXPECT_GT(m_store.Freed(), freed);
  EXPECT_EQ(2, m_tree->PeekRoot()->GetCount());
  EXPECT_EQ(-1, m_tree->PeekRoot()->IndexOfEntryObject(watch.get()));
}

TEST_F(COdbIDIndexTest, WalksVisitRangesAndWholeTrees) {
  COdbNode::SetCapacityLimitForTesting(3);
  for (int32_t id = 1; id <= 20; ++id) Add(id, 0);
  CTree::Globals globals(m_tree.get());
  COdbNodeBase* root = m_tree->PeekRoot();

  // IDs 6..13 from a place in their middle, backwards then forwards.
  COdbRangeSelect range(new COdbIDSelect(6), new COdbIDSelect(13));
  COdbIDSelect middle(9);
  int index = 0;
  COdbNodeBase* leaf = root->Find(&middle, &index);
  ASSERT_NE(nullptr, leaf);
  std::vector<COdbPersist*> found;
  // With an array and no function, the matches are collected, each with a reference that the loop
  // below gives back. The walk starts at 9 and goes both ways, so the IDs are sorted before they
  // are compared.
  EXPECT_EQ(0, leaf->ForEachInRange(index, &range, nullptr, &found, 0));
  std::vector<int32_t> ids;
  for (COdbPersist* o : found) {
    ids.push_back(o->GetID());
    o->ReleaseRef();
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ((std::vector<int32_t>{6, 7, 8, 9, 10, 11, 12, 13}), ids);
  // Without a function or an array: the first match, with a reference.
  intptr_t first = leaf->ForEachInRange(index, &range, nullptr, nullptr, 0);
  ASSERT_NE(0, first);
  reinterpret_cast<COdbPersist*>(first)->ReleaseRef();

  std::vector<int32_t> all;
  // A null start object walks the whole tree from its first entry, and the IDs must arrive in
  // ascending order without sorting.
  EXPECT_EQ(0, COdbNodeBase::ForEachEntry(root, nullptr, &CollectIDs,
                                          reinterpret_cast<intptr_t>(&all)));
  ASSERT_EQ(20u, all.size());
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  std::vector<int32_t> tail;
  // Starting at the first object of the last leaf leaves only that leaf to visit: at most three
  // entries at this capacity, ending with 20.
  COdbNodeBase::ForEachEntry(root, root->LastLeaf()->GetEntryObject(0), &CollectIDs,
                             reinterpret_cast<intptr_t>(&tail));
  EXPECT_EQ(20, tail.back());
  EXPECT_LT(tail.size(), 4u);
}

TEST_F(COdbIDIndexTest, IDListAnswersIDsWithoutLookingObjectsUp) {
  CTree list(&m_store, kOdbClassIDList, kOdbTagID);
  CTree::Globals globals(&list);
  auto* leaf = static_cast<COdbIDList*>(list.Root());
  std::vector<COdbRefPtr<CItem>> items;
  // Placed in an order of the caller's choosing (another field's order).
  for (int32_t id : {30, 10, 20}) {
    auto* item = new CItem();
    item->SetIDField(id);
    // Adopt takes over the creating reference. The list's entries do not own their objects, so
    // items has to keep them alive.
    items.push_back(COdbRefPtr<CItem>::Adopt(item));
    leaf->InsertObject(leaf->GetCount(), item);
  }
  // Only the item with ID 10, at entry 1, can be looked up in the store. The IDs of the other
  // entries must still be answered from the list itself.
  m_store.Publish(items[1].get());
  EXPECT_EQ(30, leaf->GetID(0));
  int32_t id = 0;
  EXPECT_TRUE(leaf->GetEntryValue(2, kOdbTagID, kOdbTypeLong, &id, sizeof id));
  EXPECT_EQ(20, id);
  EXPECT_EQ(items[1].get(), leaf->GetEntryObject(1));
  EXPECT_EQ(nullptr, leaf->GetEntryObject(0));  // not in the store: null, no error
  // This comes to 136 bytes although only three entries are in use.
  EXPECT_EQ(8u + 32u * 4u, leaf->GetFileLength(&m_store.Format()));
  // The item leaves the store before items gives up its reference to it.
  m_store.Unpublish(items[1].get());
}

// Removing an object whose own removal from the file failed (a damaged
// tree it owns) kept the reference its index entry had handed over: the
// object and everything it held leaked, and the entry lost its object.
TEST_F(COdbIDIndexTest, FailedRemovalFromTheFileLeavesTheObjectInItsEntry) {
  class CDamaged final : public COdbPersist {
   public:
    int32_t GetClassID() const override { return odb_test::kItemClass; }
    // Raises before anything is removed, so the object keeps its mark and DeleteEntry is
    // interrupted partway.
    void RemoveFromFile() override { ThrowIfOSError(kOdbErrCompat); }
  };
  auto item = COdbRefPtr<CDamaged>::Adopt(new CDamaged());
  item->SetIDField(5);
  m_tree->Insert(item.get());
  Store();
  ASSERT_NE(0u, item->GetMark());
  // One reference is held by this test and one by the entry; the same count must be found after
  // the failed delete.
  ASSERT_EQ(2, item->GetRefCount());
  CTree::Globals globals(m_tree.get());
  COdbNodeBase* leaf = m_tree->PeekRoot();
  const int index = leaf->IndexOfEntryObject(item.get());
  ASSERT_GE(index, 0);
  // The error may leave DeleteEntry only once the entry has its object back. The checks below
  // therefore expect the count, the entry's pointer and the parent link to be as they were before
  // the call.
  EXPECT_EQ(kOdbErrCompat, FileErrorOf([&] { leaf->DeleteEntry(index, item.get()); }));
  // The object stays indexed, held by its entry alone besides this test.
  EXPECT_EQ(2, item->GetRefCount());
  EXPECT_EQ(item.get(), leaf->LoadedEntryObject(index));
  EXPECT_EQ(leaf, item->GetParent());
  EXPECT_EQ(1, leaf->GetCount());
}

}  // namespace
