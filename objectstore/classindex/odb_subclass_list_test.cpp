/*
 * Exercises the subclass list that the class index keeps for each class, using kLone as the parent
 * of nine classes numbered from kFirstWide. SetUp registers those classes in a fresh store, and
 * each test makes that store current again before it touches the index. Lists are read through
 * walks that call back with a leaf and a slot, and the callback gathers the ids. The tests cover
 * node layout, walking order, reloading from the stream and a list that contains its own parent.
 */
#include "objectstore/classindex/odb_subclass_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "objectstore/testing/odb_class_index_test_util.h"

namespace {

using odb_ci_test::CCurrentStore;
using odb_ci_test::CIndexStore;
using odb_ci_test::kFirstWide;
using odb_ci_test::kLone;

// The walk's argument is the address of the caller's vector, cast to an integer, so the vector
// must outlive the walk. The context is stored beside the id so that Walk can check it; returning
// 0 lets the walk go on.
intptr_t Collect(COdbNodeBase* leaf, int index, intptr_t context, intptr_t argument) {
  auto* out = reinterpret_cast<std::vector<std::pair<int32_t, int32_t>>*>(argument);
  out->emplace_back(static_cast<COdbClass*>(leaf)->Entry(index).class_id,
                    static_cast<int32_t>(context));
  return 0;
}

class COdbSubclassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odb_ci_test::RegisterClasses();
    // This scope ends with SetUp, which is why each test body opens its own.
    CCurrentStore current(&m_store);
    for (int32_t id = kFirstWide; id < kFirstWide + 9; ++id) {
      COdbClassIndex::AddClass(COdbPersistClassInfo::FromID(id));
    }
  }

  // Finds the leaf and slot that hold kLone, checks that all nine children were counted, and
  // answers the root of their list.
  COdbNodeBase* ListOfLone() {
    int index = 0;
    COdbClass* leaf = COdbClassIndex::FindClassEntry(kLone, &index);
    EXPECT_NE(nullptr, leaf);
    EXPECT_EQ(9, leaf->Entry(index).subclass_count);
    return leaf->GetSubclassRoot(index);
  }

  // A start_after of 0 takes the whole list; another id starts with the entry next to that class
  // in the walk's direction, leaving the class itself out.
  std::vector<int32_t> Walk(bool forward, int32_t start_after) {
    std::vector<std::pair<int32_t, int32_t>> seen;
    COdbSubclass::ForEachSubclass(ListOfLone(), forward, start_after, &Collect,
                                  reinterpret_cast<intptr_t>(&seen));
    std::vector<int32_t> ids;
    for (auto& [id, context] : seen) {
      EXPECT_EQ(kLone, context);
      ids.push_back(id);
    }
    return ids;
  }

  CIndexStore m_store;
};

// Nine entries are one more than the first leaf holds here, so the root must be an interior node
// over leaves of 8 and 1.
TEST_F(COdbSubclassTest, NineSubclassesSplitEightAndOneUnderInteriorNode) {
  CCurrentStore current(&m_store);
  COdbNodeBase* root = ListOfLone();
  ASSERT_NE(nullptr, root);
  EXPECT_FALSE(root->IsLeaf());
  EXPECT_EQ(kLone, root->GetID());
  ASSERT_EQ(2, root->GetCount());
  COdbClassIDScope node_class(kOdbClassSubclass);
  COdbNodeBase* first = root->FirstLeaf();
  COdbNodeBase* last = root->LastLeaf();
  EXPECT_EQ(8, first->GetCount());
  EXPECT_EQ(1, last->GetCount());
  EXPECT_NE(0u, root->GetMark());
}

TEST_F(COdbSubclassTest, WalksInRegistrationOrderBothWaysAndAfterAClass) {
  CCurrentStore current(&m_store);
  std::vector<int32_t> all;
  for (int32_t id = kFirstWide; id < kFirstWide + 9; ++id) all.push_back(id);
  EXPECT_EQ(all, Walk(true, 0));
  EXPECT_EQ(std::vector<int32_t>(all.rbegin(), all.rend()), Walk(false, 0));
  EXPECT_EQ(std::vector<int32_t>(all.begin() + 2, all.end()), Walk(true, kFirstWide + 1));
  // Going backward after the eighth class leaves the seven before it, so neither kFirstWide + 7
  // nor kFirstWide + 8 appears.
  EXPECT_EQ((std::vector<int32_t>{kFirstWide + 6, kFirstWide + 5, kFirstWide + 4, kFirstWide + 3,
                                  kFirstWide + 2, kFirstWide + 1, kFirstWide}),
            Walk(false, kFirstWide + 7));
  // An id that starts no walk gives an empty result, not the full list that 0 gives.
  EXPECT_TRUE(Walk(true, 999).empty());
}

TEST_F(COdbSubclassTest, ListSurvivesWriteAndReload) {
  CCurrentStore current(&m_store);
  int index = 0;
  COdbClass* leaf = COdbClassIndex::FindClassEntry(kLone, &index);
  ASSERT_NE(nullptr, leaf);
  // Write the list's nodes, forget them, and read them back by mark.
  {
    COdbClassIDScope node_class(kOdbClassSubclass);
    COdbNodeBase* root = leaf->GetSubclassRoot(index);
    root->Commit(m_store.Stream(), true, false, true);
    m_store.Stream().Flush(false);
  }
  // The pointer is saved before the entry is cleared, since the old root still has to be detached
  // and released. With the entry's pointer null, the walks below can't use the old root through
  // it.
  COdbNodeBase* root = leaf->Entry(index).subclass_root;
  leaf->Entry(index).subclass_root = nullptr;
  root->SetParent(nullptr);
  root->ReleaseRef();
  EXPECT_EQ(9u, Walk(true, 0).size());
  EXPECT_EQ(kFirstWide + 8, Walk(false, 0).front());
}

// A damaged subclass list that names a class among its own ancestors sent
// every deep walk round the cycle until the stack ran out.
TEST_F(COdbSubclassTest, ClassListedBelowItselfIsAFileError) {
  CCurrentStore current(&m_store);
  // A walk that a visit starts is a walk of its own: it may pass the
  // classes of the walk that visits.
  struct Nested {
    // Only the visit to kFirstWide starts the second walk, so the inner walk runs once, while the
    // outer one is still under way.
    static intptr_t Visit(COdbNodeBase* leaf, int index, intptr_t, intptr_t argument) {
      if (static_cast<COdbClass*>(leaf)->Entry(index).class_id != kFirstWide) return 0;
      return COdbClassIndex::ForEachClass(kLone, 0, true, true, &Collect, argument);
    }
  };
  std::vector<std::pair<int32_t, int32_t>> seen;
  EXPECT_EQ(0, FileErrorOf([&] {
              COdbClassIndex::ForEachClass(kLone, 0, true, true, &Nested::Visit,
                                           reinterpret_cast<intptr_t>(&seen));
            }));
  // The inner walk alone collects: kLone and its nine subclasses make 10.
  EXPECT_EQ(10u, seen.size());

  COdbNodeBase* root = ListOfLone();
  ASSERT_NE(nullptr, root);
  {
    COdbClassIDScope node_class(kOdbClassSubclass);
    // Makes kLone its own subclass, the shortest possible cycle. Both checks below depend on it,
    // hence the assertion.
    ASSERT_EQ(nullptr, COdbSubclass::Append(root, kLone));
  }
  EXPECT_EQ(kOdbErrCompat, FileErrorOf([&] {
              COdbSubclass::ForEachSubclass(root, true, 0, &Collect,
                                            reinterpret_cast<intptr_t>(&seen));
            }));
  // The deep count must fail with the same code as the direct walk of the list.
  EXPECT_EQ(kOdbErrCompat, FileErrorOf([&] { COdbClassIndex::CountObjects(kLone, true); }));
}

}  // namespace
