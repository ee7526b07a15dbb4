// Shared pieces of the setup tool's tests: a fresh registry and profile
// folder per test, a clock whose sleeps only move its count, and helpers that
// install the browsers' settings the way the browsers would have.
#ifndef VT_SETUPTOOL_SETUP_TEST_UTIL_H_
#define VT_SETUPTOOL_SETUP_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/registry_key.h"
#include "foundation/wait_clock.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/test_folders.h"
#include "setuptool/message_box_recorder.h"
#include "setuptool/no_dde_service.h"
#include "setuptool/setup_services.h"

namespace setuptool_test {

inline constexpr const char* kInternetSettings =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr const char* kCachePaths =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Paths";
inline constexpr const char* kPreferences = "Software\\Brimwater\\Vorn Tallick\\Preferences";
inline constexpr const char* kBrowsersIe = "Software\\Brimwater\\Vorn Tallick\\Browsers\\IE";
inline constexpr const char* kBrowsersNetscape3 =
    "Software\\Brimwater\\Vorn Tallick\\Browsers\\Netscape3";
inline constexpr const char* kBrowsersNetscape4 =
    "Software\\Brimwater\\Vorn Tallick\\Browsers\\Netscape4";
inline constexpr const char* kNetscape3Main = "Software\\Netscape\\Netscape Navigator\\Main";
inline constexpr const char* kNetscape3Proxy =
    "Software\\Netscape\\Netscape Navigator\\Proxy Information";
inline constexpr const char* kNetscape3Cache = "Software\\Netscape\\Netscape Navigator\\Cache";
inline constexpr const char* kNetscape4Users = "SOFTWARE\\Netscape\\Netscape Navigator\\Users";

// The five lines an apply appends to prefs.js, each with its LF.
inline constexpr const char* kApplyLines =
    "user_pref(\"network.proxy.type\", 1);\n"
    "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
    "user_pref(\"network.proxy.http_port\", 2400);\n"
    "user_pref(\"browser.cache.disk_cache_size\", 0);\n"
    "user_pref(\"browser.cache.check_doc_frequency\", 1)\n";

class FakeClock : public CWaitClock {
 public:
  uint32_t Now() override { return m_now; }
  void Sleep(uint32_t ms) override {
    m_sleeps.push_back(ms);
    m_now += ms;
  }
  const std::vector<uint32_t>& sleeps() const { return m_sleeps; }

 private:
  uint32_t m_now = 0xFFFF0000u;  // near the wrap, so differences must be used
  std::vector<uint32_t> m_sleeps;
};

// Registry values, written and read as the browsers and the main program do.
inline void PutString(RegistryRoot root, const char* key, const char* name,
                      const std::string& text) {
  CRegistryKey k(key, root, 1);
  ASSERT_TRUE(k.SetString(name, text)) << key << " " << name;
}
inline void PutDword(RegistryRoot root, const char* key, const char* name, uint32_t value) {
  CRegistryKey k(key, root, 1);
  ASSERT_TRUE(k.SetDWORD(name, value)) << key << " " << name;
}
inline void PutBinary4(RegistryRoot root, const char* key, const char* name, uint32_t value) {
  CRegistryKey k(key, root, 1);
  ASSERT_TRUE(k.SetBinary(name, &value, 4)) << key << " " << name;
}
// "<absent>" when the value does not read as a string.
inline std::string String(RegistryRoot root, const char* key, const char* name) {
  CRegistryKey k(key, root, 0);
  std::string text;
  return k.GetString(name, &text) ? text : "<absent>";
}
// -1 when the value is not a REG_DWORD.
inline int64_t Dword(RegistryRoot root, const char* key, const char* name) {
  CRegistryKey k(key, root, 0);
  uint32_t value = 0;
  if (k.GetValueType(name) != CRegistryKey::kTypeDword || !k.GetDWORD(name, &value)) return -1;
  return value;
}
// -1 when the value is not a 4-byte REG_BINARY.
inline int64_t Binary4(RegistryRoot root, const char* key, const char* name) {
  CRegistryKey k(key, root, 0);
  uint32_t value = 0;
  if (k.GetValueType(name) != CRegistryKey::kTypeBinary || k.GetValueSize(name) != 4) return -1;
  if (!k.GetBinary(name, &value, 4)) return -1;
  return value;
}
inline std::string CachePath(int i) {
  return std::string(kCachePaths) + "\\path" + std::to_string(i);
}

class SetupToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRegistryKey::SetProgramMode(CRegistryKey::ProgramMode::kSetupTool);
    // Hive writes stay atomic; only their fsync waits for the end.
    platform::RegBeginDeferredSync();
    m_services.dde = &m_dde;
    m_services.clock = &m_clock;
    m_services.box = &m_box;
    m_services.errors = &m_errors;
  }
  void TearDown() override {
    platform::RegEndDeferredSync();
    CRegistryKey::SetProgramMode(CRegistryKey::ProgramMode::kMainProgram);
  }

  // Internet Explorer with this ProxyServer (null: none), ProxyEnable (-1:
  // none) and `paths` cache paths of `limit` each.
  void InstallIe(const char* proxy_server, int64_t proxy_enable, int paths, uint32_t limit) {
    CRegistryKey settings(kInternetSettings, HKEY_CURRENT_USER, 1);
    ASSERT_TRUE(settings.IsOpen());
    if (proxy_server) PutString(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer", proxy_server);
    if (proxy_enable >= 0) {
      PutBinary4(HKEY_CURRENT_USER, kInternetSettings, "ProxyEnable",
                 static_cast<uint32_t>(proxy_enable));
    }
    PutDword(HKEY_LOCAL_MACHINE, kCachePaths, "Paths", static_cast<uint32_t>(paths));
    for (int i = 1; i <= paths; ++i) {
      PutDword(HKEY_LOCAL_MACHINE, CachePath(i).c_str(), "CacheLimit", limit);
    }
  }
  // Netscape 3 with a manual proxy (type 0: none).
  void InstallNetscape3(uint32_t type, const char* host, uint32_t port, uint32_t disk) {
    CRegistryKey main(kNetscape3Main, HKEY_CURRENT_USER, 1);
    ASSERT_TRUE(main.IsOpen());
    PutDword(HKEY_CURRENT_USER, kNetscape3Proxy, "Proxy Type", type);
    PutString(HKEY_CURRENT_USER, kNetscape3Proxy, "HTTP_Proxy", host);
    PutDword(HKEY_CURRENT_USER, kNetscape3Proxy, "Http_ProxyPort", port);
    PutDword(HKEY_CURRENT_USER, kNetscape3Cache, "Disk Cache Size", disk);
  }
  // Netscape 4's profile `user` in the folder `profile` beside the current
  // registry folder, with this prefs.js (null: none). Answers its path.
  std::string InstallNetscape4(const char* user, const char* profile, const char* prefs) {
    std::string folder = platform::RegistryFolder() + "-profiles/" + profile;
    std::string users_key = std::string(kNetscape4Users) + "\\" + user;
    PutString(HKEY_LOCAL_MACHINE, kNetscape4Users, "CurrentUser", user);
    PutString(HKEY_LOCAL_MACHINE, users_key.c_str(), "DirRoot", folder);
    MakeFolder(folder);
    std::string path = folder + "/prefs.js";
    if (prefs) platform::WriteFileForTesting(path, prefs);
    return path;
  }
  static void MakeFolder(const std::string& folder) {
    ASSERT_EQ(0, platform::MakeFolders(folder, 0700)) << folder;
  }

  const CSetupServices& services() const { return m_services; }

  platform::ScopedRegistryForTesting m_registry;
  CNoDdeService m_dde;
  FakeClock m_clock;
  CMessageBoxRecorder m_box;
  std::ostringstream m_errors;
  CSetupServices m_services;
};

}  // namespace setuptool_test

#endif  // VT_SETUPTOOL_SETUP_TEST_UTIL_H_
