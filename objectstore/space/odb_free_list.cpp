// The free list. Every operation runs with gOdbFreeListBusy set and the
// current class id 5 (so that interior nodes load COdbFreeList leaves), both
// restored on every exit. A free first finds its place with the tree's
// search (the leaf's Search classifies without changing anything), then
// looks at the free neighbours on both sides, across leaves, and either
// merges, inserts, or cuts the file. Every changed leaf is checked for the
// busy bit first; a busy one (being written, or splitting) defers the whole
// free, so a free is applied completely or not at all.
//
// References: the store holds the root; operations that change the root
// hand that reference over to the new root, which is installed through the
// nodes' store hooks (SetFreeList).
#include "objectstore/space/odb_free_list.h"

#include <cerrno>
#include <cstring>

#include "foundation/store_context.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/objects/odb_store_base.h"
#include "objectstore/streams/odb_stream.h"
#include "objectstore/format/odb_value.h"

COdbSpaceHooks* gOdbSpaceHooks = nullptr;
bool gOdbFreeListBusy = false;

namespace {

constexpr uint32_t kTagExtentMark = OdbFourCC("FLmk");
constexpr uint32_t kTagExtentLength = OdbFourCC("FLln");
constexpr uint32_t kMaxFileLength = 0xFFFFFFF8u;

COdbSpaceHooks& Hooks() {
  if (gOdbSpaceHooks == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  return *gOdbSpaceHooks;
}

COdbStoreBase* CurrentStore() {
  COdbStoreBase* store = OdbCurrentStore();
  if (store == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  return store;
}

// Busy and the class id for the duration of one operation.
struct OperationScope {
  COdbSaveValue<bool> busy{gOdbFreeListBusy, true};
  COdbSaveValue<uint32_t> class_id{gOdbCurrentClassID, static_cast<uint32_t>(kOdbClassFreeList)};
};

COdbFreeList* AsFreeList(COdbNodeBase* node) {
  // Interior nodes load their leaves with the tree's class; anything else
  // below a free-list root is a damaged file.
  if (node == nullptr || node->GetClassID() != kOdbClassFreeList) {
    ThrowOSError(kOdbErrCompat, "Free list holds a foreign node!");
  }
  return static_cast<COdbFreeList*>(node);
}

void InstallRoot(COdbStoreBase* store, COdbNodeBase* root) {
  if (root != nullptr && gOdbNodeStoreHooks != nullptr) gOdbNodeStoreHooks->SetFreeList(store, root);
}

// One entry of the tree: its leaf and index.
struct Slot {
  COdbFreeList* leaf = nullptr;
  int index = -1;
  explicit operator bool() const { return leaf != nullptr; }
  OdbExtent& Get() const { return leaf->At(index); }
};

Slot LastOf(COdbNodeBase* node) {
  for (; node != nullptr; node = node->PrevLeaf()) {
    COdbFreeList* leaf = AsFreeList(node);
    if (leaf->GetCount() > 0) return Slot{leaf, leaf->GetCount() - 1};
  }
  return Slot{};
}

Slot FirstOf(COdbNodeBase* node) {
  for (; node != nullptr; node = node->NextLeaf()) {
    COdbFreeList* leaf = AsFreeList(node);
    if (leaf->GetCount() > 0) return Slot{leaf, 0};
  }
  return Slot{};
}

// Removes an entry and installs a new root when the tree changed shape.
void RemoveSlot(COdbStoreBase* store, const Slot& slot) {
  InstallRoot(store, slot.leaf->RemoveEntry(slot.index));
}

}  // namespace

// ---------------------------------------------------------------------------
// The leaf.

COdbPersist* COdbFreeList::Create() { return new COdbFreeList(); }

uint32_t COdbFreeList::GetFileLength(const COdbFileFormat* format) const {
  const uint32_t mark_size = static_cast<uint32_t>(OdbMarkSize(format ? format->mark_width : 4));
  return COdbNode::GetFileLength(format) + static_cast<uint32_t>(GetCapacity()) * 2 * mark_size;
}

void COdbFreeList::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbNode::ReadObject(stream, tag);
  const uint64_t logical = stream.GetLength();
  uint64_t previous_end = kOdbHeaderSize;
  for (int i = 0; i < m_count; ++i) {
    OdbExtent e;
    e.mark = stream.ReadMark(kTagExtentMark);
    e.length = stream.ReadMark(kTagExtentLength);
    const uint64_t end = static_cast<uint64_t>(e.mark) + e.length;
    if (e.mark % kOdbGranule != 0 || e.length % kOdbGranule != 0 || e.length < kOdbGranule ||
        e.mark < previous_end || end >= logical) {
      m_count = 0;
      ThrowOSError(kOdbErrCompat, "Bad free-list extent!");
    }
    m_entries[i] = e;
    previous_end = end;
  }
}

void COdbFreeList::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbNode::WriteObject(stream, tag);
  for (int i = 0; i < m_count; ++i) {
    stream.WriteMark(m_entries[i].mark, kTagExtentMark);
    stream.WriteMark(m_entries[i].length, kTagExtentLength);
  }
}

COdbNodeBase* COdbFreeList::Search(COdbSelect* select, int* index, int* position, int* match) {
  auto* key = dynamic_cast<COdbMarkSelect*>(select);
  if (key == nullptr) return COdbNode::Search(select, index, position, match);
  const int n = m_count;
  *index = 0;
  if (n == 0) {
    *position = *match = kOdbPosAfter;
    return nullptr;
  }
  const uint64_t m = key->GetMark();
  const uint64_t e = m + key->GetLength();
  if (e < m_entries[0].mark) {
    *position = *match = kOdbPosBefore;
    return this;
  }
  if (static_cast<uint64_t>(m_entries[n - 1].mark) + m_entries[n - 1].length < m) {
    *index = n;
    *position = *match = kOdbPosAfter;
    return this;
  }
  int lo = 0;
  int hi = n;  // the first extent at or above the mark
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (m_entries[mid].mark < m) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *index = lo;
  *position = *match = kOdbPosInRange;
  return this;
}

bool COdbFreeList::GetEntryValue(int index, uint32_t tag, uint32_t type, void* out,
                                 size_t out_size) {
  if (tag != OdbFourCC("mard") || index < 0 || index >= m_count) {
    return COdbNode::GetEntryValue(index, tag, type, out, out_size);
  }
  const uint32_t mark = m_entries[index].mark;
  OdbConvertValue(&mark, kOdbTypeULong, out, type, out_size);
  return true;
}

// ---------------------------------------------------------------------------
// The operations.

uint32_t COdbFreeList::Allocate(uint32_t size) {
  if (size == 0) return 0;
  uint32_t mark = TakeExtent(size, 0, true);
  if (mark == 0) mark = TakeExtent(size, 0, false);
  if (mark != 0) return mark;
  COdbStoreBase* store = CurrentStore();
  COdbSpaceHooks& hooks = Hooks();
  const uint32_t length = OdbExtentLength(size);
  mark = hooks.GetLogicalLength(store);
  const uint64_t new_length = static_cast<uint64_t>(mark) + length;
  // Marks are 32 bits: a file cannot grow past them.
  if (new_length > kMaxFileLength) ThrowOSError(EFBIG, "File too large!");
  hooks.SetLogicalLength(store, static_cast<uint32_t>(new_length));
  const uint32_t limit = hooks.GetSizeLimit(store);
  if (limit != 0 && new_length > limit) {
    hooks.SizeLimitExceeded(store, static_cast<uint32_t>(new_length));
  }
  hooks.AdjustSpace(store, mark, length, true);
  return mark;
}

uint32_t COdbFreeList::TakeExtent(uint32_t size, uint32_t limit, bool exact) {
  if (size == 0 || gOdbFreeListBusy) return 0;
  COdbStoreBase* store = CurrentStore();
  COdbSpaceHooks& hooks = Hooks();
  OperationScope scope;
  const uint32_t length = OdbExtentLength(size);
  COdbNodeBase* root = hooks.GetFreeList(store);
  if (root == nullptr) return 0;
  for (COdbNodeBase* node = root->FirstLeaf(); node != nullptr; node = node->NextLeaf()) {
    if (node->IsBusy()) continue;
    COdbFreeList* leaf = AsFreeList(node);
    for (int i = 0; i < leaf->GetCount(); ++i) {
      OdbExtent& e = leaf->At(i);
      if (limit != 0 && e.mark > limit) return 0;
      if (e.length < length || (exact && e.length != length)) continue;
      const uint32_t mark = e.mark;
      if (e.length == length) {
        RemoveSlot(store, Slot{leaf, i});  // may release the leaf
      } else {
        e.mark += length;
        e.length -= length;
        leaf->SetDirty(kOdbChanged);
      }
      hooks.AdjustSpace(store, mark, length, true);
      return mark;
    }
  }
  return 0;
}

void COdbFreeList::FreeExtent(uint32_t mark, uint32_t size) {
  if (size == 0 || mark == 0) return;
  COdbStoreBase* store = CurrentStore();
  if (gOdbFreeListBusy) {
    DeferFree(store, mark, size);
    return;
  }
  COdbSpaceHooks& hooks = Hooks();
  const uint32_t length = OdbExtentLength(size);
  const uint32_t logical = hooks.GetLogicalLength(store);
  const uint64_t end64 = static_cast<uint64_t>(mark) + length;
  if (mark % kOdbGranule != 0 || mark < kOdbHeaderSize || length == 0 || end64 > logical) {
    ThrowOSError(kOdbErrCompat, "Freed extent outside the file!");
  }
  const uint32_t end = static_cast<uint32_t>(end64);
  OperationScope scope;

  COdbNodeBase* root = hooks.GetFreeList(store);
  if (root == nullptr) {
    if (end >= logical) {
      hooks.AdjustSpace(store, mark, length, false);
      hooks.SetLogicalLength(store, mark);
      return;
    }
    auto leaf = COdbRefPtr<COdbFreeList>::Adopt(new COdbFreeList());
    leaf->SetIDField(kOdbClassFreeList);
    leaf->SetRootBit(true);
    uint32_t node_mark = 0;
    {
      // The new root's own space comes from the end of the file.
      COdbSaveValue<bool> idle(gOdbFreeListBusy, false);
      node_mark = Allocate(leaf->GetFileLength(store->GetFileFormat()));
    }
    hooks.AdjustSpace(store, mark, length, false);
    leaf->At(0) = OdbExtent{mark, length};
    leaf->SetCount(1);
    leaf->SetMarkField(node_mark);
    leaf->SetDirty(kOdbNew);
    InstallRoot(store, leaf.Detach());
    return;
  }

  COdbMarkSelect key(mark, length);
  int index = 0;
  int position = 0;
  int match = 0;
  COdbNodeBase* found = root->Search(&key, &index, &position, &match);
  if (found == nullptr) {
    found = root->FirstLeaf();
    index = 0;
  }
  COdbFreeList* leaf = AsFreeList(found);
  if (index < 0 || index > leaf->GetCount()) ThrowOSError(kOdbErrCompat, "Free list search failed!");
  const Slot prev = index > 0 ? Slot{leaf, index - 1} : LastOf(leaf->PrevLeaf());
  const Slot next = index < leaf->GetCount() ? Slot{leaf, index} : FirstOf(leaf->NextLeaf());
  // Free space overlapping the extent means it was freed twice (or the file
  // is damaged): changing anything would make extents overlap.
  if ((prev && prev.Get().End() > mark) || (next && end > next.Get().mark)) {
    ThrowOSError(kOdbErrCompat, "Extent freed twice!");
  }
  const bool touches_prev = prev && prev.Get().End() == mark;
  const bool touches_next = next && next.Get().mark == end;

  if (!touches_prev && !touches_next) {
    if (end >= logical) {
      hooks.AdjustSpace(store, mark, length, false);
      hooks.SetLogicalLength(store, mark);
      return;
    }
    if (leaf->IsBusy()) {
      DeferFree(store, mark, length);
      return;
    }
    hooks.AdjustSpace(store, mark, length, false);
    const OdbExtent entry{mark, length};
    InstallRoot(store, leaf->Insert(index, &entry, 0));
    return;
  }

  if ((touches_prev && prev.leaf->IsBusy()) || (touches_next && next.leaf->IsBusy())) {
    DeferFree(store, mark, length);
    return;
  }
  hooks.AdjustSpace(store, mark, length, false);
  if (touches_next) {
    // The upper neighbour grows down to the mark and absorbs the lower one.
    // It already ended below the logical end, so nothing is cut.
    OdbExtent& e = next.Get();
    e.mark = mark;
    e.length += length;
    if (touches_prev) {
      e.mark = prev.Get().mark;
      e.length += prev.Get().length;
    }
    next.leaf->SetDirty(kOdbChanged);
    if (touches_prev) RemoveSlot(store, prev);
    return;
  }
  OdbExtent& e = prev.Get();
  if (end >= logical) {
    // The lower neighbour and the extent are the tail of the file.
    hooks.SetLogicalLength(store, e.mark);
    RemoveSlot(store, prev);
    return;
  }
  e.length += length;
  prev.leaf->SetDirty(kOdbChanged);
}

void COdbFreeList::DeferFree(COdbStoreBase* store, uint32_t mark, uint32_t length) {
  Hooks().PostDeferredFree(std::make_unique<COdbDeferredFree>(store, mark, length));
}

void COdbFreeList::AccountUsedSpace(COdbStoreBase* store, uint32_t start) {
  COdbSpaceHooks& hooks = Hooks();
  const uint32_t logical = hooks.GetLogicalLength(store);
  if (logical <= start) return;
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, OdbObjectStore(store));
  COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, static_cast<uint32_t>(kOdbClassFreeList));
  COdbNodeBase* root = hooks.GetFreeList(store);
  uint32_t used_from = start;
  if (root != nullptr) {
    for (COdbNodeBase* node = root->FirstLeaf(); node != nullptr; node = node->NextLeaf()) {
      COdbFreeList* leaf = AsFreeList(node);
      for (int i = 0; i < leaf->GetCount(); ++i) {
        const OdbExtent& e = leaf->At(i);
        if (e.mark < used_from) continue;  // below the start
        hooks.AdjustSpace(store, used_from, e.mark - used_from, true);
        used_from = e.End();
      }
    }
  }
  if (used_from < logical) hooks.AdjustSpace(store, used_from, logical - used_from, true);
}

std::vector<OdbExtent> COdbFreeList::CollectExtents() {
  std::vector<OdbExtent> extents;
  COdbStoreBase* store = CurrentStore();
  COdbSaveValue<uint32_t> class_id(gOdbCurrentClassID, static_cast<uint32_t>(kOdbClassFreeList));
  COdbNodeBase* root = Hooks().GetFreeList(store);
  if (root == nullptr) return extents;
  for (COdbNodeBase* node = root->FirstLeaf(); node != nullptr; node = node->NextLeaf()) {
    COdbFreeList* leaf = AsFreeList(node);
    for (int i = 0; i < leaf->GetCount(); ++i) extents.push_back(leaf->At(i));
  }
  return extents;
}

void OdbRegisterFreeListClass() {
  if (COdbPersistClassInfo::FromID(kOdbClassFreeList) != nullptr) return;
  COdbPersistClassInfo::Register(kOdbClassFreeList, 0, "COdbFreeList", &COdbFreeList::Create);
}

// ---------------------------------------------------------------------------
// Deferred frees.

COdbDeferredFree::COdbDeferredFree(COdbStoreBase* store, uint32_t mark, uint32_t length)
    : m_length(length), m_mark(mark), m_store(store) {
  Hooks().AdjustPendingFrees(store, +1);
}

bool COdbDeferredFree::Execute() {
  COdbSaveValue<bool> running(m_running, true);
  COdbSpaceHooks& hooks = Hooks();
  if (hooks.IsExclusiveBlocked(m_store)) {
    if (COdbThreadContext* context = CurrentOdbContext()) context->Yield(0);
    return false;
  }
  m_pending = false;
  hooks.AdjustPendingFrees(m_store, -1);
  m_store->FreeSpace(m_mark, m_length);
  return true;
}

COdbDeferredFree::~COdbDeferredFree() {
  if (m_pending && gOdbSpaceHooks != nullptr) gOdbSpaceHooks->AdjustPendingFrees(m_store, -1);
}
