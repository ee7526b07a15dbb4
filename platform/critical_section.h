// A recursive mutex: the owning thread may enter it again, and leaves it as
// often as it entered. It guards short steps only (the thread lists and the
// hand-over of every CLock), so it has no time-out. Safe from any thread.
#ifndef VT_PLATFORM_CRITICAL_SECTION_H_
#define VT_PLATFORM_CRITICAL_SECTION_H_

#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform {

class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  // REQUIRES: the calling thread holds it.
  void Leave();
  bool TryEnter();
  // True when the calling thread holds it (for assertions).
  bool IsHeldByCurrentThread() const;

 private:
  std::recursive_mutex m_mutex;
  std::atomic<uint32_t> m_owner{0};  // OS thread id of the holder, 0 when free
  int32_t m_depth = 0;                // changed only by the holder
};

}  // namespace platform

#endif  // VT_PLATFORM_CRITICAL_SECTION_H_
