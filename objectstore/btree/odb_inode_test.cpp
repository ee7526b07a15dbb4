/*
 * Runs random inserts and removals on a tree and on a sorted multiset side by side, and compares
 * the two after each step. The test body changes the tree, the item list and the model together;
 * CheckTree then walks the nodes for structure, matches the entries with the model, follows the
 * sibling links both ways, and goes on to the searches and the cursors. Direct access to nodes
 * needs a CTree::Globals in scope, because loading children depends on the tree's globals.
 * Capacities of 3 to 5 in most cases make splits, merges and collapses frequent.
 */
#include "objectstore/btree/odb_inode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "objectstore/btree/odb_id_index.h"
#include "objectstore/btree/odb_id_select.h"
#include "objectstore/btree/odb_key_index.h"
#include "objectstore/btree/odb_long_select.h"
#include "objectstore/btree/odb_node_cursor.h"
#include "objectstore/testing/odb_node_test_util.h"

namespace {

using odb_test::CItem;
using odb_test::CMemoryStore;
using odb_test::CTree;
using Entry = std::pair<uint32_t, int32_t>;  // (key, ID): the order of every index here

// The fixed seed makes a failing step repeat exactly.
struct ModelCase {
  const char* name;
  int32_t node_class;
  uint32_t key_tag;
  int capacity;
  uint32_t key_range;  // keys 0..range-1; 0 means key = ID (no duplicates)
  int steps;
  uint32_t seed;
};

class COdbInodeModelTest : public ::testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override {
    odb_test::RegisterClasses();
    COdbNode::SetCapacityLimitForTesting(GetParam().capacity);
    m_tree = std::make_unique<CTree>(&m_store, GetParam().node_class, GetParam().key_tag);
  }
  // Cursors are listed on the leaves they stand on, so they go before the tree, and the tree goes
  // before the items it indexes. The two static settings are put back for the tests that follow.
  void TearDown() override {
    m_cursors.clear();
    m_tree.reset();
    m_items.clear();
    COdbNode::SetCapacityLimitForTesting(0);
    COdbInode::SetBoundsEnabledForTesting(true);
  }

  bool UsesIDKey() const { return GetParam().key_range == 0; }

  // Reads an entry in the model's form. In an ID index the key is the ID itself, so pairs sort by
  // ID there; elsewhere equal keys are ordered by ID.
  Entry EntryAt(COdbNodeBase* leaf, int index) {
    int32_t id = 0;
    uint32_t key = 0;
    leaf->GetEntryValue(index, kOdbTagID, kOdbTypeLong, &id, sizeof id);
    if (UsesIDKey()) {
      key = static_cast<uint32_t>(id);
    } else {
      leaf->GetEntryValue(index, GetParam().key_tag, kOdbTypeULong, &key, sizeof key);
    }
    return {key, id};
  }

  // A select locating (key, id) in the tree, owned by the caller.
  std::unique_ptr<COdbSelect> SelectFor(uint32_t key, int32_t id, uint32_t mask) {
    if (UsesIDKey()) {
      auto select = std::make_unique<COdbIDSelect>(static_cast<int32_t>(key));
      select->SetOrderMask(mask);
      return select;
    }
    auto* key_select = new COdbULongSelect(GetParam().key_tag, key);
    key_select->SetOrderMask(mask);
    if (id < 0) return std::unique_ptr<COdbSelect>(key_select);
    return std::make_unique<COdbKeyAndSelect>(key_select, new COdbIDSelect(id));
  }

  // Walks depth first from left to right, so `leaves` comes out in index order. Leaves may lie at
  // different depths and no depth is compared. Below the root one child is accepted; a root that
  // is interior needs two.
  void CheckNode(COdbNodeBase* node, bool is_root, std::vector<COdbNodeBase*>* leaves) {
    const int cap = node->GetCapacity();
    ASSERT_LE(node->GetCount(), cap);
    ASSERT_EQ(is_root, node->IsRoot());
    if (!is_root) {
      ASSERT_GE(node->GetCount(), 1);
    }
    if (node->IsLeaf()) {
      leaves->push_back(node);
      return;
    }
    if (is_root) {
      ASSERT_GE(node->GetCount(), 2) << "a one-child root must collapse";
    }
    auto* inode = static_cast<COdbInode*>(node);
    for (int i = 0; i < inode->GetCount(); ++i) {
      COdbNodeBase* child = inode->GetChild(i);
      ASSERT_EQ(node, child->GetParent());
      ASSERT_EQ(i, child->GetID());
      CheckNode(child, false, leaves);
    }
  }

  // Every invariant of the tree against the model.
  void CheckTree() {
    CTree::Globals globals(m_tree.get());
    COdbNodeBase* root = m_tree->PeekRoot();
    if (m_model.empty()) {
      // A tree that has lost its last entry may keep an empty leaf as its root.
      ASSERT_TRUE(root == nullptr || (root->IsLeaf() && root->GetCount() == 0));
      return;
    }
    ASSERT_NE(nullptr, root);
    ASSERT_EQ(m_tree->Owner(), root->GetParent());
    ASSERT_EQ(GetParam().node_class, root->GetID());
    std::vector<COdbNodeBase*> leaves;
    ASSERT_NO_FATAL_FAILURE(CheckNode(root, true, &leaves));

    std::vector<Entry> in_tree;
    for (COdbNodeBase* leaf : leaves) {
      for (int i = 0; i < leaf->GetCount(); ++i) in_tree.push_back(EntryAt(leaf, i));
    }
    // The multiset iterates by key and then ID, so this one comparison checks content and order
    // together.
    ASSERT_EQ(std::vector<Entry>(m_model.begin(), m_model.end()), in_tree);

    // Leaves are reached in order by the sibling walks, whatever their depth.
    std::vector<COdbNodeBase*> forward, backward;
    for (COdbNodeBase* l = root->FirstLeaf(); l != nullptr; l = l->NextLeaf()) forward.push_back(l);
    for (COdbNodeBase* l = root->LastLeaf(); l != nullptr; l = l->PrevLeaf()) backward.push_back(l);
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(leaves, forward);
    ASSERT_EQ(leaves, backward);

    CheckBounds(root);
    CheckCursors(leaves);
  }

  // Every search answers the same with the subtree bounds as without.
  void CheckBounds(COdbNodeBase* root) {
    // The range reaches past the largest key so that some probes miss at the end: with key range
    // 12 the keys are 0 to 11 and the probes 0 to 13. In an ID index 0 lies below the first ID,
    // which is 1, and m_nextId is not in use yet.
    const uint32_t range = UsesIDKey() ? m_nextId + 2 : GetParam().key_range + 2;
    for (int probe = 0; probe < 6; ++probe) {
      const uint32_t key = static_cast<uint32_t>(m_random() % range);
      const int32_t id = UsesIDKey() || probe % 2 ? -1 : static_cast<int32_t>(m_random() % (m_nextId + 1));
      for (uint32_t mask : {kOdbOrderEqual, 6u, 3u, kOdbOrderAbove}) {
        // A key range with an ID part would not be ordered along the index;
        // the ID part goes only with an exact key, as in every key select.
        std::unique_ptr<COdbSelect> select =
            SelectFor(key, mask == kOdbOrderEqual ? id : -1, mask);
        int i1 = -1, p1 = -1, m1 = -1, i2 = -1, p2 = -1, m2 = -1;
        COdbInode::SetBoundsEnabledForTesting(true);
        COdbNodeBase* with = root->Search(select.get(), &i1, &p1, &m1);
        COdbInode::SetBoundsEnabledForTesting(false);
        COdbNodeBase* without = root->Search(select.get(), &i2, &p2, &m2);
        COdbInode::SetBoundsEnabledForTesting(true);
        // The leaf pointers must be equal too. The end of one leaf and the start of the next are
        // the same place in the index, but would count as different answers here.
        ASSERT_EQ(without, with) << key << " mask " << mask;
        ASSERT_EQ(i2, i1) << key << " mask " << mask;
        ASSERT_EQ(p2, p1) << key << " mask " << mask;
        ASSERT_EQ(m2, m1) << key << " mask " << mask;
      }
    }
  }

  // `on` is the entry the cursor stood on at the last check and has meaning only while `valid` is
  // set. The first check after placing a cursor just notes its entry.
  struct Watched {
    std::unique_ptr<COdbNodeCursor> cursor;
    Entry on;
    bool valid = false;
  };

  void CheckCursors(const std::vector<COdbNodeBase*>& leaves) {
    for (Watched& w : m_cursors) {
      COdbNodeCursor* c = w.cursor.get();
      if (c->GetState() == kOdbCursorInvalid) {
        ASSERT_EQ(nullptr, c->GetNode());
        w.valid = false;
        continue;
      }
      ASSERT_NE(nullptr, c->GetNode());
      // Merges and collapses take leaves away, so a cursor must have been carried over to a leaf
      // still in the tree.
      ASSERT_NE(leaves.end(), std::find(leaves.begin(), leaves.end(), c->GetNode()));
      ASSERT_LT(c->GetIndex(), c->GetNode()->GetCount());
      bool listed = false;
      for (COdbNodeCursor* l = c->GetNode()->GetCursors(); l != nullptr; l = l->NextInList()) {
        listed = listed || l == c;
      }
      ASSERT_TRUE(listed);
      const Entry now = EntryAt(c->GetNode(), c->GetIndex());
      // While the noted entry is in the model the cursor must still stand on it, even if the entry
      // moved to another leaf or index.
      if (w.valid && m_model.count(w.on) != 0) {
        ASSERT_EQ(w.on, now) << "a cursor stays on its entry while the tree changes";
      } else if (w.valid) {
        // Its entry went: it stands on a neighbour in the model.
        ASSERT_EQ(1u, m_model.count(now));
      }
      w.on = now;
      w.valid = true;
    }
  }

  // Places up to two cursors, one for each direction, a random number of entries into their walk.
  // The early return also keeps the modulo below from dividing by zero.
  void PlaceCursors() {
    CTree::Globals globals(m_tree.get());
    m_cursors.clear();
    if (m_tree->PeekRoot() == nullptr || m_model.empty()) return;
    for (int direction : {1, 0}) {
      Watched w;
      w.cursor = std::make_unique<COdbNodeCursor>(&m_store, m_tree->PeekRoot(), nullptr,
                                                  direction, 0, 1);
      const int steps = static_cast<int>(m_random() % m_model.size());
      for (int s = 0; s < steps; ++s) w.cursor->NextEntry();
      if (w.cursor->GetState() != kOdbCursorOnEntry) continue;
      m_cursors.push_back(std::move(w));
    }
  }

  // After removing from a leaf that stays in the same parent, an underfull
  // leaf has no neighbour of its class it would fit with.
  void CheckUnderflowRule(COdbNodeBase* leaf, COdbPersist* parent_before) {
    std::vector<COdbNodeBase*> leaves = m_tree->Leaves();
    if (std::find(leaves.begin(), leaves.end(), leaf) == leaves.end()) return;
    CTree::Globals globals(m_tree.get());
    const int cap = leaf->GetCapacity();
    // The threshold is half the capacity, rounded up. With capacity 5 a leaf of 2 is underfull:
    // next to one of 3 it would fill a leaf exactly and should have merged, while next to one of 4
    // the sum of 6 does not fit.
    if (leaf->IsRoot() || leaf->GetParent() != parent_before || leaf->GetCount() >= (cap + 1) / 2) {
      return;
    }
    auto* parent = static_cast<COdbInode*>(parent_before);
    if (parent->GetCount() < 2) return;
    for (int d : {-1, 1}) {
      // GetChild answers null for an index outside the node, which covers a leaf at either end.
      COdbNodeBase* v = parent->GetChild(leaf->GetID() + d);
      if (v == nullptr || v->GetClassID() != leaf->GetClassID()) continue;
      ASSERT_GT(leaf->GetCount() + v->GetCount(), cap) << "an underfull leaf must merge";
    }
  }

  CMemoryStore m_store;
  std::unique_ptr<CTree> m_tree;
  std::vector<COdbRefPtr<CItem>> m_items;  // alive items, in insertion order
  std::multiset<Entry> m_model;
  std::vector<Watched> m_cursors;
  std::mt19937 m_random{GetParam().seed};
  int32_t m_nextId = 1;
};

TEST_P(COdbInodeModelTest, AgreesWithAMultisetAtEveryStep) {
  const ModelCase& param = GetParam();
  for (int step = 0; step < param.steps; ++step) {
    // Grow for the first half, then mostly shrink, so that trees deepen and
    // collapse again.
    const int grow_percent = step < param.steps / 2 ? 70 : 35;
    // With nothing to remove the step has to insert, so the random pick below has a list to choose
    // from.
    const bool insert = m_items.empty() || static_cast<int>(m_random() % 100) < grow_percent;
    if (insert) {
      auto* item = new CItem();
      // IDs are not used twice, so a pair of key and ID names one item even where keys repeat.
      const int32_t id = m_nextId++;
      item->SetIDField(id);
      item->key = param.key_range == 0 ? static_cast<uint32_t>(id)
                                       : static_cast<uint32_t>(m_random() % param.key_range);
      m_items.push_back(COdbRefPtr<CItem>::Adopt(item));
      m_store.Publish(item);
      m_tree->Insert(item);
      m_model.insert({item->key, id});
    } else {
      const size_t pick = m_random() % m_items.size();
      CItem* item = m_items[pick].get();
      COdbNodeBase* leaf = nullptr;
      COdbPersist* parent = nullptr;
      {
        CTree::Globals globals(m_tree.get());
        std::unique_ptr<COdbSelect> key(m_tree->KeyOf(item));
        int index = 0;
        // The leaf is looked up before the removal, while the entry can still be found; the merge
        // rule is checked on it afterwards.
        leaf = m_tree->PeekRoot()->Find(key.get(), &index);
        ASSERT_NE(nullptr, leaf);
        parent = leaf->IsRoot() ? nullptr : leaf->GetParent();
      }
      // The removal may merge the leaf away or collapse its parent. Holding both keeps the
      // pointers valid for the comparisons in CheckUnderflowRule.
      COdbRefPtr<COdbNodeBase> hold_leaf(leaf);
      COdbRefPtr<COdbPersist> hold_parent(parent);
      ASSERT_TRUE(m_tree->Remove(item));
      // Erases through the iterator, so one pair goes and not every equal one.
      m_model.erase(m_model.find({item->key, item->GetID()}));
      m_store.Unpublish(item);
      m_items.erase(m_items.begin() + static_cast<long>(pick));
      if (parent != nullptr) {
        ASSERT_NO_FATAL_FAILURE(CheckUnderflowRule(leaf, parent));
      }
    }
    ASSERT_NO_FATAL_FAILURE(CheckTree()) << "step " << step;
    // Cursors stay for up to 17 steps and so live through many changes before new ones replace
    // them.
    if (step % 17 == 0) PlaceCursors();
  }
}

// With 12 keys and capacity 4 the first 750 steps leave about 300 entries (70% inserts against 30%
// removals), some 25 for each key, so equal keys run over several leaves. The range of 100000
// makes repeated keys rare, and the last case takes more steps because nodes of 32 fill slowly.
INSTANTIATE_TEST_SUITE_P(
    Trees, COdbInodeModelTest,
    ::testing::Values(ModelCase{"ULongDuplicates4", kOdbClassULongIndex, odb_test::kTagULong, 4, 12, 1500, 1},
                      ModelCase{"ULongDuplicates3", kOdbClassULongIndex, odb_test::kTagULong, 3, 40, 1500, 2},
                      ModelCase{"ULongWide5", kOdbClassULongIndex, odb_test::kTagULong, 5, 100000, 1500, 3},
                      ModelCase{"IDIndex4", kOdbClassIDIndex, kOdbTagID, 4, 0, 1500, 4},
                      ModelCase{"IDIndex32", kOdbClassIDIndex, kOdbTagID, 32, 0, 3000, 5}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

}  // namespace
