// CIdTable gives small numeric ids to entries (port threads, message ports)
// so that other threads address them by number and a stale number finds
// nothing. The slot count is a power of two and slot 0 is never used, so 64
// slots hold 63 entries and 128 hold 127. Ids come from a counter starting at
// 1 and are not reused until it wraps (0 is skipped).
//
// Insert serialises on the table's own CLock and, when every slot is taken,
// sleeps 20 ms (a framework Sleep) and tries again without limit. Find takes
// no lock: the slots are atomic, and callers that use the entry found hold
// the lock under which entries are removed (the thread-list lock for the
// thread table, the port-table lock for ports), passed to Insert and Remove
// as `publish_lock` when it is a critical section.
#ifndef VT_FOUNDATION_ID_TABLE_H_
#define VT_FOUNDATION_ID_TABLE_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/lock.h"
#include "platform/critical_section.h"

class CIdEntry {
 public:
  CIdEntry() = default;
  CIdEntry(const CIdEntry&) = delete;
  CIdEntry& operator=(const CIdEntry&) = delete;
  virtual ~CIdEntry();

  // 0 until inserted.
  uint32_t Id() const { return m_id.load(std::memory_order_acquire); }

 private:
  friend class CIdTable;
  std::atomic<uint32_t> m_id{0};
};

// An entry whose payload is the object it belongs to.
template <class T>
class CIdEntryOf : public CIdEntry {
 public:
  explicit CIdEntryOf(T* payload) : m_payload(payload) {}
  T* Payload() const { return m_payload; }

 private:
  T* const m_payload;
};

class CIdTable : public CLock {
 public:
  // The smallest power of two not below `min_slots` (at least 1).
  explicit CIdTable(uint32_t min_slots);
  // Frees the slots, not the entries.
  ~CIdTable() override;

  // Gives `entry` the next free id and stores it; waits while the table is
  // full. The store runs under `publish_lock` when given. May throw
  // CInterruptThread from the wait. REQUIRES: `entry` is in no table.
  void Insert(CIdEntry* entry, platform::CriticalSection* publish_lock = nullptr);
  // Empties the entry's slot (under `publish_lock` when given). An entry
  // never inserted, or removed before, changes nothing.
  void Remove(CIdEntry* entry, platform::CriticalSection* publish_lock = nullptr);
  // The entry under `id`, or null.
  CIdEntry* Find(uint32_t id) const;
  int Contains(uint32_t id) const { return id != 0 && Find(id) != nullptr ? 1 : 0; }

  uint32_t SlotCount() const { return m_mask + 1; }
  // Entries stored now.
  uint32_t EntryCount() const;
  // Where the id counter goes on from, for tests of the wrap.
  void SetNextIdForTesting(uint32_t id);

 private:
  // One pass over the slots from the next id; false when all are taken.
  bool TryInsert(CIdEntry* entry, platform::CriticalSection* publish_lock) REQUIRES(this);

  const uint32_t m_mask;
  std::unique_ptr<std::atomic<CIdEntry*>[]> m_slots;
  uint32_t m_nextId GUARDED_BY(this) = 1;
};

#endif  // VT_FOUNDATION_ID_TABLE_H_
