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
#include "objectstore/btree/odb_part_manager.h"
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
}

}  // namespace
