// CToolLock keeps setup tools from running at once: the main program starts
// "lumbra /u" when it ends and "lumbra" when it starts again, and two tools
// interleaving on the same keys and the same prefs.js would record each
// other's settings. The lock is an exclusive flock on "lumbra.lock" in the
// registry folder, held from Acquire until the object is destroyed (or the
// process ends), so a second tool waits for the first.
//
// One thread; the lock belongs to this object's open of the file.
#ifndef VT_SETUPTOOL_TOOL_LOCK_H_
#define VT_SETUPTOOL_TOOL_LOCK_H_

#include <cstdint>
#include <string>

#include "foundation/wait_clock.h"
#include "platform/file.h"

inline constexpr uint32_t kToolLockWaitMs = 60000;

class CToolLock {
 public:
  CToolLock() = default;
  CToolLock(const CToolLock&) = delete;
  CToolLock& operator=(const CToolLock&) = delete;

  // Opens (creating) the lock file in the registry folder (made 0700 when
  // missing) and takes the lock, trying every 100 ms for up to `wait_ms` of
  // `clock`. 0, EWOULDBLOCK when another holder kept it that long, or the
  // errno of the open.
  int Acquire(CWaitClock& clock, uint32_t wait_ms = kToolLockWaitMs);
  bool held() const { return m_held; }

  // The lock file's path in the current registry folder.
  static std::string Path();

 private:
  platform::PlatFile m_file;
  bool m_held = false;
};

#endif  // VT_SETUPTOOL_TOOL_LOCK_H_
