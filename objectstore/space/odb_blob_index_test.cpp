/*
 * Runs a minimal registered blob index against an in-test store and checks that entries, their
 * memory copies and their file extents stay together. The fixture holds the root of one tree;
 * Append may replace it when the tree grows, and Entries walks the leaves to read everything back.
 * Tree operations run with the current class id set to the test class, since leaves are loaded by
 * it. Tests about space clear the store's adjustment log first and then look for the frees they
 * expect.
 */
#include "objectstore/space/odb_blob_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objectstore/classindex/odb_class_index_node.h"
#include "objectstore/testing/odb_free_list_test_util.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/btree/odb_long_select.h"
#include "objectstore/btree/odb_select.h"

namespace {

using odb_space_test::CSpaceStore;

constexpr int32_t kTestIndexClass = 61;
constexpr uint32_t kTagBody = OdbFourCC("BODY");

// The smallest concrete blob index: a registered class of its own.
class CTestBlobIndex final : public COdbBlobIndex {
 public:
  int32_t GetClassID() const override { return kTestIndexClass; }
  static COdbPersist* Create() { return new CTestBlobIndex(); }
};

class COdbBlobIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class registry outlives a single test, so the class is registered by whichever test runs
    // first.
    if (COdbPersistClassInfo::FromID(kTestIndexClass) == nullptr) {
      COdbPersistClassInfo::Register(kTestIndexClass, 0, "CTestBlobIndex", &CTestBlobIndex::Create,
                                     &OdbBlobIndexKeySelect);
    }
    root = new CTestBlobIndex();
    root->SetIDField(kTestIndexClass);
    // Adding the still empty root to the file makes it a stored node, so appended entries get
    // extents at once, before any commit.
    root->AddToFile();
  }
  void TearDown() override {
    // Releasing the root needs a current store; the `store` member is still alive here because
    // members go after TearDown.
    CSpaceStore::Current current(&store);
    COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, kTestIndexClass);
    if (root != nullptr) root->ReleaseRef();
  }
  void Append(int32_t key, const std::string& text) {
    COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, kTestIndexClass);
    COdbNodeBase* leaf = root->LastLeaf();
    COdbNodeBase* grown = static_cast<COdbBlobIndex*>(leaf)->InsertData(
        leaf->GetCount(), key, static_cast<int32_t>(text.size()), text.data(), true);
    // A non-null answer is the new root after a split. Keeping the old pointer would start later
    // walks below the top of the tree.
    if (grown != nullptr) root = grown;
  }
  // Key and text of every entry, leaf by leaf.
  std::vector<std::pair<int32_t, std::string>> Entries() {
    COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, kTestIndexClass);
    std::vector<std::pair<int32_t, std::string>> out;
    for (COdbNodeBase* n = root->FirstLeaf(); n != nullptr; n = n->NextLeaf()) {
      auto* leaf = static_cast<COdbBlobIndex*>(n);
      for (int i = 0; i < leaf->GetCount(); ++i) {
        OdbBlobEntry& e = leaf->At(i);
        const uint8_t* bytes = e.handle.GetData();
        // The bytes have no closing 0, so the text is built with the handle's length.
        out.push_back({e.key, std::string(reinterpret_cast<const char*>(bytes), e.handle.GetLength())});
        // Catches an entry that a split moved to another leaf without linking its handle to that
        // leaf.
        EXPECT_EQ(e.handle.GetOwner(), leaf);
      }
    }
    return out;
  }

  CSpaceStore store;
  COdbNodeBase* root = nullptr;  // one reference
};

TEST_F(COdbBlobIndexTest, NodeTakesRoomForThirtyTwoEntries) {
  // 8 bytes of node part and 32 * 12 for entries, although the node is empty.
  EXPECT_EQ(root->GetFileLength(&store.Format()), 392u);
}

TEST_F(COdbBlobIndexTest, EntriesKeepTheirBytesThroughSplitsCommitAndReload) {
  std::vector<std::pair<int32_t, std::string>> want;
  // Two full leaves hold 64 entries, so 70 force at least three. The texts run from "body 37" to
  // "body 2590", so lengths differ as well.
  for (int32_t k = 1; k <= 70; ++k) {
    const std::string text = "body " + std::to_string(k * 37);
    Append(k, text);
    want.push_back({k, text});
  }
  ASSERT_FALSE(root->IsLeaf()) << "the tree grew";
  EXPECT_EQ(Entries(), want);
  {
    COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, kTestIndexClass);
    // The last argument includes the children, without which the leaves below the root would not
    // be written.
    root->Commit(store.Stream(), false, false, true);
    store.Stream().Flush(false);
  }
  // Read before the release, after which the old root may be gone.
  const uint32_t mark = root->GetMark();
  {
    COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, kTestIndexClass);
    root->ReleaseRef();
    // The tree is loaded anew from its mark, so the second comparison sees what the file holds and
    // not the former memory copies.
    root = COdbNodeBase::LoadNode(kTestIndexClass, mark, nullptr, kTestIndexClass);
  }
  EXPECT_EQ(Entries(), want);
}

TEST_F(COdbBlobIndexTest, RemovingAnEntryFreesItsBytes) {
  Append(1, "first entry");
  Append(2, "second entry");
  auto* leaf = static_cast<COdbBlobIndex*>(root);
  const uint32_t mark = leaf->At(0).handle.GetMark();
  ASSERT_NE(mark, 0u);
  // Forgets the adjustments made by the appends, so a match below must come from the removal.
  store.Adjustments().clear();
  COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, kTestIndexClass);
  EXPECT_EQ(leaf->RemoveEntry(0), nullptr);
  bool freed = false;
  // "first entry" has 11 bytes, and extents are multiples of 8, so 16 are given back.
  for (const auto& a : store.Adjustments()) freed |= !a.allocated && a.mark == mark && a.length == 16;
  EXPECT_TRUE(freed);
  EXPECT_EQ(leaf->GetCount(), 1);
  // The second entry has moved down into slot 0.
  EXPECT_EQ(leaf->At(0).key, 2);
}

// Discarding a blob tree kept every entry's bytes in memory and their
// extents in the file.
TEST_F(COdbBlobIndexTest, DiscardingATreeFreesEveryEntrysBytes) {
  std::vector<uint32_t> marks;
  // 40 entries exceed one node's 32, so the discard has to reach leaves below the root.
  for (int32_t k = 1; k <= 40; ++k) Append(k, "discarded body " + std::to_string(k));
  ASSERT_FALSE(root->IsLeaf());
  {
    COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, kTestIndexClass);
    // The marks are collected first because discarding the tree forgets them.
    for (COdbNodeBase* n = root->FirstLeaf(); n != nullptr; n = n->NextLeaf()) {
      auto* leaf = static_cast<COdbBlobIndex*>(n);
      for (int i = 0; i < leaf->GetCount(); ++i) marks.push_back(leaf->At(i).handle.GetMark());
    }
  }
  ASSERT_EQ(marks.size(), 40u);
  store.Adjustments().clear();
  CSpaceStore::Current current(&store);
  OdbDiscardTree(root, kTestIndexClass);
  for (uint32_t mark : marks) {
    bool freed = false;
    for (const auto& a : store.Adjustments()) freed |= !a.allocated && a.mark == mark;
    EXPECT_TRUE(freed) << mark;
  }
  // The root itself survives the discard as an empty node.
  EXPECT_EQ(root->GetCount(), 0);
}

TEST_F(COdbBlobIndexTest, EntryValueAnswersBytesForTheKeyTagAndTheKeyForID) {
  Append(42, "hello");
  // GetEntryValue compares the tag with this global, so without it the BODY requests would not
  // reach the bytes.
  COdbSaveValue<uint32_t> key_tag(gOdbCurrentKeyTag, kTagBody);
  const uint8_t* bytes = nullptr;
  ASSERT_TRUE(root->GetEntryValue(0, kTagBody, kOdbTypePointer, &bytes, sizeof bytes));
  EXPECT_EQ(std::memcmp(bytes, "hello", 5), 0);
  char text[16] = {};
  ASSERT_TRUE(root->GetEntryValue(0, kTagBody, kOdbTypeText, text, sizeof text));
  EXPECT_STREQ(text, "hello");
  int32_t key = 0;
  ASSERT_TRUE(root->GetEntryValue(0, kOdbTagID, kOdbTypeLong, &key, sizeof key));
  EXPECT_EQ(key, 42);

  EXPECT_EQ(OdbBlobIndexKeySelect(kOdbRequestCanServe, nullptr, nullptr), 1);
  COdbULongSelect on_body(kTagBody, 1);
  COdbULongSelect on_other(OdbFourCC("OTHR"), 1);
  EXPECT_EQ(OdbBlobIndexKeySelect(kOdbRequestCanServe, &on_body, nullptr), 1);
  EXPECT_EQ(OdbBlobIndexKeySelect(kOdbRequestCanServe, &on_other, nullptr), 0);
  // The select would match, but this function answers no request except kOdbRequestCanServe.
  EXPECT_EQ(OdbBlobIndexKeySelect(kOdbRequestGetKey, &on_body, nullptr), 0);
}

TEST_F(COdbBlobIndexTest, PurgeDropsCleanCopiesAndReloadsThem) {
  Append(1, "0123456789");
  auto* leaf = static_cast<COdbBlobIndex*>(root);
  size_t need = 0;
  // Before the commit the memory copy is the one place that holds these bytes.
  EXPECT_EQ(leaf->Purge(&need), 0) << "dirty bytes stay";
  {
    COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, kTestIndexClass);
    root->Commit(store.Stream(), false, false, true);
    store.Stream().Flush(false);
  }
  root->AddRef();  // held: the node itself stays, only the copies go
  // The answer is 0 because the held node stays, even though the entry's copy is dropped.
  EXPECT_EQ(leaf->Purge(&need), 0);
  EXPECT_FALSE(leaf->At(0).handle.HasMemory());
  root->ReleaseRef();
  // GetData loads the bytes again from the entry's extent.
  EXPECT_EQ(std::memcmp(leaf->At(0).handle.GetData(), "0123456789", 10), 0);
}

}  // namespace
