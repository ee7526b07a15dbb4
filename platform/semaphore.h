// A counting semaphore of the platform: each successful wait takes one count.
// Safe to use from any thread; see wait.h for the waits.
#ifndef VT_PLATFORM_SEMAPHORE_H_
#define VT_PLATFORM_SEMAPHORE_H_

#include <cstdint>

#include "platform/wait.h"

namespace platform {

class Semaphore final : public WaitObject {
 public:
  static constexpr int32_t kDefaultMaximum = 0x7FFFFFFF;

  // REQUIRES: 0 <= initial <= maximum.
  explicit Semaphore(int32_t initial, int32_t maximum = kDefaultMaximum);
  ~Semaphore() override;

  // Adds `count` (> 0); false, and nothing added, when the maximum would be
  // passed.
  bool Release(int32_t count = 1);
  bool TryConsume();
  int32_t CountForTesting() const;

 private:
  bool IsReadyLocked() const override { return m_count > 0; }
  void ConsumeLocked() override { --m_count; }

  const int32_t m_maximum;
  int32_t m_count;  // guarded by the wait mutex
};

}  // namespace platform

#endif  // VT_PLATFORM_SEMAPHORE_H_
