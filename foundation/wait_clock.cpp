/*
 * Both calls go straight to the platform layer and keep no state.
 */
#include "foundation/wait_clock.h"

#include "platform/thread.h"
#include "platform/tick_count.h"

uint32_t CSystemWaitClock::Now() {
  return platform::GetTickCount();
}

void CSystemWaitClock::Sleep(uint32_t ms) {
  platform::SleepMilliseconds(ms);
}
