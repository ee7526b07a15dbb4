/*
 * Points the installed browsers at the local proxy and later puts their former settings back, with
 * one apply and one restore per browser. The constructor asks running browsers to exit, then notes
 * which are present and which have a nonzero "Config" in the tool's key, the mark that former
 * settings are on record. Apply records the browser's values only while that mark is clear, then
 * writes its own. Restore reads the record, may ask the user through Confirm, writes the values
 * back and clears the mark.
 */
#include "setuptool/browser_settings.h"

#include <cstdint>
#include <cstring>
#include <system_error>

#include "foundation/file_ops.h"
#include "foundation/registry_key.h"
#include "platform/file.h"
#include "platform/string_table.h"
#include "setuptool/browser_exit_client.h"
#include "setuptool/prefs_file.h"
#include "setuptool/proxy_text.h"

namespace {

// These paths name no hive; it is given where a key is opened, the current user's for the tool's
// own keys and the machine's for the cache paths and the Netscape 4 profiles.
constexpr const char* kPreferencesKey = "Software\\Brimwater\\Vorn Tallick\\Preferences";
constexpr const char* kToolIeKey = "Software\\Brimwater\\Vorn Tallick\\Browsers\\IE";
constexpr const char* kToolNetscape3Key = "Software\\Brimwater\\Vorn Tallick\\Browsers\\Netscape3";
constexpr const char* kToolNetscape4Key = "Software\\Brimwater\\Vorn Tallick\\Browsers\\Netscape4";
constexpr const char* kInternetSettingsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* kCachePathsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Paths";
constexpr const char* kNetscape3MainKey = "Software\\Netscape\\Netscape Navigator\\Main";
constexpr const char* kNetscape3ProxyKey =
    "Software\\Netscape\\Netscape Navigator\\Proxy Information";
constexpr const char* kNetscape3CacheKey = "Software\\Netscape\\Netscape Navigator\\Cache";
constexpr const char* kNetscape4UsersKey = "SOFTWARE\\Netscape\\Netscape Navigator\\Users";

constexpr const char* kIe = "Internet Explorer";
constexpr const char* kNetscape3 = "Netscape Navigator 3";
constexpr const char* kNetscape4 = "Netscape Navigator 4";

// Used when the preferences name no listener. The same address is spelled out again in kLocalHost,
// kLocalPort, kNetscape4ApplyLines and the comparisons of the restores, so a change here has to be
// made there too.
constexpr const char* kDefaultListener = "127.0.0.1:2400";
constexpr const char* kLocalHost = "127.0.0.1";
constexpr uint32_t kLocalPort = 2400;

// The string resources of the restore question.
constexpr uint32_t kQuestionTextId = 1;
constexpr uint32_t kQuestionCaptionId = 2;

const char* const kNetscape4ApplyLines[] = {
    "user_pref(\"network.proxy.type\", 1);",
    "user_pref(\"network.proxy.http\", \"127.0.0.1\");",
    "user_pref(\"network.proxy.http_port\", 2400);",
    "user_pref(\"browser.cache.disk_cache_size\", 0);",
    "user_pref(\"browser.cache.check_doc_frequency\", 1)",
};

// The recorded prefs.js lines a restore writes back, with the line written
// when the record is empty.
struct RecordedLine {
  const char* value;
  const char* default_line;
};
// The names are values in the tool's Netscape 4 key and must match those that ApplyNetscape4
// records.
const RecordedLine kNetscape4RestoreLines[] = {
    {"ProxyOn", "user_pref(\"network.proxy.type\", 3);"},
    {"ProxyAddress", "user_pref(\"network.proxy.http\", \"\");"},
    {"ProxyPort", "user_pref(\"network.proxy.http_port\", 0);"},
    {"MaxDiskSpace", "user_pref(\"browser.cache.disk_cache_size\", 7680);"},
};

// Keeps a missing value, which apply accepts with a default, apart from one of another type, which
// makes apply stop before it records or changes settings.
enum class Found { kYes, kAbsent, kWrongForm };

std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// Type and size must both match, so GetBinary4 reads only when exactly the four bytes of a
// uint32_t are stored.
bool IsBinary4(const CRegistryKey& key, const char* name) {
  return key.GetValueType(name) == CRegistryKey::kTypeBinary && key.GetValueSize(name) == 4;
}

bool GetBinary4(const CRegistryKey& key, const char* name, uint32_t* out) {
  if (!IsBinary4(key, name)) return false;
  return key.GetBinary(name, out, 4);
}

bool SetBinary4(CRegistryKey& key, const char* name, uint32_t value) {
  return key.SetBinary(name, &value, 4);
}

// A REG_DWORD or a 4-byte REG_BINARY.
bool GetNumber(const CRegistryKey& key, const char* name, uint32_t* out) {
  return key.GetDWORD(name, out) || GetBinary4(key, name, out);
}

// An absent value leaves *out untouched, here and in the two functions below, so the caller's
// initial value serves as the default, such as 5000 for Netscape 3's disk cache.
Found GetOptionalBinary4(const CRegistryKey& key, const char* name, uint32_t* out) {
  if (!key.HasValue(name)) return Found::kAbsent;
  return GetBinary4(key, name, out) ? Found::kYes : Found::kWrongForm;
}

Found GetOptionalDword(const CRegistryKey& key, const char* name, uint32_t* out) {
  if (!key.HasValue(name)) return Found::kAbsent;
  return key.GetDWORD(name, out) ? Found::kYes : Found::kWrongForm;
}

Found GetOptionalString(const CRegistryKey& key, const char* name, std::string* out) {
  if (!key.HasValue(name)) return Found::kAbsent;
  return key.GetString(name, out) ? Found::kYes : Found::kWrongForm;
}

// "ListenerLocation" of the preferences, where the main program listens.
std::string ListenerLocation(const CRegistryKey& preferences) {
  std::string text;
  // A missing, unreadable or empty value ends in the default, so callers never get an empty
  // location.
  if (!preferences.GetString("ListenerLocation", &text) || text.empty()) text = kDefaultListener;
  return text;
}

void ListenerHostPort(const std::string& location, std::string* host, uint32_t* port) {
  std::string port_text;
  if (SplitHostPort(location, host, &port_text)) {
    *port = static_cast<uint32_t>(ParseInt(port_text));
  } else {
    *host = location;
    *port = 0;
  }
}

// Numbering starts at 1: "path1", "path2" and so on. The same names serve as subkeys of the cache
// key and as values in the tool's key.
std::string CachePathName(uint32_t i) {
  return "path" + std::to_string(i);
}

// An empty part is found in any text, which decides the outcome in RestoreNetscape4 when a pref is
// missing.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

CBrowserSettings::CBrowserSettings(const CSetupServices& services) : m_services(services) {
  // The request stands on the left of the &&, so browsers are asked to exit even when there is no
  // error stream. The DDE and clock services must be set, as both are dereferenced here.
  if (!AskBrowsersToExit(*m_services.dde, *m_services.clock) && m_services.errors) {
    *m_services.errors << "lumbra: a running browser did not exit within 30 s; going on\n";
  }
  CRegistryKey probe;
  // Netscape 3 is looked for under the current user, Netscape 4 under the machine. Internet
  // Explorer has no such flag; its apply and restore test for the settings key themselves.
  m_netscape3Present = probe.KeyExists(kNetscape3MainKey, HKEY_CURRENT_USER);
  m_netscape4Present = probe.KeyExists(kNetscape4UsersKey, HKEY_LOCAL_MACHINE);
  // True only for a key that opens and holds a nonzero 4-byte binary "Config". A missing or
  // differently typed value counts as no record.
  auto config = [](const char* path) {
    CRegistryKey key(path, HKEY_CURRENT_USER, 0);
    uint32_t value = 0;
    return key.IsOpen() && GetBinary4(key, "Config", &value) && value != 0;
  };
  m_ieConfig = config(kToolIeKey);
  m_netscape3Config = config(kToolNetscape3Key);
  m_netscape4Config = config(kToolNetscape4Key);
}

// The answer is false in every case, so callers can report and leave in one statement. Without an
// error stream the message is dropped.
bool CBrowserSettings::Fail(const char* browser, const std::string& what) {
  if (m_services.errors) *m_services.errors << "lumbra: " << browser << ": " << what << "\n";
  return false;
}

CBrowserSettings::Consent CBrowserSettings::Confirm(bool ask, CRegistryKey& preferences,
                                                    const char* browser) {
  // "AreWeFront" is set to 0 before the question and to 1 once the restore may go on, so a
  // declined question leaves 0 behind. Callers treat kDeclined as success, because keeping the
  // present settings was the user's choice; "Config" then stays set and a later restore can ask
  // again. kFailed has already been reported here.
  if (ask) {
    if (!SetBinary4(preferences, "AreWeFront", 0)) {
      Fail(browser, "cannot write \"AreWeFront\"");
      return Consent::kFailed;
    }
    const char* caption = platform::FindString(kQuestionCaptionId);
    const char* text = platform::FindString(kQuestionTextId);
    // A string that is not found becomes an empty text, and the question is still asked. The box
    // is needed only on this path.
    if (!m_services.box->AskYesNo(caption ? caption : "", text ? text : "")) {
      return Consent::kDeclined;
    }
  }
  if (!SetBinary4(preferences, "AreWeFront", 1)) {
    Fail(browser, "cannot write \"AreWeFront\"");
    return Consent::kFailed;
  }
  return Consent::kGo;
}

bool CBrowserSettings::ApplyAll() {
  // Each browser is tried whatever happened to the one before. The order also settles which former
  // proxy reaches the preferences: Netscape 4 overwrites what Netscape 3 handed over, while
  // Internet Explorer gives way when "Use Network Proxy" is already nonzero. A browser that is not
  // installed answers false too, though without a message.
  bool netscape3 = ApplyNetscape3();
  bool netscape4 = ApplyNetscape4();
  bool ie = ApplyInternetExplorer();
  return netscape3 && netscape4 && ie;
}

bool CBrowserSettings::RestoreAll() {
  // Nothing in the system reads "AreWeFront" before a restore writes it; it
  // is read for its own sake and nothing is created when it does not read.
  CRegistryKey preferences(kPreferencesKey, HKEY_CURRENT_USER, 1);
  uint32_t front = 0;
  GetBinary4(preferences, "AreWeFront", &front);
  bool ok = true;
  // The restore call stands on the left of the &&, so an earlier failure does not skip it. A
  // browser without a record is passed over and does not count as a failure.
  if (m_ieConfig) ok = RestoreInternetExplorer() && ok;
  if (m_netscape3Present && m_netscape3Config) ok = RestoreNetscape3() && ok;
  if (m_netscape4Present && m_netscape4Config) ok = RestoreNetscape4() && ok;
  return ok;
}

// ---------------------------------------------------------------------------
// Internet Explorer

bool CBrowserSettings::ApplyInternetExplorer() {
  // From here until the new server text is built, the browser's values are only read, so a failure
  // on the way leaves them as they were.
  CRegistryKey settings(kInternetSettingsKey, HKEY_CURRENT_USER, 0);
  if (!settings.IsOpen()) return false;  // not installed
  CRegistryKey paths(kCachePathsKey, HKEY_LOCAL_MACHINE, 0);
  if (!paths.IsOpen()) return Fail(kIe, "no key HKLM\\" + std::string(kCachePathsKey));
  CRegistryKey tool(kToolIeKey, HKEY_CURRENT_USER, 1);
  CRegistryKey preferences(kPreferencesKey, HKEY_CURRENT_USER, 1);
  if (!tool.IsOpen() || !preferences.IsOpen()) return Fail(kIe, "cannot open the tool's keys");

  // When "ProxyEnable" or "ProxyServer" is absent, 0 or an empty string is recorded, and the
  // restore writes that value instead of removing it.
  uint32_t former_enable = 0;
  if (GetOptionalBinary4(settings, "ProxyEnable", &former_enable) == Found::kWrongForm) {
    return Fail(kIe, "\"ProxyEnable\" is not a 4-byte binary value");
  }
  std::string former_server;
  if (GetOptionalString(settings, "ProxyServer", &former_server) == Found::kWrongForm) {
    return Fail(kIe, "\"ProxyServer\" is not a string");
  }
  uint32_t count = 0;
  if (!GetNumber(paths, "Paths", &count)) return Fail(kIe, "\"Paths\" does not read as a number");
  // The limits of all cache paths are gathered before anything is recorded, so one unreadable path
  // refuses the whole apply. Path i has its limit at index i - 1.
  std::vector<uint32_t> former_limits;
  for (uint32_t i = 1; i <= count; ++i) {
    CRegistryKey path(MakePath(kCachePathsKey, CachePathName(i)), HKEY_LOCAL_MACHINE, 0);
    uint32_t limit = 0;
    if (!path.IsOpen()) return Fail(kIe, "no cache key " + Quoted(CachePathName(i)));
    if (!GetNumber(path, "CacheLimit", &limit)) {
      return Fail(kIe, "\"CacheLimit\" of " + Quoted(CachePathName(i)) + " does not read");
    }
    former_limits.push_back(limit);
  }

  std::string new_server;
  std::string former_http;
  RewriteProxyServer(former_server, "http=" + ListenerLocation(preferences), &new_server,
                     &former_http);

  // Skipped on a repeated apply, when the browser may already name this proxy and recording it
  // would overwrite the user's own settings.
  if (!m_ieConfig) {
    // Everything is recorded, and "Config" set, before the browser changes.
    if (!SetBinary4(tool, "ProxyEnable", former_enable) ||
        !tool.SetString("ProxyServer", former_server) || !tool.SetDWORD("Paths", count)) {
      return Fail(kIe, "cannot record the former settings");
    }
    for (uint32_t i = 1; i <= count; ++i) {
      if (!tool.SetDWORD(CachePathName(i), former_limits[i - 1])) {
        return Fail(kIe, "cannot record the former settings");
      }
    }
    // The former upstream proxy goes to the main program, unless there was
    // none or it was this proxy itself.
    std::string host;
    std::string port;
    // With "ProxyEnable" 1, a former "proxy.lan:8080" hands over the host "proxy.lan" and the port
    // "8080". Text that does not split is passed over.
    if (former_enable != 0 && SplitHostPort(former_http, &host, &port) && !host.empty() &&
        host != kLocalHost) {
      uint32_t use_network_proxy = 0;
      // A missing "Use Network Proxy" counts as 0. A nonzero one keeps the upstream already
      // chosen, for example one a Netscape apply has just handed over.
      if (!preferences.GetDWORD("Use Network Proxy", &use_network_proxy) ||
          use_network_proxy == 0) {
        if (!preferences.SetDWORD("Use Network Proxy", former_enable) ||
            !preferences.SetString("ProxyAddress", host) ||
            !preferences.SetString("ProxyPort", port)) {
          return Fail(kIe, "cannot hand the former proxy to the preferences");
        }
      }
    }
    // Written after all the recorded values, so an apply that stops earlier leaves the mark clear
    // and the next one records everything again from the still unchanged browser.
    if (!SetBinary4(tool, "Config", 1)) return Fail(kIe, "cannot write \"Config\"");
    m_ieConfig = true;
  }

  if (!SetBinary4(settings, "ProxyEnable", 1) || !settings.SetString("ProxyServer", new_server)) {
    return Fail(kIe, "cannot write the proxy settings");
  }
  for (uint32_t i = 1; i <= count; ++i) {
    CRegistryKey path(MakePath(kCachePathsKey, CachePathName(i)), HKEY_LOCAL_MACHINE, 0);
    // The total of 4096 is shared evenly and rounded down: 4 paths get 1024 each, 3 paths get
    // 1365. With a count of 0 the loop body does not run, so nothing is divided by zero.
    if (!path.SetDWORD("CacheLimit", 4096 / count)) {
      return Fail(kIe, "cannot write \"CacheLimit\" of " + Quoted(CachePathName(i)));
    }
  }
  return true;
}

bool CBrowserSettings::RestoreInternetExplorer() {
  // The recorded proxy values are read before anything is written, so a record that does not read
  // leaves the browser alone. "Config" is cleared at the very end, which lets a failed restore be
  // run again.
  CRegistryKey tool(kToolIeKey, HKEY_CURRENT_USER, 0);
  uint32_t recorded_enable = 0;
  std::string recorded_server;
  if (!GetBinary4(tool, "ProxyEnable", &recorded_enable) ||
      !tool.GetString("ProxyServer", &recorded_server)) {
    return Fail(kIe, "the recorded proxy settings do not read");
  }
  CRegistryKey settings(kInternetSettingsKey, HKEY_CURRENT_USER, 0);
  if (!settings.IsOpen()) return Fail(kIe, "no key HKCU\\" + std::string(kInternetSettingsKey));
  CRegistryKey preferences(kPreferencesKey, HKEY_CURRENT_USER, 1);
  std::string current;
  // A value that does not read is taken as empty, which equals a recorded empty server and then
  // raises no question.
  if (!settings.GetString("ProxyServer", &current)) current.clear();

  // No question while http still goes to this proxy, whatever apply did
  // with the other protocols' entries.
  std::string http_entry;
  // Comparing with the present "ListenerLocation" as well covers a listener that was set to an
  // address other than the default.
  bool local = current == "http=127.0.0.1:2400" ||
               (FindHttpEntry(current, &http_entry) &&
                (http_entry == kDefaultListener || http_entry == ListenerLocation(preferences)));
  // The question is for a proxy that is neither the recorded one nor this one, so it was set by
  // something else after the apply.
  switch (Confirm(current != recorded_server && !local, preferences, kIe)) {
    case Consent::kDeclined:
      return true;
    case Consent::kFailed:
      return false;
    case Consent::kGo:
      break;
  }

  if (!SetBinary4(settings, "ProxyEnable", recorded_enable) ||
      !settings.SetString("ProxyServer", recorded_server)) {
    return Fail(kIe, "cannot write the proxy settings");
  }
  uint32_t count = 0;
  // The proxy settings are already back if this or a later step fails. "Config" is still set then,
  // and another restore repeats the same writes without harm.
  if (!tool.GetDWORD("Paths", &count)) return Fail(kIe, "the recorded \"Paths\" does not read");
  for (uint32_t i = 1; i <= count; ++i) {
    uint32_t limit = 0;
    if (!tool.GetDWORD(CachePathName(i), &limit)) {
      return Fail(kIe, "the recorded " + Quoted(CachePathName(i)) + " does not read");
    }
    CRegistryKey path(MakePath(kCachePathsKey, CachePathName(i)), HKEY_LOCAL_MACHINE, 0);
    if (!path.SetDWORD("CacheLimit", limit)) {
      return Fail(kIe, "cannot write \"CacheLimit\" of " + Quoted(CachePathName(i)));
    }
  }
  if (!SetBinary4(tool, "Config", 0)) return Fail(kIe, "cannot write \"Config\"");
  // Keeps the object in step with the registry, so a later apply on it records afresh.
  m_ieConfig = false;
  return true;
}

// ---------------------------------------------------------------------------
// Netscape Navigator 3

bool CBrowserSettings::ApplyNetscape3() {
  if (!m_netscape3Present) return false;
  CRegistryKey proxy(kNetscape3ProxyKey, HKEY_CURRENT_USER, 1);
  CRegistryKey cache(kNetscape3CacheKey, HKEY_CURRENT_USER, 1);
  CRegistryKey tool(kToolNetscape3Key, HKEY_CURRENT_USER, 1);
  CRegistryKey preferences(kPreferencesKey, HKEY_CURRENT_USER, 1);
  if (!proxy.IsOpen() || !cache.IsOpen() || !tool.IsOpen() || !preferences.IsOpen()) {
    return Fail(kNetscape3, "cannot open its keys");
  }
  // These defaults are what gets recorded for absent values: type 0, an empty host, port 0 and a
  // disk cache of 5000.
  uint32_t former_type = 0;
  std::string former_host;
  uint32_t former_port = 0;
  uint32_t former_disk = 5000;
  if (GetOptionalDword(proxy, "Proxy Type", &former_type) == Found::kWrongForm ||
      GetOptionalString(proxy, "HTTP_Proxy", &former_host) == Found::kWrongForm ||
      GetOptionalDword(proxy, "Http_ProxyPort", &former_port) == Found::kWrongForm ||
      GetOptionalDword(cache, "Disk Cache Size", &former_disk) == Found::kWrongForm) {
    return Fail(kNetscape3, "a proxy or cache value has the wrong type");
  }

  if (!m_netscape3Config) {
    // The tool's key spells "DiskCacheSize" without spaces, unlike the browser's own "Disk Cache
    // Size"; RestoreNetscape3 reads it back under the same spelling.
    if (!tool.SetDWORD("Proxy Type", former_type) || !tool.SetString("HTTP_Proxy", former_host) ||
        !tool.SetDWORD("Http_ProxyPort", former_port) ||
        !tool.SetDWORD("DiskCacheSize", former_disk)) {
      return Fail(kNetscape3, "cannot record the former settings");
    }
    if (former_type != 0 && !former_host.empty() && former_host != kLocalHost) {
      if (!preferences.SetDWORD("Use Network Proxy", 1) ||
          !preferences.SetString("ProxyAddress", former_host) ||
          !preferences.SetString("ProxyPort", std::to_string(former_port))) {
        return Fail(kNetscape3, "cannot hand the former proxy to the preferences");
      }
    }
    // As with Internet Explorer, the mark follows the record and precedes the first change to the
    // browser, so a failed write below can still be undone by a restore.
    if (!SetBinary4(tool, "Config", 1)) return Fail(kNetscape3, "cannot write \"Config\"");
    m_netscape3Config = true;
  }

  std::string host;
  uint32_t port = 0;
  ListenerHostPort(ListenerLocation(preferences), &host, &port);
  if (!proxy.SetDWORD("Proxy Type", 1) || !proxy.SetString("HTTP_Proxy", host) ||
      !proxy.SetDWORD("Http_ProxyPort", port) || !cache.SetDWORD("Disk Cache Size", 0)) {
    return Fail(kNetscape3, "cannot write the proxy settings");
  }
  return true;
}

bool CBrowserSettings::RestoreNetscape3() {
  CRegistryKey tool(kToolNetscape3Key, HKEY_CURRENT_USER, 0);
  uint32_t recorded_type = 0;
  std::string recorded_host;
  uint32_t recorded_port = 0;
  uint32_t recorded_disk = 0;
  // All four values have to read, so an incomplete record is refused before the browser's settings
  // are touched.
  if (!tool.GetDWORD("Proxy Type", &recorded_type) ||
      !tool.GetString("HTTP_Proxy", &recorded_host) ||
      !tool.GetDWORD("Http_ProxyPort", &recorded_port) ||
      !tool.GetDWORD("DiskCacheSize", &recorded_disk)) {
    return Fail(kNetscape3, "the recorded settings do not read");
  }
  CRegistryKey proxy(kNetscape3ProxyKey, HKEY_CURRENT_USER, 1);
  CRegistryKey cache(kNetscape3CacheKey, HKEY_CURRENT_USER, 1);
  CRegistryKey preferences(kPreferencesKey, HKEY_CURRENT_USER, 1);
  std::string current_host;
  uint32_t current_port = 0;
  // Values that do not read become empty and 0, the same as apply records for absent ones, so a
  // browser without a proxy matches such a record.
  if (!proxy.GetString("HTTP_Proxy", &current_host)) current_host.clear();
  if (!proxy.GetDWORD("Http_ProxyPort", &current_port)) current_port = 0;

  std::string listener_host;
  uint32_t listener_port = 0;
  ListenerHostPort(ListenerLocation(preferences), &listener_host, &listener_port);
  // Asked only when host and port both differ from the recorded ones, so a
  // restore after an apply that stopped between the two writes asks nothing.
  bool recorded = current_host == recorded_host || current_port == recorded_port;
  bool local = (current_host == kLocalHost && current_port == kLocalPort) ||
               (current_host == listener_host && current_port == listener_port);
  // With "proxy.lan" and 8080 on record, a present "other.lan" and 3128 leads to the question,
  // while "other.lan" and 8080 does not, because the port still matches.
  switch (Confirm(!recorded && !local, preferences, kNetscape3)) {
    case Consent::kDeclined:
      return true;
    case Consent::kFailed:
      return false;
    case Consent::kGo:
      break;
  }
  if (!proxy.SetDWORD("Proxy Type", recorded_type) ||
      !proxy.SetString("HTTP_Proxy", recorded_host) ||
      !proxy.SetDWORD("Http_ProxyPort", recorded_port) ||
      !cache.SetDWORD("Disk Cache Size", recorded_disk)) {
    return Fail(kNetscape3, "cannot write the proxy settings");
  }
  if (!SetBinary4(tool, "Config", 0)) return Fail(kNetscape3, "cannot write \"Config\"");
  m_netscape3Config = false;
  return true;
}

// ---------------------------------------------------------------------------
// Netscape Navigator 4

bool CBrowserSettings::Netscape4PrefsPath(CRegistryKey& tool, bool recorded, std::string* user,
                                          std::string* path) {
  // A recorded profile comes from "User" in the tool's key, a fresh one from "CurrentUser" of the
  // machine. *user is handed back as well, because ApplyNetscape4 stores it with the record.
  if (recorded) {
    if (!tool.GetString("User", user))
      return Fail(kNetscape4, "the recorded \"User\" does not read");
  } else {
    CRegistryKey users(kNetscape4UsersKey, HKEY_LOCAL_MACHINE, 0);
    if (!users.GetString("CurrentUser", user)) {
      return Fail(kNetscape4, "\"CurrentUser\" does not read");
    }
  }
  CRegistryKey profile;
  std::string folder;
  // The tests depend on their order: the profile key is opened only for a nonempty name, and
  // "DirRoot" is read only once that key is open.
  if (user->empty() || !profile.Open(HKEY_LOCAL_MACHINE, MakePath(kNetscape4UsersKey, *user)) ||
      !profile.GetString("DirRoot", &folder) || folder.empty()) {
    return Fail(kNetscape4, "no \"DirRoot\" for the profile " + Quoted(*user));
  }
  *path = platform::ToNativePath(MakePath(folder, "prefs.js"));
  return true;
}

bool CBrowserSettings::ApplyNetscape4() {
  if (!m_netscape4Present) return false;
  CRegistryKey tool(kToolNetscape4Key, HKEY_CURRENT_USER, 1);
  CRegistryKey preferences(kPreferencesKey, HKEY_CURRENT_USER, 1);
  if (!tool.IsOpen() || !preferences.IsOpen()) return Fail(kNetscape4, "cannot open its keys");
  // A later apply keeps to the profile whose lines were recorded, so the
  // restore puts back what belongs to it.
  bool record = !m_netscape4Config;
  std::string user;
  std::string path;
  if (!Netscape4PrefsPath(tool, !record, &user, &path)) return false;

  CPrefsFile prefs(path);
  prefs.SetBeforeReplaceForTesting(m_prefsHook);
  // The callback can return only an error number, so it leaves its message here for the code after
  // AppendLines.
  std::string failure;
  auto record_lines = [&](const std::string& contents) -> int {
    // With a record in place there is nothing to save, and answering 0 lets the append go on.
    if (!record) return 0;
    std::string proxy_on;
    std::string proxy_address;
    std::string proxy_port;
    std::string max_disk_space;
    std::string frequency;
    bool have_frequency = false;
    int former_type = 0;
    std::string former_host;
    std::string former_port;
    // Whole lines are kept, so the restore can write them back as they were. A later match
    // replaces an earlier one, so of two lines for the same pref the last is recorded.
    for (std::string_view line : SplitPrefLines(contents)) {
      if (line.find("network.proxy.type") != std::string_view::npos) {
        proxy_on.assign(line);
        PrefLineInt(line, &former_type);
      } else if (line.find("network.proxy.http\"") != std::string_view::npos) {
        // The closing quote in the search text keeps network.proxy.http_port lines out of this
        // branch.
        proxy_address.assign(line);
        // Clearing drops the host of an earlier line when the later one does not parse, so no
        // outdated proxy is handed over.
        if (!PrefLineString(line, &former_host)) former_host.clear();
      } else if (line.find("network.proxy.http_port") != std::string_view::npos) {
        proxy_port.assign(line);
        int port = 0;
        // A port that does not parse becomes empty text, and the handover below then leaves
        // "ProxyPort" alone.
        former_port = PrefLineInt(line, &port) ? std::to_string(port) : std::string();
      } else if (line.find("browser.cache.disk_cache_size") != std::string_view::npos) {
        max_disk_space.assign(line);
      } else if (line.find("browser.cache.check_doc_frequency") != std::string_view::npos) {
        frequency.assign(line);
        have_frequency = true;
      }
    }
    // Lines that were not found are recorded as empty strings, for which the restore writes its
    // defaults; "Frequency" is stored only when found. "User" ties the record to this profile for
    // later applies and the restore.
    if (!tool.SetString("ProxyOn", proxy_on) || !tool.SetString("ProxyAddress", proxy_address) ||
        !tool.SetString("ProxyPort", proxy_port) ||
        !tool.SetString("MaxDiskSpace", max_disk_space) ||
        (have_frequency && !tool.SetString("Frequency", frequency)) ||
        !tool.SetString("User", user)) {
      failure = "cannot record the former settings";
      return EIO;
    }
    // Only a proxy the browser used (manual configuration) is handed over.
    if (former_type == 1 && !former_host.empty() && !Contains(former_host, kLocalHost)) {
      if (!preferences.SetDWORD("Use Network Proxy", 1) ||
          !preferences.SetString("ProxyAddress", former_host) ||
          (!former_port.empty() && !preferences.SetString("ProxyPort", former_port))) {
        failure = "cannot hand the former proxy to the preferences";
        return EIO;
      }
    }
    // If AppendLines fails after this callback has succeeded, the record stays valid and the next
    // apply only tries the append again.
    if (!SetBinary4(tool, "Config", 1)) {
      failure = "cannot write \"Config\"";
      return EIO;
    }
    m_netscape4Config = true;
    return 0;
  };
  // Appending is enough to change a pref that is already in the file, because the browser reads
  // prefs.js from top to bottom and the last line for a name wins.
  std::vector<std::string> lines(std::begin(kNetscape4ApplyLines), std::end(kNetscape4ApplyLines));
  int rc = prefs.AppendLines(lines, record_lines);
  if (rc != 0) {
    // A text in failure means that the callback stopped the append, and it says more than the
    // general message for EIO.
    if (!failure.empty()) return Fail(kNetscape4, failure);
    return Fail(kNetscape4, path + ": " + std::generic_category().message(rc));
  }
  return true;
}

bool CBrowserSettings::RestoreNetscape4() {
  CRegistryKey tool(kToolNetscape4Key, HKEY_CURRENT_USER, 0);
  CRegistryKey preferences(kPreferencesKey, HKEY_CURRENT_USER, 1);
  std::string user;
  std::string path;
  // Uses the recorded profile even if another one has become current since the apply.
  if (!Netscape4PrefsPath(tool, true, &user, &path)) return false;
  CPrefsFile prefs(path);
  prefs.SetBeforeReplaceForTesting(m_prefsHook);
  if (int rc = prefs.Read(); rc != 0) {
    return Fail(kNetscape4, path + ": " + std::generic_category().message(rc));
  }
  int port = 0;
  std::string port_text;
  // A port that does not read leaves port_text empty instead of "0". Empty text is contained in
  // any recorded line, so a missing pref does not lead to a question by itself.
  if (ReadPrefInt(prefs.contents(), "network.proxy.http_port", &port)) {
    port_text = std::to_string(port);
  }
  std::string host;
  if (!ReadPrefString(prefs.contents(), "network.proxy.http\"", &host)) host.clear();
  std::string recorded_address;
  std::string recorded_port;
  tool.GetString("ProxyAddress", &recorded_address);
  tool.GetString("ProxyPort", &recorded_port);
  // The record holds whole prefs.js lines, so the present values are searched for inside them:
  // "proxy.lan" is found in a line that sets network.proxy.http to it. Host and port must both be
  // found, so unlike with Netscape 3 a difference in one of them is enough to ask.
  bool recorded = Contains(recorded_address, host) && Contains(recorded_port, port_text);
  bool local = Contains(host, kLocalHost) && Contains(port_text, "2400");
  switch (Confirm(!recorded && !local, preferences, kNetscape4)) {
    case Consent::kDeclined:
      return true;
    case Consent::kFailed:
      return false;
    case Consent::kGo:
      break;
  }

  std::vector<std::string> lines;
  for (const RecordedLine& entry : kNetscape4RestoreLines) {
    std::string line;
    // A value that does not read adds no line, while an empty one adds its default: an empty
    // "ProxyOn" gives the line that sets network.proxy.type to 3.
    if (!tool.GetString(entry.value, &line)) continue;
    lines.push_back(line.empty() ? std::string(entry.default_line) : line);
  }
  // No callback is passed, as a restore has nothing to record. The lines go after those of the
  // apply and so take effect over them.
  if (int rc = prefs.AppendLines(lines, nullptr); rc != 0) {
    return Fail(kNetscape4, path + ": " + std::generic_category().message(rc));
  }
  SetBinary4(tool, "Config", 0);
  m_netscape4Config = false;
  return true;
}
