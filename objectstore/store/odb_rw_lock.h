// The object store's own locks, kept inside its objects. Both are wait lists
// of store threads (foundation/thread_wait_list.h): a thread that must wait
// queues on the lock and is suspended with the store lock given up. All
// operations run under the store lock, so the counts and bits are plain
// fields.
//
// COdbRWLock: the store's (and a change set's) reader/writer lock. Modes 1
// shared and 2 exclusive; the exclusive owner asking again, in either mode,
// is counted as a further exclusive hold. Releasing an exclusive hold wakes
// one exclusive waiter, else every shared waiter; releasing the last shared
// hold wakes one exclusive waiter. Woken threads compete again (no hand-
// over). A shared holder that asks for exclusive would wait for itself
// forever; that request is refused with "erTO" instead.
//
// COdbBitLock: 32 load-once bits. A thread sets a bit while it loads an
// object so that a second thread waits for the load instead of loading a
// second copy.
//
// Without wait, a lock that would have to wait fails with "erTO" (the
// store's file exception). Threads that are not store threads cannot wait
// and fail the same way.
#ifndef VT_OBJECTSTORE_STORE_ODB_RW_LOCK_H_
#define VT_OBJECTSTORE_STORE_ODB_RW_LOCK_H_

#include <cstdint>
#include <vector>

#include "foundation/thread_wait_list.h"

inline constexpr int kOdbLockShared = 1;
inline constexpr int kOdbLockExclusive = 2;

class COdbRWLock final : public CThreadWaitList {
 public:
  COdbRWLock() = default;

  // Answers the mode taken: kOdbLockExclusive for the owner's request in
  // either mode. Hold it for a scope with COdbLockGuard (odb_lock_guard.h).
  // REQUIRES: the store lock is held.
  int Lock(int mode, bool wait);
  // REQUIRES: the calling thread holds the lock in `mode` (or exclusively).
  void Unlock(int mode);
  // False when the lock is free for `mode`; otherwise true unless the
  // calling thread is the exclusive owner.
  bool IsHeldByOther(int mode) const;

  int32_t SharedCount() const { return m_shared; }
  int32_t ExclusiveCount() const { return m_exclusive; }

 private:
  bool IsFree(int mode) const { return m_exclusive == 0 && (mode == kOdbLockShared || m_shared == 0); }
  // The shared holds of the calling thread.
  int32_t* SharedHoldsOfCaller();

  int32_t m_shared = 0;
  int32_t m_exclusive = 0;
  const void* m_owner = nullptr;
  // Shared holds per thread, so that an upgrade is recognised.
  std::vector<std::pair<const void*, int32_t>> m_readers;
};

class COdbBitLock final : public CThreadWaitList {
 public:
  COdbBitLock() = default;

  // Waits (or without wait fails with "erTO") while bit `bit` (0..31) is
  // set. Then, when `state` is given and *state is empty (null, 0), sets the
  // bit and answers 0: the caller holds it and loads. Otherwise answers 1
  // and leaves the bit clear (the object is there already).
  template <typename T>
  int Acquire(uint16_t bit, const T* state, bool wait) {
    WaitWhileSet(bit, wait);
    if (state != nullptr && *state == T{}) {
      m_bits |= Bit(bit);
      return 0;
    }
    return 1;
  }
  // Clears the bit and wakes every thread waiting for it.
  void Release(uint16_t bit);

  // Holds a bit that Acquire answered 0 for, and releases it when the scope
  // ends, also when the load throws.
  class CHeldBit {
   public:
    CHeldBit(COdbBitLock& lock, uint16_t bit) : m_lock(lock), m_bit(bit) {}
    ~CHeldBit() { m_lock.Release(m_bit); }
    CHeldBit(const CHeldBit&) = delete;
    CHeldBit& operator=(const CHeldBit&) = delete;

   private:
    COdbBitLock& m_lock;
    uint16_t m_bit;
  };

  bool IsSet(uint16_t bit) const { return (m_bits & Bit(bit)) != 0; }
  uint32_t Bits() const { return m_bits; }

 private:
  static uint32_t Bit(uint16_t bit) { return uint32_t{1} << (bit & 31); }
  void WaitWhileSet(uint16_t bit, bool wait);

  uint32_t m_bits = 0;
};

#endif  // VT_OBJECTSTORE_STORE_ODB_RW_LOCK_H_
