/*
 * Ties a thread to its port and its id table entry, and runs the exit steps in order.
 */
#include "foundation/port_thread.h"

#include "foundation/thread_system.h"

CPortThread::CPortThread(const char* name, uint32_t stack_size, uint32_t flags,
                         ThreadEntryFunction entry, void* argument)
    : CThread(name, stack_size, flags, entry, argument) {
  ThreadIdTable().Insert(&m_registration, &ThreadListLock());
}

CPortThread::~CPortThread() {
  // Goes first, so no look-up by id finds this object while its port closes; a repeat after
  // UnregisterLocked does nothing.
  ThreadIdTable().Remove(&m_registration, &ThreadListLock());
  // The CPortRef destructor calls Close again and finds the id already 0.
  CPortRef::Close();
}

void CPortThread::OnExit() {
  OnStop();
  if (m_exitCallback != nullptr) m_exitCallback(m_exitArgument);
  CThread::OnExit();
}

void CPortThread::OnException(int32_t) {}

void CPortThread::OnStop() {}

void CPortThread::SetExitCallback(ExitCallback function, void* argument) {
  m_exitCallback = function;
  m_exitArgument = argument;
}

void CPortThread::UnregisterLocked() { ThreadIdTable().Remove(&m_registration, &ThreadListLock()); }
