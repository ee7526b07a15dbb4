/*
 * Runs each Wait through FrameworkWait, lending it the waiter counter; a zero auto_reset makes the
 * event manual.
 */
#include "foundation/sync_event.h"

#include "foundation/framework_wait.h"

CSyncEvent::CSyncEvent(int initially_set, int auto_reset)
    : m_event(/*manual_reset=*/auto_reset == 0, /*initially_set=*/initially_set != 0) {}

CSyncEvent::~CSyncEvent() = default;

int CSyncEvent::Wait(int32_t timeout_ms) { return FrameworkWait(m_event, &m_waiters, timeout_ms); }
