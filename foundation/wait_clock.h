// CWaitClock is the seam for the time a bounded wait takes (the setup
// tool's waits for the browsers, the browser launcher's for a browser's
// start and the AOL client's web view): a millisecond tick count and a
// sleep. CSystemWaitClock is the real one (the platform's tick count and
// sleep); tests pass a fake whose sleep only moves its count. One thread at
// a time.
#ifndef VT_FOUNDATION_WAIT_CLOCK_H_
#define VT_FOUNDATION_WAIT_CLOCK_H_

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

#endif  // VT_FOUNDATION_WAIT_CLOCK_H_
