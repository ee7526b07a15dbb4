// Per-URL locks keep requests for one URL from fetching or rewriting its page
// record at the same time. Each URL in work has a CURLLock entry, found by
// the URL's key (Crc32String of its canonical text, so two URLs of one key
// share an entry, which only serialises them), holding two CLocks:
//   - the read lock, held by a page request from its construction until it
//     has a response head to relay or starts sending the stored copy;
//   - the fetch lock, held while the page is fetched from the network.
// Both are recursive and hand over in arrival order; waiting for one is a
// framework wait, so a store thread gives up the store lock meanwhile and an
// interrupt ends the wait with CInterruptThread.
//
// Entries live in one table, newest first, under a short table lock that is
// held only to find, create or release an entry, never while waiting for a
// URL lock. An entry exists while somebody holds or waits for one of its
// locks: a waiter took its reference before waiting, and gives it back if
// the wait is interrupted.
//
// The holders CURLReadLock and CURLFetchLock are scoped: they lock in their
// constructor and unlock (and release the entry) in Release or their
// destructor. A holder belongs to the thread that made it.
#ifndef VT_ENGINE_CACHE_URL_LOCK_H_
#define VT_ENGINE_CACHE_URL_LOCK_H_

#include <cstdint>

#include "foundation/link_list.h"
#include "foundation/lock.h"
#include "foundation/ref_counted.h"
#include "foundation/thread_annotations.h"

class CURLLock : public CRefCounted, public CLinkNode {
 public:
  explicit CURLLock(uint32_t key) : m_key(key) {}

  uint32_t GetKey() const { return m_key; }
  CLock& ReadLock() { return m_readLock; }
  CLock& FetchLock() { return m_fetchLock; }

 private:
  CLock m_readLock;
  CLock m_fetchLock;
  const uint32_t m_key;
};

// Finds the entry of `key` and takes a reference to it, or creates it (one
// reference) at the head of the table. The caller gives the reference back
// with ReleaseURLLockEntry.
CURLLock* AcquireURLLockEntry(uint32_t key);
// Drops one reference; the entry's last release deletes it and takes it out
// of the table. Null does nothing.
void ReleaseURLLockEntry(CURLLock* entry);

// Number of entries in the table, and whether `key` has one.
int32_t URLLockTableSizeForTesting();
bool URLLockTableHasKeyForTesting(uint32_t key);

// Holds one of the two locks of a URL's entry.
class CURLLockHolder {
 public:
  CURLLockHolder(const CURLLockHolder&) = delete;
  CURLLockHolder& operator=(const CURLLockHolder&) = delete;
  virtual ~CURLLockHolder();

  // Unlocks and releases the entry when held; the holder is empty afterwards.
  void Release() NO_THREAD_SAFETY_ANALYSIS;
  bool IsHeld() const { return m_held; }
  CURLLock* GetEntry() const { return m_entry; }

 protected:
  using WhichLock = CLock& (CURLLock::*)();
  // Takes the entry of `key`, then waits for its lock without a time limit.
  // When the wait throws (an interrupt), the entry is released before the
  // exception passes on.
  CURLLockHolder(uint32_t key, WhichLock which) NO_THREAD_SAFETY_ANALYSIS;

 private:
  CURLLock* m_entry = nullptr;
  WhichLock m_which;
  bool m_held = false;
};

class CURLReadLock : public CURLLockHolder {
 public:
  explicit CURLReadLock(uint32_t key) : CURLLockHolder(key, &CURLLock::ReadLock) {}
};

class CURLFetchLock : public CURLLockHolder {
 public:
  explicit CURLFetchLock(uint32_t key) : CURLLockHolder(key, &CURLLock::FetchLock) {}
};

#endif  // VT_ENGINE_CACHE_URL_LOCK_H_
