// Fills a store with thousands of objects of several classes, reopens it,
// removes half, compacts (in place and into a second file), and checks after
// every step that every object, key and byte is found and the file is sound.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "objectstore/btree/odb_long_select.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/btree/odb_part_cursor.h"
#include "objectstore/btree/odb_part_manager.h"
#include "objectstore/space/odb_sequence.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/store/odb_store_app.h"
#include "objectstore/testing/odb_store_test_util.h"
#include "platform/test_folders.h"

namespace {

using odb_store_test::CRecord;
using odb_store_test::kKeyedClass;
using odb_store_test::kKeyedSubClass;
using odb_store_test::kRecordClass;

class COdbObjectStoreFillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odb_store_test::Setup();
    OdbRegisterPartManagerClasses();
    OdbRegisterSequenceClasses();
    m_path = m_folder.Join("VT.database");
  }

  std::unique_ptr<COdbObjectStore> Open(const std::string& path) {
    auto store = std::make_unique<COdbObjectStore>();
    store->AttachFile(path);
    if (!store->FileExists()) store->CreateFile();
    EXPECT_EQ(store->Open(kOdbAccessReadWrite, true), 0);
    if (auto_commit_) store->SetAutoCommit(1);
    return store;
  }

  // Every expected object is found by ID (and, for keyed classes, by key)
  // with its value; the counts agree; the file checks out.
  void Verify(COdbObjectStore& store) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    std::map<int32_t, int> per_class;
    for (const auto& [id, expected] : expected_) {
      const auto& [class_id, value] = expected;
      ++per_class[class_id];
      auto found = COdbRefPtr<COdbPersist>::Adopt(
          COdbPersist::FindByID(&store, class_id, id, false, nullptr, 0, -1));
      ASSERT_NE(found.get(), nullptr) << "id " << id;
      ASSERT_EQ(static_cast<CRecord*>(found.get())->value, value) << "id " << id;
      if (class_id != kRecordClass) {
        COdbLongSelect key(odb_store_test::kValueTag, value);
        auto by_key = COdbRefPtr<COdbPersist>::Adopt(
            COdbPersist::FindObject(&store, kKeyedClass, &key, true, nullptr, 0, -1));
        ASSERT_EQ(by_key.get(), found.get()) << "key " << value;
      }
    }
    for (const auto& [class_id, count] : per_class) {
      EXPECT_EQ(store.CountObjects(class_id, false), count) << "class " << class_id;
    }
    EXPECT_EQ(store.CountObjects(kOdbClassPartMgr, false),
              static_cast<int32_t>(bodies_.size() + lists_.size()));
    for (const auto& [id, body] : bodies_) {
      auto owner = COdbRefPtr<COdbPartMgr>::Adopt(static_cast<COdbPartMgr*>(
          COdbPersist::FindByID(&store, kOdbClassPartMgr, id, false, nullptr, 0, -1)));
      ASSERT_NE(owner.get(), nullptr) << id;
      auto cursor = COdbSequenceCursor::New(&owner->Part(), true);
      std::vector<uint8_t> out(body.size() + 1);
      ASSERT_EQ(cursor->ReadData(static_cast<int32_t>(out.size()), out.data()),
                static_cast<int32_t>(body.size()));
      out.resize(body.size());
      ASSERT_EQ(out, body) << id;
    }
    for (const auto& [id, members] : lists_) {
      auto owner = COdbRefPtr<COdbPartMgr>::Adopt(static_cast<COdbPartMgr*>(
          COdbPersist::FindByID(&store, kOdbClassPartMgr, id, false, nullptr, 0, -1)));
      ASSERT_NE(owner.get(), nullptr) << id;
      EXPECT_EQ(owner->Part().GetCount(), static_cast<int32_t>(members.size())) << id;
      std::vector<int32_t> found;
      COdbPartCursor cursor(&store, &owner->Part(), nullptr, 1, 0, true);
      for (COdbPersist* o = cursor.CurrentObject(); o != nullptr; o = cursor.NextObject()) {
        found.push_back(o->GetID());
      }
      EXPECT_EQ(found, members) << "list " << id;
    }
  }

  // Owners of a key index part on "valu" (members of the keyed class and
  // its subclass): three listing every second, third or fourth keyed record
  // (enough members to split their trees), one listing ten (a lone leaf).
  void AddLists(COdbObjectStore& store) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    for (int list = 0; list < 4; ++list) {
      auto owner = COdbRefPtr<COdbPartMgr>::Adopt(
          new COdbPartMgr(kOdbClassLongIndex, odb_store_test::kValueTag, kKeyedClass));
      store.AddObject(owner.get(), 0, 0);
      std::map<std::pair<int32_t, int32_t>, int32_t> by_key;  // (value, id) -> id
      int n = 0;
      for (const auto& [id, expected] : expected_) {
        if (expected.first == kRecordClass || n++ % (2 + list) != 0) continue;
        if (list == 3 && by_key.size() == 10) break;
        auto member = COdbRefPtr<COdbPersist>::Adopt(
            COdbPersist::FindByID(&store, expected.first, id, false, nullptr, 0, -1));
        ASSERT_NE(member.get(), nullptr);
        owner->Part().AddObject(member.get());
        by_key[{expected.second, id}] = id;
      }
      std::vector<int32_t>& members = lists_[owner->GetID()];
      for (const auto& entry : by_key) members.push_back(entry.second);
    }
  }

  // `count` records of three classes, and one owner of a byte sequence
  // (an embedded index part of blocks) for every 30 records.
  void Fill(COdbObjectStore& store, int count) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    for (int i = 0; i < count / 30; ++i) {
      auto owner = COdbRefPtr<COdbPartMgr>::Adopt(
          new COdbPartMgr(kOdbClassSequenceIndex, kOdbTagNull, kOdbClassPersist));
      store.AddObject(owner.get(), 0, 0);
      auto cursor = COdbSequenceCursor::New(&owner->Part(), true);
      std::vector<uint8_t> body;
      for (int b = 0; b < 3 + i % 40; ++b) {
        std::vector<uint8_t> block(static_cast<size_t>(500 + 37 * b), static_cast<uint8_t>(i + b));
        cursor->Append(static_cast<int32_t>(block.size()), block.data());
        body.insert(body.end(), block.begin(), block.end());
      }
      bodies_[owner->GetID()] = body;
    }
    const int32_t classes[] = {kRecordClass, kKeyedClass, kKeyedSubClass};
    for (int i = 0; i < count; ++i) {
      const int32_t class_id = classes[i % 3];
      auto record = COdbRefPtr<CRecord>::Adopt(new CRecord(class_id));
      record->Set(i * 7 + 1);
      store.AddObject(record.get(), 0, 0);
      expected_[record->GetID()] = {class_id, record->value};
    }
  }

  void RemoveHalf(COdbObjectStore& store) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    std::vector<int32_t> gone;
    int n = 0;
    for (const auto& [id, expected] : expected_) {
      if (n++ % 2 != 0) continue;
      auto found = COdbRefPtr<COdbPersist>::Adopt(
          COdbPersist::FindByID(&store, expected.first, id, false, nullptr, 0, -1));
      ASSERT_NE(found.get(), nullptr);
      store.RemoveObject(found.get(), 0);
      gone.push_back(id);
    }
    for (int32_t id : gone) expected_.erase(id);
    n = 0;
    std::vector<int32_t> dropped;
    for (const auto& [id, body] : bodies_) {
      if (n++ % 2 != 0) continue;
      auto owner = COdbRefPtr<COdbPersist>::Adopt(
          COdbPersist::FindByID(&store, kOdbClassPartMgr, id, false, nullptr, 0, -1));
      ASSERT_NE(owner.get(), nullptr);
      store.RemoveObject(owner.get(), 0);
      dropped.push_back(id);
    }
    for (int32_t id : dropped) bodies_.erase(id);
  }

  void Run();

  platform::ScopedTempFolder m_folder;
  std::string m_path;
  std::map<int32_t, std::pair<int32_t, int32_t>> expected_;  // id -> class, value
  std::map<int32_t, std::vector<uint8_t>> bodies_;           // sequence owners' bytes
  std::map<int32_t, std::vector<int32_t>> lists_;  // list owner -> member IDs in key order
  // As the engine runs its store: commits whenever memory runs over budget.
  bool auto_commit_ = false;
};

class COdbObjectStoreFillTestWithApp : public COdbObjectStoreFillTest {
 protected:
  // The application's deferred queue, and a budget small enough that
  // purges let objects and nodes go between the steps.
  void SetUp() override {
    COdbObjectStoreFillTest::SetUp();
    saved_budget_ = gOdbMemoryBudget;
    gOdbMemoryBudget = 1500000;
    auto_commit_ = true;
  }
  void TearDown() override { gOdbMemoryBudget = saved_budget_; }
  COdbStoreApp app_;
  size_t saved_budget_ = 0;
};

TEST_F(COdbObjectStoreFillTest, FillReopenRemoveCompact) { Run(); }
TEST_F(COdbObjectStoreFillTestWithApp, FillReopenRemoveCompact) { Run(); }

void COdbObjectStoreFillTest::Run() {
  {
    SCOPED_TRACE("filled");
    auto store = Open(m_path);
    Fill(*store, 3000);
    store->Commit(0, 1, nullptr);
    Verify(*store);
    store->Close(0);
  }
  odb_store_test::CheckFile(m_path, {});
  uint32_t length_full = 0;
  {
    SCOPED_TRACE("reopened, half removed");
    auto store = Open(m_path);
    Verify(*store);
    length_full = store->GetLength();
    RemoveHalf(*store);
    store->Commit(0, 1, nullptr);
    Verify(*store);
    store->Close(0);
  }
  odb_store_test::CheckFile(m_path, {});
  {
    SCOPED_TRACE("compacted in place");
    auto store = Open(m_path);
    Verify(*store);
    store->Commit(1, 1, nullptr);  // compaction in place
    Verify(*store);
    EXPECT_LT(store->GetLength(), length_full);
    store->Close(0);
  }
  odb_store_test::CheckFile(m_path, {});
  const std::string copy = m_folder.Join("VT.database.tmp");
  {
    // Compaction into a second file, which becomes the store's file.
    SCOPED_TRACE("compacted into a second file");
    auto store = Open(m_path);
    store->AttachFile(copy);
    store->CreateFile();
    ASSERT_EQ(store->Open(kOdbAccessReadWrite, true), 0);
    store->Commit(1, 1, nullptr);
    EXPECT_EQ(store->GetPath(), copy);
    Verify(*store);
    store->Close(0);
  }
  odb_store_test::CheckFile(copy, {});
  {
    auto store = Open(copy);
    Verify(*store);
    store->Close(0);
  }
}

}  // namespace

namespace {

TEST_F(COdbObjectStoreFillTest, CopyObjectsToMakesACompactEqualCopy) {
  const std::string copy_path = m_folder.Join("VT.database.tmp");
  uint32_t source_length = 0;
  {
    auto store = Open(m_path);
    Fill(*store, 1260);
    store->Commit(0, 1, nullptr);
    RemoveHalf(*store);  // leaves holes for the copy to squeeze out
    store->Commit(0, 1, nullptr);
    source_length = store->GetLength();
    auto target = Open(copy_path);
    store->CopyObjectsTo(*target);
    target->Close(0);
    store->Close(0);
  }
  odb_store_test::CheckFile(copy_path, {});
  auto store = Open(copy_path);
  EXPECT_LT(store->GetLength(), source_length);
  EXPECT_FALSE(bodies_.empty());
  Verify(*store);
}

}  // namespace

namespace {

// CopyObjectsTo of a store read back from its file broke: the copy walked
// each part's tree with the target as the current store, so the interior
// nodes of a long sequence loaded from the target's file (a file error and
// an empty target) and the members of a key index part were looked up in
// the target and skipped.
TEST_F(COdbObjectStoreFillTest, CopyObjectsToOfAStoreReadFromItsFileCopiesEveryTree) {
  {
    auto store = Open(m_path);
    Fill(*store, 1260);  // sequences of up to 44 blocks: interior nodes
    AddLists(*store);
    store->Commit(0, 1, nullptr);
    store->Close(0);
  }
  ASSERT_GT(bodies_.rbegin()->second.size(), 0u);
  const std::string copy_path = m_folder.Join("VT.database.tmp");
  {
    auto store = Open(m_path);  // nothing of it in memory yet
    auto target = Open(copy_path);
    store->CopyObjectsTo(*target);
    target->Close(0);
    store->Close(0);
  }
  odb_store_test::CheckFile(copy_path, {});
  auto store = Open(copy_path);
  Verify(*store);
}

TEST_F(COdbObjectStoreFillTest, UpdateIndexesBuildsAnIndexTheRegistryGained) {
  constexpr int32_t kLateClass = 43;
  COdbPersistClassInfo* info =
      COdbPersistClassInfo::Register(kLateClass, 1, "CLate", [] {
        return static_cast<COdbPersist*>(new CRecord(kLateClass));
      });
  {
    auto store = Open(m_path);
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
    for (int i = 0; i < 200; ++i) {
      auto record = COdbRefPtr<CRecord>::Adopt(new CRecord(kLateClass));
      record->Set(1000 - i);
      store->AddObject(record.get(), 0, 0);
    }
    store->Commit(0, 1, nullptr);
    store->Close(0);
  }
  info->AddIndex(kOdbClassLongIndex, odb_store_test::kValueTag, kLateClass, false);
  auto store = Open(m_path);
  EXPECT_EQ(store->FindIndexSlot(kLateClass, odb_store_test::kValueTag), -1);
  store->UpdateIndexes();
  EXPECT_GT(store->FindIndexSlot(kLateClass, odb_store_test::kValueTag), 0);
  store->Commit(0, 1, nullptr);
  store->Close(0);
  store = Open(m_path);
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
  COdbLongSelect key(odb_store_test::kValueTag, 950);
  auto found = COdbRefPtr<COdbPersist>::Adopt(
      COdbPersist::FindObject(store.get(), kLateClass, &key, false, nullptr, 0, -1));
  ASSERT_NE(found.get(), nullptr);
  EXPECT_EQ(static_cast<CRecord*>(found.get())->value, 950);
}

}  // namespace

namespace {

// A record whose key, read while it is being indexed, adds another object
// to the same store: the nested add arrives while the store is index-busy.
class CReentrant final : public COdbPersist {
 public:
  static constexpr int32_t kClass = 44;
  int32_t GetClassID() const override { return kClass; }
  uint32_t GetPartType(uint32_t tag) const override {
    return tag == odb_store_test::kValueTag ? kOdbTypeLong : COdbPersist::GetPartType(tag);
  }
  bool GetValue(uint32_t tag, uint32_t type, void* out, size_t size) override {
    if (tag != odb_store_test::kValueTag) return COdbPersist::GetValue(tag, type, out, size);
    if (side != nullptr && side->GetID() == 0 && store != nullptr) {
      store->AddObject(side, 0, 0);
      saw_busy_add = side->GetMark() == 0;  // deferred: not yet in the file
    }
    const int32_t value = 7;
    OdbConvertValue(&value, kOdbTypeLong, out, type, size);
    return true;
  }
  COdbObjectStore* store = nullptr;
  CRecord* side = nullptr;
  bool saw_busy_add = false;
};

TEST_F(COdbObjectStoreFillTestWithApp, AddDuringAnAddIsDeferredAndRunsRightAfter) {
  COdbPersistClassInfo* info = COdbPersistClassInfo::Register(
      CReentrant::kClass, 1, "CReentrant", [] { return static_cast<COdbPersist*>(new CReentrant()); });
  info->AddIndex(kOdbClassLongIndex, odb_store_test::kValueTag, CReentrant::kClass, false);
  auto store = Open(m_path);
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
  auto side = COdbRefPtr<CRecord>::Adopt(new CRecord());
  side->Set(5);
  auto outer = COdbRefPtr<CReentrant>::Adopt(new CReentrant());
  outer->store = store.get();
  outer->side = side.get();
  store->AddObject(outer.get(), 0, 0);
  EXPECT_TRUE(outer->saw_busy_add);
  EXPECT_EQ(store->GetPendingAdds(), 0);
  EXPECT_NE(side->GetMark(), 0u);
  auto found = COdbRefPtr<COdbPersist>::Adopt(
      COdbPersist::FindByID(store.get(), kRecordClass, side->GetID(), false, nullptr, 0, -1));
  EXPECT_EQ(found.get(), side.get());
}

}  // namespace
