// The store under a memory budget far below its file: every search and
// insert loads nodes, and the purges those loads start let go of other
// nodes, records and blocks on the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "objectstore/btree/odb_long_select.h"
#include "objectstore/btree/odb_part_cursor.h"
#include "objectstore/btree/odb_part_manager.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/space/odb_sequence.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/testing/odb_store_test_util.h"
#include "platform/test_folders.h"

namespace {

using odb_store_test::CRecord;
using odb_store_test::kKeyedClass;

// Bytes of the sequence owned by record `n`.
std::vector<uint8_t> BodyOf(int n, size_t size) {
  std::vector<uint8_t> body(size);
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>(n * 31 + i * 7);
  return body;
}

class COdbObjectStoreMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odb_store_test::Setup();
    OdbRegisterPartManagerClasses();
    OdbRegisterSequenceClasses();
    m_path = m_folder.Join("VT.database");
  }

  std::unique_ptr<COdbObjectStore> Open() {
    auto store = std::make_unique<COdbObjectStore>();
    store->AttachFile(m_path);
    if (!store->FileExists()) store->CreateFile();
    EXPECT_EQ(store->Open(kOdbAccessReadWrite, true), 0);
    // As the engine runs its store: a commit whenever memory runs over.
    store->SetAutoCommit(1);
    return store;
  }

  // Adds keyed records n in [first, last) and, for every second one, an
  // owner of a sequence of `body` bytes.
  void Add(COdbObjectStore& store, int first, int last, size_t body) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    for (int n = first; n < last; ++n) {
      auto record = COdbRefPtr<CRecord>::Adopt(new CRecord(kKeyedClass));
      record->Set(n);
      store.AddObject(record.get(), 0, 0);
      m_records[n] = record->GetID();
      if (n % 2 != 0) continue;
      auto owner = COdbRefPtr<COdbPartMgr>::Adopt(
          new COdbPartMgr(kOdbClassSequenceIndex, kOdbTagNull, kOdbClassPersist));
      store.AddObject(owner.get(), 0, 0);
      auto cursor = COdbSequenceCursor::New(&owner->Part(), true);
      const std::vector<uint8_t> bytes = BodyOf(n, body);
      cursor->Append(static_cast<int32_t>(bytes.size()), bytes.data());
      m_owners[owner->GetID()] = n;
    }
  }

  // Removes every `step`th record and owner.
  void Remove(COdbObjectStore& store, int step) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<int32_t> gone;
      int k = 0;
      const int32_t class_id = pass == 0 ? kKeyedClass : kOdbClassPartMgr;
      std::vector<int32_t> ids;
      if (pass == 0) {
        for (const auto& [n, id] : m_records) ids.push_back(id);
      } else {
        for (const auto& [id, n] : m_owners) ids.push_back(id);
      }
      for (int32_t id : ids) {
        if (k++ % step != 0) continue;
        auto found = COdbRefPtr<COdbPersist>::Adopt(
            COdbPersist::FindByID(&store, class_id, id, false, nullptr, 0, -1));
        ASSERT_NE(found.get(), nullptr) << id;
        store.RemoveObject(found.get(), 0);
        gone.push_back(id);
      }
      for (int32_t id : gone) {
        if (pass == 0) {
          std::erase_if(m_records, [id](const auto& entry) { return entry.second == id; });
        } else {
          m_owners.erase(id);
        }
      }
    }
  }

  // Every `step`th record is found by key and by ID, every `step`th owner
  // by ID with its bytes.
  void Verify(COdbObjectStore& store, int step, size_t body) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    int k = 0;
    for (const auto& [n, id] : m_records) {
      if (k++ % step != 0) continue;
      COdbLongSelect key(odb_store_test::kValueTag, n);
      auto by_key = COdbRefPtr<COdbPersist>::Adopt(
          COdbPersist::FindObject(&store, kKeyedClass, &key, false, nullptr, 0, -1));
      ASSERT_NE(by_key.get(), nullptr) << n;
      EXPECT_EQ(by_key->GetID(), id) << n;
      auto by_id = COdbRefPtr<COdbPersist>::Adopt(
          COdbPersist::FindByID(&store, kKeyedClass, id, false, nullptr, 0, -1));
      ASSERT_EQ(by_id.get(), by_key.get()) << n;
    }
    k = 0;
    for (const auto& [id, n] : m_owners) {
      if (k++ % step != 0) continue;
      auto owner = COdbRefPtr<COdbPartMgr>::Adopt(static_cast<COdbPartMgr*>(
          COdbPersist::FindByID(&store, kOdbClassPartMgr, id, false, nullptr, 0, -1)));
      ASSERT_NE(owner.get(), nullptr) << id;
      auto cursor = COdbSequenceCursor::New(&owner->Part(), true);
      std::vector<uint8_t> out(body + 1);
      ASSERT_EQ(cursor->ReadData(static_cast<int32_t>(out.size()), out.data()),
                static_cast<int32_t>(body));
      out.resize(body);
      ASSERT_EQ(out, BodyOf(n, body)) << id;
    }
  }

  platform::ScopedTempFolder m_folder;
  std::string m_path;
  std::map<int32_t, int32_t> m_records;  // n -> ID
  std::map<int32_t, int32_t> m_owners;   // ID -> n
};

TEST_F(COdbObjectStoreMemoryTest, SearchesAndInsertsUnderATightBudget) {
  // A search stood on interior nodes and leaves without holding them: the
  // purge that a child's load started freed them, and the search read the
  // freed memory.
  constexpr size_t kBody = 5120;
  COdbSaveValue<size_t> budget(gOdbMemoryBudget, 131072);
  {
    auto store = Open();
    Add(*store, 0, 2000, kBody);
    store->Commit(0, 1, nullptr);
    Verify(*store, 7, kBody);
    store->Close(0);
  }
  odb_store_test::CheckFile(m_path, {});
  {
    // Read back with nothing in memory, then grown: inserts search too.
    auto store = Open();
    Verify(*store, 5, kBody);
    Add(*store, 2000, 2600, kBody);
    store->Commit(0, 1, nullptr);
    Verify(*store, 3, kBody);
    store->Close(0);
  }
  odb_store_test::CheckFile(m_path, {});
  {
    // Removals give space back to a free list read from the file.
    auto store = Open();
    Remove(*store, 4);
    store->Commit(0, 1, nullptr);
    Verify(*store, 3, kBody);
    store->Close(0);
  }
  odb_store_test::CheckFile(m_path, {});
}

TEST_F(COdbObjectStoreMemoryTest, PartOfAnUnstoredOwnerKeepsItsNodes) {
  // A purge let the nodes of an owner not yet in the file go: they looked
  // clean, and the list they held existed nowhere else.
  auto store = Open();
  Add(*store, 0, 5, 0);
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
  auto owner = COdbRefPtr<COdbPartMgr>::Adopt(new COdbPartMgr(kOdbClassIDList, kOdbTagNull, kOdbClassPersist));
  std::vector<int32_t> members;
  for (const auto& [n, id] : m_records) {
    auto member = COdbRefPtr<COdbPersist>::Adopt(
        COdbPersist::FindByID(store.get(), kKeyedClass, id, false, nullptr, 0, -1));
    ASSERT_NE(member.get(), nullptr);
    owner->Part().AddObject(member.get());
    members.push_back(id);
  }
  size_t need = gOdbMemoryBudget;
  EXPECT_FALSE(owner->Part().Purge(&need));
  std::vector<int32_t> found;
  COdbPartCursor cursor(store.get(), &owner->Part(), nullptr, 1, 0, true);
  for (COdbPersist* o = cursor.CurrentObject(); o != nullptr; o = cursor.NextObject()) {
    found.push_back(o->GetID());
  }
  EXPECT_EQ(found, members);
}

// An owner of a byte sequence that, like the engine's page records, lets
// its sequence's nodes go whenever a purge asks about it, even while it is
// held itself.
class CEagerOwner final : public COdbPartMgr {
 public:
  CEagerOwner() : COdbPartMgr(kOdbClassSequenceIndex, kOdbTagNull, kOdbClassPersist) {}
  static COdbPersist* Create() { return new CEagerOwner(); }
  int32_t GetClassID() const override { return kEagerOwnerClass; }
  bool IsPurgeable(size_t* bytes_needed) override {
    return Part().Purge(bytes_needed) && COdbPartMgr::IsPurgeable(bytes_needed);
  }
  static constexpr int32_t kEagerOwnerClass = 44;
};

TEST_F(COdbObjectStoreMemoryTest, NewRootIsNotPurgedWhileItsSpaceIsTaken) {
  // Taking a new root's file space loaded free-list nodes; the purge that
  // started freed the root, which still looked clean, and its AddToFile
  // went on in freed memory.
  if (COdbPersistClassInfo::FromID(CEagerOwner::kEagerOwnerClass) == nullptr) {
    COdbPersistClassInfo::Register(CEagerOwner::kEagerOwnerClass, kOdbClassPartMgr, "CEagerOwner",
                                   &CEagerOwner::Create);
  }
  constexpr int kOwners = 300;
  constexpr size_t kBody = 3000;
  std::vector<int32_t> ids;
  {
    // Owners with empty sequences, and a free list of many extents.
    auto store = Open();
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
    Add(*store, 0, 2000, 0);
    for (int i = 0; i < kOwners; ++i) {
      auto owner = COdbRefPtr<CEagerOwner>::Adopt(new CEagerOwner());
      store->AddObject(owner.get(), 0, 0);
      ids.push_back(owner->GetID());
    }
    int k = 0;
    for (const auto& [n, id] : m_records) {
      if (k++ % 3 != 0) continue;
      auto found = COdbRefPtr<COdbPersist>::Adopt(
          COdbPersist::FindByID(store.get(), kKeyedClass, id, false, nullptr, 0, -1));
      ASSERT_NE(found.get(), nullptr);
      store->RemoveObject(found.get(), 0);
    }
    store->Commit(0, 1, nullptr);
    store->Close(0);
  }
  {
    // Every first append makes a root and takes its space from the free
    // list, read back from the file under a tight budget.
    COdbSaveValue<size_t> budget(gOdbMemoryBudget, 131072);
    auto store = Open();
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
    for (int i = 0; i < kOwners; ++i) {
      auto owner = COdbRefPtr<CEagerOwner>::Adopt(static_cast<CEagerOwner*>(COdbPersist::FindByID(
          store.get(), CEagerOwner::kEagerOwnerClass, ids[i], false, nullptr, 0, -1)));
      ASSERT_NE(owner.get(), nullptr);
      auto cursor = COdbSequenceCursor::New(&owner->Part(), true);
      const std::vector<uint8_t> bytes = BodyOf(i, kBody);
      cursor->Append(static_cast<int32_t>(bytes.size()), bytes.data());
    }
    store->Commit(0, 1, nullptr);
    store->Close(0);
  }
  odb_store_test::CheckFile(m_path, {});
  auto store = Open();
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, store.get());
  for (int i = 0; i < kOwners; ++i) {
    auto owner = COdbRefPtr<CEagerOwner>::Adopt(static_cast<CEagerOwner*>(COdbPersist::FindByID(
        store.get(), CEagerOwner::kEagerOwnerClass, ids[i], false, nullptr, 0, -1)));
    ASSERT_NE(owner.get(), nullptr);
    auto cursor = COdbSequenceCursor::New(&owner->Part(), true);
    std::vector<uint8_t> out(kBody + 1);
    ASSERT_EQ(cursor->ReadData(static_cast<int32_t>(out.size()), out.data()),
              static_cast<int32_t>(kBody));
    out.resize(kBody);
    ASSERT_EQ(out, BodyOf(i, kBody)) << i;
  }
}

}  // namespace
