/*
 * Builds key-index, ID-index and interior nodes directly, by insertion or from stored bytes, and
 * checks the B-tree operations on them: search codes, splits, merges, collapse, record layout,
 * commit and lazy loading. Operations that can change the root answer the new one, and the test
 * must install it in the tree's owner before it looks at the tree again. Nodes need the current
 * store and class, so a Globals object stays alive around direct node calls. Later tests overwrite
 * stored records and expect file errors when they are read.
 */
#include "objectstore/btree/odb_node.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "objectstore/format/odb_exception.h"
#include "objectstore/btree/odb_id_index.h"
#include "objectstore/btree/odb_id_select.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/btree/odb_key_index.h"
#include "objectstore/btree/odb_long_select.h"
#include "objectstore/btree/odb_node_cursor.h"
#include "objectstore/testing/odb_node_test_util.h"
#include "objectstore/testing/odb_test_util.h"

namespace {

using odb_test::CItem;
using odb_test::CMemoryStore;
using odb_test::CTree;
using odb_test::kTagULong;

// Node capacity is a static setting, so TearDown puts it back to 0 after tests that lower it.
class COdbNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { odb_test::RegisterClasses(); }
  void TearDown() override { COdbNode::SetCapacityLimitForTesting(0); }

  // An item with `key` and ID `id`, kept alive by the fixture.
  CItem* Item(uint32_t key, int32_t id) {
    // The new item's first reference passes to m_items. The item is published to the store but not
    // put in a tree, so a test can choose the place of its entry.
    auto* item = new CItem();
    item->key = key;
    item->SetIDField(id);
    m_items.push_back(COdbRefPtr<CItem>::Adopt(item));
    m_store.Publish(item);
    return item;
  }

  // A key-index tree whose leaves hold `counts` entries, keys 10, 20, 30...
  // in order, built directly (leaves filled, then hung under one root).
  void BuildLeaves(CTree* tree, const std::vector<int>& counts) {
    // Filling the leaves by hand gives exact counts that ordinary inserts would not, because
    // splits decide the counts there. Counts of {17, 16} give one leaf with 10 to 170 and one with
    // 180 to 330; each item's ID equals its key.
    CTree::Globals globals(tree);
    auto* root = COdbInode::NewNode(0, false);
    // A root carries the tree's owner as its parent and the node class as its ID, where a child
    // carries its index in the parent.
    root->SetParent(tree->Owner());
    root->SetIDField(tree->NodeClass());
    uint32_t key = 10;
    for (size_t c = 0; c < counts.size(); ++c) {
      auto* leaf = static_cast<COdbNodeBase*>(COdbPersist::CreateByClassID(tree->NodeClass()));
      for (int i = 0; i < counts[c]; ++i, key += 10) {
        leaf->InsertObject(leaf->GetCount(), Item(key, static_cast<int32_t>(key)));
      }
      root->InsertChild(static_cast<int>(c), leaf);
    }
    root->SetRootBit(true);
    tree->Owner()->root = root;
  }

  // The cast is valid only for a leaf of the ULong index; the index is not checked here.
  static uint32_t KeyAt(COdbNodeBase* leaf, int index) {
    return static_cast<COdbULongIndex*>(leaf)->At(index).key;
  }

  CMemoryStore m_store;
  std::vector<COdbRefPtr<CItem>> m_items;
};

struct SearchCase {
  uint32_t key;
  int index;
  int position;
};

TEST_F(COdbNodeTest, LeafSearchCodes) {
  CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
  CTree::Globals globals(&tree);
  COdbNodeBase* leaf = tree.Root();
  COdbULongSelect select(kTagULong, 25);
  int index = -1, position = -1, match = -1;
  // An empty leaf answers no node, yet it still sets the index to 0 and both codes to after, so a
  // caller can insert at the answered index.
  EXPECT_EQ(nullptr, leaf->Search(&select, &index, &position, &match));
  EXPECT_EQ(0, index);
  EXPECT_EQ(kOdbPosAfter, position);
  EXPECT_EQ(kOdbPosAfter, match);

  for (uint32_t key : {10u, 20u, 30u, 40u, 50u}) tree.Insert(Item(key, static_cast<int32_t>(key)));
  // Without a select the search answers the first entry as in range.
  EXPECT_EQ(leaf, leaf->Search(nullptr, &index, &position, &match));
  EXPECT_EQ(0, index);
  EXPECT_EQ(kOdbPosInRange, position);

  // The index is the key's place or the place where it would be inserted: 15 falls between 10 and
  // 20 and gives 1. Keys outside the leaf have their own codes, 5 before at index 0 and 60 after
  // at index 5, which equals the count.
  const SearchCase cases[] = {
      {5, 0, kOdbPosBefore},  {10, 0, kOdbPosInRange}, {15, 1, kOdbPosInsert},
      {30, 2, kOdbPosInRange}, {35, 3, kOdbPosInsert}, {45, 4, kOdbPosInsert},
      {50, 4, kOdbPosInRange}, {60, 5, kOdbPosAfter},
  };
  for (const SearchCase& c : cases) {
    COdbULongSelect probe(kTagULong, c.key);
    EXPECT_EQ(leaf, leaf->Search(&probe, &index, &position, &match)) << c.key;
    EXPECT_EQ(c.index, index) << c.key;
    EXPECT_EQ(c.position, position) << c.key;
  }
}

// One insert into a full leaf of 32: where it goes, and how the 33 entries must then be divided.
struct SplitCase {
  int insert_at;
  int old_count;
  int new_count;
  int new_entry_node;  // 0 old, 1 new
  int new_entry_index;
};

TEST_F(COdbNodeTest, SplitsAFullLeafWherePlanned) {
  // Appending at 32 leaves the old leaf full and gives the new one a single entry. Inserting at 5
  // keeps 17 in the old leaf, the new entry included. Inserting at 20 keeps 16 there, so the entry
  // lands at 20 - 16 = 4 in the new leaf.
  const SplitCase cases[] = {{32, 32, 1, 1, 0}, {5, 17, 16, 0, 5}, {20, 16, 17, 1, 4}};
  for (const SplitCase& c : cases) {
    CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
    CTree::Globals globals(&tree);
    COdbNodeBase* leaf = tree.Root();
    for (int i = 0; i < 32; ++i) leaf->InsertObject(i, Item(100 + 10 * i, 100 + i));
    COdbULongKey entry{999, 7};
    // The place comes from the index, not from the key, so key 7 may sit among keys from 100 up
    // and marks the new entry beyond doubt. No item has ID 999; only the key is read back.
    COdbNodeBase* root = leaf->Insert(c.insert_at, &entry, 0);
    ASSERT_NE(nullptr, root);
    tree.Install(root);
    EXPECT_FALSE(root->IsLeaf());
    EXPECT_TRUE(root->IsRoot());
    // The new interior root takes over the class ID, the owner and the root bit. The old leaf
    // gives them up and gets its child index 0 as its ID; the split leaf gets 1.
    EXPECT_EQ(kOdbClassULongIndex, root->GetID());
    EXPECT_EQ(tree.Owner(), root->GetParent());
    EXPECT_FALSE(leaf->IsRoot());
    EXPECT_EQ(0, leaf->GetID());
    ASSERT_EQ(2, root->GetCount());
    auto* inode = static_cast<COdbInode*>(root);
    COdbNodeBase* split = inode->GetChild(1);
    EXPECT_EQ(leaf, inode->GetChild(0));
    EXPECT_EQ(1, split->GetID());
    EXPECT_EQ(c.old_count, leaf->GetCount()) << c.insert_at;
    EXPECT_EQ(c.new_count, split->GetCount()) << c.insert_at;
    COdbNodeBase* holder = c.new_entry_node == 0 ? leaf : split;
    EXPECT_EQ(7u, KeyAt(holder, c.new_entry_index)) << c.insert_at;
  }
}

struct MergeCase {
  std::vector<int> counts;  // leaves; entry 0 of leaf 1 is removed
  std::vector<int> after;
};

TEST_F(COdbNodeTest, UnderflowMergesOnlyWhenTheNeighbourFits) {
  // A leaf holds 32 entries and underflows below 16. In the first row 17 + 15 = 32 just fits on
  // the left. In the second 18 + 15 = 33 does not, but 15 + 17 = 32 fits on the right. In the
  // third both sums are 33.
  const MergeCase cases[] = {
      {{17, 16, 20}, {32, 20}},      // 15 left: merges into the left neighbour
      {{18, 16, 17}, {18, 32}},      // left would overflow: the right one is taken
      {{18, 16, 18}, {18, 15, 18}},  // neither fits: stays underfull
      {{20, 17, 20}, {20, 16, 20}},  // 16 left: no underflow
  };
  for (const MergeCase& c : cases) {
    CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
    BuildLeaves(&tree, c.counts);
    CTree::Globals globals(&tree);
    auto* root = static_cast<COdbInode*>(tree.PeekRoot());
    // The removal may answer a new root or null, and Install takes either answer.
    tree.Install(root->GetChild(1)->RemoveEntry(0));
    std::vector<int> counts;
    for (COdbNodeBase* leaf : tree.Leaves()) counts.push_back(leaf->GetCount());
    EXPECT_EQ(c.after, counts);
  }
}

TEST_F(COdbNodeTest, InteriorSearchWithoutSeparatorKeys) {
  for (bool bounds : {true, false}) {
    // The search must give the same answers with the bounds on and off. The switch is static, so
    // it is turned on again after the loop.
    COdbInode::SetBoundsEnabledForTesting(bounds);
    // Two leaves: 10..170 and 180..330.
    CTree two(&m_store, kOdbClassULongIndex, kTagULong);
    BuildLeaves(&two, {17, 16});
    CTree::Globals globals(&two);
    auto* root = static_cast<COdbInode*>(two.PeekRoot());
    COdbNodeBase* first = root->GetChild(0);
    COdbNodeBase* second = root->GetChild(1);
    // 175 lies in the gap between the leaves and belongs to the second one at index 0, not to the
    // end of the first. 400 gives index 16, the count of the second leaf, and 95 gives 9 because
    // the nine keys 10 to 90 come before it.
    struct Case {
      uint32_t key;
      COdbNodeBase* leaf;
      int index;
      int position;
    } cases[] = {{5, first, 0, kOdbPosBefore},
                 {400, second, 16, kOdbPosAfter},
                 {175, second, 0, kOdbPosInsert},
                 {180, second, 0, kOdbPosInRange},
                 {95, first, 9, kOdbPosInsert}};
    for (const Case& c : cases) {
      COdbULongSelect probe(kTagULong, c.key);
      int index = -1, position = -1, match = -1;
      EXPECT_EQ(c.leaf, root->Search(&probe, &index, &position, &match)) << c.key;
      EXPECT_EQ(c.index, index) << c.key;
      EXPECT_EQ(c.position, position) << c.key;
    }
  }
  COdbInode::SetBoundsEnabledForTesting(true);
}

TEST_F(COdbNodeTest, FiveChildrenProbeTheMiddleByHalves) {
  // Leaves of 16: child 2 ends at 480, child 3 starts at 490.
  CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
  BuildLeaves(&tree, {16, 16, 16, 16, 16});
  CTree::Globals globals(&tree);
  auto* root = static_cast<COdbInode*>(tree.PeekRoot());
  // 485 falls between two leaves, so the search has to settle on the right-hand one and answer its
  // first place instead of the end of child 2.
  COdbULongSelect probe(kTagULong, 485);
  int index = -1, position = -1, match = -1;
  EXPECT_EQ(root->GetChild(3), root->Search(&probe, &index, &position, &match));
  EXPECT_EQ(0, index);
  EXPECT_EQ(kOdbPosInsert, position);
}

TEST_F(COdbNodeTest, CollapsesToALeafRootAndEmptiesTheTree) {
  CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
  BuildLeaves(&tree, {16, 32});
  CTree::Globals globals(&tree);
  // Empty the first leaf (too full a neighbour to merge with): it leaves its
  // parent, which collapses.
  for (int i = 0; i < 16; ++i) {
    // The root is fetched anew in each round because the last removal replaces it. After the first
    // removal 15 + 32 = 47 entries are too many for one leaf, so the first leaf shrinks to nothing
    // without a merge.
    auto* root = static_cast<COdbInode*>(tree.PeekRoot());
    tree.Install(root->GetChild(0)->RemoveEntry(0));
  }
  // The remaining leaf has become the root and must carry the root's bit, class ID and owner, with
  // its 32 entries untouched.
  COdbNodeBase* root = tree.PeekRoot();
  ASSERT_NE(nullptr, root);
  EXPECT_TRUE(root->IsLeaf());
  EXPECT_TRUE(root->IsRoot());
  EXPECT_EQ(kOdbClassULongIndex, root->GetID());
  EXPECT_EQ(tree.Owner(), root->GetParent());
  EXPECT_EQ(32, root->GetCount());
  while (tree.PeekRoot() != nullptr) tree.Install(tree.PeekRoot()->RemoveEntry(0));
  EXPECT_EQ(nullptr, tree.Owner()->root);
}

TEST_F(COdbNodeTest, PurgePositionFollowsItsEntry) {
  CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
  CTree::Globals globals(&tree);
  auto* leaf = static_cast<COdbNode*>(tree.Root());
  for (int i = 0; i < 6; ++i) leaf->InsertObject(i, Item(10 * (i + 1), i + 1));
  // Position 3 is the entry with key 40. The insert at 1 pushes it to 4, and removing entry 0
  // brings it back to 3.
  leaf->SetPurgePosition(3);
  leaf->InsertObject(1, Item(15, 99));
  EXPECT_EQ(4, leaf->GetPurgePosition());
  leaf->RemoveEntry(0);
  EXPECT_EQ(3, leaf->GetPurgePosition());
  // Cutting the count to 3 leaves entries 0 to 2, so position 3 no longer names an entry and goes
  // back to 0.
  int16_t count = 3;
  EXPECT_TRUE(leaf->SetValue(kOdbPartNodeCount, kOdbTypeShort, &count));
  EXPECT_EQ(3, leaf->GetCount());
  EXPECT_EQ(0, leaf->GetPurgePosition());
  // The count was written as a short and is read as a long, so the node has to convert between the
  // types.
  int32_t read = 0;
  EXPECT_TRUE(leaf->GetValue(kOdbPartNodeCount, kOdbTypeLong, &read, sizeof read));
  EXPECT_EQ(3, read);
}

TEST_F(COdbNodeTest, RecordsRoundTripByteForByte) {
  CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
  CTree::Globals globals(&tree);
  COdbNodeBase* leaf = tree.Root();
  leaf->InsertObject(0, Item(0x01020304, 5));
  leaf->InsertObject(1, Item(0xA0B0C0D0, 6));
  const COdbFileFormat* format = &m_store.Format();
  // A record has the length of a full node, whatever its count: 8 bytes of head plus 32 entries of
  // 8 bytes make 264. An interior node's entries take 4 bytes each, which makes 136.
  EXPECT_EQ(264u, leaf->GetFileLength(format));
  EXPECT_EQ(264u, COdbIDIndex().GetFileLength(format));
  EXPECT_EQ(136u, COdbInode().GetFileLength(format));
  // Setting the mark by hand chooses where in the stream the record is written, without asking the
  // store for space.
  leaf->SetMarkField(256);
  COdbMemoryStream& stream = m_store.Stream();
  stream.SetLength(1024, true);
  leaf->WriteObject(stream, kOdbTagObj);
  stream.Flush(false);
  const uint8_t expected[] = {
      0xD0, 0x30, 0, 0, 0, 1,  // flags 0x0C0B (leaf, root, local) bit-reversed, version 1
      0, 2,                    // count
      0, 0, 0, 5, 1, 2, 3, 4,  // ID 5, key
      0, 0, 0, 6, 0xA0, 0xB0, 0xC0, 0xD0};
  ASSERT_GE(stream.Bytes().size(), 256 + sizeof expected);
  // Only the 24 bytes of head and two entries are compared, not the unused rest of the record.
  // Numbers are stored with the high byte first, and the ID comes before the key.
  EXPECT_EQ(std::vector<uint8_t>(expected, expected + sizeof expected),
            std::vector<uint8_t>(stream.Bytes().begin() + 256,
                                 stream.Bytes().begin() + 256 + sizeof expected));
  COdbULongIndex copy;
  copy.SetMarkField(256);
  copy.ReadObject(stream, kOdbTagObj);
  ASSERT_EQ(2, copy.GetCount());
  EXPECT_EQ(0xA0B0C0D0u, copy.At(1).key);
  EXPECT_EQ(6, copy.At(1).id);
  // The copy is written to a second place, so both records stay in the stream and can be compared
  // byte for byte.
  copy.SetMarkField(512);
  copy.WriteObject(stream, kOdbTagObj);
  stream.Flush(false);
  EXPECT_EQ(std::vector<uint8_t>(stream.Bytes().begin() + 256, stream.Bytes().begin() + 280),
            std::vector<uint8_t>(stream.Bytes().begin() + 512, stream.Bytes().begin() + 536));
}

TEST_F(COdbNodeTest, EveryNodeKindRewritesTheBytesItRead) {
  CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
  CTree::Globals globals(&tree);
  COdbMemoryStream& stream = m_store.Stream();
  stream.SetLength(4096, true);
  COdbInode inode;
  for (int i = 0; i < 3; ++i) {
    // These children exist only as marks with no node in memory, and nothing in this test follows
    // them, so no record has to exist at those places.
    OdbChildEntry child{static_cast<uint32_t>(1024 + 264 * i), nullptr};
    inode.Insert(i, &child, 0);
  }
  COdbIDIndex ids;
  for (int i = 0; i < 3; ++i) {
    COdbIDKey key{100 + i, nullptr, static_cast<uint32_t>(2048 + 8 * i)};
    ids.Insert(i, &key, 0);
  }
  // Each row pairs a filled node with a fresh one of the same class, which reads the record at 256
  // and writes it again at 640.
  struct Kind {
    COdbNodeBase* written;
    std::unique_ptr<COdbNodeBase> fresh;
    size_t length;  // record of three entries
  } kinds[] = {{&inode, std::make_unique<COdbInode>(), 8 + 3 * 4},
               {&ids, std::make_unique<COdbIDIndex>(), 8 + 3 * 8}};
  for (Kind& k : kinds) {
    k.written->SetMarkField(256);
    k.written->WriteObject(stream, kOdbTagObj);
    stream.Flush(false);
    k.fresh->SetMarkField(256);
    k.fresh->ReadObject(stream, kOdbTagObj);
    EXPECT_EQ(3, k.fresh->GetCount());
    k.fresh->SetMarkField(640);
    k.fresh->WriteObject(stream, kOdbTagObj);
    stream.Flush(false);
    const auto& bytes = stream.Bytes();
    const size_t length = k.length;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 256, bytes.begin() + 256 + length),
              std::vector<uint8_t>(bytes.begin() + 640, bytes.begin() + 640 + length));
    k.written->SetMarkField(0);
    k.fresh->SetMarkField(0);
    // Children and objects are only marks here: nothing to release.
    k.fresh->SetCount(0);
  }
  // The filled nodes are emptied as well before they are destroyed, since their entries refer to
  // nothing that was loaded.
  inode.SetCount(0);
  ids.SetCount(0);
  // Equal bytes could still hide an error shared by reading and writing, so single entries are
  // checked too: the ID index's second mark is 2048 + 8 = 2056.
  EXPECT_EQ(1024u, static_cast<COdbInode*>(kinds[0].fresh.get())->At(0).mark);
  EXPECT_EQ(2056u, static_cast<COdbIDIndex*>(kinds[1].fresh.get())->At(1).mark);
}

TEST_F(COdbNodeTest, DamagedCountsAndMarksAreFileErrors) {
  CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
  CTree::Globals globals(&tree);
  COdbMemoryStream& stream = m_store.Stream();
  stream.SetLength(2048, true);
  // A leaf record at 256 whose count says 33.
  COdbULongIndex leaf;
  leaf.SetMarkField(256);
  leaf.WriteObject(stream, kOdbTagObj);
  // The count is the two bytes at offset 6 of the record; 33 is one more than a leaf can hold.
  const uint8_t count33[] = {0, 33};
  stream.WriteBlock(count33, 256 + 6, 2, kOdbTagNull);
  stream.Flush(false);
  COdbULongIndex reader;
  reader.SetMarkField(256);
  EXPECT_EQ(kOdbErrCompat, FileErrorOf([&] { reader.ReadObject(stream, kOdbTagObj); }));
  // Even after the failed read the node must not report more entries than it has room for.
  EXPECT_LE(reader.GetCount(), reader.GetCapacity());

  // An interior record at 1024 whose children are bad marks.
  COdbInode parent;
  parent.SetMarkField(1024);
  // No mark at all, one that is not a multiple of four, one far past the stream's 2048 bytes, and
  // the parent's own place, which would make the node its own child.
  const uint32_t bad_marks[] = {0, 1027, 1u << 30, 1024};
  for (uint32_t mark : bad_marks) {
    EXPECT_EQ(kOdbErrCompat, FileErrorOf([&] {
                COdbNodeBase::LoadNode(kOdbClassULongIndex, mark, &parent, 0);
              }))
        << mark;
  }
}

// An insert into a damaged key index crashed: a child mark pointing at
// zeroed space loaded as an interior node without children, the search
// found no leaf, and the insert fell back to the interior root and took the
// record for a child node.
TEST_F(COdbNodeTest, InteriorNodeWithoutChildrenIsAFileErrorNotAPlaceToInsert) {
  // With 4 entries to a node, 40 keys need at least three levels, so the root's children are
  // interior nodes and a zeroed one hides whole leaves.
  COdbNode::SetCapacityLimitForTesting(4);
  struct Case {
    int child;     // the root's child whose record is zeroed; -1: none
    uint32_t key;  // the key inserted; 0: one inside the zeroed child
  };
  // The first three rows lead the insert into a zeroed child. The last two leave the file whole
  // and insert below and above the stored keys 10 to 400, which must succeed.
  const Case cases[] = {{0, 5}, {0, 0}, {1, 0}, {-1, 5}, {-1, 415}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child * 1000 + static_cast<int>(c.key));
    // Each case gets its own store and items, so damage from one case cannot reach the next.
    CMemoryStore store;
    CTree tree(&store, kOdbClassULongIndex, kTagULong);
    std::vector<COdbRefPtr<CItem>> items;
    const auto item = [&](uint32_t key) {
      items.push_back(COdbRefPtr<CItem>::Adopt(new CItem()));
      items.back()->key = key;
      items.back()->SetIDField(static_cast<int32_t>(key));
      store.Publish(items.back().get());
      return items.back().get();
    };
    for (uint32_t k = 1; k <= 40; ++k) tree.Insert(item(k * 10));
    CTree::Globals globals(&tree);
    auto* root = static_cast<COdbInode*>(tree.PeekRoot());
    root->AddToFile();
    root->Commit(store.Stream(), true, false, true);
    // The mark is all that is kept for the second load; the damage below goes into the stream, not
    // into the nodes already in memory.
    const uint32_t mark = root->GetMark();
    uint32_t key = c.key;
    if (c.child >= 0) {
      COdbNodeBase* child = root->GetChild(c.child);
      if (key == 0) {
        ASSERT_TRUE(
            child->FirstLeaf()->GetEntryValue(0, kTagULong, kOdbTypeULong, &key, sizeof key));
        // Stored keys are multiples of 10, so one more than the child's lowest key belongs in that
        // child and equals no stored key.
        key += 1;
      }
      const std::vector<uint8_t> zeros(child->GetFileLength(&store.Format()), 0);
      store.Stream().WriteBlock(zeros.data(), child->GetMark(),
                                static_cast<uint32_t>(zeros.size()), kOdbTagNull);
    }
    store.Stream().Flush(false);
    auto owner = COdbRefPtr<odb_test::CTreeOwner>::Adopt(new odb_test::CTreeOwner());
    // This loads only the root record. A zeroed child is met when the insert descends into it,
    // which is why the error is expected there and not here.
    COdbNodeBase* loaded = COdbNodeBase::LoadNode(kOdbClassULongIndex, mark, nullptr, 0);
    loaded->SetParent(owner.get());
    loaded->SetIDField(kOdbClassULongIndex);
    loaded->SetRootBit(true);
    owner->root = loaded;
    CItem* added = item(key);
    COdbNodeBase* answer = nullptr;
    EXPECT_EQ(c.child >= 0 ? kOdbErrCompat : 0,
              FileErrorOf([&] { answer = COdbNodeBase::InsertByKey(loaded, added); }));
    // A null answer means that the root did not change or that the insert failed; in both cases
    // the owner still holds the loaded root.
    if (answer != nullptr) owner->root = answer;
    // The root is cut from its owner before its reference is given up, and the owner's pointer is
    // cleared so that it does not name a released node.
    owner->root->SetParent(nullptr);
    owner->root->ReleaseRef();
    owner->root = nullptr;
  }
  // An interior root without children is no place for an entry either.
  CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
  CTree::Globals globals(&tree);
  auto empty = COdbRefPtr<COdbInode>::Adopt(COdbInode::NewNode(0, false));
  empty->SetIDField(kOdbClassULongIndex);
  empty->SetRootBit(true);
  EXPECT_EQ(kOdbErrCompat,
            FileErrorOf([&] { COdbNodeBase::InsertByKey(empty.get(), Item(5, 5)); }));
  // The refused insert must leave the root as it was, without the new entry.
  EXPECT_EQ(0, empty->GetCount());
}

TEST_F(COdbNodeTest, StoredTreeLoadsLazilyAndAnswersTheSame) {
  COdbNode::SetCapacityLimitForTesting(4);
  CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
  for (uint32_t k = 1; k <= 40; ++k) tree.Insert(Item(k * 10, static_cast<int32_t>(k)));
  CTree::Globals globals(&tree);
  COdbNodeBase* root = tree.PeekRoot();
  root->AddToFile();
  root->Commit(m_store.Stream(), true, false, true);
  m_store.Stream().Flush(false);
  const uint32_t mark = root->GetMark();
  ASSERT_NE(0u, mark);

  odb_test::CTreeOwner* owner = new odb_test::CTreeOwner();
  COdbNodeBase* loaded = COdbNodeBase::LoadNode(kOdbClassULongIndex, mark, nullptr, 0);
  loaded->SetParent(owner);
  loaded->SetIDField(kOdbClassULongIndex);
  owner->root = loaded;
  EXPECT_FALSE(loaded->IsLeaf());
  // Steps of 5 from 0 to 410 try places below, on, between and above the stored keys.
  for (uint32_t k = 0; k <= 410; k += 5) {
    COdbULongSelect probe(kTagULong, k);
    int i1 = 0, p1 = 0, m1 = 0, i2 = 0, p2 = 0, m2 = 0;
    COdbNodeBase* a = root->Search(&probe, &i1, &p1, &m1);
    COdbNodeBase* b = loaded->Search(&probe, &i2, &p2, &m2);
    ASSERT_NE(nullptr, b);
    // The two trees have different node objects for the same record, so leaves are compared by
    // mark and not by address.
    EXPECT_EQ(a->GetMark(), b->GetMark()) << k;
    EXPECT_EQ(i1, i2) << k;
    EXPECT_EQ(p1, p2) << k;
  }
  // Owner and root are taken apart before either is released, so neither is left pointing at the
  // other.
  owner->root = nullptr;
  loaded->SetParent(nullptr);
  loaded->ReleaseRef();
  owner->ReleaseRef();
}

TEST_F(COdbNodeTest, RelocatingCommitRecordsTheChildsNewMark) {
  // The spare space is exactly one leaf record long and is set aside before the tree is stored, so
  // it lies below the leaves' first marks.
  const uint32_t spare = m_store.AddSpare(264);
  CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
  BuildLeaves(&tree, {20, 20});
  CTree::Globals globals(&tree);
  auto* root = static_cast<COdbInode*>(tree.PeekRoot());
  root->AddToFile();
  root->Commit(m_store.Stream(), true, false, true);
  COdbNodeBase* first = root->GetChild(0);
  ASSERT_GT(first->GetMark(), spare);
  // This commit may relocate: the first leaf moves down into the spare space. The parent's entry
  // must follow, or the stored root would still point at the old place.
  EXPECT_EQ(1, root->Commit(m_store.Stream(), true, true, true));
  EXPECT_EQ(spare, first->GetMark());
  EXPECT_EQ(spare, root->At(0).mark);
}

TEST_F(COdbNodeTest, FreeListSplitKeepsTheNodeBusyWhileItAllocates) {
  COdbNode::SetCapacityLimitForTesting(4);
  CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
  // Under a limit of 4, each leaf and the root with its four children are full, so one insert
  // splits a leaf and then the root.
  BuildLeaves(&tree, {4, 4, 4, 4});
  CTree::Globals globals(&tree);
  auto* root = static_cast<COdbInode*>(tree.PeekRoot());
  root->AddToFile();
  // The allocations of a free-list tree's split come from that tree.
  root->SetIDField(kOdbClassFreeList);
  COdbNodeBase* node = root->GetChild(1);  // 50..80
  int allocations = 0;
  bool always_busy = true;
  // The callback runs in the middle of the split, at the moments when the store allocates. One
  // allocation with the node not busy turns always_busy false for good.
  m_store.on_allocate = [&] {
    ++allocations;
    always_busy = always_busy && node->IsBusy();
  };
  // 65 goes to index 2 of 50, 60, 70, 80, so the keys stay in order.
  COdbULongKey entry{999, 65};
  tree.Install(node->Insert(2, &entry, 0));
  // The callback refers to local variables of this test, while the store lives on in the fixture,
  // so it is removed before they go out of scope.
  m_store.on_allocate = nullptr;
  EXPECT_EQ(3, allocations);  // the new leaf, the root's new neighbour, the new root
  EXPECT_TRUE(always_busy);
  EXPECT_FALSE(node->IsBusy());
  // Reading the leaves in order shows that the split lost, doubled or misplaced no key.
  std::vector<uint32_t> keys;
  for (COdbNodeBase* leaf : tree.Leaves()) {
    for (int i = 0; i < leaf->GetCount(); ++i) keys.push_back(KeyAt(leaf, i));
  }
  EXPECT_EQ((std::vector<uint32_t>{10, 20, 30, 40, 50, 60, 65, 70, 80, 90, 100, 110, 120, 130,
                                   140, 150, 160}),
            keys);
}

TEST_F(COdbNodeTest, DamagedTreesFailCleanly) {
  COdbNode::SetCapacityLimitForTesting(4);
  std::vector<uint8_t> file;
  uint32_t root_mark = 0;
  {
    // The sound tree lives only in this block; the rounds below work from the saved bytes and the
    // root's mark.
    CTree tree(&m_store, kOdbClassULongIndex, kTagULong);
    for (uint32_t k = 1; k <= 60; ++k) tree.Insert(Item(k * 10, static_cast<int32_t>(k)));
    CTree::Globals globals(&tree);
    tree.PeekRoot()->AddToFile();
    tree.PeekRoot()->Commit(m_store.Stream(), true, false, true);
    m_store.Stream().Flush(false);
    root_mark = tree.PeekRoot()->GetMark();
    file = m_store.Stream().Bytes();
  }
  // A fixed seed gives the same damage in each run, so a failing round can be repeated.
  std::mt19937 random(11);
  int failures = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> damaged = file;
    for (int flips = 0; flips < 6; ++flips) {
      // The file header is left alone; up to six bytes behind it are replaced, fewer when a place
      // is hit twice or gets its old value.
      damaged[kOdbHeaderSize + random() % (damaged.size() - kOdbHeaderSize)] =
          static_cast<uint8_t>(random());
    }
    CMemoryStore store(damaged);
    store.Stream().SetLength(static_cast<uint32_t>(damaged.size()), true);
    CTree tree(&store, kOdbClassULongIndex, kTagULong);
    CTree::Globals globals(&tree);
    try {
      COdbNodeBase* root = COdbNodeBase::LoadNode(kOdbClassULongIndex, root_mark, nullptr, 0);
      root->SetParent(tree.Owner());
      root->SetIDField(kOdbClassULongIndex);
      // The owner takes the root before the first search, so the root is not lost if a later step
      // throws.
      tree.Owner()->root = root;
      for (uint32_t k = 0; k <= 620; k += 15) {
        COdbULongSelect probe(kTagULong, k);
        int index = 0;
        root->Find(&probe, &index);
      }
      COdbNodeCursor cursor(&store, root, nullptr, 1, 0, 1);
      // Damaged counts or marks could make the walk longer than the 60 stored entries, so it is
      // stopped after 100 steps.
      for (int steps = 0; steps < 100 && cursor.NextEntry() != nullptr; ++steps) {
      }
    } catch (const CFileException&) {
      ++failures;
    } catch (const CMemoryException&) {
      ++failures;
    }
  }
  // Without a single failure the damage would never have reached a checked place, and the rounds
  // would prove nothing.
  EXPECT_GT(failures, 0);
}

TEST_F(COdbNodeTest, IDSelectsShareOneStaticSlot) {
  // The first select takes the slot, and the second has to be placed elsewhere while the first is
  // alive. Giving up the first frees the slot for the third.
  auto first = COdbIDSelect::New(5);
  auto second = COdbIDSelect::New(6);
  EXPECT_TRUE(COdbIDSelect::InSlotForTesting(first.get()));
  EXPECT_FALSE(COdbIDSelect::InSlotForTesting(second.get()));
  first.reset();
  auto third = COdbIDSelect::New(0);
  EXPECT_TRUE(COdbIDSelect::InSlotForTesting(third.get()));
  // The slot held ID 5 before, so this also shows that a select made there again with ID 0 keeps
  // no old value.
  EXPECT_TRUE(third->HasNoValue());
}

}  // namespace
