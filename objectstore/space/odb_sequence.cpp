/*
 * Presents the blocks held in the leaves of a tree as one continuous byte stream. Reading, seeking
 * and asking for the position first set the current store and class, then bring the cursor back
 * onto a block, then work from there. A position is a block plus an offset, and the two step
 * functions move only the block, so their callers set the offset afterwards. Appending always
 * works at the last leaf and may give the tree a new root, so it looks the last leaf up again
 * before placing the cursor.
 */
#include "objectstore/space/odb_sequence.h"

#include <algorithm>
#include <cstring>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/store/odb_lock_guard.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/objects/odb_save_value.h"

namespace {
// Block() answers null in every state but this one, so code that needs the entry has to return to
// this state first.
constexpr int kOnBlock = 0;
constexpr int kPastEnd = 1;
constexpr int kBeforeStart = 2;
constexpr int kNoBlock = 3;
}  // namespace

COdbPersist* COdbSequenceIndex::Create() { return new COdbSequenceIndex(); }

void OdbRegisterSequenceClasses() {
  if (COdbPersistClassInfo::FromID(kOdbClassSequenceIndex) == nullptr) {
    COdbPersistClassInfo::Register(kOdbClassSequenceIndex, 0, "COdbSequenceIndex",
                                   &COdbSequenceIndex::Create, &OdbBlobIndexKeySelect);
  }
}

// The part's store current and the sequence node class for one operation.
class COdbSequenceCursor::CScope {
 public:
  // The private step functions and Block() open no scope of their own; they run under the one
  // their caller has opened.
  explicit CScope(COdbSequenceCursor* cursor)
      : m_store(gOdbCurrentStore, OdbObjectStore(cursor->m_part->GetStore())),
        m_class(gOdbCurrentClassID, static_cast<uint32_t>(kOdbClassSequenceIndex)),
        m_key(gOdbCurrentKeyTag, kOdbTagNull) {}

 private:
  COdbSaveValue<COdbObjectStore*> m_store;
  COdbSaveValue<uint32_t> m_class;
  COdbSaveValue<uint32_t> m_key;
};

namespace {

// The store's read/write lock for a scope, when the store has one.
class CStoreLock {
 public:
  // A store that is not a COdbObjectStore gives a null lock pointer and a null Store(), so callers
  // test Store() before using it.
  CStoreLock(COdbStoreBase* store, int mode)
      : m_store(dynamic_cast<COdbObjectStore*>(store)),
        m_lock(m_store != nullptr ? &m_store->GetLock() : nullptr, mode) {}
  COdbObjectStore* Store() const { return m_store; }

 private:
  // Must stay declared before m_lock: members are initialised in declaration order, and the lock's
  // initialiser reads this pointer.
  COdbObjectStore* m_store;
  COdbLockGuard m_lock;
};

}  // namespace

COdbSequenceCursor::COdbSequenceCursor(COdbIndexPart* part, bool copy)
    : COdbNodeCursor(part->GetStore(), nullptr, nullptr, 1, 0, 0), m_part(part), m_copy(copy) {}

COdbSequenceCursor::~COdbSequenceCursor() = default;

std::unique_ptr<COdbSequenceCursor> COdbSequenceCursor::New(COdbIndexPart* part, bool copy) {
  std::unique_ptr<COdbSequenceCursor> cursor(new COdbSequenceCursor(part, copy));
  // The constructor leaves the cursor without a node. This puts it on the first block, or leaves
  // it in the no-block state when the part is empty.
  cursor->Reset();
  return cursor;
}

OdbBlobEntry* COdbSequenceCursor::Block() {
  if (m_where != kOnBlock) return nullptr;
  auto* leaf = static_cast<COdbBlobIndex*>(GetNode());
  if (leaf == nullptr || GetIndex() >= leaf->GetCount()) return nullptr;
  return &leaf->At(GetIndex());
}

void COdbSequenceCursor::Reset() {
  CScope scope(this);
  m_offset = 0;
  m_where = kNoBlock;
  // Passing false leaves an empty part without a root; Append passes true because it needs a leaf
  // to insert into.
  COdbNodeBase* root = m_part->GetRoot(false);
  if (root == nullptr) {
    SetPosition(nullptr, 0);
    return;
  }
  COdbNodeBase* leaf = root->FirstLeaf();
  while (leaf != nullptr && leaf->GetCount() == 0) leaf = leaf->NextLeaf();
  if (leaf == nullptr) {
    SetPosition(nullptr, 0);
    return;
  }
  SetPosition(leaf, 0);
  m_where = kOnBlock;
}

// Skips empty leaves. On false the cursor has not moved, so it still stands on the last block and
// the caller's offset stays valid. On true m_offset still belongs to the old block until the
// caller sets it.
bool COdbSequenceCursor::NextBlock() {
  COdbNodeBase* leaf = GetNode();
  if (leaf == nullptr) return false;
  if (GetIndex() + 1 < leaf->GetCount()) {
    SetPosition(leaf, GetIndex() + 1);
    return true;
  }
  COdbNodeBase* next = leaf->NextLeaf();
  while (next != nullptr && next->GetCount() == 0) next = next->NextLeaf();
  if (next == nullptr) return false;
  SetPosition(next, 0);
  return true;
}

bool COdbSequenceCursor::PreviousBlock() {
  COdbNodeBase* leaf = GetNode();
  if (leaf == nullptr) return false;
  if (GetIndex() > 0) {
    SetPosition(leaf, GetIndex() - 1);
    return true;
  }
  COdbNodeBase* prev = leaf->PrevLeaf();
  while (prev != nullptr && prev->GetCount() == 0) prev = prev->PrevLeaf();
  if (prev == nullptr) return false;
  SetPosition(prev, prev->GetCount() - 1);
  return true;
}

// Also lets a cursor made on an empty part find blocks appended later through another cursor: once
// a root exists, the no-block state is resolved by Reset().
void COdbSequenceCursor::Normalise() {
  if (m_where == kPastEnd) {
    // The state has to change before Block() is called, which would otherwise answer null and
    // leave the offset as it was.
    m_where = kOnBlock;
    if (OdbBlobEntry* block = Block()) m_offset = static_cast<int32_t>(block->handle.GetLength());
  } else if (m_where == kBeforeStart) {
    m_where = kOnBlock;
    m_offset = 0;
  } else if (m_where == kNoBlock && m_part->GetRoot(false) != nullptr) {
    Reset();
  }
}

int32_t COdbSequenceCursor::GetPosition() {
  CScope scope(this);
  Normalise();
  OdbBlobEntry* block = Block();
  return block != nullptr ? block->key + m_offset : 0;
}

// Does not normalise, so once GetDataPointer has run off the end this answers 0 until another
// operation puts the cursor back on a block.
int32_t COdbSequenceCursor::GetBlockKey() {
  OdbBlobEntry* block = Block();
  return block != nullptr ? block->key : 0;
}

int32_t COdbSequenceCursor::GetBlockLength() {
  OdbBlobEntry* block = Block();
  return block != nullptr ? static_cast<int32_t>(block->handle.GetLength()) : 0;
}

COdbBlobHandle* COdbSequenceCursor::GetDataPointer(bool* was_held) {
  CScope scope(this);
  Normalise();
  OdbBlobEntry* block = Block();
  if (block == nullptr) return nullptr;
  // Only byte position 0 means that the first block is still to be handed out. With blocks of 10,
  // 20 and 30 bytes the calls start at positions 0, 10, 30 and 60; the first three answer the
  // blocks with keys 0, 10 and 30, the last answers null.
  if (block->key + m_offset != 0) {
    if (!NextBlock()) {
      m_where = kPastEnd;
      return nullptr;
    }
    block = Block();
  }
  // Counts the whole block as consumed, which is what makes the next call step on to the following
  // one.
  m_offset = static_cast<int32_t>(block->handle.GetLength());
  const bool held = block->handle.SetHoldFlag(true);
  if (was_held != nullptr) *was_held = held;
  return &block->handle;
}

int32_t COdbSequenceCursor::ReadData(int32_t count, void* destination) {
  CScope scope(this);
  Normalise();
  auto* out = static_cast<uint8_t*>(destination);
  int32_t copied = 0;
  while (copied < count) {
    OdbBlobEntry* block = Block();
    if (block == nullptr) break;
    const int32_t length = static_cast<int32_t>(block->handle.GetLength());
    // Zero when the offset is already at the block's end, as it is after an append; the pass then
    // copies nothing and only steps to the next block.
    const int32_t n = std::min(count - copied, length - m_offset);
    if (n > 0) {
      if (!block->handle.ReadBytes(m_offset, n, out + copied)) ThrowIfOSError(kOdbErrCompat);
      copied += n;
      m_offset += n;
    }
    if (copied < count) {
      // At the end of the stream the offset stays at the last block's end, so a later read
      // continues there if more has been appended.
      if (!NextBlock()) break;
      m_offset = 0;
    }
  }
  return copied;
}

void COdbSequenceCursor::Seek(int32_t position) {
  CScope scope(this);
  CStoreLock lock(m_part->GetStore(), kOdbLockShared);
  if (position <= 0) {
    Reset();
    return;
  }
  Normalise();
  if (Block() == nullptr) return;
  // The walk is relative to the present position. From 3420 in blocks of 1460, 1460 and 500 bytes,
  // seeking 1500 gives -1920: 500 bytes lead back to the last block's start, and 1420 more from
  // the end of the block before leave offset 40 in the block with key 1460.
  int32_t delta = position - (Block()->key + m_offset);
  while (delta != 0 && Block() != nullptr) {
    const int32_t length = static_cast<int32_t>(Block()->handle.GetLength());
    if (delta > 0) {
      const int32_t step = std::min(delta, length - m_offset);
      m_offset += step;
      delta -= step;
      if (delta > 0) {
        if (!NextBlock()) break;  // stops at the end of the last block
        m_offset = 0;
      }
    } else {
      const int32_t step = std::min(-delta, m_offset);
      m_offset -= step;
      delta += step;
      if (delta < 0) {
        if (!PreviousBlock()) break;  // stops at 0
        m_offset = static_cast<int32_t>(Block()->handle.GetLength());
      }
    }
  }
}

void COdbSequenceCursor::Append(int32_t length, const void* bytes) {
  CScope scope(this);
  CStoreLock lock(m_part->GetStore(), kOdbLockExclusive);
  COdbNodeBase* root = m_part->GetRoot(true);
  // Keeps the old root alive until the function ends, as it is still passed to ReplaceRoot after
  // the insertion.
  COdbRefPtr<COdbNodeBase> hold(root);
  auto* last = static_cast<COdbBlobIndex*>(root->LastLeaf());
  const int count = last->GetCount();
  // The new block starts where the last one ends: after blocks of 1460 and 1460 bytes the last key
  // is 1460, so the next is 2920. An empty leaf starts the stream at 0.
  const int32_t key =
      count > 0 ? last->At(count - 1).key + static_cast<int32_t>(last->At(count - 1).handle.GetLength())
                : 0;
  COdbNodeBase* answer = last->InsertData(count, key, length, bytes, m_copy);
  // A non-null answer is the new root. Otherwise the root stays, and the owner is marked changed
  // here directly.
  if (answer != nullptr) {
    m_part->ReplaceRoot(root, answer);
  } else if (m_part->GetOwner() != nullptr) {
    m_part->GetOwner()->SetDirty(kOdbChanged);
  }
  // The part counts blocks, not bytes.
  m_part->SetCount(m_part->GetCount() + 1);
  // Looked up afresh, because the insertion may have split the leaf and `last` need no longer be
  // the last one.
  COdbNodeBase* leaf = m_part->LoadedRoot()->LastLeaf();
  SetPosition(leaf, leaf->GetCount() - 1);
  m_where = kOnBlock;
  m_offset = length;
  COdbObjectStore* store = lock.Store();
  // A count of 1 means that only this call holds the lock. When a caller already holds it, no
  // commit happens here in the middle of that caller's work.
  if (store != nullptr && store->GetLock().ExclusiveCount() == 1 &&
      gOdbMemoryUsed + gOdbMemoryReserve > gOdbMemoryBudget) {
    store->Commit(0, 1, nullptr);
  }
  if (store != nullptr && store->WantsAfterChange()) store->AfterChange();
}
