// CSystemServices is what start-up and shut-down do outside the program and
// its widgets: the browser setup (Hosts lines and the setup tool, with its
// bounded wait) and the cleaning of the browsers' own caches.
// CProgramSystemServices is the program's form; tests record the calls.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_SYSTEM_SERVICES_H_
#define VT_APP_SYSTEM_SERVICES_H_

#include <cstdint>

#include "app/browser_cache.h"
#include "app/browser_setup.h"

class CSystemServices {
 public:
  virtual ~CSystemServices() = default;
  // Hosts lines and the setup tool at start (install) and exit; no wait.
  virtual void RunBrowserSetup(bool install) = 0;
  // Waits at most `timeout_ms` for the setup tool that was started last.
  virtual void WaitForBrowserSetup(int32_t timeout_ms) = 0;
  // `delete_all`: the preference "Delete IE Cache On Startup".
  virtual void ClearBrowserCache(bool delete_all) = 0;
};

class CProgramSystemServices final : public CSystemServices {
 public:
  void RunBrowserSetup(bool install) override { m_setup.Run(install); }
  void WaitForBrowserSetup(int32_t timeout_ms) override { m_setup.WaitForTool(timeout_ms); }
  void ClearBrowserCache(bool delete_all) override {
    CBrowserCacheCleaner(&m_cacheLibrary).Clean(delete_all);
  }

 private:
  CBrowserSetup m_setup;
  CNoUrlCacheLibrary m_cacheLibrary;  // this desktop has no browser cache library
};

#endif  // VT_APP_SYSTEM_SERVICES_H_
