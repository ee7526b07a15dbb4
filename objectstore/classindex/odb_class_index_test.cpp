/*
 * Checks the static COdbClassIndex calls against a small store: objects are added or classes
 * registered directly, then counts, entries and visiting order are compared. Calls such as
 * AddClass and ForEachClass are given no store, so each test makes m_store current before using
 * them. Walks report through a callback and an integer argument that carries a pointer to the
 * test's own result. A callback answer of 0 lets the walk go on, while another value ends it and
 * becomes its result.
 */
#include "objectstore/classindex/odb_class_index.h"

#include <gtest/gtest.h>

#include <vector>

#include "objectstore/testing/odb_class_index_test_util.h"
#include "objectstore/classindex/odb_object_cursor.h"

namespace {

using odb_ci_test::CCurrentStore;
using odb_ci_test::CIndexStore;
using odb_ci_test::CItem;
using odb_ci_test::kBase;
using odb_ci_test::kLone;
using odb_ci_test::kSubA;
using odb_ci_test::kSubA1;
using odb_ci_test::kSubB;
using odb_ci_test::kSubC;

intptr_t Collect(COdbNodeBase* leaf, int index, intptr_t context, intptr_t argument) {
  auto* out = reinterpret_cast<std::vector<std::pair<int32_t, int32_t>>*>(argument);
  out->emplace_back(static_cast<COdbClass*>(leaf)->Entry(index).class_id,
                    static_cast<int32_t>(context));
  // While the callback runs, the current object ID is the class id of the entry being visited.
  EXPECT_EQ(out->back().first, OdbCurrentObjectID());
  return 0;
}

// Class ids are non-zero, so the first visit ends the walk and its id comes back to the caller.
intptr_t StopAtFirst(COdbNodeBase* leaf, int index, intptr_t, intptr_t) {
  return static_cast<COdbClass*>(leaf)->Entry(index).class_id;
}

class COdbClassIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { odb_ci_test::RegisterClasses(); }

  // The context -7 marks classes visited directly by the call; classes reached through a subclass
  // list carry their superclass's id instead. A class_id of 0 visits the whole index.
  std::vector<std::pair<int32_t, int32_t>> Classes(int32_t class_id, bool forward, bool deep) {
    std::vector<std::pair<int32_t, int32_t>> seen;
    COdbClassIndex::ForEachClass(class_id, -7, forward, deep, &Collect,
                                 reinterpret_cast<intptr_t>(&seen));
    return seen;
  }

  // Outlives the CCurrentStore local of a test body, so the store is never destroyed while it is
  // current.
  CIndexStore m_store;
};

TEST_F(COdbClassIndexTest, FirstObjectRegistersTheSuperclassChain) {
  CCurrentStore current(&m_store);
  m_store.Add(kSubA1, 1);
  EXPECT_EQ(1, m_store.Count(kSubA1, false));
  EXPECT_EQ(0, m_store.Count(kSubA, false));
  EXPECT_EQ(0, m_store.Count(kBase, false));
  // A deep count adds the subclasses: three registered superclasses with no objects of their own
  // plus one kSubA1 object give 1.
  EXPECT_EQ(1, m_store.Count(kOdbClassPersist, true));
  EXPECT_EQ(0, m_store.Count(kOdbClassPersist, false));
  // -1 means the class has no entry, unlike 0 for a registered class without objects.
  EXPECT_EQ(-1, m_store.Count(kSubB, false));
  EXPECT_EQ(-1, m_store.Count(99, true));
  m_store.Add(kSubB, 2);
  m_store.Add(kSubA, 3);
  m_store.Add(kSubA, 4);
  // kBase 0, kSubA 2, kSubA1 1 and kSubB 1 make 4.
  EXPECT_EQ(4, m_store.Count(kBase, true));
  EXPECT_EQ(3, m_store.Count(kSubA, true));
  EXPECT_EQ(2, m_store.Count(kSubA, false));
  // A registered class is not added again.
  EXPECT_EQ(0, COdbClassIndex::AddClass(COdbPersistClassInfo::FromID(kSubA)));
  // Only direct subclasses are listed: kSubA and kSubB here, with kSubA1 in kSubA's own list.
  EXPECT_EQ(2, m_store.EntryOf(kBase)->subclass_count);
  EXPECT_EQ(1, m_store.EntryOf(kOdbClassPersist)->subclass_count);
}

TEST_F(COdbClassIndexTest, RemovingTheLastObjectEmptiesEveryTree) {
  CCurrentStore current(&m_store);
  CItem* record = m_store.Add(kSubB, 5);
  OdbClassEntry* e = m_store.EntryOf(kSubB);
  ASSERT_NE(nullptr, e);
  EXPECT_NE(0u, e->descriptors[0].root_mark);
  EXPECT_NE(0u, record->GetMark());
  // Planted by hand so that the reset to 0 after the removal can be seen.
  e->member_container.SetIDField(17);
  COdbClassIndex::RemoveObject(record);
  // The entry survives its last object, with a count of 0 rather than disappearing from the index.
  e = m_store.EntryOf(kSubB);
  EXPECT_EQ(0, e->object_count);
  for (int d = 0; d < e->index_count; ++d) {
    EXPECT_EQ(0u, e->descriptors[d].root_mark);
    EXPECT_EQ(nullptr, e->descriptors[d].root);
  }
  EXPECT_EQ(0, e->member_container.GetID());
  EXPECT_EQ(0u, record->GetMark());
  EXPECT_EQ(0, m_store.Count(kSubB, false));
}

TEST_F(COdbClassIndexTest, ForEachClassOrders) {
  CCurrentStore current(&m_store);
  // Registration order C, A, B, A1: subclass lists keep it, entries sort.
  for (int32_t id : {kSubC, kSubA, kSubB, kSubA1, kLone}) {
    COdbClassIndex::AddClass(COdbPersistClassInfo::FromID(id));
  }
  using Seen = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ((Seen{{1, -7}, {kBase, -7}, {kSubA, -7}, {kSubB, -7}, {kSubC, -7}, {kSubA1, -7},
                  {kLone, -7}}),
            Classes(0, true, false));
  EXPECT_EQ((Seen{{kLone, -7}, {kSubA1, -7}, {kSubC, -7}, {kSubB, -7}, {kSubA, -7}, {kBase, -7},
                  {1, -7}}),
            Classes(0, false, false));
  // A deep walk visits a class before its subclasses and finishes one branch before the next, so
  // kSubA1 comes between kSubA and kSubB.
  EXPECT_EQ((Seen{{kBase, -7}, {kSubC, kBase}, {kSubA, kBase}, {kSubA1, kSubA}, {kSubB, kBase}}),
            Classes(kBase, true, true));
  // Going backward reverses only the order among siblings; a superclass still comes before its
  // subclasses.
  EXPECT_EQ((Seen{{kBase, -7}, {kSubB, kBase}, {kSubA, kBase}, {kSubA1, kSubA}, {kSubC, kBase}}),
            Classes(kBase, false, true));
  EXPECT_EQ((Seen{{kSubA, -7}}), Classes(kSubA, true, false));
  EXPECT_TRUE(Classes(98, true, true).empty());
  EXPECT_EQ(1, COdbClassIndex::ForEachClass(0, 0, true, true, &StopAtFirst, 0));
  EXPECT_EQ(kSubA, COdbClassIndex::CallForClass(kSubA, &StopAtFirst, 0));
  EXPECT_EQ(0, COdbClassIndex::CallForClass(98, &StopAtFirst, 0));
}

TEST_F(COdbClassIndexTest, ManyClassesSplitTheClassIndex) {
  CCurrentStore current(&m_store);
  for (int32_t id = odb_ci_test::kFirstWide; id < odb_ci_test::kFirstWide + 9; ++id) {
    COdbClassIndex::AddClass(COdbPersistClassInfo::FromID(id));
  }
  constexpr int32_t kExtra = odb_ci_test::kFirstWide + 9;
  // Class registration is not tied to the fixture's store, so a repeated run in one process may
  // find the id already taken.
  if (COdbPersistClassInfo::FromID(kExtra) == nullptr) {
    COdbPersistClassInfo::Register(kExtra, kLone, "CWide", &odb_ci_test::MakeItem<kLone>);
  }
  for (int32_t id : {kSubC, kSubA, kExtra, kSubB, kSubA1}) {
    COdbClassIndex::AddClass(COdbPersistClassInfo::FromID(id));
  }
  // 1, kBase, kLone, 4 + 10 classes: more than one leaf of 16.
  EXPECT_FALSE(m_store.GetClassIndex(false)->IsLeaf());
  auto seen = Classes(0, true, false);
  ASSERT_EQ(17u, seen.size());
  // Strictly rising ids show that the split neither duplicated an entry nor broke the order
  // between leaves.
  for (size_t k = 1; k < seen.size(); ++k) EXPECT_LT(seen[k - 1].first, seen[k].first);
  // Finds each class by its id as well, which a walk along the leaves would not prove.
  for (auto& [id, context] : seen) EXPECT_NE(-1, m_store.Count(id, false)) << id;
  EXPECT_EQ(10, m_store.EntryOf(kLone)->subclass_count);
}

TEST_F(COdbClassIndexTest, ClearAtOpenIsSetOnceAndNeverCleared) {
  CCurrentStore current(&m_store);
  m_store.Add(kSubA, 1);
  m_store.Add(kSubA, 2);
  COdbClassIndex::SetClearAtOpen(kSubA, 0);
  EXPECT_EQ(0u, m_store.EntryOf(kSubA)->clear_at_open);
  // Without force and without the flag nothing is dropped.
  COdbClassIndex::ClearTransient(false);
  EXPECT_EQ(2, m_store.Count(kSubA, false));
  COdbClassIndex::SetClearAtOpen(kSubA, 1);
  // A later 0 does not lower the flag, so the unforced pass below still empties the class.
  COdbClassIndex::SetClearAtOpen(kSubA, 0);
  EXPECT_EQ(1u, m_store.EntryOf(kSubA)->clear_at_open);
  COdbClassIndex::ClearTransient(false);
  EXPECT_EQ(0, m_store.Count(kSubA, false));
  EXPECT_EQ(0u, m_store.EntryOf(kSubA)->descriptors[0].root_mark);
}

TEST_F(COdbClassIndexTest, ForcedClearTransientRemovesTemporaryObjects) {
  // Regression: the forced pass skipped its last step and kept temporaries.
  CCurrentStore current(&m_store);
  std::vector<CItem*> records;
  for (uint32_t k = 0; k < 6; ++k) records.push_back(m_store.Add(kSubB, k));
  // Temporaries sit at both ends and side by side (2 and 3), so a pass that skips the neighbour of
  // a removed object leaves more than 6 - 4 = 2.
  for (size_t k : {size_t{0}, size_t{2}, size_t{3}, size_t{5}}) records[k]->SetTemporary(true);
  COdbClassIndex::ClearTransient(true);
  EXPECT_EQ(2, m_store.Count(kSubB, false));
  EXPECT_NE(0u, records[1]->GetMark());
  EXPECT_NE(0u, records[4]->GetMark());
  EXPECT_EQ(0u, records[0]->GetMark());
  EXPECT_EQ(0u, records[5]->GetMark());
}

TEST_F(COdbClassIndexTest, ForEachIndexEntryWalksSubclassesDeep) {
  CCurrentStore current(&m_store);
  m_store.Add(kSubA, 1);
  m_store.Add(kSubA1, 2);
  m_store.Add(kSubA1, 3);
  m_store.Add(kBase, 4);
  int visits = 0;
  // Captures nothing, so it converts to a plain function pointer; the counter travels in the
  // argument.
  auto count = [](COdbNodeBase*, int, intptr_t, intptr_t argument) -> intptr_t {
    ++*reinterpret_cast<int*>(argument);
    return 0;
  };
  COdbClassIndex::ForEachIndexEntry(nullptr, kBase, 0, true, count,
                                    reinterpret_cast<intptr_t>(&visits));
  EXPECT_EQ(4, visits);
  visits = 0;
  COdbClassIndex::ForEachIndexEntry(nullptr, kSubA, 0, false, count,
                                    reinterpret_cast<intptr_t>(&visits));
  // The two kSubA1 objects are left out because the walk is not deep.
  EXPECT_EQ(1, visits);
}

TEST_F(COdbClassIndexTest, CommittedIndexReloadsFromItsMarks) {
  CCurrentStore current(&m_store);
  for (uint32_t k = 1; k <= 40; ++k) m_store.Add(k % 2 ? kSubA : kSubA1, k);
  COdbNodeBase* root = m_store.GetClassIndex(false);
  ASSERT_NE(nullptr, root);
  // Must be written and flushed before the revert, since afterwards the trees can only be read
  // back through their marks.
  root->Commit(m_store.Stream(), true, false, true);
  m_store.Stream().Flush(false);
  // Every loaded tree goes; only the marks remain.
  root->Revert();
  EXPECT_EQ(nullptr, m_store.EntryOf(kSubA)->descriptors[0].root);
  EXPECT_EQ(nullptr, m_store.EntryOf(kBase)->subclass_root);
  EXPECT_NE(0u, m_store.EntryOf(kSubA)->descriptors[0].root_mark);
  EXPECT_EQ(40, m_store.Count(kBase, true));
  std::vector<uint32_t> keys;
  COdbObjectCursor cursor(&m_store, kSubA, nullptr, true, 1, 0, true);
  // The limit of 50 ends the loop should the cursor run in circles; 40 objects are expected.
  for (COdbPersist* o = cursor.CurrentObject(); o != nullptr && keys.size() < 50;
       o = cursor.NextObject()) {
    keys.push_back(static_cast<CItem*>(o)->key);
  }
  ASSERT_EQ(40u, keys.size());
  // The cursor finishes kSubA before its subclass instead of merging keys: positions 0 to 19 hold
  // 1, 3 up to 39, then positions 20 to 39 hold 2, 4 up to 40.
  for (size_t k = 0; k < 20; ++k) EXPECT_EQ(2 * k + 1, keys[k]);
  for (size_t k = 20; k < 40; ++k) EXPECT_EQ(2 * (k - 20) + 2, keys[k]);
}

}  // namespace
