/*
 * Runs the settings record against a scratch registry. A typical test seeds the key with values as
 * an older version or the setup tool would leave them, calls Load, Save or ResetFromKey, and then
 * checks both the record's fields and what is left in the key. "Prefs Version" serves as the sign
 * of a save, since no test writes it itself. Where the number of writes matters, renames of the
 * user hive's file are counted. The last test starts this same binary again as a child process, so
 * that two processes write the key at once.
 */
#include "app/app_preferences.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/registry_key.h"
#include "platform/environment.h"
#include "platform/file_faults.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/test_folders.h"

namespace {

// Must equal the record's default key path: the tests build CAppPreferences without an argument
// and then look for its values under this key.
constexpr char kKey[] = "Software\\Brimwater\\Vorn Tallick\\Preferences";
// The environment variable that tells the child process how many rounds to write. While it is
// unset, the child test skips itself, so an ordinary run of the whole binary does not write the
// setup tool's values.
constexpr char kChildRounds[] = "VT_PREFS_CHILD_ROUNDS";

class CAppPreferencesTest : public ::testing::Test {
 protected:
  CAppPreferencesTest() : m_key(kKey, HKEY_CURRENT_USER, 1) {}

  // The user hive's file as text, read past the registry classes. It shows the stored form of a
  // value and lets a test compare the whole hive before and after a step.
  std::string Hive() const {
    return platform::ReadFileForTesting(platform::RegHivePath(platform::RegRoot::kCurrentUser));
  }
  bool Has(const char* name) const { return m_key.HasValue(name); }
  // A failed ASSERT here leaves this helper, not the calling test; the test goes on with the
  // failure recorded.
  void Binary(const char* name, std::vector<unsigned char> bytes) {
    ASSERT_TRUE(m_key.SetBinary(name, bytes.data(), static_cast<int>(bytes.size())));
  }

  // Declared before m_key on purpose: members are built in this order and destroyed in reverse, so
  // the key is opened inside the scratch registry and is gone before that registry is.
  platform::ScopedRegistryForTesting m_registry;
  CRegistryKey m_key;
};

// What one older value, stored one way, turns into.
struct MigrateCase {
  const char* label;
  const char* name;
  // Decides which of the next two members is used: binary for kRegBinary, text for kRegSz. A
  // kRegDword row uses neither and stores the number 0.
  int type;  // platform::kRegBinary, kRegSz or kRegDword
  std::vector<unsigned char> binary;
  const char* text;
  // The current value's name and what it must hold after the load ("" for
  // a row that only deletes).
  const char* current;
  // The field's value as text, so that numbers and strings share one table.
  std::string expected;
  // Whether the load took the value over. It also predicts the save, because Load saves the record
  // only when the migration reports a change.
  bool converted;
};

// Reads the field that belongs to a current registry name. An unknown name gives "?", which no row
// expects, so a mistyped name fails the test. A new converting row needs its field added here.
std::string FieldText(const CAppPreferences& p, const std::string& name) {
  if (name == "Warn Cached Pages") return std::to_string(p.m_warnCachedPages.load());
  if (name == "DNS Cache Life") return std::to_string(p.m_dnsCacheLife.load());
  if (name == "Listener Address") return std::string(p.m_listenerAddress.Get().View());
  if (name == "Max Image Size") return std::to_string(p.m_maxImageSize.load());
  if (name == "Minimum Cache Life") return std::to_string(p.m_minimumCacheLife.load());
  if (name == "Ravelquist") return std::to_string(p.m_ravelquist.load());
  if (name == "Network Proxy") return std::string(p.m_networkProxy.View());
  return "?";
}

TEST_F(CAppPreferencesTest, MigratesEachOlderValue) {
  // Index rows try both ends and the middle of their list. DNSCacheLife 3 gives choices[3], 7200;
  // 9 is past the last index 6 and gives 86400. The bytes 0,0,0,0x80 make 0x80000000, which also
  // lands on the last entry because the index is compared unsigned. MaxImageSize 00 00 02 00 is 2
  // shifted left by 16, 131072. The rows for a wrong type or a fifth byte store zeros and expect
  // the default 1, so reading them by mistake would show.
  const std::vector<MigrateCase> cases = {
      {"warning copied",
       "CacheWarning",
       platform::kRegBinary,
       {0, 0, 0, 0},
       "",
       "Warn Cached Pages",
       "0",
       true},
      {"short binary, rest 0",
       "CacheWarning",
       platform::kRegBinary,
       {0},
       "",
       "Warn Cached Pages",
       "0",
       true},
      {"binary over 4 bytes is missing",
       "CacheWarning",
       platform::kRegBinary,
       {0, 0, 0, 0, 0},
       "",
       "Warn Cached Pages",
       "1",
       false},
      {"dword is missing",
       "CacheWarning",
       platform::kRegDword,
       {},
       "",
       "Warn Cached Pages",
       "1",
       false},
      {"CreateTraceFile", "CreateTraceFile", platform::kRegDword, {}, "", "", "", false},
      {"MaxAutoRefresh", "MaxAutoRefresh", platform::kRegBinary, {1}, "", "", "", false},
      {"MaxDiskSpace", "MaxDiskSpace", platform::kRegDword, {}, "", "", "", false},
      {"MaxLinksPrefetched", "MaxLinksPrefetched", platform::kRegDword, {}, "", "", "", false},
      {"MaxResponderThreads", "MaxResponderThreads", platform::kRegDword, {}, "", "", "", false},
      {"MaxThreads", "MaxThreads", platform::kRegDword, {}, "", "", "", false},
      {"MiravaultMemoryCache", "MiravaultMemoryCache", platform::kRegDword, {}, "", "", "", false},
      {"PrefetchingOn", "PrefetchingOn", platform::kRegDword, {}, "", "", "", false},
      {"ProxyOn", "ProxyOn", platform::kRegDword, {}, "", "", "", false},
      {"ProxyUserAgent", "ProxyUserAgent", platform::kRegSz, {}, "agent", "", "", false},
      {"AolProxyAddress", "AolProxyAddress", platform::kRegSz, {}, "a:1", "", "", false},
      {"dns 0",
       "DNSCacheLife",
       platform::kRegBinary,
       {0, 0, 0, 0},
       "",
       "DNS Cache Life",
       "120",
       true},
      {"dns 3",
       "DNSCacheLife",
       platform::kRegBinary,
       {3, 0, 0, 0},
       "",
       "DNS Cache Life",
       "7200",
       true},
      {"dns 5",
       "DNSCacheLife",
       platform::kRegBinary,
       {5, 0, 0, 0},
       "",
       "DNS Cache Life",
       "28800",
       true},
      {"dns 9",
       "DNSCacheLife",
       platform::kRegBinary,
       {9, 0, 0, 0},
       "",
       "DNS Cache Life",
       "86400",
       true},
      {"dns huge",
       "DNSCacheLife",
       platform::kRegBinary,
       {0, 0, 0, 0x80},
       "",
       "DNS Cache Life",
       "86400",
       true},
      {"listener",
       "ListenerLocation",
       platform::kRegSz,
       {},
       "127.0.0.1:8080",
       "Listener Address",
       "127.0.0.1:8080",
       true},
      {"listener dword is missing",
       "ListenerLocation",
       platform::kRegDword,
       {},
       "",
       "Listener Address",
       "127.0.0.1:2400",
       false},
      {"image size little-endian",
       "MaxImageSize",
       platform::kRegBinary,
       {0x00, 0x00, 0x02, 0x00},
       "",
       "Max Image Size",
       "131072",
       true},
      {"min life 0",
       "MinCacheLife",
       platform::kRegBinary,
       {0, 0, 0, 0},
       "",
       "Minimum Cache Life",
       "0",
       true},
      {"min life 3",
       "MinCacheLife",
       platform::kRegBinary,
       {3, 0, 0, 0},
       "",
       "Minimum Cache Life",
       "1200",
       true},
      {"min life 6",
       "MinCacheLife",
       platform::kRegBinary,
       {6, 0, 0, 0},
       "",
       "Minimum Cache Life",
       "86400",
       true},
      {"min life 9",
       "MinCacheLife",
       platform::kRegBinary,
       {9, 0, 0, 0},
       "",
       "Minimum Cache Life",
       "604800",
       true},
      {"ravelquist", "UpdateFrequent", platform::kRegBinary, {0}, "", "Ravelquist", "0", true},
  };
  for (const MigrateCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh registry for each row: a "Prefs Version" or a converted value left by an earlier row
    // would falsify the checks below.
    platform::ScopedRegistryForTesting registry;
    CRegistryKey key(kKey, HKEY_CURRENT_USER, 1);
    if (c.type == platform::kRegBinary) {
      key.SetBinary(c.name, c.binary.data(), static_cast<int>(c.binary.size()));
    } else if (c.type == platform::kRegSz) {
      key.SetString(c.name, c.text);
    } else {
      // The number does not matter to a row that only deletes, since DeleteValue goes by name. For
      // a converting row the type alone must make the read fail.
      key.SetDWORD(c.name, 0);
    }
    CAppPreferences prefs;
    prefs.Load();
    // Rows that only delete have no current value, so for them just the absence of the old name
    // and of a save is checked.
    if (*c.current != '\0') {
      EXPECT_EQ(c.expected, FieldText(prefs, c.current));
    }
    // Converted and deleted-only values are gone; a value that counts as
    // missing stays.
    const bool gone = c.converted || *c.current == '\0';
    // A value of the wrong type or length must survive: the migration leaves its row before the
    // delete when the read fails.
    EXPECT_EQ(!gone, key.HasValue(c.name));
    // Saved (the record's values present) only after a conversion.
    EXPECT_EQ(c.converted, key.HasValue("Prefs Version"));
    if (c.converted) {
      // A second record finds no older value any more, so the expected result can only come from
      // the current name that the first load saved. This catches a conversion that reached the
      // field but not the key.
      CAppPreferences again;
      again.Load();
      EXPECT_EQ(c.expected, FieldText(again, c.current));
    }
  }
}

TEST_F(CAppPreferencesTest, ProxyAddressAndPortBecomeTheNetworkProxyAndTurnItOn) {
  // Regression: a save from memory after the setup tool's write put "Use
  // Network Proxy" back to 0, so the converted proxy was never used.
  struct ProxyCase {
    const char* label;
    const char* address;  // null: missing
    const char* port;     // null: missing
    std::string expected;
    // Expected both in the field and in the key. It is 0 for the empty address, since only a
    // non-empty one turns the proxy on; the address text is still converted, to ":0".
    uint32_t use;
  };
  const std::vector<ProxyCase> cases = {
      {"host and port", "proxy.example", "8080", "proxy.example:8080", 1},
      {"port not numeric", "proxy.example", "http", "proxy.example:0", 1},
      {"port missing", "proxy.example", nullptr, "proxy.example:0", 1},
      {"empty address, as the setup tool writes for 127.0.0.1", "", "", ":0", 0},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.label);
    platform::ScopedRegistryForTesting registry;
    CRegistryKey key(kKey, HKEY_CURRENT_USER, 1);
    key.SetString("ProxyAddress", c.address);
    // Without this value the port counts as 0, the same result that atoi gives for "http".
    if (c.port != nullptr) key.SetString("ProxyPort", c.port);
    CAppPreferences prefs;
    prefs.Load();
    EXPECT_EQ(c.expected, std::string(prefs.m_networkProxy.View()));
    EXPECT_EQ(c.use, prefs.m_useNetworkProxy.load());
    EXPECT_FALSE(key.HasValue("ProxyAddress"));
    // The port goes together with the address. Left behind, it would stay in the key, because a
    // port alone is not looked at.
    EXPECT_FALSE(key.HasValue("ProxyPort"));
    // Starts at a number no row expects, so an untouched variable cannot pass for a stored 0 or 1.
    uint32_t stored = 99;
    EXPECT_TRUE(key.GetDWORD("Use Network Proxy", &stored));
    EXPECT_EQ(c.use, stored);
  }
}

// The migration asks for the address first and leaves the row when it is missing. The port is then
// neither read nor deleted, nothing counts as changed, and Load does not save.
TEST_F(CAppPreferencesTest, PortWithoutAddressIsLeftAlone) {
  m_key.SetString("ProxyPort", "8080");
  CAppPreferences prefs;
  prefs.Load();
  EXPECT_TRUE(Has("ProxyPort"));
  EXPECT_EQ("", std::string(prefs.m_networkProxy.View()));
  EXPECT_FALSE(Has("Prefs Version"));
}

TEST_F(CAppPreferencesTest, LoadRewritesTheHiveOnlyAfterAConversion) {
  platform::FileFaultInjector faults;
  // Counts just the operations on the user hive's file. A rewrite of the hive ends in a rename, so
  // the rename count is the number of rewrites.
  faults.SetPathFilter("HKCU.reg");
  {
    CAppPreferences prefs;
    prefs.Load();
  }
  // Load asks for the deletion of every delete-only name even in an empty key; deleting a value
  // that is not there must not cost a rewrite.
  EXPECT_EQ(0, faults.CallCount(platform::FileFaultInjector::kRename));

  // Values that are only deleted: one rewrite each, no save.
  m_key.SetDWORD("MaxThreads", 4);
  m_key.SetDWORD("ProxyOn", 1);
  // Taken after the seeding, because the SetDWORD calls above rewrite the hive themselves.
  int before = faults.CallCount(platform::FileFaultInjector::kRename);
  {
    CAppPreferences prefs;
    prefs.Load();
  }
  // The two deletions are written one by one although they happen inside Load's batch.
  EXPECT_EQ(before + 2, faults.CallCount(platform::FileFaultInjector::kRename));
  EXPECT_FALSE(Has("Prefs Version"));

  // A conversion: the delete and then the record's save.
  Binary("MinCacheLife", {3});
  before = faults.CallCount(platform::FileFaultInjector::kRename);
  {
    CAppPreferences prefs;
    prefs.Load();
    EXPECT_EQ(1200u, prefs.m_minimumCacheLife.load());
  }
  // At least two rewrites, one for the deletion and one for the save. The exact number is left
  // open.
  EXPECT_GT(faults.CallCount(platform::FileFaultInjector::kRename), before + 1);
  uint32_t life = 0;
  EXPECT_TRUE(m_key.GetDWORD("Minimum Cache Life", &life));
  EXPECT_EQ(1200u, life);

  // The next load finds nothing older and writes nothing.
  before = faults.CallCount(platform::FileFaultInjector::kRename);
  {
    CAppPreferences prefs;
    prefs.Load();
  }
  EXPECT_EQ(before, faults.CallCount(platform::FileFaultInjector::kRename));
}

TEST_F(CAppPreferencesTest, TwelveValuesRoundTripWithTheirTypes) {
  {
    // Each number and text differs from its default (XPos -20 against 200, NewsAutoUpdate 0
    // against 1), so a value that is not saved or not loaded back shows up as the default.
    CAppPreferences prefs;
    prefs.m_activePage = 3;
    prefs.m_xPos = -20;
    prefs.m_yPos = 40;
    prefs.m_show = 1;
    prefs.m_dateWidth = 90;
    prefs.m_titleWidth = 91;
    prefs.m_urlWidth = 92;
    prefs.m_cachePagesList = "a b;c";
    prefs.m_newsAutoUpdate = 0;
    prefs.m_deleteIECacheOnStartup = 1;
    prefs.m_nextNewsCheckTime = 1700000000;
    prefs.m_newsCheckInterval = 3600;
    prefs.Save();
  }
  const char* const numbers[] = {"ActivePage",
                                 "XPos",
                                 "YPos",
                                 "Show",
                                 "DateWidth",
                                 "TitleWidth",
                                 "URLWidth",
                                 "NewsAutoUpdate",
                                 "Delete IE Cache On Startup",
                                 "NextNewsCheckTime",
                                 "NewsCheckInterval"};
  for (const char* name : numbers) {
    EXPECT_EQ(CRegistryKey::kTypeDword, m_key.GetValueType(name)) << name;
  }
  EXPECT_EQ(CRegistryKey::kTypeString, m_key.GetValueType("CachePagesList"));
  const std::string hive = Hive();
  // A negative position is kept as the 32-bit two's complement: -20 is 2^32 - 20, 0xffffffec. The
  // signed field gets -20 back from it below.
  EXPECT_NE(std::string::npos, hive.find("\"XPos\"=dword:ffffffec"));
  EXPECT_NE(std::string::npos, hive.find("\"CachePagesList\"=\"a b;c\""));

  // A new record, so the values below come from the key and not from the memory of the one that
  // saved.
  CAppPreferences loaded;
  loaded.Load();
  EXPECT_EQ(3, loaded.m_activePage);
  EXPECT_EQ(-20, loaded.m_xPos);
  EXPECT_EQ(40, loaded.m_yPos);
  EXPECT_EQ(1, loaded.m_show);
  EXPECT_EQ(90, loaded.m_dateWidth);
  EXPECT_EQ(91, loaded.m_titleWidth);
  EXPECT_EQ(92, loaded.m_urlWidth);
  EXPECT_EQ("a b;c", std::string(loaded.m_cachePagesList.View()));
  EXPECT_EQ(0, loaded.m_newsAutoUpdate);
  EXPECT_EQ(1, loaded.m_deleteIECacheOnStartup);
  EXPECT_EQ(1700000000, loaded.m_nextNewsCheckTime);
  EXPECT_EQ(3600, loaded.m_newsCheckInterval);
}

// A value of the wrong kind must leave the field at its default, 180 and the empty text here, and
// not at 0 or at a partly read number.
TEST_F(CAppPreferencesTest, ValueThatIsNotANumberOrTextLeavesTheField) {
  // A number is any 4-byte value (as the engine's record reads it); a text
  // of another length is not one.
  m_key.SetString("URLWidth", "1300");
  // The opposite mismatch: a number where a text is expected.
  m_key.SetDWORD("CachePagesList", 5);
  CAppPreferences prefs;
  prefs.Load();
  EXPECT_EQ(180, prefs.m_urlWidth);
  EXPECT_EQ("", std::string(prefs.m_cachePagesList.View()));
}

// Own values fall into three groups on a reset. The two news fields go back to fixed defaults
// first, the engine's fields to the engine's defaults, and the remaining own fields keep what they
// hold unless the other key has a value for them.
TEST_F(CAppPreferencesTest, ResetFromDefaultsKeepsTheWindowValuesAndWritesNothingThere) {
  // Regression: loading the defaults key deleted its older values and saved
  // the whole record into it.
  m_key.SetDWORD("ActivePage", 3);
  m_key.SetDWORD("URLWidth", 300);
  m_key.SetDWORD("XPos", 17);
  m_key.SetDWORD("NewsCheckInterval", 100);
  m_key.SetDWORD("NewsAutoUpdate", 0);
  m_key.SetDWORD("Max Image Size", 55555);
  CAppPreferences prefs;
  prefs.Load();
  // Makes sure that the own key was really loaded; otherwise 86400 after the reset would prove
  // nothing.
  ASSERT_EQ(100, prefs.m_newsCheckInterval);

  // The defaults key holds an older value and one window value.
  CRegistryKey defaults(CPreferences::kDefaultsKeyPath, HKEY_CURRENT_USER, 1);
  unsigned char three[] = {3};
  // Index 3 of the older list, which is 1200 seconds. It must reach the field while the value
  // itself stays in the defaults key.
  defaults.SetBinary("MinCacheLife", three, 1);
  defaults.SetDWORD("DateWidth", 99);
  // Taken after the defaults key is filled and before the reset. The own key lies in the same
  // hive, so the comparison covers a write to either key.
  const std::string hive_before = Hive();

  platform::FileFaultInjector faults;
  faults.SetPathFilter("HKCU.reg");
  prefs.ResetFromKey(CPreferences::kDefaultsKeyPath);
  // Stricter than comparing the text: a rewrite with the same contents would count here too.
  EXPECT_EQ(0, faults.CallCount(platform::FileFaultInjector::kRename));
  EXPECT_EQ(hive_before, Hive());  // the defaults key is only read

  // The defaults key holds no news values, so these two come from ResetFromKey itself, replacing
  // the loaded 100 and 0.
  EXPECT_EQ(86400, prefs.m_newsCheckInterval);
  EXPECT_EQ(1, prefs.m_newsAutoUpdate);
  // Missing from the defaults key, so the load leaves the loaded 3, 300 and 17 in place.
  EXPECT_EQ(3, prefs.m_activePage);
  EXPECT_EQ(300, prefs.m_urlWidth);
  EXPECT_EQ(17, prefs.m_xPos);
  EXPECT_EQ(99, prefs.m_dateWidth);                   // the defaults hold it
  EXPECT_EQ(1200u, prefs.m_minimumCacheLife.load());  // converted into the field
  EXPECT_EQ(102400u, prefs.m_maxImageSize.load());    // the engine's default
  // The record must point at its own key again, or the save below would go to the defaults.
  EXPECT_EQ(std::string(kKey), std::string(prefs.KeyPath().View()));

  // The next save reaches the own key only.
  prefs.Save();
  EXPECT_TRUE(defaults.HasValue("MinCacheLife"));
  EXPECT_FALSE(defaults.HasValue("Prefs Version"));
  uint32_t life = 0;
  // The value converted during the reset was held in memory alone until this save.
  EXPECT_TRUE(m_key.GetDWORD("Minimum Cache Life", &life));
  EXPECT_EQ(1200u, life);
}

// The setup tool's side of the race below: it writes its three values again
// and again. Runs only as the child of that test.
TEST(CAppPreferencesChild, WritesTheSetupToolsValues) {
  const std::string rounds_text = platform::GetEnvironment(kChildRounds);
  if (rounds_text.empty()) GTEST_SKIP() << "runs as a child process only";
  const int rounds = std::stoi(rounds_text);
  // Makes no scratch registry of its own: the writes have to land in the one the parent test has
  // set up, or the two processes would not meet.
  CRegistryKey key(kKey, HKEY_CURRENT_USER, 1);
  for (int i = 0; i < rounds; ++i) {
    // A failed write ends the child with a non-zero status, which the parent checks.
    ASSERT_TRUE(key.SetDWORD("Use Network Proxy", 1));
    ASSERT_TRUE(key.SetString("ProxyAddress", "proxy.example"));
    ASSERT_TRUE(key.SetString("ProxyPort", "3128"));
  }
}

// Two processes change one key at the same time, 40 rounds each. The proxy setting must come
// through, the program's own value must not be lost, and the hive must stay readable.
TEST_F(CAppPreferencesTest, SetupToolsHandOverSurvivesLoadsAndSavesInAnotherProcess) {
  // Set just around the start, so that the child inherits it and the parent's environment is clean
  // again afterwards.
  platform::SetEnvironment(kChildRounds, "40");
  int64_t pid = 0;
  // Starts the running test binary once more, filtered down to the one child test. Its error
  // output goes to a file that is shown if the child fails.
  const int started = platform::StartProcess(
      {"/proc/self/exe", "--gtest_filter=CAppPreferencesChild.WritesTheSetupToolsValues"},
      m_registry.folder().Join("child.err"), &pid);
  platform::SetEnvironment(kChildRounds, nullptr);
  ASSERT_EQ(0, started);
  // The program: loads (converting whatever the child wrote) and saves from
  // memory (writing its "Use Network Proxy" back), over and over.
  for (int i = 0; i < 40; ++i) {
    // A new record in each round, so every load begins from the defaults and has to take its
    // values from the key.
    CAppPreferences prefs;
    prefs.Load();
    prefs.m_activePage = 2;
    prefs.Save();
  }
  // Not 0 at the start, so a status that was never filled in cannot look like success.
  int status = -1;
  ASSERT_EQ(0, platform::WaitProcess(pid, &status));
  EXPECT_EQ(0, status) << platform::ReadFileForTesting(m_registry.folder().Join("child.err"));

  // Loaded after the child has ended, to pick up values written after the loop's last load.
  CAppPreferences next;
  next.Load();
  EXPECT_EQ("proxy.example:3128", std::string(next.m_networkProxy.View()));
  // Holds even if a save from the loop put a 0 over the child's 1, because converting a non-empty
  // address sets the field again.
  EXPECT_EQ(1u, next.m_useNetworkProxy.load());
  EXPECT_EQ(2, next.m_activePage);  // nothing of the program's own is lost
  EXPECT_FALSE(Has("ProxyAddress"));
  // No damaged copy of the hive may have been put aside while both processes were writing.
  EXPECT_EQ("", platform::ReadFileForTesting(
                    platform::RegHivePath(platform::RegRoot::kCurrentUser) + ".damaged", ""));
}

}  // namespace
