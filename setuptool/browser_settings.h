// CBrowserSettings does the setup tool's work. Apply points Internet
// Explorer, Netscape Navigator 3 (both in the registry) and Netscape
// Navigator 4 (its profile's prefs.js) at the local proxy and turns their
// disk caches down or off; the first time, it records their former settings
// under HKCU "Software\Brimwater\Vorn Tallick\Browsers\<browser>" and hands a
// former upstream proxy to the main program through the shared preferences
// key. Restore writes the recorded settings back, asking the user first when
// a browser's current proxy is neither the recorded one nor the local one.
//
// Per browser: not set up ("Config" 0 or absent) -> set up (the first apply
// records everything, then sets "Config" 1, then changes the browser, so a
// failure part-way leaves either nothing changed or a complete record that a
// restore puts back; later applies record nothing) -> restored ("Config" 0).
//
// Every failed read or write ends that browser's operation with false at
// once; what was written stays. A failure of a browser that is present is
// named on the services' error stream; a browser that is not installed just
// answers false. All registry access goes through CRegistryKey in the setup
// tool's mode (GetDWORD demands REG_DWORD).
//
// One thread. REQUIRES: the tool lock is held (CToolLock) while one exists.
#ifndef VT_SETUPTOOL_BROWSER_SETTINGS_H_
#define VT_SETUPTOOL_BROWSER_SETTINGS_H_

#include <functional>
#include <string>
#include <vector>

#include "setuptool/setup_services.h"

class CRegistryKey;

class CBrowserSettings {
 public:
  // Asks running browsers to exit, then reads which browsers are present and
  // which are set up. `services` must outlive the object.
  explicit CBrowserSettings(const CSetupServices& services);

  // Netscape 3, Netscape 4 and Internet Explorer, each always; true when all
  // three succeed.
  bool ApplyAll();
  // Reads "AreWeFront", then restores each browser whose "Config" is set;
  // true when all that ran succeed.
  bool RestoreAll();

  bool ApplyInternetExplorer();
  bool RestoreInternetExplorer();
  bool ApplyNetscape3();
  bool RestoreNetscape3();
  bool ApplyNetscape4();
  bool RestoreNetscape4();

  bool netscape3_present() const { return m_netscape3Present; }
  bool netscape4_present() const { return m_netscape4Present; }
  bool ie_config() const { return m_ieConfig; }
  bool netscape3_config() const { return m_netscape3Config; }
  bool netscape4_config() const { return m_netscape4Config; }

  // Passed to the prefs.js of the next Netscape 4 apply or restore (see
  // CPrefsFile::SetBeforeReplaceForTesting).
  void SetPrefsReplaceHookForTesting(std::function<void()> hook) { m_prefsHook = std::move(hook); }

 private:
  enum class Consent { kGo, kDeclined, kFailed };

  // Sets "AreWeFront" and, when `ask`, puts the restore question.
  Consent Confirm(bool ask, CRegistryKey& preferences, const char* browser);
  bool Fail(const char* browser, const std::string& what);
  // The profile's prefs.js path: of the recorded "User" when `recorded`,
  // else of HKLM's "CurrentUser" (stored in *user).
  bool Netscape4PrefsPath(CRegistryKey& tool, bool recorded, std::string* user, std::string* path);

  CSetupServices m_services;
  bool m_netscape3Present = false;
  bool m_netscape4Present = false;
  bool m_ieConfig = false;
  bool m_netscape3Config = false;
  bool m_netscape4Config = false;
  std::function<void()> m_prefsHook;
};

#endif  // VT_SETUPTOOL_BROWSER_SETTINGS_H_
