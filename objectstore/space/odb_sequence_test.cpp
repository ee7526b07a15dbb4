/*
 * Runs the sequence cursor against a real store file in a temporary folder. Each test appends
 * blocks of known bytes to the part of an owner object, then reads them back through a cursor, in
 * some tests only after a commit and reopen or from a copied part. The last test removes the owner
 * instead and accounts for the file space given back. The appending cursor ends up at the end of
 * the stream, so most tests read through a second cursor, which starts at the beginning.
 */
#include "objectstore/space/odb_sequence.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "objectstore/space/odb_blob_handle.h"
#include "objectstore/space/odb_free_list.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/btree/odb_part_manager.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/testing/odb_store_test_util.h"
#include "platform/test_folders.h"

namespace {

class COdbSequenceCursorTest : public ::testing::Test {
 protected:
  // The classes are registered before the store is opened, and the owner comes last because it is
  // added to the open store.
  void SetUp() override {
    odb_store_test::Setup();
    OdbRegisterPartManagerClasses();
    OdbRegisterSequenceClasses();
    m_path = m_folder.Join("VT.database");
    store_ = std::make_unique<COdbObjectStore>();
    store_->AttachFile(m_path);
    store_->CreateFile();
    ASSERT_EQ(store_->Open(kOdbAccessReadWrite, true), 0);
    owner_ = NewOwner();
  }
  // The owner is an object of the store, so the test's reference to it goes before the store does.
  void TearDown() override {
    owner_.Release();
    store_.reset();
  }
  // The new store object is made while store_ is the current store, then added to it. The first
  // argument gives its part the sequence node class.
  COdbRefPtr<COdbPartMgr> NewOwner() {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store_.get());
    auto owner = COdbRefPtr<COdbPartMgr>::Adopt(
        new COdbPartMgr(kOdbClassSequenceIndex, kOdbTagNull, kOdbClassPersist));
    store_->AddObject(owner.get(), 0, 0);
    return owner;
  }
  static std::vector<uint8_t> Bytes(int32_t length, int seed) {
    std::vector<uint8_t> b(static_cast<size_t>(length));
    // The cast keeps the low 8 bits: seed 1 gives 1, 8, 15 and so on. Successive blocks get
    // successive seeds, so bytes at equal offsets in neighbouring blocks differ and a swapped
    // block shows up.
    for (int32_t i = 0; i < length; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 7);
    return b;
  }
  // Appends blocks of the lengths; answers all bytes in order.
  std::vector<uint8_t> AppendBlocks(COdbSequenceCursor& cursor, const std::vector<int32_t>& lengths) {
    std::vector<uint8_t> all;
    int seed = 0;
    for (int32_t length : lengths) {
      std::vector<uint8_t> b = Bytes(length, seed++);
      cursor.Append(length, b.data());
      all.insert(all.end(), b.begin(), b.end());
    }
    return all;
  }

  // Declared first and so destroyed last, after the store that has its file in it.
  platform::ScopedTempFolder m_folder;
  std::string m_path;
  std::unique_ptr<COdbObjectStore> store_;
  COdbRefPtr<COdbPartMgr> owner_;
};

TEST_F(COdbSequenceCursorTest, AppendSeekAndRead) {
  auto cursor = COdbSequenceCursor::New(&owner_->Part(), true);
  EXPECT_EQ(cursor->GetPosition(), 0);
  const std::vector<uint8_t> all = AppendBlocks(*cursor, {1460, 1460, 500});
  // 1460 + 1460 + 500 = 3420, and the last block starts at 2920.
  EXPECT_EQ(cursor->GetPosition(), 3420);
  EXPECT_EQ(cursor->GetBlockKey(), 2920);
  // Goes backwards over a block boundary: 1500 lies 40 bytes into the block that starts at 1460.
  cursor->Seek(1500);
  EXPECT_EQ(cursor->GetBlockKey(), 1460);
  EXPECT_EQ(cursor->GetOffset(), 40);
  std::vector<uint8_t> out(5000);
  EXPECT_EQ(cursor->ReadData(100, out.data()), 100);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 100, all.begin() + 1500));
  cursor->Seek(3000);
  // Asks for more than is left; only 3420 - 3000 = 420 bytes remain.
  EXPECT_EQ(cursor->ReadData(5000, out.data()), 420);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 420, all.begin() + 3000));
  // A target beyond the stream leaves the cursor at its end, not at the number asked for.
  cursor->Seek(100000);
  EXPECT_EQ(cursor->GetPosition(), 3420);
  cursor->Seek(10);
  cursor->Seek(0);
  EXPECT_EQ(cursor->GetPosition(), 0);
}

TEST_F(COdbSequenceCursorTest, DataPointerWalksBlocksAndHoldsThem) {
  auto cursor = COdbSequenceCursor::New(&owner_->Part(), true);
  AppendBlocks(*cursor, {10, 20, 30});
  auto reader = COdbSequenceCursor::New(&owner_->Part(), true);
  std::vector<uint32_t> lengths;
  // Starts as true so that the check below proves that the call has written it.
  bool was_held = true;
  while (COdbBlobHandle* block = reader->GetDataPointer(&was_held)) {
    EXPECT_FALSE(was_held);
    EXPECT_TRUE(block->IsHeld());
    lengths.push_back(block->GetLength());
    // The block was not held before, so clearing the bit is up to this caller.
    block->SetHoldFlag(false);
  }
  EXPECT_EQ(lengths, (std::vector<uint32_t>{10, 20, 30}));
}

TEST_F(COdbSequenceCursorTest, ManyBlocksSplitAndSurviveCommitAndReopen) {
  auto cursor = COdbSequenceCursor::New(&owner_->Part(), true);
  std::vector<int32_t> lengths(100);
  // Lengths run from 100 to 1387 bytes, 74350 in all. They all differ, so a wrong key or order
  // cannot go unnoticed by the comparison at the end.
  for (int i = 0; i < 100; ++i) lengths[static_cast<size_t>(i)] = 100 + i * 13;
  const std::vector<uint8_t> all = AppendBlocks(*cursor, lengths);
  EXPECT_FALSE(owner_->Part().LoadedRoot()->IsLeaf());  // the 33rd block split the leaf
  EXPECT_EQ(owner_->Part().GetCount(), 100);
  // Noted now, because the owner is let go before the store closes and is found again by this
  // number.
  const int32_t id = owner_->GetID();
  // The cursor is linked to a leaf of the tree, so it goes before the owner and its nodes are let
  // go.
  cursor.reset();
  store_->Commit(0, 1, nullptr);
  owner_.Release();
  store_->Close(0);
  ASSERT_EQ(store_->Open(kOdbAccessReadWrite, true), 0);
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store_.get());
  owner_ = COdbRefPtr<COdbPartMgr>::Adopt(static_cast<COdbPartMgr*>(
      COdbPersist::FindByID(store_.get(), kOdbClassPartMgr, id, false, nullptr, 0, -1)));
  ASSERT_NE(owner_.get(), nullptr);
  auto reader = COdbSequenceCursor::New(&owner_->Part(), true);
  // Ten bytes more than were stored, so the read has to stop by itself at the end of the stream.
  std::vector<uint8_t> out(all.size() + 10);
  ASSERT_EQ(reader->ReadData(static_cast<int32_t>(out.size()), out.data()),
            static_cast<int32_t>(all.size()));
  out.resize(all.size());
  EXPECT_EQ(out, all);
}

TEST_F(COdbSequenceCursorTest, CopyOfASequencePartCopiesTheBlocks) {
  // Copying a sequence part treated its blocks as member objects.
  auto cursor = COdbSequenceCursor::New(&owner_->Part(), true);
  const std::vector<uint8_t> all = AppendBlocks(*cursor, {300, 400, 500});
  auto copy = NewOwner();
  copy->Part().CopyFrom(owner_->Part());
  EXPECT_EQ(copy->Part().GetCount(), 3);
  // Reads through the copy's own part, so the comparison covers the copied blocks and not the
  // originals.
  auto reader = COdbSequenceCursor::New(&copy->Part(), true);
  std::vector<uint8_t> out(all.size());
  EXPECT_EQ(reader->ReadData(static_cast<int32_t>(out.size()), out.data()),
            static_cast<int32_t>(all.size()));
  EXPECT_EQ(out, all);
}

}  // namespace

namespace {

TEST_F(COdbSequenceCursorTest, RemovedOwnerGivesBackNodesAndBlocks) {
  // A removed owner's blocks kept their memory and file space, and the
  // compaction after it freed the moved free-list root's extent twice.
  auto cursor = COdbSequenceCursor::New(&owner_->Part(), true);
  // 100 blocks of 1000 bytes make the 100000 bytes that the check below expects back at the least.
  std::vector<int32_t> lengths(100, 1000);
  AppendBlocks(*cursor, lengths);
  cursor.reset();
  store_->Commit(0, 1, nullptr);
  // Taken after the commit, so it is the file's length with the blocks written and the owner still
  // present.
  const uint32_t length = store_->GetLength();
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store_.get());
  store_->RemoveObject(owner_.get(), 0);
  owner_.Release();
  store_->Commit(0, 1, nullptr);
  uint32_t free_bytes = 0;
  for (const OdbExtent& e : COdbFreeList::CollectExtents()) free_bytes += e.length;
  // Space can come back in two ways, as free extents inside the file or as a shorter file, so both
  // are added up.
  EXPECT_GE(free_bytes + (length - store_->GetLength()), 100u * 1000u);
  store_->Commit(1, 1, nullptr);
  store_->Close(0);
  // Works on the file by its path, which is why the store is closed first.
  odb_store_test::CheckFile(m_path, {});
}

}  // namespace
