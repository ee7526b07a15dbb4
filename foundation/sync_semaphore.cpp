/*
 * Passes each Wait to FrameworkWait together with the waiter counter that GetWaiterCount reports.
 */
#include "foundation/sync_semaphore.h"

#include "foundation/framework_wait.h"

CSyncSemaphore::CSyncSemaphore(int32_t initial) : m_semaphore(initial) {}

CSyncSemaphore::~CSyncSemaphore() = default;

int CSyncSemaphore::Wait(int32_t timeout_ms) {
  return FrameworkWait(m_semaphore, &m_waiters, timeout_ms);
}
