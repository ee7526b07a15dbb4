/*
 * Drives CBrowserSettings through whole apply and restore runs, and checks what it leaves in a
 * test registry, in Netscape 4's prefs.js, on the error stream and in a scripted message box. A
 * typical test installs a browser state, applies, may change the result as another program would,
 * restores, then compares the browser's own values with the recorded ones. Table-driven tests open
 * a new ScopedRegistryForTesting for each case, since a "Config" left by one case would stop the
 * next from recording. The last part makes one registry write fail at a time and expects the
 * user's settings back wherever the apply stopped.
 */
#include "setuptool/browser_settings.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/file_faults.h"
#include "setuptool/proxy_text.h"
#include "setuptool/setup_test_util.h"

namespace {

using namespace setuptool_test;
using platform::ReadFileForTesting;
using platform::WriteFileForTesting;

// What apply makes of the single proxy "proxy.corp:8080": one text for all protocols is split into
// four entries so that only http moves to the local proxy, while ftp, gopher and https keep the
// former one.
constexpr const char* kLocalFour =
    "ftp=proxy.corp:8080;gopher=proxy.corp:8080;http=127.0.0.1:2400;https=proxy.corp:8080";

// Apply and Restore each build a new CBrowserSettings, as separate runs of the tool would. The
// constructor reads presence and "Config", so a Restore after an Apply sees what that Apply
// recorded; an object built before the Apply would hold older flags.
class BrowserSettingsTest : public SetupToolTest {
 protected:
  bool Apply() { return CBrowserSettings(services()).ApplyAll(); }
  bool Restore() { return CBrowserSettings(services()).RestoreAll(); }
  std::string ProxyServer() { return String(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer"); }
  // Stands in for another program or the user changing the proxy between an apply and a restore.
  void SetProxyServer(const char* text) {
    PutString(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer", text);
  }
};

// ---------------------------------------------------------------------------
// Internet Explorer

// A former local proxy was handed to the main program as an empty one.
TEST_F(BrowserSettingsTest, IeApplyRewritesProxyServerRecordsAndHandsOver) {
  // The -1 marks also match what the registry readers return for an absent value, so use_network
  // can be compared directly with the value found after apply.
  struct Case {
    const char* former;   // null: no ProxyServer
    int64_t enable;       // -1: no ProxyEnable
    int64_t use_network;  // -1: no "Use Network Proxy"
    // A text with entries per protocol keeps its other entries and gets only a new http one; an
    // empty or absent text becomes the http entry alone.
    const char* rewritten;
    // A proxy is handed over only if it was enabled, is not the local one and "Use Network Proxy"
    // is not already 1. With "proxy.corp:8080", enable 1 and use_network 0 it is handed over; with
    // enable 0, or use_network 1, it is not.
    const char* handed_host;  // null: nothing handed over
    const char* handed_port;
  } cases[] = {
      {"proxy.corp:8080", 1, 0, kLocalFour, "proxy.corp", "8080"},
      {"ftp=f:21;http=h:80;https=s:443", 1, 0, "ftp=f:21;http=127.0.0.1:2400;https=s:443", "h",
       "80"},
      {"ftp=f:21;http=h:80", 1, -1, "ftp=f:21;http=127.0.0.1:2400", "h", "80"},
      {"", 1, 0, "http=127.0.0.1:2400", nullptr, nullptr},
      {nullptr, -1, -1, "http=127.0.0.1:2400", nullptr, nullptr},
      // A former local proxy is no upstream proxy.
      {"127.0.0.1:2400", 1, 0,
       "ftp=127.0.0.1:2400;gopher=127.0.0.1:2400;http=127.0.0.1:2400;https=127.0.0.1:2400", nullptr,
       nullptr},
      // The user's own network proxy setting is kept.
      {"proxy.corp:8080", 1, 1, kLocalFour, nullptr, nullptr},
      // Not in use.
      {"proxy.corp:8080", 0, 0, kLocalFour, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    platform::ScopedRegistryForTesting registry;
    InstallIe(c.former, c.enable, 1, 8192);
    // An absent value and a 0 are different starting states, so -1 writes nothing at all.
    if (c.use_network >= 0) {
      PutDword(HKEY_CURRENT_USER, kPreferences, "Use Network Proxy",
               static_cast<uint32_t>(c.use_network));
    }
    std::string name = c.former ? c.former : "<none>";
    EXPECT_FALSE(Apply()) << name;  // Netscape is not installed
    EXPECT_EQ(c.rewritten, ProxyServer()) << name;
    EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kInternetSettings, "ProxyEnable")) << name;
    // A missing ProxyServer is recorded as an empty string, not left out, so the record is
    // complete whatever the browser had.
    EXPECT_EQ(c.former ? c.former : "", String(HKEY_CURRENT_USER, kBrowsersIe, "ProxyServer"))
        << name;
    // A missing ProxyEnable is likewise recorded as 0.
    EXPECT_EQ(c.enable < 0 ? 0 : c.enable, Binary4(HKEY_CURRENT_USER, kBrowsersIe, "ProxyEnable"))
        << name;
    EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kBrowsersIe, "Config")) << name;
    // "<absent>" is what the reader gives for a value that does not exist. It tells "nothing
    // handed over" apart from an empty address that was written.
    EXPECT_EQ(c.handed_host ? c.handed_host : "<absent>",
              String(HKEY_CURRENT_USER, kPreferences, "ProxyAddress"))
        << name;
    EXPECT_EQ(c.handed_port ? c.handed_port : "<absent>",
              String(HKEY_CURRENT_USER, kPreferences, "ProxyPort"))
        << name;
    // A hand-over switches the setting to 1 even where it was absent, as in the row with -1.
    // Without one it must still be what the case put there, or still absent.
    EXPECT_EQ(c.handed_host ? 1 : c.use_network,
              Dword(HKEY_CURRENT_USER, kPreferences, "Use Network Proxy"))
        << name;
    EXPECT_EQ("", m_errors.str()) << name;  // absent browsers are not named
  }
}

TEST_F(BrowserSettingsTest, IeCacheLimitsShareFourMegabytes) {
  // 3 is here because it does not divide 4096 evenly.
  for (int paths : {1, 3, 4}) {
    platform::ScopedRegistryForTesting registry;
    InstallIe("p:1", 1, paths, 8192);
    Apply();
    // The number of paths is recorded along with the limits, and a restore reads it back: a
    // recorded "Paths" of the wrong type makes the restore fail.
    EXPECT_EQ(paths, Dword(HKEY_CURRENT_USER, kBrowsersIe, "Paths"));
    for (int i = 1; i <= paths; ++i) {
      // Integer division: 1 path gets 4096, 3 paths get 1365 each (4095 together) and 4 paths get
      // 1024 each, so the sum never exceeds 4096.
      EXPECT_EQ(4096 / paths, Dword(HKEY_LOCAL_MACHINE, CachePath(i).c_str(), "CacheLimit"))
          << paths;
      // Former limits are recorded one per path as "path1", "path2" and so on, so each path can
      // get its own limit back.
      std::string name = "path" + std::to_string(i);
      EXPECT_EQ(8192, Dword(HKEY_CURRENT_USER, kBrowsersIe, name.c_str())) << paths;
    }
  }
}

// By the second apply the browser already holds the local proxy and the small cache limits.
// Recording again would replace the user's values with those, and a restore could no longer bring
// them back.
TEST_F(BrowserSettingsTest, ASecondApplyRecordsNothing) {
  InstallIe("proxy.corp:8080", 1, 4, 8192);
  Apply();
  Apply();
  // Rewriting is stable: a text whose http entry is already local comes out unchanged.
  EXPECT_EQ(kLocalFour, ProxyServer());
  EXPECT_EQ("proxy.corp:8080", String(HKEY_CURRENT_USER, kBrowsersIe, "ProxyServer"));
  // The record keeps the user's 8192 while the browser itself has 4096 / 4 = 1024.
  EXPECT_EQ(8192, Dword(HKEY_CURRENT_USER, kBrowsersIe, "path4"));
  EXPECT_EQ(1024, Dword(HKEY_LOCAL_MACHINE, CachePath(4).c_str(), "CacheLimit"));
  EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kBrowsersIe, "Config"));
}

// The question fired on the text that apply itself wrote, though http still
// went to the local proxy.
TEST_F(BrowserSettingsTest, IeRestoreAsksOnlyWhenAnotherProgramChangedTheProxy) {
  // `answer` is set only in rows that expect the question. A row with `restored` false needs a
  // non-null `current`, because that text is then the expected ProxyServer.
  struct Case {
    const char* name;
    const char* current;  // null: as apply left it
    std::optional<bool> answer;
    bool asked;
    bool restored;
  } cases[] = {
      // The rewritten text still sends http here, though it is not exactly
      // "http=127.0.0.1:2400".
      {"as apply left it", nullptr, std::nullopt, false, true},
      {"only the local entry", "http=127.0.0.1:2400", std::nullopt, false, true},
      {"other entries changed, http still local", "ftp=x:1;http=127.0.0.1:2400", std::nullopt,
       false, true},
      {"back to the recorded text", "proxy.corp:8080", std::nullopt, false, true},
      {"another proxy, Yes", "other:3128", true, true, true},
      {"another proxy, No", "other:3128", false, true, false},
  };
  for (const Case& c : cases) {
    platform::ScopedRegistryForTesting registry;
    CMessageBoxRecorder box;
    // The recorder is new for each case so that its count of questions starts at zero.
    m_services.box = &box;
    InstallIe("proxy.corp:8080", 1, 4, 8192);
    Apply();
    if (c.current) SetProxyServer(c.current);
    // The answer is queued before Restore, which asks and acts on the reply within the same call.
    if (c.answer) box.AnswerNext(*c.answer);
    Restore();
    EXPECT_EQ(c.asked ? 1 : 0, box.questions()) << c.name;
    if (c.asked) {
      EXPECT_EQ("Brimwater VornTallick", box.shown()[0].caption);
      // Position 0 means that the message starts with this text; the rest of it is not compared.
      EXPECT_EQ(0u, box.shown()[0].text.find("Your Internet proxy settings appear to have been "
                                             "modified.  If you have"));
    }
    EXPECT_EQ(c.restored ? "proxy.corp:8080" : c.current, ProxyServer()) << c.name;
    // After No the limit stays at apply's 4096 / 4 = 1024: declining leaves the whole browser as
    // it is, not just its proxy.
    EXPECT_EQ(c.restored ? 8192 : 1024,
              Dword(HKEY_LOCAL_MACHINE, CachePath(2).c_str(), "CacheLimit"))
        << c.name;
    // After No "Config" stays 1, so the record still counts and a later restore can put the
    // question again.
    EXPECT_EQ(c.restored ? 0 : 1, Binary4(HKEY_CURRENT_USER, kBrowsersIe, "Config")) << c.name;
    // Ends at 1 whenever the restore went ahead, with or without a question, and at 0 after No.
    EXPECT_EQ(c.restored ? 1 : 0, Binary4(HKEY_CURRENT_USER, kPreferences, "AreWeFront")) << c.name;
  }
  // The recorders above died with their loop passes, so the pointer goes back to the fixture's own
  // one before anything else can use it.
  m_services.box = &m_box;
}

// With no "Config" set RestoreAll runs no browser, and having nothing to do counts as success. The
// preferences key must then stay as it was too.
TEST_F(BrowserSettingsTest, RestoreWithoutRecordsChangesNothingAndCreatesNoAreWeFront) {
  InstallIe("proxy.corp:8080", 1, 1, 8192);
  EXPECT_TRUE(Restore());
  EXPECT_EQ("proxy.corp:8080", ProxyServer());
  CRegistryKey preferences(kPreferences, HKEY_CURRENT_USER, 0);
  EXPECT_FALSE(preferences.KeyExists("AreWeFront"));
  EXPECT_FALSE(preferences.HasValue("AreWeFront"));
}

TEST_F(BrowserSettingsTest, AValueOfTheWrongTypeFailsBeforeAnythingChanges) {
  struct Case {
    const char* name;
    // Runs after the browsers are installed and before the apply, overwriting one good value with
    // one of the wrong type or size.
    void (*spoil)();
    // For Internet Explorer the error must name the value, for Netscape 3 the browser.
    const char* message;
  } cases[] = {
      {"Netscape 3 \"Proxy Type\" as REG_BINARY",
       [] { PutBinary4(HKEY_CURRENT_USER, kNetscape3Proxy, "Proxy Type", 1); },
       "Netscape Navigator 3"},
      {"IE \"ProxyEnable\" as REG_DWORD",
       [] { PutDword(HKEY_CURRENT_USER, kInternetSettings, "ProxyEnable", 1); }, "\"ProxyEnable\""},
      {"IE \"Paths\" as REG_SZ", [] { PutString(HKEY_LOCAL_MACHINE, kCachePaths, "Paths", "4"); },
       "\"Paths\""},
      {"IE \"CacheLimit\" as an 8-byte binary",
       [] {
         CRegistryKey k(CachePath(1), HKEY_LOCAL_MACHINE, 1);
         uint64_t big = 1;
         // A failed ASSERT returns from this lambda only; the test itself goes on.
         ASSERT_TRUE(k.SetBinary("CacheLimit", &big, 8));
       },
       "\"CacheLimit\""},
  };
  for (const Case& c : cases) {
    platform::ScopedRegistryForTesting registry;
    // Emptied for each case, so that a message from an earlier one cannot satisfy the search
    // below.
    m_errors.str("");
    InstallIe("proxy.corp:8080", 1, 1, 8192);
    InstallNetscape3(1, "ns.proxy", 3128, 5000);
    c.spoil();
    // Netscape 4 is not installed here, so ApplyAll answers false in any case. The message and the
    // unchanged values below are what tie the failure to the spoilt value.
    EXPECT_FALSE(Apply()) << c.name;
    EXPECT_NE(std::string::npos, m_errors.str().find(c.message))
        << c.name << ": " << m_errors.str();
    // The row's name selects the keys to check, so a row about Internet Explorer must have a name
    // that starts with "IE".
    bool ie_spoilt = std::string(c.name).find("IE") == 0;
    const char* tool_key = ie_spoilt ? kBrowsersIe : kBrowsersNetscape3;
    // -1 means "Config" was never written. It is set only once the record is complete and before
    // the browser is changed, so its absence goes with an untouched browser.
    EXPECT_EQ(-1, Binary4(HKEY_CURRENT_USER, tool_key, "Config")) << c.name;
    if (ie_spoilt) {
      EXPECT_EQ("proxy.corp:8080", ProxyServer()) << c.name;
    } else {
      EXPECT_EQ("ns.proxy", String(HKEY_CURRENT_USER, kNetscape3Proxy, "HTTP_Proxy")) << c.name;
    }
  }
}

TEST_F(BrowserSettingsTest, ARecordedValueOfTheWrongTypeFailsTheRestore) {
  InstallIe("proxy.corp:8080", 1, 1, 8192);
  Apply();
  // Replaces the recorded REG_DWORD with a binary value of the same name; the restore must refuse
  // it rather than read it as a number.
  PutBinary4(HKEY_CURRENT_USER, kBrowsersIe, "Paths", 1);
  EXPECT_FALSE(Restore());
  EXPECT_NE(std::string::npos, m_errors.str().find("\"Paths\""));
  // The failed restore leaves "Config" at 1, so the browser still counts as set up and the restore
  // can be run again.
  EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kBrowsersIe, "Config"));
}

// ---------------------------------------------------------------------------
// Netscape 3

// A former local proxy was handed over as "" and "2400" over the user's own.
TEST_F(BrowserSettingsTest, Netscape3ApplyRecordsHandsOverAndPointsAtTheProxy) {
  // The port is a number in Netscape's key and in the record but is handed over as text, hence
  // 3128 in one column and "3128" in the other.
  struct Case {
    uint32_t type;
    const char* host;
    uint32_t port;
    int64_t use_network;  // -1: none
    const char* handed_host;
    const char* handed_port;
    int64_t use_after;
  } cases[] = {
      {1, "ns.proxy", 3128, -1, "ns.proxy", "3128", 1},
      {1, "ns.proxy", 3128, 0, "ns.proxy", "3128", 1},
      // A former local proxy or none hands nothing over and keeps the
      // user's setting.
      {1, "127.0.0.1", 2400, 1, "<absent>", "<absent>", 1},
      {0, "", 0, 1, "<absent>", "<absent>", 1},
  };
  for (const Case& c : cases) {
    platform::ScopedRegistryForTesting registry;
    InstallNetscape3(c.type, c.host, c.port, 7000);
    if (c.use_network >= 0) {
      PutDword(HKEY_CURRENT_USER, kPreferences, "Use Network Proxy",
               static_cast<uint32_t>(c.use_network));
    }
    CBrowserSettings settings(services());
    EXPECT_TRUE(settings.netscape3_present());
    // Called directly rather than through ApplyAll, whose result would be false because the other
    // two browsers are not installed.
    EXPECT_TRUE(settings.ApplyNetscape3()) << c.host;
    EXPECT_EQ(1, Dword(HKEY_CURRENT_USER, kNetscape3Proxy, "Proxy Type"));
    EXPECT_EQ("127.0.0.1", String(HKEY_CURRENT_USER, kNetscape3Proxy, "HTTP_Proxy"));
    EXPECT_EQ(2400, Dword(HKEY_CURRENT_USER, kNetscape3Proxy, "Http_ProxyPort"));
    EXPECT_EQ(0, Dword(HKEY_CURRENT_USER, kNetscape3Cache, "Disk Cache Size"));
    EXPECT_EQ(c.type, Dword(HKEY_CURRENT_USER, kBrowsersNetscape3, "Proxy Type"));
    EXPECT_EQ(c.host, String(HKEY_CURRENT_USER, kBrowsersNetscape3, "HTTP_Proxy"));
    EXPECT_EQ(c.port, Dword(HKEY_CURRENT_USER, kBrowsersNetscape3, "Http_ProxyPort"));
    EXPECT_EQ(7000, Dword(HKEY_CURRENT_USER, kBrowsersNetscape3, "DiskCacheSize"));
    EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kBrowsersNetscape3, "Config"));
    EXPECT_EQ(c.handed_host, String(HKEY_CURRENT_USER, kPreferences, "ProxyAddress")) << c.host;
    EXPECT_EQ(c.handed_port, String(HKEY_CURRENT_USER, kPreferences, "ProxyPort")) << c.host;
    EXPECT_EQ(c.use_after, Dword(HKEY_CURRENT_USER, kPreferences, "Use Network Proxy")) << c.host;
  }
}

// Host and port are two separate registry values, so an apply that stopped between them leaves a
// mix of local and recorded. Such a mix must not be taken for a proxy set by someone else.
TEST_F(BrowserSettingsTest, Netscape3RestoreAsksOnlyForAnotherProxy) {
  struct Case {
    const char* name;
    const char* host;  // null: as apply left it
    uint32_t port;
    std::optional<bool> answer;
    bool asked;
    bool restored;
  } cases[] = {
      {"as apply left it", nullptr, 0, std::nullopt, false, true},
      {"the recorded proxy", "ns.proxy", 3128, std::nullopt, false, true},
      // Half of apply's two writes: the recorded host or port is still there.
      {"local host, recorded port", "127.0.0.1", 3128, std::nullopt, false, true},
      {"recorded host, local port", "ns.proxy", 2400, std::nullopt, false, true},
      {"another proxy, Yes", "other", 8000, true, true, true},
      {"another proxy, No", "other", 8000, false, true, false},
  };
  for (const Case& c : cases) {
    platform::ScopedRegistryForTesting registry;
    CMessageBoxRecorder box;
    m_services.box = &box;
    InstallNetscape3(1, "ns.proxy", 3128, 7000);
    Apply();
    // With a null host neither value is written, and the row's port is not used.
    if (c.host) {
      PutString(HKEY_CURRENT_USER, kNetscape3Proxy, "HTTP_Proxy", c.host);
      PutDword(HKEY_CURRENT_USER, kNetscape3Proxy, "Http_ProxyPort", c.port);
    }
    if (c.answer) box.AnswerNext(*c.answer);
    Restore();
    EXPECT_EQ(c.asked ? 1 : 0, box.questions()) << c.name;
    EXPECT_EQ(c.restored ? "ns.proxy" : c.host,
              String(HKEY_CURRENT_USER, kNetscape3Proxy, "HTTP_Proxy"))
        << c.name;
    // Apply turns the disk cache off with size 0. After No it stays off; otherwise the recorded
    // 7000 comes back.
    EXPECT_EQ(c.restored ? 7000 : 0, Dword(HKEY_CURRENT_USER, kNetscape3Cache, "Disk Cache Size"))
        << c.name;
    EXPECT_EQ(c.restored ? 0 : 1, Binary4(HKEY_CURRENT_USER, kBrowsersNetscape3, "Config"))
        << c.name;
    EXPECT_EQ(c.restored ? 1 : 0, Binary4(HKEY_CURRENT_USER, kPreferences, "AreWeFront")) << c.name;
  }
  m_services.box = &m_box;
}

// ---------------------------------------------------------------------------
// Netscape 4

constexpr const char* kUserPrefs =
    "// Netscape User Preferences\n"
    "user_pref(\"browser.cache.disk_cache_size\", 5000);\n"
    "user_pref(\"network.proxy.http\", \"proxy.corp\");\n"
    "user_pref(\"network.proxy.http_port\", 8080);\n"
    "user_pref(\"network.proxy.type\", 1);\n";

// A proxy the browser no longer used was handed over, CR LF and long lines
// were recorded wrong.
TEST_F(BrowserSettingsTest, Netscape4ApplyRecordsTheLinesAndAppendsFive) {
  // One row below keeps long_host.c_str(), so this string must outlive the table and must not be
  // changed after it is built.
  std::string long_host(400, 'h');
  std::string long_line = "user_pref(\"network.proxy.http\", \"" + long_host + "\");";
  struct Case {
    const char* name;
    std::string before;
    // Whole prefs.js lines as they must be recorded, without line ends. An empty string means that
    // the file had no such line, which a restore later answers with a default.
    std::string proxy_on, proxy_address, proxy_port, max_disk;
    const char* handed_host;  // "<absent>": nothing handed over
    const char* handed_port;
  } cases[] = {
      {"manual proxy", kUserPrefs, "user_pref(\"network.proxy.type\", 1);",
       "user_pref(\"network.proxy.http\", \"proxy.corp\");",
       "user_pref(\"network.proxy.http_port\", 8080);",
       "user_pref(\"browser.cache.disk_cache_size\", 5000);", "proxy.corp", "8080"},
      {"CR LF lines are recorded without their ends",
       "user_pref(\"network.proxy.type\", 1);\r\nuser_pref(\"network.proxy.http\", \"a\");\r\n"
       "user_pref(\"network.proxy.http_port\", 81);\r\n",
       "user_pref(\"network.proxy.type\", 1);", "user_pref(\"network.proxy.http\", \"a\");",
       "user_pref(\"network.proxy.http_port\", 81);", "", "a", "81"},
      {"two http_port lines record the later",
       "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"a\");\n"
       "user_pref(\"network.proxy.http_port\", 81);\nuser_pref(\"network.proxy.http_port\", 82);\n",
       "user_pref(\"network.proxy.type\", 1);", "user_pref(\"network.proxy.http\", \"a\");",
       "user_pref(\"network.proxy.http_port\", 82);", "", "a", "82"},
      {"a 400-character line is one line", "user_pref(\"network.proxy.type\", 1);\n" + long_line,
       "user_pref(\"network.proxy.type\", 1);", long_line, "", "", long_host.c_str(), "<absent>"},
      // The host stays in prefs.js after the user chose a direct connection.
      {"direct connection hands nothing over",
       "user_pref(\"network.proxy.type\", 3);\nuser_pref(\"network.proxy.http\", \"a\");\n",
       "user_pref(\"network.proxy.type\", 3);", "user_pref(\"network.proxy.http\", \"a\");", "", "",
       "<absent>", "<absent>"},
      {"a former local proxy hands nothing over",
       "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.http\", \"127.0.0.1\");\n",
       "user_pref(\"network.proxy.type\", 1);", "user_pref(\"network.proxy.http\", \"127.0.0.1\");",
       "", "", "<absent>", "<absent>"},
      {"no file", "", "", "", "", "", "<absent>", "<absent>"},
  };
  for (const Case& c : cases) {
    platform::ScopedRegistryForTesting registry;
    std::string path =
        InstallNetscape4("alice", "alice", c.before.empty() ? nullptr : c.before.c_str());
    CBrowserSettings settings(services());
    EXPECT_TRUE(settings.ApplyNetscape4()) << c.name << ": " << m_errors.str();
    std::string expected = c.before;
    // The row with the 400-character line ends without a newline. Apply must add one first, or its
    // first line would run on from the user's last one. An empty or missing file gets none.
    if (!expected.empty() && expected.back() != '\n') expected.push_back('\n');
    // The old content must survive byte for byte, CR LF included. Apply only appends, which is
    // enough because the later of two lines for one preference counts.
    EXPECT_EQ(expected + kApplyLines, ReadFileForTesting(path)) << c.name;
    EXPECT_EQ(c.proxy_on, String(HKEY_CURRENT_USER, kBrowsersNetscape4, "ProxyOn")) << c.name;
    EXPECT_EQ(c.proxy_address, String(HKEY_CURRENT_USER, kBrowsersNetscape4, "ProxyAddress"))
        << c.name;
    EXPECT_EQ(c.proxy_port, String(HKEY_CURRENT_USER, kBrowsersNetscape4, "ProxyPort")) << c.name;
    EXPECT_EQ(c.max_disk, String(HKEY_CURRENT_USER, kBrowsersNetscape4, "MaxDiskSpace")) << c.name;
    EXPECT_EQ("alice", String(HKEY_CURRENT_USER, kBrowsersNetscape4, "User")) << c.name;
    EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kBrowsersNetscape4, "Config")) << c.name;
    EXPECT_EQ(c.handed_host, String(HKEY_CURRENT_USER, kPreferences, "ProxyAddress")) << c.name;
    EXPECT_EQ(c.handed_port, String(HKEY_CURRENT_USER, kPreferences, "ProxyPort")) << c.name;
  }
}

TEST_F(BrowserSettingsTest, Netscape4RestoreAppendsTheRecordedLinesOrTheDefaults) {
  struct Case {
    const char* name;
    const char* before;
    // One line for each of the four recorded preferences, in the order type, host, port, cache
    // size. A preference that had no line before the apply gets a default instead.
    const char* appended;
  } cases[] = {
      {"recorded lines", kUserPrefs,
       "user_pref(\"network.proxy.type\", 1);\n"
       "user_pref(\"network.proxy.http\", \"proxy.corp\");\n"
       "user_pref(\"network.proxy.http_port\", 8080);\n"
       "user_pref(\"browser.cache.disk_cache_size\", 5000);\n"},
      {"the four defaults", "// nothing set\n",
       "user_pref(\"network.proxy.type\", 3);\n"
       "user_pref(\"network.proxy.http\", \"\");\n"
       "user_pref(\"network.proxy.http_port\", 0);\n"
       "user_pref(\"browser.cache.disk_cache_size\", 7680);\n"},
  };
  for (const Case& c : cases) {
    platform::ScopedRegistryForTesting registry;
    std::string path = InstallNetscape4("alice", "alice", c.before);
    Apply();
    // Taken between apply and restore, because the restore also only appends: the final file must
    // be this text plus the row's lines.
    std::string applied = ReadFileForTesting(path);
    // True although the other browsers are absent, since RestoreAll runs only those whose "Config"
    // is set.
    EXPECT_TRUE(Restore()) << c.name << ": " << m_errors.str();
    EXPECT_EQ(0, m_box.questions()) << c.name;
    EXPECT_EQ(applied + c.appended, ReadFileForTesting(path)) << c.name;
    EXPECT_EQ(0, Binary4(HKEY_CURRENT_USER, kBrowsersNetscape4, "Config")) << c.name;
  }
}

TEST_F(BrowserSettingsTest, Netscape4RestoreAsksWhenTheUserSetAnotherProxy) {
  for (bool yes : {true, false}) {
    platform::ScopedRegistryForTesting registry;
    CMessageBoxRecorder box;
    m_services.box = &box;
    std::string path = InstallNetscape4("alice", "alice", kUserPrefs);
    Apply();
    // Added after apply's lines, so these are the ones in force when the restore looks: the proxy
    // is then neither the local nor the recorded one.
    std::string changed = ReadFileForTesting(path) +
                          "user_pref(\"network.proxy.http\", \"other\");\n"
                          "user_pref(\"network.proxy.http_port\", 3128);\n";
    WriteFileForTesting(path, changed);
    box.AnswerNext(yes);
    Restore();
    EXPECT_EQ(1, box.questions());
    std::string host;
    // The closing quote belongs to the search text; without it the name would also be the
    // beginning of "network.proxy.http_port".
    ReadPrefString(ReadFileForTesting(path), "network.proxy.http\"", &host);
    EXPECT_EQ(yes ? "proxy.corp" : "other", host);
    EXPECT_EQ(yes ? 0 : 1, Binary4(HKEY_CURRENT_USER, kBrowsersNetscape4, "Config"));
  }
  m_services.box = &m_box;
}

// The profile was recorded at every apply, so a changed "CurrentUser" sent
// the first profile's lines into the second one's prefs.js at "/u".
TEST_F(BrowserSettingsTest, Netscape4KeepsToTheRecordedProfile) {
  std::string alice = InstallNetscape4("alice", "alice", kUserPrefs);
  Apply();
  std::string bob = InstallNetscape4("bob", "bob", "// bob\n");
  // "Config" is already set for alice, so this apply must work on the recorded profile and leave
  // bob's file alone, although bob was installed last.
  Apply();
  EXPECT_EQ("// bob\n", ReadFileForTesting(bob));
  EXPECT_EQ("alice", String(HKEY_CURRENT_USER, kBrowsersNetscape4, "User"));
  {
    CRegistryKey users(kNetscape4Users, HKEY_LOCAL_MACHINE, 0);
    // With "CurrentUser" gone, the restore can succeed only by taking the profile from the
    // recorded "User".
    ASSERT_TRUE(users.DeleteValue("CurrentUser"));
  }
  EXPECT_TRUE(Restore()) << m_errors.str();
  EXPECT_EQ("// bob\n", ReadFileForTesting(bob));
  std::string host;
  ReadPrefString(ReadFileForTesting(alice), "network.proxy.http\"", &host);
  EXPECT_EQ("proxy.corp", host);
}

TEST_F(BrowserSettingsTest, Netscape4ALockedProfileIsLeftUntouched) {
  std::string path = InstallNetscape4("alice", "alice", kUserPrefs);
  {
    platform::FileFaultInjector faults;
    // Only the temporary file that would replace prefs.js fails to open; prefs.js itself can still
    // be read, so recording works and just the change fails.
    faults.SetPathFilter(".lumbra-tmp");
    faults.FailAll(platform::FileFaultInjector::kOpen, EACCES);
    CBrowserSettings settings(services());
    // The inner block ends the injected fault here, so that the restore further down can write.
    EXPECT_FALSE(settings.ApplyNetscape4());
  }
  EXPECT_EQ(kUserPrefs, ReadFileForTesting(path));
  EXPECT_NE(std::string::npos, m_errors.str().find("Netscape Navigator 4: " + path))
      << m_errors.str();
  // The record is complete, so "/u" has nothing wrong to put back.
  EXPECT_TRUE(Restore());
  std::string host;
  ReadPrefString(ReadFileForTesting(path), "network.proxy.http\"", &host);
  EXPECT_EQ("proxy.corp", host);
}

TEST_F(BrowserSettingsTest, Netscape4ARewriteBetweenReadAndRenameIsNotLost) {
  std::string path = InstallNetscape4("alice", "alice", kUserPrefs);
  // The hook belongs to this one object, so the test calls ApplyNetscape4 on it. The fixture's
  // Apply would build another object without the hook.
  CBrowserSettings settings(services());
  bool rewritten = false;
  std::string browser_line = "user_pref(\"network.proxy.http\", \"new.proxy\");\n";
  settings.SetPrefsReplaceHookForTesting([&] {
    // Apply has to read the file again after the rewrite and may then reach the hook a second
    // time. Rewriting at each call would keep changing the file under it.
    if (rewritten) return;
    rewritten = true;
    WriteFileForTesting(path, std::string(kUserPrefs) + browser_line);
  });
  EXPECT_TRUE(settings.ApplyNetscape4());
  // The browser's new line must come before apply's lines: apply has added to the new content, not
  // put back a copy it read earlier.
  EXPECT_EQ(std::string(kUserPrefs) + browser_line + kApplyLines, ReadFileForTesting(path));
  // What is recorded is what the replaced file held.
  EXPECT_EQ("user_pref(\"network.proxy.http\", \"new.proxy\");",
            String(HKEY_CURRENT_USER, kBrowsersNetscape4, "ProxyAddress"));
  EXPECT_EQ("new.proxy", String(HKEY_CURRENT_USER, kPreferences, "ProxyAddress"));
}

// ---------------------------------------------------------------------------
// All browsers

// "Config" was written last, so an apply that failed after changing a
// browser left it unrecorded, and the next apply recorded the local proxy
// as the user's own.
TEST_F(BrowserSettingsTest, AFaultAtAnyHiveWriteOfAnApplyStillRestoresTheUsersSettings) {
  // "/u" right after the failed apply, or after another apply (the next
  // start of the main program) that must not record the first one's work.
  for (bool apply_again : {false, true}) {
    // Each pass starts from new settings and fails a write one later than the pass before, so the
    // fault moves through the whole apply. The loop has no fixed end because the number of writes
    // is not known here.
    for (int nth = 1;; ++nth) {
      platform::ScopedRegistryForTesting registry;
      CMessageBoxRecorder box;
      m_services.box = &box;
      m_errors.str("");
      InstallIe("proxy.corp:8080", 1, 2, 8192);
      InstallNetscape3(1, "ns.proxy", 3128, 7000);
      // All three browsers are installed before the injector exists, so the writes of the setup
      // are not counted.
      std::string path = InstallNetscape4("alice", "alice", kUserPrefs);
      bool fired;
      {
        platform::FileFaultInjector faults;
        // Limits the fault to the registry's files; the rename that replaces prefs.js is left
        // alone.
        faults.SetPathFilter(".reg");
        faults.Fail(platform::FileFaultInjector::kRename, nth, EIO);
        bool applied = Apply();
        // Fewer than nth renames means that the apply finished without meeting the fault. This is
        // read here because the injector is gone after the block.
        fired = faults.CallCount(platform::FileFaultInjector::kRename) >= nth;
        // With all three browsers present, ApplyAll is true exactly when no write failed; a failed
        // one must not be swallowed.
        EXPECT_EQ(!fired, applied) << nth;
      }
      if (apply_again) Apply();
      Restore();
      std::string at = std::to_string(nth) + (apply_again ? " then apply" : "");
      // No question, wherever the apply stopped: a half-changed browser holds only local or
      // recorded values, which the restore must recognise as its own work.
      EXPECT_EQ(0, box.questions()) << at << m_errors.str();
      // The same result holds on both sides of the "Config" write. Before it the browser was not
      // changed and the restore skips it; after it the record is complete and is written back.
      EXPECT_EQ("proxy.corp:8080", ProxyServer()) << at;
      EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kInternetSettings, "ProxyEnable")) << at;
      EXPECT_EQ(8192, Dword(HKEY_LOCAL_MACHINE, CachePath(2).c_str(), "CacheLimit")) << at;
      EXPECT_EQ("ns.proxy", String(HKEY_CURRENT_USER, kNetscape3Proxy, "HTTP_Proxy")) << at;
      EXPECT_EQ(3128, Dword(HKEY_CURRENT_USER, kNetscape3Proxy, "Http_ProxyPort")) << at;
      EXPECT_EQ(7000, Dword(HKEY_CURRENT_USER, kNetscape3Cache, "Disk Cache Size")) << at;
      std::string prefs = ReadFileForTesting(path);
      std::string host;
      int port = 0;
      ReadPrefString(prefs, "network.proxy.http\"", &host);
      ReadPrefInt(prefs, "network.proxy.http_port", &port);
      EXPECT_EQ("proxy.corp", host) << at;
      EXPECT_EQ(8080, port) << at;
      // Leaves only after the checks, so the last pass also covers an apply and restore with no
      // fault at all.
      if (!fired) break;
    }
  }
  m_services.box = &m_box;
}

// The flags are read independently: a browser can be present without being set up, or have a
// record without being installed.
TEST_F(BrowserSettingsTest, PresenceAndConfigFlagsAreReadAtConstruction) {
  InstallNetscape3(0, "", 0, 5000);
  PutBinary4(HKEY_CURRENT_USER, kBrowsersIe, "Config", 1);
  // A "Config" of the wrong type counts as not set, even though its number is 1.
  PutDword(HKEY_CURRENT_USER, kBrowsersNetscape3, "Config", 1);  // not REG_BINARY
  CBrowserSettings settings(services());
  EXPECT_TRUE(settings.netscape3_present());
  EXPECT_FALSE(settings.netscape4_present());
  EXPECT_TRUE(settings.ie_config());
  EXPECT_FALSE(settings.netscape3_config());
  EXPECT_FALSE(settings.netscape4_config());
}

}  // namespace
