// CWaitClock is the seam for the time the setup tool waits: a millisecond
// tick count and a sleep. CSystemWaitClock is the real one (the platform's
// tick count and sleep); tests pass a fake whose sleep only moves its count.
// One thread at a time.
#ifndef VT_SETUPTOOL_WAIT_CLOCK_H_
#define VT_SETUPTOOL_WAIT_CLOCK_H_

#include <cstdint>

class CWaitClock {
 public:
  virtual ~CWaitClock() = default;
  // A 32-bit millisecond count; compare two with platform::TickDiff.
  virtual uint32_t Now() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

class CSystemWaitClock : public CWaitClock {
 public:
  uint32_t Now() override;
  void Sleep(uint32_t ms) override;
};

#endif  // VT_SETUPTOOL_WAIT_CLOCK_H_
