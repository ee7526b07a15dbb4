// COdbLockGuard holds a COdbRWLock (a store's or a change set's) for a
// scope: it takes the lock when made, waiting as a store thread does, and
// gives it back when the scope ends, also when an exception ends it. It
// gives back the mode it actually took: the exclusive owner asking for a
// shared hold gets a further exclusive hold (the lock's rule, answered by
// COdbRWLock::Lock), and that hold is released as exclusive. Made with a
// null lock (a store that has none) it holds nothing.
//
// This is the one holder of these locks; code that needs a lock for a scope
// makes a guard rather than pairing Lock and Unlock by hand.
//
// Store threads only, under the store lock. Not copyable.
#ifndef VT_OBJECTSTORE_STORE_ODB_LOCK_GUARD_H_
#define VT_OBJECTSTORE_STORE_ODB_LOCK_GUARD_H_

#include "objectstore/store/odb_rw_lock.h"

class COdbLockGuard {
 public:
  // Takes `lock` (may be null) in `mode`, waiting for it. A failed wait
  // passes out as the lock's exception, with nothing held.
  // REQUIRES: the store lock is held.
  COdbLockGuard(COdbRWLock* lock, int mode)
      : m_mode(lock != nullptr ? lock->Lock(mode, true) : 0), m_lock(lock) {}
  COdbLockGuard(COdbRWLock& lock, int mode) : COdbLockGuard(&lock, mode) {}
  ~COdbLockGuard() { Release(); }
  COdbLockGuard(const COdbLockGuard&) = delete;
  COdbLockGuard& operator=(const COdbLockGuard&) = delete;

  // The mode held: kOdbLockShared, kOdbLockExclusive, or 0 when nothing is
  // held (no lock, or released).
  int Mode() const { return m_mode; }
  // Gives the hold back before the scope ends; later calls do nothing.
  void Release() {
    if (m_lock == nullptr || m_mode == 0) return;
    m_lock->Unlock(m_mode);
    m_mode = 0;
  }

 private:
  int m_mode;
  COdbRWLock* m_lock;
};

#endif  // VT_OBJECTSTORE_STORE_ODB_LOCK_GUARD_H_
