/*
 * Passes the launcher's clock calls straight on to the platform's tick count and sleep.
 */
#include "app/launcher_clock.h"

#include "platform/thread.h"
#include "platform/tick_count.h"

uint32_t CSystemLauncherClock::Now() { return platform::GetTickCount(); }

void CSystemLauncherClock::Sleep(uint32_t ms) { platform::SleepMilliseconds(ms); }
