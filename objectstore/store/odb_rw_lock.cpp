/*
 * Grants and counts the holds of a reader/writer lock and of a set of 32 load bits, and wakes the
 * threads queued on them. A request that cannot be met queues through WaitOnList and is tested
 * again after each wake, so being woken is a chance and not a grant. Each release updates its
 * counts or bits first and wakes afterwards.
 */
#include "objectstore/store/odb_rw_lock.h"

#include <algorithm>

#include "foundation/store_context.h"
#include "foundation/store_thread.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_four_cc.h"

namespace {

// A token for the calling thread: its store context, or a thread-local
// address on threads that are not store threads.
const void* CallerToken() {
  // Its address differs between living threads and stays the same from Lock to Unlock.
  thread_local char token;
  const COdbThreadContext* context = CurrentOdbContext();
  return context != nullptr ? static_cast<const void*>(context) : &token;
}

// Queues the caller on `list` for `awaited`; a non-zero wake value is thrown.
void WaitOnList(CThreadWaitList* list, uintptr_t awaited, bool wait) {
  COdbThreadContext* context = CurrentOdbContext();
  if (!wait || context == nullptr) ThrowOSError(kOdbErrTimeout, "Lock busy!");
  const int32_t woken = context->WaitOn(list, awaited, 1);
  ThrowIfOSError(woken);
}

void WakeFirst(CThreadWaitList* list, uintptr_t awaited) {
  if (CStoreThread* thread = list->FindWaiter(awaited)) thread->RemoveWaiter(list);
}

void WakeAll(CThreadWaitList* list, uintptr_t awaited) {
  while (CStoreThread* thread = list->FindWaiter(awaited)) thread->RemoveWaiter(list);
}

}  // namespace

int32_t* COdbRWLock::SharedHoldsOfCaller() {
  const void* me = CallerToken();
  for (auto& entry : m_readers) {
    if (entry.first == me) return &entry.second;
  }
  return nullptr;
}

int COdbRWLock::Lock(int mode, bool wait) {
  const void* me = CallerToken();
  for (;;) {
    if (IsFree(mode)) break;
    // The owner's shared request is counted as exclusive: Lock(2) followed by Lock(1) makes
    // m_exclusive 2, and two Unlock calls are needed to free the lock.
    if (m_exclusive > 0 && m_owner == me) {
      mode = kOdbLockExclusive;
      break;
    }
    if (mode == kOdbLockExclusive) {
      const int32_t* mine = SharedHoldsOfCaller();
      if (mine != nullptr && *mine > 0) ThrowOSError(kOdbErrTimeout, "Lock upgrade refused!");
    }
    WaitOnList(this, static_cast<uintptr_t>(mode), wait);
  }
  if (mode == kOdbLockExclusive) {
    m_owner = me;
    ++m_exclusive;
    return kOdbLockExclusive;
  }
  ++m_shared;
  if (int32_t* mine = SharedHoldsOfCaller()) {
    ++*mine;
  } else {
    m_readers.emplace_back(me, 1);
  }
  return kOdbLockShared;
}

void COdbRWLock::Unlock(int mode) {
  // While m_exclusive is above 0, a shared release falls through to the exclusive count, where the
  // owner's shared request was entered.
  if (mode == kOdbLockShared && m_exclusive == 0) {
    if (m_shared <= 0) return;
    --m_shared;
    if (int32_t* mine = SharedHoldsOfCaller(); mine != nullptr && --*mine <= 0) {
      const void* me = CallerToken();
      m_readers.erase(std::remove_if(m_readers.begin(), m_readers.end(),
                                     [me](const auto& e) { return e.first == me; }),
                      m_readers.end());
    }
    if (m_shared == 0) WakeFirst(this, kOdbLockExclusive);
    return;
  }
  if (m_exclusive <= 0) return;
  if (--m_exclusive > 0) return;
  m_owner = nullptr;
  if (FindWaiter(kOdbLockExclusive) != nullptr) {
    WakeFirst(this, kOdbLockExclusive);
  } else {
    WakeAll(this, kOdbLockShared);
  }
}

bool COdbRWLock::IsHeldByOther(int mode) const {
  if (IsFree(mode)) return false;
  // The caller's own shared hold does not exempt it: if this thread has the only shared hold,
  // asking about exclusive still answers true.
  return !(m_exclusive > 0 && m_owner == CallerToken());
}

void COdbBitLock::WaitWhileSet(uint16_t bit, bool wait) {
  while ((m_bits & Bit(bit)) != 0) WaitOnList(this, bit & 31, wait);
}

void COdbBitLock::Release(uint16_t bit) {
  // Cleared before the wake, or the woken threads would find the bit set and queue again.
  m_bits &= ~Bit(bit);
  WakeAll(this, bit & 31);
}
