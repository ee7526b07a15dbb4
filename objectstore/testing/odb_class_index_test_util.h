// Test fixture for the class index, its cursors, the search, the
// consistency pass and the deferred operations: a store held in memory
// (its file a COdbMemoryStream, space handed out from the end, IDs counted)
// that implements both COdbStoreBase and COdbClassIndexHost, with records of
// a few test classes carrying one unsigned key. Header-only; one thread.
#ifndef VT_OBJECTSTORE_TESTING_ODB_CLASS_INDEX_TEST_UTIL_H_
#define VT_OBJECTSTORE_TESTING_ODB_CLASS_INDEX_TEST_UTIL_H_

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "objectstore/classindex/odb_class_index.h"
#include "objectstore/classindex/odb_class_index_host.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/classindex/odb_class_search.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/btree/odb_id_select.h"
#include "objectstore/btree/odb_key_index.h"
#include "objectstore/objects/odb_kit_classes.h"
#include "objectstore/streams/odb_memory_stream.h"
#include "objectstore/store/odb_rw_lock.h"
#include "objectstore/objects/odb_store_base.h"
#include "objectstore/classindex/odb_subclass_list.h"
#include "objectstore/format/odb_value.h"
#include "objectstore/testing/odb_test_util.h"

namespace odb_ci_test {

// Class ids of the records: a base under class 1 and subclasses below it.
inline constexpr int32_t kBase = 60;
inline constexpr int32_t kSubA = 61;
inline constexpr int32_t kSubB = 62;
inline constexpr int32_t kSubC = 63;
inline constexpr int32_t kSubA1 = 64;
inline constexpr int32_t kLone = 65;  // under class 1, no subclasses
inline constexpr int32_t kFirstWide = 70;  // 70..78: nine subclasses of kLone
inline constexpr uint32_t kTagKey = odb_test::kTagULong;

// The records: a CItem carries its class id and one unsigned key.
using odb_test::CItem;
using odb_test::MakeItem;

// Registers the kit, the trees, the class index and the test classes once:
// kBase (1) with kSubA, kSubB, kSubC below it and kSubA1 below kSubA; kLone
// (1) with the nine wide classes below it.
inline void RegisterClasses() {
  OdbRegisterKitClasses();
  OdbRegisterIndexClasses();
  OdbRegisterClassIndexClasses();
  struct Row {
    int32_t id, super;
    OdbPersistFactory factory;
  };
  static const Row rows[] = {
      {kBase, kOdbClassPersist, &MakeItem<kBase>}, {kSubA, kBase, &MakeItem<kSubA>},
      {kSubB, kBase, &MakeItem<kSubB>},           {kSubC, kBase, &MakeItem<kSubC>},
      {kSubA1, kSubA, &MakeItem<kSubA1>},         {kLone, kOdbClassPersist, &MakeItem<kLone>},
  };
  for (const Row& row : rows) {
    if (COdbPersistClassInfo::FromID(row.id) == nullptr) {
      COdbPersistClassInfo::Register(row.id, row.super, "CItem", row.factory);
    }
  }
  for (int32_t id = kFirstWide; id < kFirstWide + 9; ++id) {
    if (COdbPersistClassInfo::FromID(id) == nullptr) {
      COdbPersistClassInfo::Register(id, kLone, "CWide", &MakeItem<kLone>);
    }
  }
}

// Makes `store` current for a scope.
class CCurrentStore {
 public:
  explicit CCurrentStore(COdbStoreBase* store) : m_saved(OdbCurrentStore()) {
    OdbSetCurrentStore(store);
  }
  ~CCurrentStore() { OdbSetCurrentStore(m_saved); }

 private:
  COdbStoreBase* m_saved;
};

class CIndexStore final : public COdbStoreBase, public COdbClassIndexHost {
 public:
  explicit CIndexStore(uint32_t version = 0x500)
      : m_format(10, version, true, true, version >= 0x400, version >= 0x301, 16,
                 version >= 0x400 ? 6 : 4, 4, 4, 4),
        m_stream(std::vector<uint8_t>(kOdbHeaderSize, 0), this) {
    m_stream.SetReadFormat(&m_format);
    m_stream.SetWriteFormat(&m_format);
  }
  ~CIndexStore() override {
    CCurrentStore current(this);
    if (m_root != nullptr) {
      COdbNodeBase* root = m_root;
      m_root = nullptr;
      root->ReleaseRef();
    }
    if (m_rootObject != nullptr) m_rootObject->ReleaseRef();
    if (OdbCurrentStore() == this) OdbSetCurrentStore(nullptr);
  }

  // --- COdbStoreBase ---
  COdbContainerStream* GetMainStream() override { return &m_stream; }
  const COdbFileFormat* GetFileFormat() override { return &m_format; }
  void SetDirtyState(COdbPersist* object, int state) override { object->SetDirtyBits(state); }
  uint32_t AllocateSpace(uint32_t length) override {
    const uint32_t mark = m_stream.GetLength();
    m_stream.SetLength(mark + OdbRound8(length), false);
    m_allocated += OdbRound8(length);
    return mark;
  }
  void FreeSpace(uint32_t, uint32_t length) override { m_freed += OdbRound8(length); }
  uint32_t TakeExtent(uint32_t, uint32_t, bool) override { return 0; }
  void FreeSpaceDeferred(uint32_t mark, uint32_t length) override { FreeSpace(mark, length); }
  int32_t AllocateIDs(int32_t count) override {
    const int32_t id = m_nextId;
    m_nextId += count;
    return id;
  }
  void Flush(bool) override { m_stream.Flush(false); }
  int32_t GetVersionMode() override { return 0; }
  void AddObject(COdbPersist* object, int32_t, int32_t) override {
    CCurrentStore current(this);
    if (object->GetID() == 0) object->SetIDField(AllocateIDs(1));
    COdbClassIndex::AddObject(object, nullptr);
  }
  void RemoveObject(COdbPersist* object, int32_t) override {
    CCurrentStore current(this);
    COdbClassIndex::RemoveObject(object);
  }
  int FindIndexSlot(int32_t, uint32_t) override { return -1; }
  COdbPersist* FindBySelect(int32_t class_id, COdbSelect* select, bool deep, OdbApplyFunction,
                            intptr_t, int32_t) override {
    CCurrentStore current(this);
    return reinterpret_cast<COdbPersist*>(
        COdbClassSearch::FindBySelect(class_id, select, deep, nullptr, 0, 0));
  }
  void LowerDirtyCount() override {}
  bool PurgeMemory(size_t) override { return false; }

  // --- COdbClassIndexHost ---
  COdbNodeBase* GetClassIndex(bool create) override {
    if (m_root == nullptr && create) m_root = COdbClass::Create();
    return m_root;
  }
  void SetClassIndex(COdbNodeBase* root, int) override { m_root = root; }
  COdbRWLock* GetRWLock() override { return m_useLock ? &m_lock : nullptr; }
  void CommonExit() override { ++m_commonExits; }
  void SetRootObject(COdbPersist* object) override {
    if (object != nullptr) object->AddRef();
    if (m_rootObject != nullptr) m_rootObject->ReleaseRef();
    m_rootObject = object;
  }
  COdbPersist* GetRootObject() override { return m_rootObject; }
  bool IsIndexBusy() override { return m_busy; }
  COdbDeferred* SwapCurrentDeferred(COdbDeferred* operation) override {
    COdbDeferred* old = m_currentDeferred;
    m_currentDeferred = operation;
    return old;
  }
  void AdjustPendingAdds(int delta) override { m_pendingAdds += delta; }
  void AdjustPendingRemoves(int delta) override { m_pendingRemoves += delta; }

  // --- Test helpers ---
  // A new record of `class_id` added to the store; the fixture keeps it.
  CItem* Add(int32_t class_id, uint32_t key) {
    auto* record = new CItem(class_id, key);
    m_records.push_back(COdbRefPtr<CItem>::Adopt(record));
    AddObject(record, 1, 0);
    return record;
  }
  int32_t Count(int32_t class_id, bool deep) {
    CCurrentStore current(this);
    return COdbClassIndex::CountObjects(class_id, deep);
  }
  // The entry of a class (current store must be this store).
  OdbClassEntry* EntryOf(int32_t class_id) {
    CCurrentStore current(this);
    int index = 0;
    COdbClass* leaf = COdbClassIndex::FindClassEntry(class_id, &index);
    return leaf != nullptr ? &leaf->Entry(index) : nullptr;
  }

  COdbMemoryStream& Stream() { return m_stream; }
  COdbFileFormat& Format() { return m_format; }
  uint64_t Allocated() const { return m_allocated; }
  uint64_t Freed() const { return m_freed; }

  bool m_busy = false;
  bool m_useLock = false;
  int m_pendingAdds = 0;
  int m_pendingRemoves = 0;
  int m_commonExits = 0;
  COdbDeferred* m_currentDeferred = nullptr;

 private:
  COdbFileFormat m_format;
  COdbMemoryStream m_stream;
  COdbNodeBase* m_root = nullptr;
  COdbPersist* m_rootObject = nullptr;
  COdbRWLock m_lock;
  std::vector<COdbRefPtr<CItem>> m_records;
  int32_t m_nextId = 1;
  uint64_t m_allocated = 0;
  uint64_t m_freed = 0;
};

}  // namespace odb_ci_test

#endif  // VT_OBJECTSTORE_TESTING_ODB_CLASS_INDEX_TEST_UTIL_H_
