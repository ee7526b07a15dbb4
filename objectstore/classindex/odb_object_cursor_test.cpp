/*
 * Tests the object cursor and COdbClassSet against a small hierarchy of test classes in a test
 * store. Each cursor test adds keyed objects, builds a cursor that resets itself on construction,
 * and compares the keys it visits. Together they cover empty classes, deep and single-class walks,
 * both directions, removal during a walk and skipping past the end.
 */
#include "objectstore/classindex/odb_object_cursor.h"

#include <gtest/gtest.h>

#include <vector>

#include "objectstore/testing/odb_class_index_test_util.h"
#include "objectstore/btree/odb_long_select.h"

namespace {

using odb_ci_test::CCurrentStore;
using odb_ci_test::CIndexStore;
using odb_ci_test::CItem;
using odb_ci_test::kBase;
using odb_ci_test::kSubA;
using odb_ci_test::kSubA1;
using odb_ci_test::kSubB;
using odb_ci_test::kSubC;
using odb_ci_test::kTagKey;

class COdbObjectCursorTest : public ::testing::Test {
 protected:
  void SetUp() override { odb_ci_test::RegisterClasses(); }

  // The keys of the objects the cursor visits from its Reset on.
  static std::vector<uint32_t> Keys(COdbObjectCursor& cursor) {
    // Starts at the current object and does not call Reset, so a cursor that was moved earlier
    // gives only the rest of its walk.
    std::vector<uint32_t> keys;
    for (COdbPersist* o = cursor.CurrentObject(); o != nullptr; o = cursor.NextObject()) {
      keys.push_back(static_cast<CItem*>(o)->key);
      // Ends the loop if a cursor never reaches its end; the 101 keys then fail the comparison.
      if (keys.size() > 100) break;
    }
    return keys;
  }

  CIndexStore m_store;
};

TEST_F(COdbObjectCursorTest, EmptyClassAndDeepSubclass) {
  CCurrentStore current(&m_store);
  // Enters the class without objects, so the first cursor meets a hierarchy that is known but
  // empty.
  COdbClassIndex::AddClass(COdbPersistClassInfo::FromID(kSubA1));
  {
    COdbObjectCursor cursor(&m_store, kSubA, nullptr, false, 1, 0, true);
    EXPECT_EQ(nullptr, cursor.CurrentObject());
    EXPECT_EQ(nullptr, cursor.NextObject());
  }
  m_store.Add(kSubA1, 7);
  m_store.Add(kSubA1, 8);
  // kSubA itself has no objects, so Reset has to pass over it and settle on kSubA1.
  COdbObjectCursor deep(&m_store, kSubA, nullptr, true, 1, 0, true);
  ASSERT_NE(nullptr, deep.CurrentObject());
  EXPECT_EQ(7u, static_cast<CItem*>(deep.CurrentObject())->key);
  EXPECT_EQ(kSubA1, deep.CurrentClass());
  EXPECT_EQ((std::vector<uint32_t>{7, 8}), Keys(deep));
}

TEST_F(COdbObjectCursorTest, CursorThatIsNotDeepKeepsToItsClass) {
  // Regression: a cursor without the deep flag whose class had no match
  // walked on into the subclasses.
  CCurrentStore current(&m_store);
  m_store.Add(kBase, 1);
  m_store.Add(kSubA, 2);
  m_store.Add(kSubB, 3);
  // Only the kSubA object has key 2. The cursor on kBase must therefore find nothing, while the
  // deep one finds exactly that object.
  COdbULongSelect select(kTagKey, 2);
  COdbObjectCursor cursor(&m_store, kBase, &select, false, 1, 0, true);
  EXPECT_EQ(nullptr, cursor.CurrentObject());
  EXPECT_EQ(nullptr, cursor.NextObject());
  COdbObjectCursor deep(&m_store, kBase, &select, true, 1, 0, true);
  EXPECT_EQ((std::vector<uint32_t>{2}), Keys(deep));
}

TEST_F(COdbObjectCursorTest, DeepWalkOrderBothWays) {
  CCurrentStore current(&m_store);
  // The second kBase object is added last but has to come up second, since the walk finishes a
  // class before it goes below it.
  for (auto [id, key] : std::vector<std::pair<int32_t, uint32_t>>{
           {kBase, 1}, {kSubA, 2}, {kSubA1, 3}, {kSubB, 4}, {kSubC, 5}, {kBase, 6}}) {
    m_store.Add(id, key);
  }
  COdbObjectCursor forward(&m_store, kBase, nullptr, true, 1, 0, true);
  EXPECT_EQ((std::vector<int32_t>{kBase, kSubA, kSubA1, kSubB, kSubC}), forward.WalkForTesting());
  EXPECT_EQ((std::vector<uint32_t>{1, 6, 2, 3, 4, 5}), Keys(forward));
  COdbObjectCursor backward(&m_store, kBase, nullptr, true, 0, 0, true);
  EXPECT_EQ(kSubC, backward.CurrentClass());
  // Objects turn round within their class as well as the classes themselves, so kBase gives 6
  // before 1.
  EXPECT_EQ((std::vector<uint32_t>{5, 4, 3, 2, 6, 1}), Keys(backward));
}

TEST_F(COdbObjectCursorTest, RemovingCurrentInALoopEmptiesTheClass) {
  CCurrentStore current(&m_store);
  for (uint32_t k = 1; k <= 40; ++k) m_store.Add(kSubB, k);
  // Set after the objects are added, so that the cursor's own steps run with the store's lock.
  m_store.m_useLock = true;
  COdbObjectCursor cursor(&m_store, kSubB, nullptr, false, 1, 0, true);
  int removed = 0;
  while (COdbPersist* o = cursor.CurrentObject()) {
    // Removal must leave the cursor on the next object: after 0 removals the key is 1, after 39 it
    // is 40.
    ASSERT_EQ(static_cast<uint32_t>(removed + 1), static_cast<CItem*>(o)->key);
    cursor.RemoveCurrent();
    if (++removed > 50) break;
  }
  EXPECT_EQ(40, removed);
  // A lower bound, because the Reset on construction runs the common exit as well as the 40
  // removals.
  EXPECT_GE(m_store.m_commonExits, 40);
  EXPECT_EQ(0, m_store.GetRWLock()->ExclusiveCount());
  EXPECT_EQ(0, m_store.GetRWLock()->SharedCount());
  EXPECT_EQ(0, m_store.Count(kSubB, false));
  EXPECT_EQ(kOdbCursorInvalid, cursor.GetState());
  EXPECT_EQ(0u, m_store.EntryOf(kSubB)->descriptors[0].root_mark);
}

TEST_F(COdbObjectCursorTest, RemovingTheLastLeavesTheOneBefore) {
  CCurrentStore current(&m_store);
  for (uint32_t k = 1; k <= 3; ++k) m_store.Add(kSubC, k);
  COdbObjectCursor cursor(&m_store, kSubC, nullptr, false, 1, 0, true);
  // Two steps from key 1 reach key 3, the last object. Nothing follows it, so after the removal
  // the cursor has to end on key 2.
  cursor.NextObject();
  cursor.NextObject();
  ASSERT_EQ(3u, static_cast<CItem*>(cursor.CurrentObject())->key);
  cursor.RemoveCurrent();
  ASSERT_NE(nullptr, cursor.CurrentObject());
  EXPECT_EQ(2u, static_cast<CItem*>(cursor.CurrentObject())->key);
  EXPECT_EQ(2, m_store.Count(kSubC, false));
}

TEST_F(COdbObjectCursorTest, SkipPastTheLastClassAnswersTheRemainder) {
  CCurrentStore current(&m_store);
  m_store.Add(kSubA, 1);
  m_store.Add(kSubB, 2);
  COdbObjectCursor cursor(&m_store, kBase, nullptr, true, 1, 0, true);
  // Two objects cannot use up a skip of 10. Only a positive remainder is required, not its exact
  // value.
  EXPECT_GT(cursor.Skip(10), 0);
}

TEST_F(COdbObjectCursorTest, ClassSetCountsUsesAndIsBounded) {
  COdbClassSet set;
  EXPECT_FALSE(set.Contains(5));
  // Update does not insert an unknown class; it answers 1 and leaves the set empty. After Add the
  // uses run 1, 2, 1, 0, and the last Update answers 1 because the class leaves the set.
  EXPECT_EQ(1, set.Update(5, true));
  set.Add(5);
  EXPECT_TRUE(set.Contains(5));
  EXPECT_EQ(0, set.Update(5, true));
  EXPECT_EQ(0, set.Update(5, false));
  EXPECT_EQ(1, set.Update(5, false));
  EXPECT_FALSE(set.Contains(5));
  for (int32_t id = 1; id <= kOdbClassSetLimit; ++id) set.Add(id);
  // The ninth class is refused before anything is written, so the count stays at 8.
  EXPECT_EQ(kOdbErrCompat, FileErrorOf([&] { set.Add(99); }));
  EXPECT_EQ(kOdbClassSetLimit, set.Count());
}

}  // namespace
