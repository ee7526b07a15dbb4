// CPortThread is a CThread with a message port (its CPortRef part) and a
// small id in the thread id table by which other threads address it
// (InterruptThreadById, GetThreadStateById, FindThreadById); GetId answers
// that id. CStoreThread derives from it and overrides Lock and Unlock (the
// store-lock hooks, see thread.h) and GetKind; the others stay as here.
//
// The registration is stored and removed under the thread-list lock, and a
// finished thread leaves the table before its object's destruction begins,
// so a look-up by id under that lock never meets an object being destroyed.
// Ownership as for CThread: the framework destroys a started port thread.
#ifndef VT_FOUNDATION_PORT_THREAD_H_
#define VT_FOUNDATION_PORT_THREAD_H_

#include <cstdint>

#include "foundation/id_table.h"
#include "foundation/port_ref.h"
#include "foundation/thread.h"

class CPortThread : public CThread, public CPortRef {
 public:
  using CRegistration = CIdEntryOf<CPortThread>;
  using ExitCallback = void (*)(void* argument);

  // The CThread constructor, then the port, then the registration (waits in
  // 20 ms steps while 63 port threads are registered).
  CPortThread(const char* name, uint32_t stack_size, uint32_t flags, ThreadEntryFunction entry,
              void* argument);
  // Removes the registration, closes the port, then the CThread part.
  ~CPortThread() override;

  uint32_t GetId() override { return m_registration.Id(); }
  int GetKind() override { return kKindPortThread; }
  void Lock() override {}
  void Unlock() override {}
  // OnStop, then the exit callback when set, then CThread's OnExit.
  void OnExit() override;
  void OnException(int32_t number) override;
  // Called first by OnExit; nothing here.
  virtual void OnStop();

  // Takes the registration out of the thread id table (again: nothing).
  // The system thread does this before it destroys a finished port thread.
  // REQUIRES: the thread-list lock.
  void UnregisterLocked();

  // `function` (argument) is called on the thread when it exits.
  void SetExitCallback(ExitCallback function, void* argument);

 private:
  CRegistration m_registration{this};
  ExitCallback m_exitCallback = nullptr;
  void* m_exitArgument = nullptr;
};

#endif  // VT_FOUNDATION_PORT_THREAD_H_
