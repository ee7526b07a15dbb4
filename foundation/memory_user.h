// The memory-release registry. A CMemoryUser is an object that can give
// memory back when the system runs short; it registers itself for its whole
// lifetime. ReleaseMemory asks every registered user to free what it can (the
// name look-up does so when it reports that memory ran out). The program
// registers none so far, so ReleaseMemory answers 0 in it.
//
// Threads: users may be made, destroyed and asked from any thread; the
// registry serialises its own changes with a recursive lock, which is held
// while users are asked. A user's FreeMemory therefore must not wait for a
// thread that is registering or removing a user (it may destroy itself).
//
// A user is asked only while it is whole: the most derived class calls
// Register at the end of its constructor and Unregister at the start of its
// destructor, since while a base part is being built or torn down another
// thread's ReleaseMemory would call a FreeMemory that is not there.
#ifndef VT_FOUNDATION_MEMORY_USER_H_
#define VT_FOUNDATION_MEMORY_USER_H_

#include <cstdint>

#include "foundation/link_list.h"

class CMemoryUser : public CLinkNode {
 public:
  // `size_hint` says roughly how many bytes the user holds.
  explicit CMemoryUser(uint32_t size_hint) : m_sizeHint(size_hint) {}
  // Removes the user from the registry if Unregister has not.
  ~CMemoryUser() override;

  // Frees what memory it can; returns the number of bytes freed. Called with
  // the registry's lock held.
  virtual uint32_t FreeMemory() = 0;

  uint32_t SizeHint() const { return m_sizeHint; }

 protected:
  // Adds the user at the head of the registry.
  // REQUIRES: the user is not registered.
  void Register();
  // Takes the user out of the registry; later calls do nothing.
  void Unregister();

 private:
  const uint32_t m_sizeHint;
};

// Asks every registered user to free memory; returns the bytes freed in all
// (saturating at UINT32_MAX), 0 when nobody is registered.
uint32_t ReleaseMemory();

// The number of registered users.
int32_t MemoryUserCount();

#endif  // VT_FOUNDATION_MEMORY_USER_H_
