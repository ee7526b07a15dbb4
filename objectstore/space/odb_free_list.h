// The free list: every extent of the database file that is not in use, as a
// B-tree of extents sorted by mark whose root the store keeps in its header.
// File space is handed out in granules of 8 bytes: an exactly fitting free
// extent first, then the first (lowest) one large enough, else at the
// logical end of the file. Freed extents merge with free neighbours, and a
// free extent that reaches the end of the file shortens the file instead.
//
// Invariants of the tree, across all its leaves: extents are sorted, 8-byte
// aligned, at or above 256, never overlap, never touch (touching ones are
// merged) and none reaches the logical end of the file.
//
// COdbFreeList is the tree's leaf (class 5, 32 extents); interior nodes are
// the shared COdbInode. The tree is its own customer: a split allocates a
// node, an emptied node frees its space. One process-wide "free list busy"
// flag makes such re-entry safe: an allocation that finds it set takes space
// at the end of the file, a free that finds it set is deferred
// (COdbDeferredFree) and runs later from the store's deferred-operation
// queue.
//
// The store is reached through COdbSpaceHooks (below) and the nodes' hooks
// (SetFreeList, odb_node.h), which the store installs; the store's
// AllocateSpace, FreeSpace and TakeExtent wrap these operations under its
// exclusive lock.
//
// Threads: store threads only, one at a time under the store lock.
#ifndef VT_OBJECTSTORE_SPACE_ODB_FREE_LIST_H_
#define VT_OBJECTSTORE_SPACE_ODB_FREE_LIST_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "objectstore/btree/odb_long_select.h"
#include "objectstore/btree/odb_node.h"

class COdbDeferredFree;
class COdbStoreBase;

// One extent of the file: [mark, mark + length).
struct OdbExtent {
  uint32_t mark = 0;
  uint32_t length = 0;
  uint32_t End() const { return mark + length; }
  bool operator==(const OdbExtent&) const = default;
};

// The rounded length of a request: a multiple of 8, 31 bits kept.
constexpr uint32_t OdbExtentLength(uint32_t size) { return ((size + 7u) & ~7u) & 0x7FFFFFFFu; }
static_assert(OdbExtentLength(20) == 24 && OdbExtentLength(8) == 8);

// What the free list asks of the store whose space it keeps. The store
// installs one (gOdbSpaceHooks); tests install a fixture.
class COdbSpaceHooks {
 public:
  virtual ~COdbSpaceHooks() = default;
  // The store's logical file length, and the store's SetLength (which the
  // cache database overrides).
  virtual uint32_t GetLogicalLength(COdbStoreBase* store) = 0;
  virtual void SetLogicalLength(COdbStoreBase* store, uint32_t length) = 0;
  // The size limit (0: none) and the call-back run when an allocation at
  // the end of the file passes it.
  virtual uint32_t GetSizeLimit(COdbStoreBase* store) = 0;
  virtual void SizeLimitExceeded(COdbStoreBase* store, uint32_t new_length) = 0;
  // Told of every extent taken (allocated) or given back.
  virtual void AdjustSpace(COdbStoreBase* store, uint32_t mark, uint32_t length,
                           bool allocated) = 0;
  // The free-list root, loaded from its mark when needed; null when the
  // free list is empty. No reference for the caller.
  virtual COdbNodeBase* GetFreeList(COdbStoreBase* store) = 0;
  // Queues a deferred free on the application's deferred-operation queue,
  // which owns it from then on.
  virtual void PostDeferredFree(std::unique_ptr<COdbDeferredFree> operation) = 0;
  // The store's count of pending deferred frees.
  virtual void AdjustPendingFrees(COdbStoreBase* store, int delta) = 0;
  // True while another thread holds the store's read/write lock in a way
  // that blocks exclusive use.
  virtual bool IsExclusiveBlocked(COdbStoreBase* store) = 0;
};
// Not owned; null until the store layer installs its hooks.
extern COdbSpaceHooks* gOdbSpaceHooks;
// Set while an allocation or a free walks or changes a free list.
extern bool gOdbFreeListBusy;

// The free list's search key: the mark ("mard") of an extent, carrying its
// length.
// (An unsigned long select of kind "ul~g"; COdbULongSelect itself is final.)
class COdbMarkSelect final
    : public COdbNumberSelect<uint32_t, kOdbTypeULong, OdbFourCC("ul~g")> {
 public:
  COdbMarkSelect(uint32_t mark, uint32_t length)
      : COdbNumberSelect(OdbFourCC("mard"), mark), m_length(length) {}
  uint32_t GetMark() const { return m_value; }
  uint32_t GetLength() const { return m_length; }

 private:
  uint32_t m_length;
};

class COdbFreeList final : public COdbEntryNode<OdbExtent> {
 public:
  explicit COdbFreeList(COdbPersist* parent = nullptr) : COdbEntryNode<OdbExtent>(true, parent) {}
  static COdbPersist* Create();

  int32_t GetClassID() const override { return kOdbClassFreeList; }
  // The node part and room for a full node: 264 bytes with 4-byte marks.
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  // Every extent read is checked (8-aligned, at or above 256, at least 8
  // long, ending below the logical length, sorted without overlap); a bad
  // record is the store's file error "~cps".
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  // With a COdbMarkSelect for [M, E): position 4 (index 0) when E lies
  // before the first extent, 1 (index count) when M lies after the last
  // one's end, else 2 with the index of the first extent at or above M: the
  // place where [M, E) goes or merges. Nothing is changed. Other selects get
  // the standard leaf search.
  COdbNodeBase* Search(COdbSelect* select, int* index, int* position, int* match) override;
  bool HasStandardSearch() const override { return false; }
  bool GetEntryValue(int index, uint32_t tag, uint32_t type, void* out, size_t out_size) override;

  // --- The free-list operations, on the current store ---

  // The mark of a new extent of round8(size) bytes (0 for size 0).
  static uint32_t Allocate(uint32_t size);
  // The mark of an extent of round8(size) taken from the free list, or 0.
  // A limit other than 0 accepts only extents whose mark is not above it;
  // exact accepts only an extent of exactly that length.
  static uint32_t TakeExtent(uint32_t size, uint32_t limit, bool exact);
  // Gives an extent back (nothing for length 0 or mark 0). An extent that
  // is not a valid stretch of the file, or that overlaps free space (freed
  // twice), is the store's file error "~cps" and changes nothing.
  static void FreeExtent(uint32_t mark, uint32_t length);
  // Queues a free for later (COdbDeferredFree).
  static void DeferFree(COdbStoreBase* store, uint32_t mark, uint32_t length);
  // Tells AdjustSpace of every used stretch from `start` to the logical end.
  static void AccountUsedSpace(COdbStoreBase* store, uint32_t start);
  // The free extents of the current store in mark order (checkers, tests).
  static std::vector<OdbExtent> CollectExtents();
};

// Registers COdbFreeList (class 5) unless done already.
void OdbRegisterFreeListClass();

// A free that arrived while the free list was busy (type -5). Making one
// raises the store's pending-free count; executing it, or dropping it
// unexecuted, lowers it.
class COdbDeferredFree {
 public:
  static constexpr int32_t kType = -5;

  COdbDeferredFree(COdbStoreBase* store, uint32_t mark, uint32_t length);
  // One dropped without having run gives its pending count back.
  virtual ~COdbDeferredFree();
  COdbDeferredFree(const COdbDeferredFree&) = delete;
  COdbDeferredFree& operator=(const COdbDeferredFree&) = delete;

  int32_t GetType() const { return kType; }
  // While another thread blocks exclusive use of the store, pauses the
  // calling store thread for about 5 ms (store lock released) and answers
  // false: the operation stays queued. Otherwise frees the extent through
  // the store's locked FreeSpace and answers true (the queue deletes it).
  virtual bool Execute();

  COdbStoreBase* GetStore() const { return m_store; }
  uint32_t GetMark() const { return m_mark; }
  uint32_t GetLength() const { return m_length; }
  bool IsRunning() const { return m_running; }

 private:
  bool m_running = false;
  bool m_pending = true;
  uint32_t m_length;
  uint32_t m_mark;
  COdbStoreBase* m_store;
};

#endif  // VT_OBJECTSTORE_SPACE_ODB_FREE_LIST_H_
