// Test and benchmark fixtures for the trees: a store held in memory (its
// file is a COdbMemoryStream, space comes from a granule allocator, objects
// are found by ID in a table), items of odb_test_util.h's CItem class, and an owner that
// holds a tree's root and hears of new roots. Header-only; not part of the
// library. One thread.
#ifndef VT_OBJECTSTORE_TESTING_ODB_NODE_TEST_UTIL_H_
#define VT_OBJECTSTORE_TESTING_ODB_NODE_TEST_UTIL_H_

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/btree/odb_id_index.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/btree/odb_key_index.h"
#include "objectstore/objects/odb_kit_classes.h"
#include "objectstore/streams/odb_memory_stream.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/btree/odb_select.h"
#include "objectstore/objects/odb_store_base.h"
#include "objectstore/format/odb_value.h"
#include "objectstore/testing/odb_test_util.h"

namespace odb_test {

// Registers the kit's classes, the tree classes and the item class once.
inline void RegisterClasses() {
  OdbRegisterKitClasses();
  OdbRegisterIndexClasses();
  if (COdbPersistClassInfo::FromID(kItemClass) == nullptr) {
    COdbPersistClassInfo::Register(kItemClass, kOdbClassPersist, "CItem", &MakeItem<>);
  }
}

// A store in memory. Space is handed out in granules from the end of the
// file; freed extents are counted so that tests can check the balance.
class CMemoryStore final : public COdbStoreBase {
 public:
  // A store whose file holds `bytes` (a bare header by default).
  explicit CMemoryStore(std::vector<uint8_t> bytes = std::vector<uint8_t>(kOdbHeaderSize, 0))
      : m_format(10, 0x501, true, true, true, true, 16, 6, 4, 4, 4),
        m_stream(std::move(bytes), this) {
    m_stream.SetReadFormat(&m_format);
    m_stream.SetWriteFormat(&m_format);
  }
  ~CMemoryStore() override {
    if (OdbCurrentStore() == this) OdbSetCurrentStore(nullptr);
  }

  COdbContainerStream* GetMainStream() override { return &m_stream; }
  const COdbFileFormat* GetFileFormat() override { return &m_format; }
  void SetDirtyState(COdbPersist* object, int state) override { object->SetDirtyBits(state); }
  uint32_t AllocateSpace(uint32_t length) override {
    if (on_allocate) on_allocate();
    const uint32_t mark = m_stream.GetLength();
    m_stream.SetLength(mark + OdbRound8(length), false);
    m_allocated += OdbRound8(length);
    return mark;
  }
  void FreeSpace(uint32_t, uint32_t length) override { m_freed += OdbRound8(length); }
  // Hands out a spare extent lying before `limit` (relocating commits).
  uint32_t TakeExtent(uint32_t length, uint32_t limit, bool) override {
    for (size_t i = 0; i < m_spare.size(); ++i) {
      if (m_spare[i] < limit && OdbRound8(length) <= m_spareLength) {
        const uint32_t mark = m_spare[i];
        m_spare.erase(m_spare.begin() + static_cast<long>(i));
        return mark;
      }
    }
    return 0;
  }
  // Space for a spare extent of `length` bytes, taken now at the file's end.
  uint32_t AddSpare(uint32_t length) {
    m_spareLength = OdbRound8(length);
    m_spare.push_back(AllocateSpace(length));
    return m_spare.back();
  }
  void FreeSpaceDeferred(uint32_t mark, uint32_t length) override { FreeSpace(mark, length); }
  int32_t AllocateIDs(int32_t count) override {
    const int32_t id = m_nextId;
    m_nextId += count;
    return id;
  }
  void Flush(bool) override { m_stream.Flush(false); }
  int32_t GetVersionMode() override { return 0; }
  void AddObject(COdbPersist*, int32_t, int32_t) override {}
  void RemoveObject(COdbPersist*, int32_t) override {}
  int FindIndexSlot(int32_t, uint32_t) override { return -1; }
  COdbPersist* FindBySelect(int32_t, COdbSelect* select, bool, OdbApplyFunction, intptr_t,
                            int32_t) override {
    for (auto& [id, object] : m_objects) {
      int position = 0;
      if (select == nullptr || select->Match(object, -1, &position) == kOdbMatchAccepted) {
        object->AddRef();
        return object;
      }
    }
    return nullptr;
  }
  void LowerDirtyCount() override {}
  bool PurgeMemory(size_t) override { return false; }

  // Objects that FindBySelect finds (not owned).
  void Publish(COdbPersist* object) { m_objects[object->GetID()] = object; }
  void Unpublish(COdbPersist* object) { m_objects.erase(object->GetID()); }

  COdbMemoryStream& Stream() { return m_stream; }
  // Run at every allocation (tests watch re-entry through it).
  std::function<void()> on_allocate;
  const COdbFileFormat& Format() const { return m_format; }
  uint64_t Allocated() const { return m_allocated; }
  uint64_t Freed() const { return m_freed; }

 private:
  COdbFileFormat m_format;
  COdbMemoryStream m_stream;
  std::map<int32_t, COdbPersist*> m_objects;
  std::vector<uint32_t> m_spare;
  uint32_t m_spareLength = 0;
  int32_t m_nextId = 1;
  uint64_t m_allocated = 0;
  uint64_t m_freed = 0;
};

// Holds a tree's root (one reference) and installs the roots it is told of.
class CTreeOwner final : public COdbPersist {
 public:
  int ReplaceChild(COdbPersist* old_child, COdbPersist* new_child) override {
    if (root == old_child) root = static_cast<COdbNodeBase*>(new_child);
    return 1;
  }
  void ReleaseChild(COdbPersist* child) override {
    if (root == child) root = nullptr;
  }
  COdbNodeBase* root = nullptr;
};

// A tree of `node_class` leaves keyed on `key_tag`, its owner and its store.
// Every operation sets the kit globals the trees read.
class CTree {
 public:
  CTree(CMemoryStore* store, int32_t node_class, uint32_t key_tag)
      : m_store(store), m_nodeClass(node_class), m_keyTag(key_tag) {
    m_owner = new CTreeOwner();
  }
  ~CTree() {
    Globals globals(this);
    if (m_owner->root != nullptr) {
      COdbNodeBase* root = m_owner->root;
      m_owner->root = nullptr;
      root->SetParent(nullptr);
      root->ReleaseRef();
    }
    m_owner->ReleaseRef();
  }
  CTree(const CTree&) = delete;
  CTree& operator=(const CTree&) = delete;

  // The kit globals for one operation on this tree.
  class Globals {
   public:
    explicit Globals(const CTree* tree)
        : m_saved(OdbCurrentStore()),
          m_class(tree->m_nodeClass),
          m_object(kItemClass),
          m_key(gOdbCurrentKeyTag, tree->m_keyTag),
          m_member(tree->m_store) {
      OdbSetCurrentStore(tree->m_store);
    }
    ~Globals() { OdbSetCurrentStore(m_saved); }

   private:
    COdbStoreBase* m_saved;
    COdbClassIDScope m_class;
    COdbObjectIDScope m_object;
    COdbSaveValue<uint32_t> m_key;
    COdbMemberStoreScope m_member;
  };

  COdbNodeBase* Root() {
    if (m_owner->root == nullptr) {
      Globals globals(this);
      auto* root = static_cast<COdbNodeBase*>(COdbPersist::CreateByClassID(m_nodeClass));
      root->SetParent(m_owner);
      root->SetIDField(m_nodeClass);
      m_owner->root = root;
    }
    return m_owner->root;
  }
  COdbNodeBase* PeekRoot() const { return m_owner->root; }
  void Install(COdbNodeBase* new_root) {
    if (new_root != nullptr) m_owner->root = new_root;
  }

  void Insert(COdbPersist* object) {
    Globals globals(this);
    Install(COdbNodeBase::InsertByKey(Root(), object));
  }
  // Removes the object's entry; false when it is not in the tree.
  bool Remove(COdbPersist* object) {
    Globals globals(this);
    if (m_owner->root == nullptr) return false;
    std::unique_ptr<COdbSelect> key(KeyOf(object));
    int index = 0;
    COdbNodeBase* leaf = m_owner->root->Find(key.get(), &index);
    if (leaf == nullptr) return false;
    if (leaf->OwnsEntryObjects()) {
      Install(leaf->DeleteEntry(index, leaf->GetEntryObject(index)));
    } else {
      Install(leaf->RemoveEntry(index));
    }
    return true;
  }
  // The key select of `object` in this tree (caller owns it).
  COdbSelect* KeyOf(COdbPersist* object) const {
    Globals globals(this);
    COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(m_nodeClass);
    return reinterpret_cast<COdbSelect*>(
        info->GetKeySelectFunction()(kOdbRequestGetKey, nullptr, object));
  }
  // The tree's leaves in order, found by descending (not by NextLeaf).
  std::vector<COdbNodeBase*> Leaves() {
    std::vector<COdbNodeBase*> out;
    Globals globals(this);
    if (m_owner->root != nullptr) Collect(m_owner->root, &out);
    return out;
  }

  CMemoryStore* Store() const { return m_store; }
  CTreeOwner* Owner() const { return m_owner; }
  int32_t NodeClass() const { return m_nodeClass; }

 private:
  static void Collect(COdbNodeBase* node, std::vector<COdbNodeBase*>* out) {
    if (node->IsLeaf()) {
      out->push_back(node);
      return;
    }
    auto* inode = static_cast<COdbInode*>(node);
    for (int i = 0; i < inode->GetCount(); ++i) Collect(inode->GetChild(i), out);
  }

  CMemoryStore* m_store;
  CTreeOwner* m_owner;
  int32_t m_nodeClass;
  uint32_t m_keyTag;
};

}  // namespace odb_test

#endif  // VT_OBJECTSTORE_TESTING_ODB_NODE_TEST_UTIL_H_
