/*
 * Drives an index part through a real store file in a temporary folder, and its stored descriptor
 * through a memory stream. The fixture keeps one open store; its helpers point gOdbCurrentStore at
 * that store while they add an owner or a record, and Members reads a part back as a list of IDs
 * in walk order. Three tests cut the node capacity to 4, so that a few dozen entries already build
 * interior nodes, and set the limit back to 0 at their end. One test commits, reopens the file and
 * reads the same part from there.
 */
#include "objectstore/btree/odb_index_part.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "objectstore/space/odb_free_list.h"
#include "objectstore/streams/odb_memory_stream.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/btree/odb_part_manager.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/testing/odb_store_test_util.h"
#include "platform/test_folders.h"

namespace {

using odb_store_test::CRecord;

class COdbIndexPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odb_store_test::Setup();
    OdbRegisterPartManagerClasses();
    m_path = m_folder.Join("VT.database");
    Reopen(true);
  }
  // Closes the store in use before a new one is attached to the same path, so what is read
  // afterwards comes from the file and not from objects the old store had loaded. CreateFile runs
  // for the first opening and must be left out later, when the content is to be kept.
  void Reopen(bool create) {
    if (store_) store_->Close(0);
    store_ = std::make_unique<COdbObjectStore>();
    store_->AttachFile(m_path);
    if (create) store_->CreateFile();
    ASSERT_EQ(store_->Open(kOdbAccessReadWrite, true), 0);
  }
  COdbRefPtr<CRecord> Stored(int32_t value) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store_.get());
    auto record = COdbRefPtr<CRecord>::Adopt(new CRecord());
    record->Set(value);
    store_->AddObject(record.get(), 0, 0);
    return record;
  }
  COdbRefPtr<COdbPartMgr> NewOwner(bool duplicates, bool arrival) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store_.get());
    auto owner = COdbRefPtr<COdbPartMgr>::Adopt(
        new COdbPartMgr(kOdbClassIDList, kOdbTagNull, odb_store_test::kRecordClass, duplicates,
                        arrival));
    store_->AddObject(owner.get(), 0, 0);
    return owner;
  }
  // Collects the IDs through ForEach, whose callback is a plain function pointer: the lambda can
  // capture nothing, so the vector's address travels in the last intptr_t argument. The callback
  // answers 0 because a nonzero answer ends such a walk early, as COdbInode::Apply shows.
  static std::vector<int32_t> Members(COdbIndexPart& part) {
    std::vector<int32_t> ids;
    part.ForEach(
        [](COdbNodeBase* node, int index, intptr_t, intptr_t out) -> intptr_t {
          reinterpret_cast<std::vector<int32_t>*>(out)->push_back(
              node->GetEntryObject(index)->GetID());
          return 0;
        },
        reinterpret_cast<intptr_t>(&ids));
    return ids;
  }

  platform::ScopedTempFolder m_folder;
  std::string m_path;
  std::unique_ptr<COdbObjectStore> store_;
};

// The part is written with every field set and read into one built with other values, so a field
// the format lacks shows as the reader's starting value. With 0x400 both flags stay false; with
// 0x300 the tag, the member class 1 and the flags all stay as constructed, leaving the count and
// the node class as what the record carries.
TEST_F(COdbIndexPartTest, DescriptorRoundTripsInEachFormat) {
  struct Case {
    uint32_t version;
    uint32_t length;
    int32_t node_class;
    uint32_t key_tag;
    int32_t member_class;
    bool flags;
  };
  const Case cases[] = {
      {0x500, 22, -8, OdbFourCC("URAT"), 22, true},
      {0x501, 26, -8, OdbFourCC("URAT"), 22, true},
      {0x400, 20, -8, OdbFourCC("URAT"), 22, false},
      {0x300, 12, -8, kOdbTagNull, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    const COdbFileFormat* format = odb_store_test::FormatFor(c.version);
    EXPECT_EQ(COdbIndexPart::GetFileLength(format), c.length);
    COdbIndexPart written(nullptr, -8, OdbFourCC("URAT"), 22, true, true);
    written.SetCount(7);
    COdbMemoryStream stream;
    stream.SetWriteFormat(format);
    stream.SetReadFormat(format);
    written.WriteObject(stream);
    // The bytes written must match GetFileLength exactly, since that is the length the format
    // claims for the record.
    EXPECT_EQ(stream.GetMark(), c.length);
    stream.SetMark(0);
    COdbIndexPart read(nullptr, kOdbClassIDList, kOdbTagNull, 1, false, false);
    read.ReadObject(stream);
    EXPECT_EQ(read.GetCount(), 7);
    EXPECT_EQ(read.GetNodeClass(), c.node_class);
    EXPECT_EQ(read.GetKeyTag(), c.key_tag);
    EXPECT_EQ(read.GetMemberClass(), c.member_class);
    EXPECT_EQ(read.AllowsDuplicates(), c.flags);
    EXPECT_EQ(read.IsArrivalOrder(), c.flags);
  }
}

// Adds one record twice and removes it once. A part with neither flag ignores the second add, so
// its count goes 1 then 0; either flag alone lets the record in twice, and the removal then takes
// one entry, so the count goes 2 then 1.
TEST_F(COdbIndexPartTest, MembershipRules) {
  struct Case {
    const char* name;
    bool duplicates;
    bool arrival;
    int32_t count_after_twice;
  };
  const Case cases[] = {{"unique", false, false, 1},
                        {"duplicates", true, false, 2},
                        {"arrival order", false, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = NewOwner(c.duplicates, c.arrival);
    auto record = Stored(1);
    owner->Part().AddObject(record.get());
    owner->Part().AddObject(record.get());
    EXPECT_EQ(owner->Part().GetCount(), c.count_after_twice);
    owner->Part().RemoveObject(record.get());
    EXPECT_EQ(owner->Part().GetCount(), c.count_after_twice - 1);
  }
}

TEST_F(COdbIndexPartTest, ArrivalOrderKeepsOrderAndRemovesItsOwnEntry) {
  // Removal from an arrival-ordered part searched by key in a tree that is
  // not in key order, missing the entry.
  COdbNode::SetCapacityLimitForTesting(4);
  auto owner = NewOwner(false, true);
  std::vector<COdbRefPtr<CRecord>> records;
  for (int i = 0; i < 20; ++i) records.push_back(Stored(i));
  std::vector<int32_t> order;
  // The records go in as 19, 17 ... 1 and then 0, 2 ... 18, which is neither rising nor falling as
  // a whole, so a part that sorted its entries could not give this list back.
  for (int i = 19; i >= 0; i -= 2) order.push_back(records[i]->GetID());
  for (int i = 0; i < 20; i += 2) order.push_back(records[i]->GetID());
  for (int32_t id : order) {
    for (auto& r : records) {
      if (r->GetID() == id) owner->Part().AddObject(r.get());
    }
  }
  EXPECT_EQ(Members(owner->Part()), order);
  // Record 7 is the seventh entry in arrival order (19, 17, 15, 13, 11, 9, 7), inside the tree and
  // not at an end.
  owner->Part().RemoveObject(records[7].get());
  EXPECT_EQ(owner->Part().GetCount(), 19);
  order.erase(std::find(order.begin(), order.end(), records[7]->GetID()));
  EXPECT_EQ(Members(owner->Part()), order);
  // The limit is static and would carry over into the tests that run next.
  COdbNode::SetCapacityLimitForTesting(0);
}

TEST_F(COdbIndexPartTest, StoredPartReopensAndLoadsDeepTreesAfterPurge) {
  // A part's root made without its node class as ID could not load its
  // children once they had been purged.
  COdbNode::SetCapacityLimitForTesting(4);
  // The owner's ID and the expected members are kept outside the inner scope, because the
  // references taken there are gone when the reopened store is asked.
  int32_t owner_id = 0;
  std::vector<int32_t> ids;
  {
    auto owner = NewOwner(false, false);
    owner_id = owner->GetID();
    for (int i = 0; i < 60; ++i) {
      auto r = Stored(i);
      owner->Part().AddObject(r.get());
      ids.push_back(r->GetID());
    }
    // A root carries its node class in the ID field, where other nodes carry their index in the
    // parent.
    EXPECT_EQ(owner->Part().LoadedRoot()->GetID(), kOdbClassIDList);
    EXPECT_FALSE(owner->Part().LoadedRoot()->IsLeaf());
    store_->Commit(0, 1, nullptr);
  }
  Reopen(false);
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store_.get());
  auto found = COdbRefPtr<COdbPersist>::Adopt(
      COdbPersist::FindByID(store_.get(), kOdbClassPartMgr, owner_id, false, nullptr, 0, -1));
  ASSERT_NE(found.get(), nullptr);
  COdbIndexPart& part = static_cast<COdbPartMgr*>(found.get())->Part();
  EXPECT_EQ(part.GetCount(), 60);
  EXPECT_EQ(Members(part), ids);
  // Asks for 1 GiB, far more than this tree takes, so the purge does not stop early for having
  // freed enough. The second Members call then has to load again whatever nodes left memory.
  store_->PurgeMemory(size_t{1} << 30);
  EXPECT_EQ(Members(part), ids);
  COdbNode::SetCapacityLimitForTesting(0);
}

TEST_F(COdbIndexPartTest, RemoveAllGivesTheSpaceBack) {
  COdbNode::SetCapacityLimitForTesting(4);
  auto owner = NewOwner(false, false);
  std::vector<COdbRefPtr<CRecord>> records;
  for (int i = 0; i < 40; ++i) {
    records.push_back(Stored(i));
    owner->Part().AddObject(records.back().get());
  }
  store_->Commit(0, 1, nullptr);
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store_.get());
  uint32_t free_before = 0;
  for (const OdbExtent& e : COdbFreeList::CollectExtents()) free_before += e.length;
  const uint32_t length_before = store_->GetLength();
  owner->Part().RemoveAll();
  EXPECT_EQ(owner->Part().GetCount(), 0);
  EXPECT_EQ(owner->Part().GetRootMark(), 0u);
  uint32_t free_after = 0;
  for (const OdbExtent& e : COdbFreeList::CollectExtents()) free_after += e.length;
  // Space can come back as free extents or as a shorter file, so both count. With 100 bytes free
  // before, 80 free after and a file 40 bytes shorter, the sum is 120 and the test passes,
  // although the free list alone shrank.
  EXPECT_GT(free_after + (length_before - store_->GetLength()), free_before);
  COdbNode::SetCapacityLimitForTesting(0);
}

}  // namespace
