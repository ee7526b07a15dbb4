/*
 * Takes the lock by polling: folder first, then file, then non-blocking tries spaced by the
 * caller's clock until one succeeds or time runs out.
 */
#include "setuptool/tool_lock.h"

#include <cerrno>

#include "platform/registry.h"
#include "platform/tick_count.h"

std::string CToolLock::Path() {
  return platform::RegistryFolder() + "/lumbra.lock";
}

int CToolLock::Acquire(CWaitClock& clock, uint32_t wait_ms) {
  if (m_held) return 0;
  int rc = platform::MakeFolders(platform::RegistryFolder(), 0700);
  if (rc != 0) return rc;
  rc = m_file.Open(Path(), platform::PlatFile::kRead | platform::PlatFile::kWrite,
                   platform::PlatFile::Disposition::kOpenAlways, 0600);
  if (rc != 0) return rc;
  uint32_t start = clock.Now();
  for (;;) {
    rc = m_file.Lock(platform::PlatFile::LockKind::kExclusive, false);
    if (rc == 0) {
      m_held = true;
      return 0;
    }
    if (rc != EWOULDBLOCK && rc != EAGAIN) return rc;
    // Checked after a try, so a wait of 0 still tries once; the tick difference holds across the
    // 32-bit wrap.
    if (platform::TickDiff(clock.Now(), start) >= static_cast<int32_t>(wait_ms)) {
      return EWOULDBLOCK;
    }
    clock.Sleep(100);
  }
}
