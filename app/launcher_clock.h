// CLauncherClock is the seam for the time the browser launcher waits (the
// browser's start, the AOL client's web view): a millisecond count and a
// sleep. CSystemLauncherClock is the platform's tick count and sleep; tests
// use a fake whose sleep only moves its count. One thread at a time.
#ifndef VT_APP_LAUNCHER_CLOCK_H_
#define VT_APP_LAUNCHER_CLOCK_H_

#include <cstdint>

class CLauncherClock {
 public:
  virtual ~CLauncherClock() = default;
  // A 32-bit millisecond count; compare two with platform::TickDiff.
  virtual uint32_t Now() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

class CSystemLauncherClock final : public CLauncherClock {
 public:
  uint32_t Now() override;
  void Sleep(uint32_t ms) override;
};

#endif  // VT_APP_LAUNCHER_CLOCK_H_
