// Test and benchmark fixture for file space: a store held in memory whose
// space comes from the real free list. It implements the store's side of
// the free list (COdbSpaceHooks, the nodes' SetFreeList), queues deferred
// frees for the test to run, and keeps its own record of the used space it
// is told of through AdjustSpace, so that tests can check that used and
// free space tile the file exactly. Header-only; not part of the library.
// One thread.
#ifndef VT_OBJECTSTORE_TESTING_ODB_FREE_LIST_TEST_UTIL_H_
#define VT_OBJECTSTORE_TESTING_ODB_FREE_LIST_TEST_UTIL_H_

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/space/odb_free_list.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/btree/odb_key_index.h"
#include "objectstore/objects/odb_kit_classes.h"
#include "objectstore/streams/odb_memory_stream.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/objects/odb_store_base.h"

namespace odb_space_test {

inline void RegisterClasses() {
  OdbRegisterKitClasses();
  if (COdbPersistClassInfo::FromID(kOdbClassInode) == nullptr) OdbRegisterIndexClasses();
  OdbRegisterFreeListClass();
}

class CSpaceStore final : public COdbStoreBase, public COdbSpaceHooks, public COdbNodeStoreHooks {
 public:
  CSpaceStore()
      : m_format(10, 0x500, true, true, true, true, 16, 6, 4, 4, 4),
        m_stream(std::vector<uint8_t>(kOdbHeaderSize, 0), this) {
    RegisterClasses();
    m_stream.SetReadFormat(&m_format);
    m_stream.SetWriteFormat(&m_format);
    m_savedSpace = gOdbSpaceHooks;
    m_savedNodes = gOdbNodeStoreHooks;
    m_savedStore = OdbCurrentStore();
    gOdbSpaceHooks = this;
    gOdbNodeStoreHooks = this;
    OdbSetCurrentStore(this);
  }
  ~CSpaceStore() override {
    m_deferred.clear();
    DropRoot();
    gOdbSpaceHooks = m_savedSpace;
    gOdbNodeStoreHooks = m_savedNodes;
    OdbSetCurrentStore(m_savedStore == this ? nullptr : m_savedStore);
  }
  CSpaceStore(const CSpaceStore&) = delete;
  CSpaceStore& operator=(const CSpaceStore&) = delete;

  // --- COdbStoreBase ---
  COdbContainerStream* GetMainStream() override { return &m_stream; }
  const COdbFileFormat* GetFileFormat() override { return &m_format; }
  void SetDirtyState(COdbPersist* object, int state) override {
    object->SetDirtyBits(state);
    ++m_dirtyEvents;
  }
  uint32_t AllocateSpace(uint32_t length) override {
    Current current(this);
    return COdbFreeList::Allocate(length);
  }
  void FreeSpace(uint32_t mark, uint32_t length) override {
    Current current(this);
    COdbFreeList::FreeExtent(mark, length);
  }
  uint32_t TakeExtent(uint32_t length, uint32_t limit, bool exact) override {
    Current current(this);
    return COdbFreeList::TakeExtent(length, limit, exact);
  }
  void FreeSpaceDeferred(uint32_t mark, uint32_t length) override {
    COdbFreeList::DeferFree(this, mark, length);
  }
  int32_t AllocateIDs(int32_t count) override {
    const int32_t id = m_nextId;
    m_nextId += count;
    return id;
  }
  void Flush(bool) override { m_stream.Flush(false); }
  int32_t GetVersionMode() override { return 0; }
  // Added objects get file space and are found by FindBySelect (not owned:
  // a test unpublishes what it lets go).
  void AddObject(COdbPersist* object, int32_t, int32_t) override {
    if (object->GetMark() == 0) object->AddToFile();
    m_published.push_back(object);
  }
  void RemoveObject(COdbPersist* object, int32_t) override { Unpublish(object); }
  int FindIndexSlot(int32_t, uint32_t) override { return -1; }
  // Visits the added objects as the store's search does: function(object,
  // index, 0, argument), whose first non-zero answer is the answer; without
  // a function the first object, with a reference.
  COdbPersist* FindBySelect(int32_t, COdbSelect*, bool, OdbApplyFunction function,
                            intptr_t argument, int32_t) override {
    for (size_t i = 0; i < m_published.size(); ++i) {
      if (function == nullptr) {
        m_published[i]->AddRef();
        return m_published[i];
      }
      if (intptr_t r = function(m_published[i], static_cast<intptr_t>(i), 0, argument)) {
        return reinterpret_cast<COdbPersist*>(r);
      }
    }
    return nullptr;
  }
  void Unpublish(COdbPersist* object) { std::erase(m_published, object); }
  void LowerDirtyCount() override {}
  bool PurgeMemory(size_t) override { return false; }

  // --- COdbSpaceHooks ---
  uint32_t GetLogicalLength(COdbStoreBase*) override { return m_stream.GetLength(); }
  void SetLogicalLength(COdbStoreBase*, uint32_t length) override {
    m_stream.SetLength(length, false);
  }
  uint32_t GetSizeLimit(COdbStoreBase*) override { return m_sizeLimit; }
  void SizeLimitExceeded(COdbStoreBase*, uint32_t new_length) override {
    m_limitCalls.push_back(new_length);
  }
  void AdjustSpace(COdbStoreBase*, uint32_t mark, uint32_t length, bool allocated) override {
    m_adjustments.push_back({mark, length, allocated});
    if (!m_trackUsed) return;
    if (length == 0) return;
    auto next = m_used.upper_bound(mark);
    const bool inside = next != m_used.begin() && std::prev(next)->second >= mark + length &&
                        std::prev(next)->first <= mark;
    if (allocated) {
      if (next != m_used.end() && next->first < mark + length) Fail("allocated over used space", mark);
      if (next != m_used.begin() && std::prev(next)->second > mark) Fail("allocated over used space", mark);
      m_used[mark] = mark + length;
      return;
    }
    if (!inside) {
      Fail("freed space that was not used", mark);
      return;
    }
    // Cut [mark, mark + length) out of the used stretch holding it.
    auto it = std::prev(next);
    const uint32_t first = it->first;
    const uint32_t last = it->second;
    m_used.erase(it);
    if (first < mark) m_used[first] = mark;
    if (mark + length < last) m_used[mark + length] = last;
  }
  COdbNodeBase* GetFreeList(COdbStoreBase*) override {
    if (m_root == nullptr && m_rootMark != 0) {
      Current current(this);
      COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, kOdbClassFreeList);
      m_root = COdbNodeBase::LoadNode(kOdbClassFreeList, m_rootMark, nullptr, kOdbClassFreeList);
      m_root->SetRootBit(true);
    }
    return m_root;
  }
  void PostDeferredFree(std::unique_ptr<COdbDeferredFree> operation) override {
    m_deferred.push_back(std::move(operation));
  }
  void AdjustPendingFrees(COdbStoreBase*, int delta) override { m_pending += delta; }
  bool IsExclusiveBlocked(COdbStoreBase*) override { return m_blocked; }

  // --- COdbNodeStoreHooks ---
  void SetFreeList(COdbStoreBase*, COdbNodeBase* root) override {
    m_root = root;
    m_rootMark = root != nullptr ? root->GetMark() : 0;
    if (root != nullptr) root->SetIDField(kOdbClassFreeList);
  }
  void SetClassIndex(COdbStoreBase*, COdbNodeBase*, int) override {}

  // --- For tests ---
  // Makes this store current for a scope.
  class Current {
   public:
    explicit Current(CSpaceStore* store) : m_saved(OdbCurrentStore()) { OdbSetCurrentStore(store); }
    ~Current() { OdbSetCurrentStore(m_saved); }
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;

   private:
    COdbStoreBase* m_saved;
  };

  struct Adjustment {
    uint32_t mark;
    uint32_t length;
    bool allocated;
  };

  // Runs queued deferred frees until none is left (or none makes progress).
  void RunDeferred() {
    while (!m_deferred.empty()) {
      std::unique_ptr<COdbDeferredFree> op = std::move(m_deferred.front());
      m_deferred.erase(m_deferred.begin());
      if (!op->Execute()) {
        m_deferred.insert(m_deferred.begin(), std::move(op));
        return;
      }
    }
  }
  // Writes every dirty free-list node to the stream and flushes it.
  void CommitFreeList() {
    Current current(this);
    COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, kOdbClassFreeList);
    if (m_root != nullptr) m_root->Commit(m_stream, false, false, true);
    m_stream.Flush(false);
  }
  // Lets go of the loaded tree; the next GetFreeList reloads it from its mark.
  void DropRoot() {
    if (m_root == nullptr) return;
    Current current(this);
    COdbNodeBase* root = m_root;
    m_root = nullptr;
    root->ReleaseRef();
  }
  // The marks and file lengths of every node of the free-list tree.
  std::vector<OdbExtent> NodeExtents() {
    std::vector<OdbExtent> out;
    Current current(this);
    COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, kOdbClassFreeList);
    if (GetFreeList(this) != nullptr) CollectNodes(m_root, &out);
    return out;
  }
  std::vector<OdbExtent> FreeExtents() {
    Current current(this);
    return COdbFreeList::CollectExtents();
  }

  uint32_t Length() { return m_stream.GetLength(); }
  // Grows the file by `length` bytes of used space (what a caller allocated
  // before the free list took over).
  uint32_t Grow(uint32_t length) {
    const uint32_t mark = Length();
    m_stream.SetLength(mark + length, false);
    if (m_trackUsed && length != 0) m_used[mark] = mark + length;
    return mark;
  }
  COdbMemoryStream& Stream() { return m_stream; }
  const COdbFileFormat& Format() const { return m_format; }
  COdbNodeBase* Root() const { return m_root; }
  uint32_t RootMark() const { return m_rootMark; }
  int Pending() const { return m_pending; }
  size_t DeferredCount() const { return m_deferred.size(); }
  void SetBlocked(bool blocked) { m_blocked = blocked; }
  void SetSizeLimit(uint32_t limit) { m_sizeLimit = limit; }
  void SetTrackUsed(bool on) { m_trackUsed = on; }
  const std::vector<uint32_t>& LimitCalls() const { return m_limitCalls; }
  std::vector<Adjustment>& Adjustments() { return m_adjustments; }
  const std::map<uint32_t, uint32_t>& Used() const { return m_used; }
  int DirtyEvents() const { return m_dirtyEvents; }
  const std::string& Error() const { return m_error; }

 private:
  void Fail(const char* what, uint32_t mark) {
    if (m_error.empty()) m_error = std::string(what) + " at " + std::to_string(mark);
  }
  void CollectNodes(COdbNodeBase* node, std::vector<OdbExtent>* out) {
    out->push_back({node->GetMark(), OdbRound8(node->GetFileLength(&m_format))});
    if (node->IsLeaf()) return;
    auto* inode = static_cast<COdbInode*>(node);
    for (int i = 0; i < inode->GetCount(); ++i) CollectNodes(inode->GetChild(i), out);
  }

  COdbFileFormat m_format;
  COdbMemoryStream m_stream;
  COdbSpaceHooks* m_savedSpace = nullptr;
  COdbNodeStoreHooks* m_savedNodes = nullptr;
  COdbStoreBase* m_savedStore = nullptr;
  COdbNodeBase* m_root = nullptr;  // one reference
  uint32_t m_rootMark = 0;
  std::vector<std::unique_ptr<COdbDeferredFree>> m_deferred;
  std::vector<COdbPersist*> m_published;
  int m_pending = 0;
  bool m_blocked = false;
  bool m_trackUsed = true;
  uint32_t m_sizeLimit = 0;
  std::vector<uint32_t> m_limitCalls;
  std::vector<Adjustment> m_adjustments;
  std::map<uint32_t, uint32_t> m_used;  // mark -> end
  int32_t m_nextId = 100;
  int m_dirtyEvents = 0;
  std::string m_error;
};

}  // namespace odb_space_test

#endif  // VT_OBJECTSTORE_TESTING_ODB_FREE_LIST_TEST_UTIL_H_
