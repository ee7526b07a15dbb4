#include "objectstore/classindex/odb_class_index_node.h"

#include <gtest/gtest.h>

#include "objectstore/testing/odb_class_index_test_util.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/btree/odb_id_index.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/classindex/odb_subclass_list.h"

namespace {

using odb_ci_test::CCurrentStore;
using odb_ci_test::CIndexStore;
using odb_ci_test::kBase;
using odb_ci_test::kSubA;

class COdbClassTest : public ::testing::Test {
 protected:
  void SetUp() override { odb_ci_test::RegisterClasses(); }
};

struct LengthCase {
  uint32_t version;
  uint32_t entry;
  uint32_t descriptor;
  uint32_t node;
};

TEST_F(COdbClassTest, FileLengthsPerFormat) {
  const LengthCase cases[] = {
      {0x200, 20, 12, 1096}, {0x300, 19, 8, 824},   {0x301, 19, 12, 1080},
      {0x400, 19, 16, 1848}, {0x500, 19, 16, 1848}, {0x501, 27, 16, 1976},
  };
  for (const LengthCase& c : cases) {
    CIndexStore store(c.version);
    CCurrentStore current(&store);
    COdbClass node;
    EXPECT_EQ(c.entry, COdbClass::EntryLength(&store.Format())) << std::hex << c.version;
    EXPECT_EQ(c.descriptor, COdbClass::DescriptorLength(&store.Format())) << std::hex << c.version;
    EXPECT_EQ(c.node, node.GetFileLength(&store.Format())) << std::hex << c.version;
    COdbSubclass list;
    EXPECT_EQ(40u, list.GetFileLength(&store.Format()));
  }
}

// Fills entry 0 of `node` with a class that has an own and an inherited
// descriptor, both containers named and a reserved mark.
void FillEntry(COdbClass& node) {
  node.SetCount(1);
  OdbClassEntry& e = node.Entry(0);
  e.class_id = kSubA;
  e.object_count = 5;
  e.clear_at_open = 1;
  e.member_container.SetIDField(41);
  e.default_container.SetIDField(42);
  e.subclass_count = 2;
  e.subclass_mark = 0x1000;
  e.index_count = 2;
  e.descriptors[0] = {kOdbClassIDIndex, kSubA, 0x2000, nullptr, kOdbTagID, 3, 1};
  e.descriptors[1] = {kOdbClassULongIndex, kBase, 0, nullptr, odb_ci_test::kTagKey, 2, 0};
  e.reserved_mark = 0x3000;
}

struct RoundTripCase {
  uint32_t version;
  bool has_defining_class;
  bool has_key_tag;
  bool has_containers;
  bool has_reserved_mark;
};

TEST_F(COdbClassTest, EntryRoundTripPerFormat) {
  const RoundTripCase cases[] = {
      {0x200, false, false, false, false}, {0x300, false, false, false, true},
      {0x301, true, false, false, true},   {0x400, true, true, false, true},
      {0x500, true, true, false, true},    {0x501, true, true, true, true},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.version);
    CIndexStore store(c.version);
    CCurrentStore current(&store);
    COdbClass node;
    FillEntry(node);
    store.Stream().SetLength(8192, true);
    node.SetMarkField(2048);
    node.WriteObject(store.Stream(), kOdbTagObj);
    store.Stream().Flush(false);
    node.SetMarkField(0);
    COdbClass copy;
    copy.SetMarkField(2048);
    copy.ReadObject(store.Stream(), kOdbTagObj);
    copy.SetMarkField(0);
    ASSERT_EQ(1, copy.GetCount());
    const OdbClassEntry& e = copy.Entry(0);
    EXPECT_EQ(kSubA, e.class_id);
    EXPECT_EQ(5, e.object_count);
    EXPECT_EQ(1u, e.clear_at_open);
    EXPECT_EQ(2, e.subclass_count);
    EXPECT_EQ(0x1000u, e.subclass_mark);
    EXPECT_EQ(2, e.index_count);
    EXPECT_EQ(c.has_containers ? 41 : 0, e.member_container.GetID());
    EXPECT_EQ(c.has_containers ? 42 : 0, e.default_container.GetID());
    EXPECT_EQ(nullptr, e.member_container.GetObject());
    EXPECT_EQ(c.has_reserved_mark ? 0x3000u : 0u, e.reserved_mark);
    EXPECT_EQ(kOdbClassIDIndex, e.descriptors[0].index_class);
    EXPECT_EQ(0x2000u, e.descriptors[0].root_mark);
    EXPECT_EQ(kOdbClassULongIndex, e.descriptors[1].index_class);
    EXPECT_EQ(c.has_defining_class ? kBase : kSubA, e.descriptors[1].defining_class);
    EXPECT_EQ(c.has_key_tag ? odb_ci_test::kTagKey : kOdbTagNull, e.descriptors[1].key_tag);
    // Never stored: the use count and the rebuild mark.
    EXPECT_EQ(kOdbUseCountUnknown, e.descriptors[0].use_count);
    EXPECT_EQ(0u, e.descriptors[0].rebuild);
  }
}

struct DamageCase {
  uint32_t version;
  uint8_t index_count;
};

TEST_F(COdbClassTest, ImpossibleDescriptorCountIsFileError) {
  // Regression: entry counts from the file were trusted and overran the
  // fixed descriptor arrays. An index count beyond the six slots (or, in the four-descriptor
  // formats, beyond the entry's extent) is refused, not read past.
  const DamageCase cases[] = {{0x500, 7}, {0x500, 255}, {0x300, 5}, {0x301, 6}};
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.version);
    CIndexStore store(c.version);
    CCurrentStore current(&store);
    COdbClass node;
    FillEntry(node);
    store.Stream().SetLength(8192, true);
    node.SetMarkField(2048);
    node.WriteObject(store.Stream(), kOdbTagObj);
    // Object header, count, clear flag, subclass count: then the index count.
    const uint32_t at = 2048 + node.COdbNode::GetFileLength(&store.Format()) + 2;
    store.Stream().SetMark(at);
    store.Stream().WriteChar(c.index_count, kOdbTagNull);
    store.Stream().Flush(false);
    node.SetMarkField(0);
    COdbClass copy;
    copy.SetMarkField(2048);
    EXPECT_EQ(kOdbErrCompat,
              FileErrorOf([&] { copy.ReadObject(store.Stream(), kOdbTagObj); }));
    copy.SetMarkField(0);
    EXPECT_EQ(0, copy.GetCount());
  }
}

TEST_F(COdbClassTest, OlderFormatRefusesWhatItCannotHold) {
  // Regression: five or six descriptors were written into the four slots of
  // formats 0x300/0x301, past the node's extent.
  CIndexStore store(0x500);
  CCurrentStore current(&store);
  COdbFileFormat f300(10, 0x300, true, true, false, false, 16, 4, 4, 4, 4);
  {
    // An inherited descriptor cannot be recorded before 0x301.
    COdbClass node;
    FillEntry(node);
    EXPECT_EQ(kOdbErrNoFormat, FileErrorOf([&] { node.Resize(&store.Format(), &f300); }));
  }
  {
    // Five own descriptors do not fit the four slots of 0x300.
    COdbClass node;
    FillEntry(node);
    OdbClassEntry& e = node.Entry(0);
    e.index_count = 5;
    for (int d = 0; d < 5; ++d) e.descriptors[d] = {kOdbClassIDIndex, kSubA, 0, nullptr, kOdbTagID, -1, 0};
    EXPECT_EQ(kOdbErrNoFormat, FileErrorOf([&] { node.Resize(&store.Format(), &f300); }));
    store.Stream().SetWriteFormat(&f300);
    store.Stream().SetLength(8192, true);
    node.SetMarkField(2048);
    const uint32_t length_before = store.Stream().GetLength();
    EXPECT_EQ(kOdbErrNoFormat, FileErrorOf([&] { node.WriteObject(store.Stream(), kOdbTagObj); }));
    EXPECT_EQ(length_before, store.Stream().GetLength());
    node.SetMarkField(0);
    store.Stream().SetWriteFormat(&store.Format());
  }
}

TEST_F(COdbClassTest, IndexRootsAreMadeInstalledAndDiscarded) {
  CIndexStore store;
  CCurrentStore current(&store);
  COdbRefPtr<COdbClass> node = COdbRefPtr<COdbClass>::Adopt(COdbClass::Create());
  node->SetCount(1);
  OdbClassEntry& e = node->Entry(0);
  e.class_id = kBase;
  e.index_count = 1;
  e.descriptors[0] = {kOdbClassIDIndex, kBase, 0, nullptr, kOdbTagID, -1, 0};
  node->SetDirtyBits(kOdbClean);

  EXPECT_EQ(nullptr, node->GetIndexRoot(0, 0, false));
  EXPECT_EQ(0u, e.descriptors[0].root_mark);
  COdbNodeBase* root = node->GetIndexRoot(0, 0, true);
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(kOdbClassIDIndex, root->GetID());
  EXPECT_EQ(node.get(), root->GetParent());
  EXPECT_NE(0u, e.descriptors[0].root_mark);
  EXPECT_EQ(kOdbChanged, node->GetDirtyState());
  EXPECT_EQ(root, node->GetIndexRoot(0, 0, true));

  // Regression: a discarded tree's root node kept its file space.
  // An empty root installed without keep-empty is discarded, and its own
  // extent goes back to the free space.
  const uint64_t freed = store.Freed();
  node->SetIndexRoot(0, 0, root, false);
  EXPECT_EQ(0u, e.descriptors[0].root_mark);
  EXPECT_EQ(nullptr, e.descriptors[0].root);
  EXPECT_GT(store.Freed(), freed);
}

// A class's index root whose stored flags lacked the root bit loaded as a
// child: discarding the tree (a class cleared at open) freed it as a child
// too, giving up the reference its descriptor held a second time while the
// change set still named it.
TEST_F(COdbClassTest, LoadedIndexRootIsARootWhateverItsStoredFlags) {
  CIndexStore store;
  CCurrentStore current(&store);
  COdbRefPtr<COdbClass> node = COdbRefPtr<COdbClass>::Adopt(COdbClass::Create());
  node->SetCount(1);
  OdbClassEntry& e = node->Entry(0);
  e.class_id = kBase;
  e.index_count = 1;
  e.descriptors[0] = {kOdbClassIDIndex, kBase, 0, nullptr, kOdbTagID, -1, 0};
  {
    COdbClassIDScope node_class(kOdbClassIDIndex);
    COdbNodeBase* root = node->GetIndexRoot(0, 0, true);
    ASSERT_NE(nullptr, root);
    root->SetRootBit(false);
    root->Commit(store.Stream(), true, false, true);
    store.Stream().Flush(false);
    e.descriptors[0].root = nullptr;
    root->SetParent(nullptr);
    root->ReleaseRef();
  }
  COdbClassIDScope node_class(kOdbClassIDIndex);
  COdbRefPtr<COdbNodeBase> loaded(node->GetIndexRoot(0, 0, false));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->IsRoot());
  node->DiscardIndexTree(0, 0);
  EXPECT_EQ(1, loaded->GetRefCount());
  EXPECT_EQ(nullptr, e.descriptors[0].root);
}

TEST_F(COdbClassTest, ReleasedChildForgetsUseCount) {
  CIndexStore store;
  CCurrentStore current(&store);
  COdbRefPtr<COdbClass> node = COdbRefPtr<COdbClass>::Adopt(COdbClass::Create());
  node->SetCount(1);
  OdbClassEntry& e = node->Entry(0);
  e.class_id = kBase;
  e.index_count = 2;
  e.descriptors[0] = {kOdbClassIDIndex, kBase, 0, nullptr, kOdbTagID, -1, 0};
  e.descriptors[1] = {kOdbClassULongIndex, kBase, 0, nullptr, odb_ci_test::kTagKey, -1, 0};
  EXPECT_EQ(1, node->GetUseCount(0, 1));
  COdbNodeBase* root = node->GetIndexRoot(0, 1, true);
  ASSERT_NE(nullptr, root);
  // The root's last reference goes (a purge): the node hears of it.
  root->ReleaseRef();
  EXPECT_EQ(nullptr, e.descriptors[1].root);
  EXPECT_EQ(kOdbUseCountUnknown, e.descriptors[1].use_count);
  EXPECT_NE(0u, e.descriptors[1].root_mark);
  EXPECT_EQ(1, node->GetUseCount(0, 1));
  EXPECT_EQ(-1, node->FindIndexDescriptor(0, kOdbClassULongIndex, kOdbTagNull));
  EXPECT_EQ(1, node->FindIndexDescriptor(0, kOdbClassULongIndex, odb_ci_test::kTagKey));
}

TEST_F(COdbClassTest, PurgeLetsCleanRootsAndStaleContainersGo) {
  CIndexStore store;
  CCurrentStore current(&store);
  COdbRefPtr<COdbClass> node = COdbRefPtr<COdbClass>::Adopt(COdbClass::Create());
  node->SetCount(1);
  OdbClassEntry& e = node->Entry(0);
  e.class_id = kBase;
  e.index_count = 1;
  e.descriptors[0] = {kOdbClassIDIndex, kBase, 0, nullptr, kOdbTagID, -1, 0};
  COdbNodeBase* root = node->GetIndexRoot(0, 0, true);
  root->SetDirtyBits(kOdbClean);
  COdbRefPtr<odb_ci_test::CItem> location =
      COdbRefPtr<odb_ci_test::CItem>::Adopt(new odb_ci_test::CItem(kBase, 0));
  location->SetIDField(33);
  e.member_container.SetObject(location.get());
  EXPECT_EQ(2, location->GetRefCount());

  COdbSaveValue<size_t> snapshot(gOdbMemorySnapshot, 0);
  COdbSaveValue<uint16_t> attempts(gOdbPurgeAttempts, 5);
  size_t needed = size_t{1} << 30;
  node->AddRef();  // held twice: the node itself stays
  EXPECT_EQ(0, node->Purge(&needed));
  node->ReleaseRef();
  EXPECT_EQ(nullptr, e.descriptors[0].root);
  EXPECT_NE(0u, e.descriptors[0].root_mark);
  EXPECT_EQ(nullptr, e.member_container.GetObject());
  EXPECT_EQ(33, e.member_container.GetID());
  EXPECT_EQ(1, location->GetRefCount());
}

}  // namespace
