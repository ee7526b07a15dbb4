/*
 * Tests the consistency pass by damaging stored descriptors in a small store and checking what the
 * pass restores. The fixture gives kBase five objects, kSubA three and kSubB none, with the key
 * index shared through kBase. The tests then alter entries directly, run CheckIndexes and compare
 * descriptors, tree sizes and rebuild marks. Since kSubA's objects live in kBase's tree, a full
 * tree has 8 entries and one with only kBase's own objects has 5.
 */
#include "objectstore/classindex/odb_consistency_pass.h"

#include <gtest/gtest.h>

#include "objectstore/testing/odb_class_index_test_util.h"

namespace {

using odb_ci_test::CCurrentStore;
using odb_ci_test::CIndexStore;
using odb_ci_test::kBase;
using odb_ci_test::kSubA;
using odb_ci_test::kSubB;
using odb_ci_test::kTagKey;

// A key tag the registry does not declare, used to make a stored descriptor out of date.
constexpr uint32_t kOldTag = OdbFourCC("OLDK");

void RegisterIndexes() {
  odb_ci_test::RegisterClasses();
  COdbPersistClassInfo* base = COdbPersistClassInfo::FromID(kBase);
  if (base->FindIndex(kOdbClassULongIndex, kTagKey) == kOdbNoIndex) {
    base->AddIndex(kOdbClassULongIndex, kTagKey, kBase, true);
  }
}

intptr_t CountEntry(COdbNodeBase*, int, intptr_t, intptr_t argument) {
  ++*reinterpret_cast<int*>(argument);
  return 0;
}

class COdbConsistencyPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterIndexes();
    CCurrentStore current(&m_store);
    for (uint32_t k = 1; k <= 5; ++k) m_store.Add(kBase, k);
    for (uint32_t k = 1; k <= 3; ++k) m_store.Add(kSubA, 10 + k);
    // Gives kSubB an entry without objects, for the case where a descriptor is recorded but no
    // tree is built.
    COdbClassIndex::AddClass(COdbPersistClassInfo::FromID(kSubB));
  }

  // Entries in descriptor `d`'s tree of the class (its own or inherited).
  int TreeSize(int32_t class_id, int d) {
    int count = 0;
    int entry = 0;
    COdbClass* leaf = COdbClassIndex::FindClassEntry(class_id, &entry);
    COdbClass* owner = nullptr;
    int oe = 0, od = 0;
    // Counting goes through the owner, so kSubA's descriptor 1 gives the size of the whole shared
    // tree. -1 means that no owner was found, which differs from an empty tree's 0.
    if (!COdbClassIndex::FindOwner(leaf, entry, d, &owner, &oe, &od)) return -1;
    COdbClassIndex::ForEachIndexEntry(nullptr, owner->Entry(oe).class_id, od, false, &CountEntry,
                                      reinterpret_cast<intptr_t>(&count));
    return count;
  }

  CIndexStore m_store;
};

TEST_F(COdbConsistencyPassTest, EntriesInLineChangeNothing) {
  CCurrentStore current(&m_store);
  EXPECT_EQ(8, TreeSize(kBase, 1));
  EXPECT_EQ(0, COdbConsistencyPass::CheckIndexes(kOdbClassPersist, true));
  // Class 99 has no entry, so there is nothing to check and the answer is 0.
  EXPECT_EQ(0, COdbConsistencyPass::CheckIndexes(99, true));
}

TEST_F(COdbConsistencyPassTest, MissingDescriptorIsBuiltFromTheObjects) {
  CCurrentStore current(&m_store);
  // A file written before the key index was declared: no class has it.
  for (int32_t id : {kBase, kSubA, kSubB}) {
    int entry = 0;
    COdbClass* leaf = COdbClassIndex::FindClassEntry(id, &entry);
    leaf->DiscardIndexTree(entry, 1);
    leaf->Entry(entry).index_count = 1;
    leaf->Entry(entry).descriptors[1] = OdbClassIndexDescriptor{};
  }
  EXPECT_EQ(1, COdbConsistencyPass::CheckIndexes(kOdbClassPersist, true));
  OdbClassEntry* e = m_store.EntryOf(kBase);
  ASSERT_EQ(2, e->index_count);
  EXPECT_EQ(kOdbClassULongIndex, e->descriptors[1].index_class);
  EXPECT_EQ(kTagKey, e->descriptors[1].key_tag);
  EXPECT_NE(0u, e->descriptors[1].root_mark);
  // kBase's own objects and, through the inherited descriptor, kSubA's.
  EXPECT_EQ(8, TreeSize(kBase, 1));
  // The host held the new root while it was being built, and must have let it go once the tree was
  // installed.
  EXPECT_EQ(nullptr, m_store.GetRootObject());
  // A class without objects gets the descriptor and no tree.
  EXPECT_EQ(0u, m_store.EntryOf(kSubB)->descriptors[1].root_mark);
  // A second run finds everything in line, which shows that the first one finished the work.
  EXPECT_EQ(0, COdbConsistencyPass::CheckIndexes(kOdbClassPersist, true));
}

TEST_F(COdbConsistencyPassTest, DescriptorTheRegistryDroppedIsRemoved) {
  CCurrentStore current(&m_store);
  {
    int entry = 0;
    COdbClass* leaf = COdbClassIndex::FindClassEntry(kBase, &entry);
    OdbClassEntry& e = leaf->Entry(entry);
    e.index_count = 3;
    // The valid descriptor moves to slot 2 and the dropped one takes slot 1, so the pass has to
    // remove slot 1 and then recognise the valid one as it moves down.
    e.descriptors[2] = e.descriptors[1];
    e.descriptors[1] = {kOdbClassULongIndex, kBase, 0, nullptr, kOldTag, -1, 0};
    // Give the dropped descriptor a tree of its own.
    COdbClassIDScope node_class(kOdbClassULongIndex);
    COdbSaveValue<uint32_t> key(gOdbCurrentKeyTag, kOldTag);
    // Asking with true makes the tree, so the pass has something to discard and the freed amount
    // checked below can grow.
    COdbNodeBase* root = leaf->GetIndexRoot(entry, 1, true);
    ASSERT_NE(nullptr, root);
  }
  const uint64_t freed = m_store.Freed();
  EXPECT_EQ(1, COdbConsistencyPass::CheckIndexes(kOdbClassPersist, true));
  OdbClassEntry* e = m_store.EntryOf(kBase);
  ASSERT_EQ(2, e->index_count);
  EXPECT_EQ(kTagKey, e->descriptors[1].key_tag);
  EXPECT_EQ(8, TreeSize(kBase, 1));
  EXPECT_GT(m_store.Freed(), freed);
}

TEST_F(COdbConsistencyPassTest, KeyTagChangeRebuildsTheTree) {
  CCurrentStore current(&m_store);
  // A file whose key index was keyed on another field.
  for (int32_t id : {kBase, kSubA, kSubB}) {
    int entry = 0;
    COdbClass* leaf = COdbClassIndex::FindClassEntry(id, &entry);
    // Only the tag in the descriptors changes; the tree stays. The pass must see the mismatch,
    // discard the tree and put all 8 objects into a new one.
    leaf->Entry(entry).descriptors[1].key_tag = kOldTag;
  }
  ASSERT_NE(0u, m_store.EntryOf(kBase)->descriptors[1].root_mark);
  EXPECT_EQ(1, COdbConsistencyPass::CheckIndexes(kOdbClassPersist, true));
  OdbClassEntry* e = m_store.EntryOf(kBase);
  ASSERT_EQ(2, e->index_count);
  EXPECT_EQ(kTagKey, e->descriptors[1].key_tag);
  EXPECT_NE(0u, e->descriptors[1].root_mark);
  EXPECT_EQ(8, TreeSize(kSubA, 1));
  // A rebuild mark alone rebuilds the same descriptor.
  e->descriptors[1].rebuild = 1;
  EXPECT_EQ(1, COdbConsistencyPass::CheckIndexes(kBase, false));
  // The entry is fetched again, because the pass may have changed the class index since the
  // pointer was taken.
  e = m_store.EntryOf(kBase);
  EXPECT_EQ(0u, e->descriptors[1].rebuild);
  // This run was not deep, so only kBase's own five objects are back; kSubA's pass below adds the
  // other three.
  EXPECT_EQ(5, TreeSize(kBase, 1));
  // The discarded tree held kSubA's objects too: its descriptor is marked,
  // and its own pass puts them back.
  EXPECT_EQ(1u, m_store.EntryOf(kSubA)->descriptors[1].rebuild);
  EXPECT_EQ(1, COdbConsistencyPass::CheckIndexes(kSubA, false));
  EXPECT_EQ(8, TreeSize(kBase, 1));
}

TEST_F(COdbConsistencyPassTest, InheritedIndexInAnOldFormatIsRefused) {
  // 0x300 is just below the first format that allows inherited indexes, and kSubA's key index is
  // defined by kBase.
  CIndexStore old_store(0x300);
  CCurrentStore current(&old_store);
  COdbClassIndex::AddClass(COdbPersistClassInfo::FromID(kSubA));
  EXPECT_EQ(kOdbErrNoFormat,
            FileErrorOf([] { COdbConsistencyPass::CheckIndexes(kSubA, false); }));
}

}  // namespace
