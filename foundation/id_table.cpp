/*
 * Hands out numeric ids and finds entries by them: an id's low bits, taken with m_mask, pick the
 * one slot where its entry can sit. Insert holds the table's lock and repeats TryInsert until a
 * slot is free, while Remove and Find work on the atomic slots without that lock. An entry keeps
 * its id after removal, so Remove and Find each check that the slot still belongs to the entry or
 * id they were given.
 */
#include "foundation/id_table.h"

#include "foundation/lock_guard.h"
#include "foundation/thread.h"
#include "platform/thread.h"

namespace {

// 100 gives 128, and 0 gives 1. The second condition stops at the top bit, since one more shift
// would give 0 and the loop would never end.
uint32_t RoundUpToPowerOfTwo(uint32_t n) {
  uint32_t slots = 1;
  while (slots < n && slots < 0x80000000u) slots <<= 1;
  return slots;
}

class CPublishHold {
 public:
  explicit CPublishHold(platform::CriticalSection* lock) : m_lock(lock) {
    if (m_lock != nullptr) m_lock->Enter();
  }
  ~CPublishHold() {
    if (m_lock != nullptr) m_lock->Leave();
  }
  CPublishHold(const CPublishHold&) = delete;
  CPublishHold& operator=(const CPublishHold&) = delete;

 private:
  platform::CriticalSection* m_lock;
};

}  // namespace

CIdEntry::~CIdEntry() = default;

// m_mask is declared before m_slots, so it is already set when the array size is computed from it.
CIdTable::CIdTable(uint32_t min_slots)
    : m_mask(RoundUpToPowerOfTwo(min_slots) - 1),
      m_slots(std::make_unique<std::atomic<CIdEntry*>[]>(m_mask + 1)) {
  for (uint32_t i = 0; i <= m_mask; ++i) m_slots[i].store(nullptr, std::memory_order_relaxed);
}

CIdTable::~CIdTable() = default;

bool CIdTable::TryInsert(CIdEntry* entry, platform::CriticalSection* publish_lock) {
  uint32_t id = m_nextId;
  // m_mask + 1 tries reach every usable slot once, even when the counter wraps on the way and
  // skips 0.
  for (uint32_t tries = 0; tries <= m_mask; ++tries, id = id + 1 == 0 ? 1 : id + 1) {
    uint32_t slot = id & m_mask;
    if (slot == 0 || m_slots[slot].load(std::memory_order_acquire) != nullptr) continue;
    {
      CPublishHold hold(publish_lock);
      // The id goes in before the release store of the slot, so a Find that loads the pointer with
      // acquire also sees the id.
      entry->m_id.store(id, std::memory_order_relaxed);
      m_slots[slot].store(entry, std::memory_order_release);
    }
    m_nextId = id + 1 == 0 ? 1 : id + 1;
    return true;
  }
  return false;
}

// Remove does not take the table's lock, so it can free a slot while this loop sleeps with the
// lock held.
void CIdTable::Insert(CIdEntry* entry, platform::CriticalSection* publish_lock) {
  CLockGuard guard(*this);
  while (!TryInsert(entry, publish_lock)) {
    // Full: the lock stays held, so later inserts queue behind this one.
    if (CThread* self = CurrentThread()) {
      self->Sleep(20);
    } else {
      platform::SleepMilliseconds(20);
    }
  }
}

void CIdTable::Remove(CIdEntry* entry, platform::CriticalSection* publish_lock) {
  CPublishHold hold(publish_lock);
  uint32_t id = entry->Id();
  if (id == 0) return;
  std::atomic<CIdEntry*>& slot = m_slots[id & m_mask];
  CIdEntry* expected = entry;
  // Clears the slot only if it still holds this entry. With 8 slots, an entry removed under id 1
  // may be removed again after id 9 has taken slot 1, and id 9 must stay.
  slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

CIdEntry* CIdTable::Find(uint32_t id) const {
  if (id == 0) return nullptr;
  CIdEntry* entry = m_slots[id & m_mask].load(std::memory_order_acquire);
  // Ids that differ by a multiple of the slot count share a slot: with 64 slots, 10 and 74 both
  // map to slot 10.
  return entry != nullptr && entry->Id() == id ? entry : nullptr;
}

uint32_t CIdTable::EntryCount() const {
  uint32_t n = 0;
  // Slots are read one by one without a lock, so the sum may mix moments while other threads
  // insert or remove.
  for (uint32_t i = 1; i <= m_mask; ++i) {
    if (m_slots[i].load(std::memory_order_relaxed) != nullptr) ++n;
  }
  return n;
}

void CIdTable::SetNextIdForTesting(uint32_t id) {
  CLockGuard guard(*this);
  m_nextId = id == 0 ? 1 : id;
}
