// An event of the platform: manual reset (stays set until Reset) or auto reset
// (a successful wait takes the signal, so one waiter passes per Set).
// Safe to use from any thread; see wait.h for the waits.
#ifndef VT_PLATFORM_EVENT_H_
#define VT_PLATFORM_EVENT_H_

#include "platform/wait.h"

namespace platform {

class Event final : public WaitObject {
 public:
  Event(bool manual_reset, bool initially_set);
  ~Event() override;

  void Set();
  void Reset();
  // Takes the signal when it is there (an auto-reset event is then reset).
  bool TryConsume();
  // Looks without taking the signal.
  bool IsSet() const;
  bool IsManualReset() const { return m_manualReset; }

 private:
  bool IsReadyLocked() const override { return m_set; }
  void ConsumeLocked() override;

  const bool m_manualReset;
  bool m_set;  // guarded by the wait mutex
};

}  // namespace platform

#endif  // VT_PLATFORM_EVENT_H_
