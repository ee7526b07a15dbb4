/*
 * Checks a query's record, its copies, its part limit and its filling, using a real store in a
 * temporary folder. The fixture creates and opens a new store for each test; AddRecords files
 * records with given values, and Walk reads values back in cursor order. Tests that copy or fill a
 * query built by hand first make the fixture's store the current one.
 */
#include "objectstore/store/odb_query.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "objectstore/format/odb_exception.h"
#include "objectstore/btree/odb_long_select.h"
#include "objectstore/streams/odb_memory_stream.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/btree/odb_part_cursor.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/testing/odb_store_test_util.h"
#include "platform/test_folders.h"

namespace {

using odb_store_test::CRecord;
using odb_store_test::kRecordClass;
using odb_store_test::kValueTag;

class COdbQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odb_store_test::Setup();
    store_ = std::make_unique<COdbObjectStore>();
    store_->AttachFile(m_folder.Join("VT.database"));
    store_->CreateFile();
    ASSERT_EQ(store_->Open(kOdbAccessReadWrite, true), 0);
  }
  void AddRecords(const std::vector<int32_t>& values) {
    // The store is current only while the records are built and filed; the former value returns at
    // the end of the scope.
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store_.get());
    for (int32_t v : values) {
      auto record = COdbRefPtr<CRecord>::Adopt(new CRecord());
      record->Set(v);
      store_->AddObject(record.get(), 0, 0);
    }
  }
  static std::vector<int32_t> Walk(COdbNodeCursor& cursor) {
    std::vector<int32_t> values;
    for (COdbPersist* o = cursor.CurrentObject(); o != nullptr; o = cursor.NextObject()) {
      // The cast is unchecked, so Walk may only be given cursors that yield CRecord objects.
      values.push_back(static_cast<CRecord*>(o)->value);
    }
    return values;
  }

  // Declared before store_ and so destroyed after it: the store is gone before its folder is.
  platform::ScopedTempFolder m_folder;
  std::unique_ptr<COdbObjectStore> store_;
};

TEST_F(COdbQueryTest, RecordWithoutSelectIs108BytesAndEndsWithNull) {
  const COdbFileFormat* format = odb_store_test::FormatFor(0x500);
  auto query = COdbRefPtr<COdbQuery>::Adopt(new COdbQuery(kRecordClass, false, nullptr, true));
  EXPECT_EQ(query->GetFileLength(format), 108u);
  // Each of the four parts grows by 4 bytes and the query adds a 4-byte ID of its own: 108 + 16 +
  // 4 = 128.
  EXPECT_EQ(query->GetFileLength(odb_store_test::FormatFor(0x501)), 108u + 4 * 4 + 4);
  query->AddIndex(kOdbClassLongIndex, kValueTag);
  COdbMemoryStream stream;
  stream.SetWriteFormat(format);
  stream.SetReadFormat(format);
  query->WriteObject(stream, kOdbTagObj);
  stream.Flush(false);
  const uint32_t end = stream.GetMark();
  // One part is written while the length counts four, so the record may end short of 108 bytes.
  EXPECT_LE(end, 108u);
  std::vector<uint8_t> tail(4);
  stream.SetMark(end - 4);
  stream.ReadBytes(tail.data(), 4, 0);
  EXPECT_EQ(std::string(tail.begin(), tail.end()), "null");
  stream.SetMark(0);
  // Starts with another class and with deep set, so the values checked below can only have come
  // from the record. The class arrives by way of part 0.
  auto read = COdbRefPtr<COdbQuery>::Adopt(new COdbQuery(1, true, nullptr, true));
  read->ReadObject(stream, kOdbTagObj);
  EXPECT_EQ(read->GetPartCount(), 1);
  EXPECT_FALSE(read->IsDeep());
  EXPECT_EQ(read->GetSelect(), nullptr);
  EXPECT_EQ(read->Part(0).GetNodeClass(), kOdbClassLongIndex);
  EXPECT_EQ(read->GetQueryClass(), kRecordClass);
}

TEST_F(COdbQueryTest, CopyHasASelectOfItsOwn) {
  // A copied query shared the other's select and both deleted it.
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store_.get());
  auto query = COdbRefPtr<COdbQuery>::Adopt(
      new COdbQuery(kRecordClass, false, new COdbLongSelect(kValueTag, 5), true));
  // Starts without a select, so the one found afterwards must have been made by CopyFrom.
  auto copy = COdbRefPtr<COdbQuery>::Adopt(new COdbQuery(1, true, nullptr, true));
  copy->CopyFrom(*query);
  ASSERT_NE(copy->GetSelect(), nullptr);
  EXPECT_NE(copy->GetSelect(), query->GetSelect());
  query.Release();  // the copy's select stays valid
  EXPECT_EQ(copy->GetSelect()->GetTag(), kValueTag);
}

TEST_F(COdbQueryTest, PartLimitAndEmptyCursor) {
  auto query = COdbRefPtr<COdbQuery>::Adopt(new COdbQuery(kRecordClass, false, nullptr, true));
  // No part has been added yet, so there is nothing to walk and the answer is null, not an empty
  // cursor.
  EXPECT_EQ(query->NewCursor(nullptr, 1), nullptr);
  for (int i = 0; i < 4; ++i) query->AddIndex(kOdbClassLongIndex, kValueTag);
  // The limit is tested before the slot is touched, so the refused fifth call leaves the count at
  // 4.
  EXPECT_THROW(query->AddIndex(kOdbClassLongIndex, kValueTag), CFileException);
  EXPECT_EQ(query->GetPartCount(), 4);
}

TEST_F(COdbQueryTest, SortedListingUsesNoFileSpace) {
  // Every sorted listing without an index stored a temporary query (an ID,
  // file space and a tree) that nothing ever removed.
  AddRecords({50, 10, 40, 20, 30});
  store_->Commit(0, 1, nullptr);
  // Measured after a commit, so the five records are already part of the length. Any space left
  // behind by the listings below would show as growth after the second commit.
  const uint32_t length = store_->GetLength();
  for (int round = 0; round < 3; ++round) {
    // Declared before the cursor, which walks a part inside the query and must not outlive it.
    COdbRefPtr<COdbQuery> query;
    std::unique_ptr<COdbNodeCursor> cursor =
        store_->SelectObjects(kValueTag, kRecordClass, &query, nullptr, false, 0, 1);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Walk(*cursor), (std::vector<int32_t>{10, 20, 30, 40, 50}));
    cursor.reset();
  }
  {
    // Without an out argument the store keeps the query until release.
    std::unique_ptr<COdbNodeCursor> cursor =
        store_->SelectObjects(kValueTag, kRecordClass, nullptr, nullptr, false, 0, 1);
    EXPECT_EQ(Walk(*cursor).size(), 5u);
  }
  store_->Commit(0, 1, nullptr);
  EXPECT_EQ(store_->GetLength(), length);
  EXPECT_EQ(store_->CountObjects(kOdbClassQuery, false), 0);
  EXPECT_THROW(store_->SelectObjects(OdbFourCC("none"), kRecordClass, nullptr, nullptr, false, 0,
                                     1),
               CFileException);
}

TEST_F(COdbQueryTest, FillWithSelectKeepsOnlyAccepted) {
  AddRecords({1, 2, 3, 2, 5});
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store_.get());
  auto query = COdbRefPtr<COdbQuery>::Adopt(
      new COdbQuery(kRecordClass, false, new COdbLongSelect(kValueTag, 2), true));
  query->AddIndex(kOdbClassIDList, kOdbTagNull);
  query->Fill();
  // Two of the five records hold the value 2. Both are counted, so records with equal values are
  // not merged.
  EXPECT_EQ(query->Part(0).GetCount(), 2);
  // Without a select every record of the class is accepted, hence the count of 5.
  auto all = COdbRefPtr<COdbQuery>::Adopt(new COdbQuery(kRecordClass, false, nullptr, true));
  all->AddIndex(kOdbClassIDList, kOdbTagNull);
  all->Fill();
  EXPECT_EQ(all->Part(0).GetCount(), 5);
}

}  // namespace
