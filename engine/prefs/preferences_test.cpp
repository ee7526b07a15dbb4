/*
 * Runs CPreferences against a registry private to each test, writing raw values with CRegistryKey
 * and reading them back the same way, so that loads and saves are checked from both sides. The
 * cases follow a record through its life: defaults, save, reload, unreadable values, older
 * versions and a reset from a second key. The last test reads an address text from a second thread
 * while the first rewrites it.
 */
#include "engine/prefs/preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/registry_key.h"
#include "platform/test_folders.h"

namespace {

constexpr char kKey[] = "Software\\Brimwater\\Vorn Tallick\\Preferences";
constexpr char kDefaultsKey[] = "Software\\Brimwater\\Vorn Tallick\\Defaults";

// Turns each '|' into the separator byte 0xFF. Spelling the byte as a hex escape inside the
// literal would fail before a letter such as the "a" of "ads", because the escape takes in each
// hex digit that follows it.
std::string Stored(std::string text) {
  for (char& c : text) {
    if (c == '|') c = static_cast<char>(0xFF);
  }
  return text;
}

class CPreferencesTest : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(m_registry.data_folder()); }

  static void SetDWORD(const char* key, const char* name, uint32_t value) {
    CRegistryKey(key, HKEY_CURRENT_USER, 1).SetDWORD(name, value);
  }
  static void SetString(const char* key, const char* name, const std::string& value) {
    CRegistryKey(key, HKEY_CURRENT_USER, 1).SetString(name, value);
  }

  // A fresh registry and data folder of this test's own.
  platform::ScopedRegistryForTesting m_registry;
};

// Compares a selection of fields with their defaults, leaving out the number named by `except`.
// The default argument leaves nothing out, since kPrefsVersion is not among the ids passed to
// `check`; the version is tested on its own at the end.
void ExpectDefaults(CPreferences& prefs, PreferenceId except = PreferenceId::kPrefsVersion) {
  auto number = [&](PreferenceId id) { return GetPreferenceInfo(id).default_number; };
  auto check = [&](PreferenceId id, uint32_t value) {
    if (id != except) {
      EXPECT_EQ(number(id), value) << PreferenceName(id);
    }
  };
  check(PreferenceId::kBlindPrefetch, prefs.m_blindPrefetch);
  check(PreferenceId::kNetworkEnabled, prefs.m_networkEnabled);
  check(PreferenceId::kMinimumCacheLife, prefs.m_minimumCacheLife);
  check(PreferenceId::kDatabaseSize, prefs.m_databaseSize);
  check(PreferenceId::kMaxRefreshThreads, prefs.m_maxRefreshThreads);
  check(PreferenceId::kMaxResponderThreads, prefs.m_maxResponderThreads);
  check(PreferenceId::kMaxBlindPrefetch, prefs.m_maxBlindPrefetch);
  check(PreferenceId::kBypassAOLProxy, prefs.m_bypassAOLProxy);
  EXPECT_STREQ("127.0.0.1:2400", prefs.m_listenerAddress.Get().c_str());
  EXPECT_STREQ(VT_AOL_PROXY_ADDRESS, prefs.m_aolProxyAddress.Get().c_str());
  EXPECT_STREQ("", prefs.m_networkProxy.c_str());
  EXPECT_EQ(5u, prefs.m_prefsVersion.load());
}

TEST(CPreferenceTableTest, RowsHoldTheirDefaultsAndNames) {
  EXPECT_STREQ("Prefs Version", PreferenceName(PreferenceId::kPrefsVersion));
  EXPECT_STREQ("Bypass AOL Proxy", PreferenceName(PreferenceId::kBypassAOLProxy));
  EXPECT_EQ(10485760u, GetPreferenceInfo(PreferenceId::kDatabaseSize).default_number);
  EXPECT_EQ(PreferenceType::kUShort, GetPreferenceInfo(PreferenceId::kMaxNetworkThreads).type);
  EXPECT_STREQ("MinCacheLife", GetPreferenceInfo(PreferenceId::kMinimumCacheLife).older_name);
  ASSERT_NE(nullptr, FindPreference("Dont Cache"));
  EXPECT_EQ(PreferenceId::kDontCache, FindPreference("Dont Cache")->id);
  // The lookup by name counts case.
  EXPECT_EQ(nullptr, FindPreference("dont cache"));
}

TEST_F(CPreferencesTest, NewRecordHasDefaultsAndTouchesNothing) {
  CPreferences prefs(kKey);
  ExpectDefaults(prefs);
  // Opening with 0 as the last argument does not create the key, so a closed result shows that the
  // constructor left the registry alone.
  EXPECT_FALSE(CRegistryKey(kKey, HKEY_CURRENT_USER, 0).IsOpen());
}

TEST_F(CPreferencesTest, SaveWritesEveryValueTyped) {
  CPreferences prefs(kKey);
  prefs.m_maxRefreshThreads = 7;
  prefs.m_networkProxy = "proxy.example:8080";
  prefs.AddRule(new CURLRule("ads", -1, false));
  prefs.AddRule(new CURLRule("http://h/p", 600, true));
  prefs.Save();

  CRegistryKey key(kKey, HKEY_CURRENT_USER, 0);
  std::vector<std::string> names;
  ASSERT_TRUE(key.EnumValues(&names));
  std::vector<std::string> expected;
  // Relies on the ids running from 0 to kPreferenceCount - 1 without gaps.
  for (int i = 0; i < kPreferenceCount; ++i) expected.push_back(PreferenceName(static_cast<PreferenceId>(i)));
  // Both lists are sorted because the enumeration need not follow table order. Comparing them
  // whole catches a value that was not written as well as one that should not be there.
  std::sort(expected.begin(), expected.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(expected, names);

  EXPECT_EQ(CRegistryKey::kTypeDword, key.GetValueType("Max Refresh Threads"));
  EXPECT_EQ(7u, key.GetDWORDDefault("Max Refresh Threads", 0));
  EXPECT_EQ(5u, key.GetDWORDDefault("Prefs Version", 0));
  EXPECT_EQ(CRegistryKey::kTypeString, key.GetValueType("Network Proxy"));
  std::string text;
  ASSERT_TRUE(key.GetString("Dont Cache", &text));
  // The test never sets m_dontCache, so this text can only come from Save formatting the two
  // rules. The first has a time of -1, which is written because it is not 0, and no exact flag;
  // the second has both words.
  EXPECT_EQ(Stored("ads time=-1|http://h/p time=600 exct"), text);
}

TEST_F(CPreferencesTest, SaveAndLoadRoundTrip) {
  {
    // The first record lives only in this block, so the second one can get these values from
    // nowhere but the registry.
    CPreferences prefs(kKey);
    prefs.m_blindPrefetch = 1;
    prefs.m_databaseSize = 123456789;
    // The largest number a 16-bit field holds, which would come back changed if it were treated as
    // signed on the way.
    prefs.m_maxNetworkThreads = 65535;
    prefs.m_listenerAddress = "0.0.0.0:3128";
    // Fills the rule list and not m_dontCache; Save carries the rules into the text and Load
    // brings them back.
    prefs.Parse(Stored("a|b time=5|c exct").c_str());
    prefs.Save();
  }
  CPreferences prefs(kKey);
  prefs.Load();
  EXPECT_EQ(1u, prefs.m_blindPrefetch.load());
  EXPECT_EQ(123456789u, prefs.m_databaseSize.load());
  EXPECT_EQ(65535u, prefs.m_maxNetworkThreads.load());
  EXPECT_STREQ("0.0.0.0:3128", prefs.m_listenerAddress.Get().c_str());
  CStreamString rules;
  prefs.Format(&rules);
  EXPECT_EQ(Stored("a|b time=5|c exct"), rules.c_str());
  // Loading twice does not double the rules.
  prefs.Load();
  prefs.Format(&rules);
  EXPECT_EQ(Stored("a|b time=5|c exct"), rules.c_str());
}

TEST_F(CPreferencesTest, LoadKeepsFieldsOfMissingOrUnreadableValues) {
  SetDWORD(kKey, "Max Image Size", 5000);
  SetString(kKey, "Database Size", "not a number");
  SetDWORD(kKey, "Max Responder Threads", 0x00050003);  // read from its low 16 bits
  CPreferences prefs(kKey);
  prefs.Load();
  EXPECT_EQ(5000u, prefs.m_maxImageSize.load());
  EXPECT_EQ(10485760u, prefs.m_databaseSize.load());
  EXPECT_EQ(3u, prefs.m_maxResponderThreads.load());
  // With no version stored the field keeps 5, so the version 0 fix does not replace the 3
  // responder threads above with 8.
  EXPECT_EQ(5u, prefs.m_prefsVersion.load());
}

// A stored version and what Load must make of the same older record: the two thread counts,
// whether the proxy address falls back to its default, and whether the rules survive.
struct VersionCase {
  int version;  // -1: no "Prefs Version" value
  uint16_t refresh_threads;
  uint16_t responder_threads;
  bool aol_reset;
  bool rules_kept;
};

class CPreferencesVersionTest : public CPreferencesTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(CPreferencesVersionTest, OlderRecordsAreBroughtUpToDate) {
  const VersionCase& c = GetParam();
  if (c.version >= 0) SetDWORD(kKey, "Prefs Version", static_cast<uint32_t>(c.version));
  // These values differ from what the fixes write (4 against 2, 12 against 8), so a fix that runs
  // by mistake, or fails to run, shows up.
  SetDWORD(kKey, "Max Refresh Threads", 4);
  SetDWORD(kKey, "Max Responder Threads", 12);
  SetString(kKey, "AOL Proxy Address", "aol.example:11523");
  SetString(kKey, "Dont Cache", Stored("x|y"));
  CPreferences prefs(kKey);
  prefs.Load();
  EXPECT_EQ(c.refresh_threads, prefs.m_maxRefreshThreads.load());
  EXPECT_EQ(c.responder_threads, prefs.m_maxResponderThreads.load());
  EXPECT_STREQ(c.aol_reset ? VT_AOL_PROXY_ADDRESS : "aol.example:11523", prefs.m_aolProxyAddress.Get().c_str());
  EXPECT_EQ(c.rules_kept, prefs.FirstRule() != nullptr);
  EXPECT_EQ(c.rules_kept ? Stored("x|y") : "", prefs.m_dontCache.c_str());
  EXPECT_EQ(5u, prefs.m_prefsVersion.load());
}

// Versions 3 and 4 lie on either side of the proxy address fix, 4 and 5 on either side of the
// rules fix. A missing version behaves like 5 and not like 0, because Load then finds the
// constructor's number in the field.
INSTANTIATE_TEST_SUITE_P(Versions, CPreferencesVersionTest,
                         testing::Values(VersionCase{0, 2, 8, true, false}, VersionCase{3, 4, 12, true, false},
                                         VersionCase{4, 4, 12, false, false}, VersionCase{5, 4, 12, false, true},
                                         VersionCase{-1, 4, 12, false, true}));

TEST_F(CPreferencesTest, ResetFromKeyLoadsDefaultsKeyThenSavesToItsOwn) {
  // These two values of the record's own key are loaded first and must be gone after the reset:
  // the image size returns to 102400 and the proxy to an empty text.
  SetDWORD(kKey, "Max Image Size", 1);
  SetString(kKey, "Network Proxy", "p:1");
  SetDWORD(kDefaultsKey, "Database Size", 999);
  CPreferences prefs(kKey);
  prefs.Load();
  prefs.AddRule(new CURLRule("kept", 0, false));
  prefs.ResetFromKey(kDefaultsKey);
  ExpectDefaults(prefs, PreferenceId::kDatabaseSize);
  EXPECT_EQ(999u, prefs.m_databaseSize.load());
  EXPECT_EQ(102400u, prefs.m_maxImageSize.load());
  EXPECT_EQ(nullptr, prefs.FirstRule());  // the defaults key holds no rules
  EXPECT_STREQ(kKey, prefs.KeyPath().c_str());
  // Zero shows that the BeginUpdate of the load was matched by its EndUpdate.
  EXPECT_EQ(0, prefs.Settings().UpdateCount());

  prefs.Save();
  EXPECT_EQ(999u, CRegistryKey(kKey, HKEY_CURRENT_USER, 0).GetDWORDDefault("Database Size", 0));
  // Save writes every row of the table, so "Max Image Size" would appear here had it gone to the
  // defaults key. "Database Size" could not tell, as the test put it there itself.
  EXPECT_FALSE(CRegistryKey(kDefaultsKey, HKEY_CURRENT_USER, 0).HasValue("Max Image Size"));
}

TEST_F(CPreferencesTest, ListenerReadsAddressesWhileTheyAreRewritten) {
  // Regression: the listener read the address texts while the user interface replaced them.
  CPreferences prefs(kKey);
  std::atomic<bool> stop{false};
  std::thread listener([&] {
    while (!stop.load()) {
      const CStreamString address = prefs.m_listenerAddress.Get();
      // The writer sets a text of 14 or of 100 characters, and the default equals the shorter one,
      // so an intact copy passes from the first read on. A failed ASSERT leaves only the lambda,
      // so the thread still ends and can be joined.
      ASSERT_TRUE(address == "127.0.0.1:2400" || address.Length() > 62) << address.c_str();
    }
  });
  const std::string long_address(100, 'h');
  for (int i = 0; i < 2000; ++i) {
    // Switching between a short and a long text makes each write change the length, which a reader
    // without the lock could catch half done.
    prefs.m_listenerAddress = (i % 2 == 0) ? long_address.c_str() : "127.0.0.1:2400";
  }
  // Must come before the join, which would otherwise wait for a loop that never ends.
  stop = true;
  listener.join();
}

}  // namespace
