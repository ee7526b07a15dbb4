// lumbra end to end: the real program run as a process on a temporary
// registry folder and profile tree, as the main program starts it.
#include <gtest/gtest.h>

#include <optional>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "setuptool/proxy_text.h"
#include "setuptool/setup_test_util.h"
#include "setuptool/tool_lock.h"

namespace {

using namespace setuptool_test;
using platform::ReadFileForTesting;

// Runs lumbra as a child process for each step, so the steps of a test share nothing but what lies
// on disk: the registry hives and, in some tests, a prefs.js. A test installs a starting state,
// runs an apply (no arguments) or a restore ("/u"), and reads the result back from disk.
class LumbraTest : public SetupToolTest {
 protected:
  void SetUp() override {
    SetupToolTest::SetUp();
    // No display: the boxes go to standard error.
    platform::SetEnvironment("DISPLAY", nullptr);
    platform::SetEnvironment("WAYLAND_DISPLAY", nullptr);
    platform::SetEnvironment("QT_QPA_PLATFORM", nullptr);
  }

  // Returns without waiting, so that a test can hold a lock or start a second tool while this one
  // runs. Every pid has to go to Wait later.
  int64_t Start(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv{VT_LUMBRA_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    int64_t pid = 0;
    EXPECT_EQ(0, platform::StartProcess(argv, log, &pid));
    return pid;
  }
  // The status starts at -1, so a wait that fails without setting it is not taken for exit code 0.
  static int Wait(int64_t pid) {
    int status = -1;
    EXPECT_EQ(0, platform::WaitProcess(pid, &status));
    return status;
  }
  // Runs lumbra to its end; *err receives its standard error.
  int Run(const std::vector<std::string>& args, std::string* err = nullptr) {
    // The counter gives each run its own log, so *err holds the output of this run alone.
    std::string log = m_logs.Join("stderr-" + std::to_string(m_runs++));
    int status = Wait(Start(args, log));
    std::string text = ReadFileForTesting(log);
    if (err) *err = text;
    return status;
  }
  // Both hives as one text. Comparing it before and after a run shows that not a byte of either
  // changed, which checks on single values could not.
  static std::string Hives() {
    return ReadFileForTesting(platform::RegHivePath(platform::RegRoot::kCurrentUser)) +
           ReadFileForTesting(platform::RegHivePath(platform::RegRoot::kLocalMachine));
  }

  platform::ScopedTempFolder m_logs;
  int m_runs = 0;
};

TEST_F(LumbraTest, ASingleProxyIsSplitAndHandedToTheMainProgram) {
  InstallIe("proxy.corp:8080", 1, 0, 0);
  PutDword(HKEY_CURRENT_USER, kPreferences, "Use Network Proxy", 0);
  std::string err;
  EXPECT_EQ(0, Run({}, &err));
  EXPECT_EQ("", err);
  EXPECT_EQ("ftp=proxy.corp:8080;gopher=proxy.corp:8080;http=127.0.0.1:2400;https=proxy.corp:8080",
            String(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer"));
  EXPECT_EQ(1, Dword(HKEY_CURRENT_USER, kPreferences, "Use Network Proxy"));
  EXPECT_EQ("proxy.corp", String(HKEY_CURRENT_USER, kPreferences, "ProxyAddress"));
  EXPECT_EQ("8080", String(HKEY_CURRENT_USER, kPreferences, "ProxyPort"));
  EXPECT_EQ("proxy.corp:8080", String(HKEY_CURRENT_USER, kBrowsersIe, "ProxyServer"));
  EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kBrowsersIe, "ProxyEnable"));
  EXPECT_EQ(0, Dword(HKEY_CURRENT_USER, kBrowsersIe, "Paths"));
  EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kBrowsersIe, "Config"));
}

TEST_F(LumbraTest, SeparateEntriesKeepTheirPlaces) {
  InstallIe("ftp=f:21;http=h:80;https=s:443", 1, 0, 0);
  EXPECT_EQ(0, Run({}));
  // Only the http entry is replaced, in its old position, and its former value h:80 is split into
  // the address and port read below.
  EXPECT_EQ("ftp=f:21;http=127.0.0.1:2400;https=s:443",
            String(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer"));
  EXPECT_EQ("h", String(HKEY_CURRENT_USER, kPreferences, "ProxyAddress"));
  EXPECT_EQ("80", String(HKEY_CURRENT_USER, kPreferences, "ProxyPort"));
}

TEST_F(LumbraTest, CacheLimitsShrinkOnceAndComeBackWithoutAQuestion) {
  InstallIe(nullptr, -1, 4, 8192);
  EXPECT_EQ(0, Run({}));
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(1024, Dword(HKEY_LOCAL_MACHINE, CachePath(i).c_str(), "CacheLimit"));
  }
  // A second apply must leave the hives untouched. If it took the shrunken 1024 for the user's own
  // limit, the restore below could not bring 8192 back.
  std::string applied = Hives();
  EXPECT_EQ(0, Run({}));
  EXPECT_EQ(applied, Hives());

  std::string err;
  EXPECT_EQ(0, Run({"/u"}, &err));
  // Empty standard error proves that no question was asked, because without a display the question
  // would be printed there.
  EXPECT_EQ("", err);
  EXPECT_EQ("", String(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer"));
  EXPECT_EQ(0, Binary4(HKEY_CURRENT_USER, kInternetSettings, "ProxyEnable"));
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(8192, Dword(HKEY_LOCAL_MACHINE, CachePath(i).c_str(), "CacheLimit"));
  }
  EXPECT_EQ(0, Binary4(HKEY_CURRENT_USER, kBrowsersIe, "Config"));
  EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kPreferences, "AreWeFront"));
}

TEST_F(LumbraTest, ABadCommandLineChangesNothing) {
  InstallIe("proxy.corp:8080", 1, 1, 8192);
  std::string before = Hives();
  std::string err;
  // The switch is case-sensitive: "/U" is refused with exit code 2, and so is "/u" given twice.
  EXPECT_EQ(2, Run({"/U"}, &err));
  EXPECT_EQ("lumbra: Bad command line parameter\n", err);
  EXPECT_EQ(2, Run({"/u", "/u"}));
  EXPECT_EQ(before, Hives());

  // A display that is named but cannot be reached is no display.
  platform::SetEnvironment("DISPLAY", ":9999");
  EXPECT_EQ(2, Run({"/U"}, &err));
  platform::SetEnvironment("DISPLAY", nullptr);
  // Searched for rather than compared whole, since other text may stand around the message when a
  // display is named.
  EXPECT_NE(std::string::npos, err.find("lumbra: Bad command line parameter\n")) << err;
  EXPECT_EQ(before, Hives());
}

TEST_F(LumbraTest, Netscape4GetsTheFiveLinesAndTheDefaultsBack) {
  std::string path = InstallNetscape4("alice", "alice", "// prefs\n");
  EXPECT_EQ(0, Run({}));
  EXPECT_EQ(std::string("// prefs\n") + kApplyLines, ReadFileForTesting(path));
  EXPECT_EQ(0, Run({"/u"}));
  // The restore removes nothing. It appends four more lines after the applied ones, and they win
  // because the browser takes a preference's last line.
  EXPECT_EQ(std::string("// prefs\n") + kApplyLines +
                "user_pref(\"network.proxy.type\", 3);\n"
                "user_pref(\"network.proxy.http\", \"\");\n"
                "user_pref(\"network.proxy.http_port\", 0);\n"
                "user_pref(\"browser.cache.disk_cache_size\", 7680);\n",
            ReadFileForTesting(path));
}

// A restore at exit and an apply at the next start interleaved on the same
// keys and prefs.js.
TEST_F(LumbraTest, TwoToolsStartedTogetherRunOneAfterTheOther) {
  InstallIe("proxy.corp:8080", 1, 2, 8192);
  std::string path = InstallNetscape4("alice", "alice", "// prefs\n");
  {
    // While another tool holds the lock, lumbra waits and changes nothing.
    FakeClock clock;
    // An optional, so that the lock can be released at a chosen point while the rest of the block
    // goes on.
    std::optional<CToolLock> other;
    other.emplace();
    ASSERT_EQ(0, other->Acquire(clock));
    int64_t waiting = Start({}, "");
    // Gives the child time to start and reach the lock; the two checks that follow are made while
    // the lock is still held here.
    platform::SleepMilliseconds(500);
    EXPECT_EQ("proxy.corp:8080", String(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer"));
    EXPECT_EQ("// prefs\n", ReadFileForTesting(path));
    // Must come before the wait: the child cannot go on until this lock is released.
    other.reset();
    EXPECT_EQ(0, Wait(waiting));
  }
  EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kBrowsersIe, "Config"));

  // A restore and an apply started together: one runs whole, then the other.
  int64_t restore = Start({"/u"}, m_logs.Join("restore"));
  // Started before the restore is waited for, so the two compete for the lock and either may win.
  // The checks below accept both orders.
  int64_t apply = Start({}, m_logs.Join("apply"));
  EXPECT_EQ(0, Wait(restore));
  EXPECT_EQ(0, Wait(apply));
  EXPECT_EQ("", ReadFileForTesting(m_logs.Join("restore")));
  // The saved originals must survive in either order: the proxy, and 8192 for the second cache
  // path rather than the reduced 2048.
  EXPECT_EQ("proxy.corp:8080", String(HKEY_CURRENT_USER, kBrowsersIe, "ProxyServer"));
  EXPECT_EQ(8192, Dword(HKEY_CURRENT_USER, kBrowsersIe, "path2"));
  std::string server = String(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer");
  int64_t config = Binary4(HKEY_CURRENT_USER, kBrowsersIe, "Config");
  // Config tells which tool ran last. After restore then apply it is 1 and the limit is 2048; two
  // paths at 2048 make 4096, the same total as four at 1024 in the cache test above. After apply
  // then restore it is 0, and the limit is 8192 again.
  if (config == 1) {  // restore, then apply
    EXPECT_EQ(2048, Dword(HKEY_LOCAL_MACHINE, CachePath(2).c_str(), "CacheLimit"));
    EXPECT_NE(std::string::npos, server.find("http=127.0.0.1:2400")) << server;
  } else {  // apply (nothing new), then restore
    EXPECT_EQ(0, config);
    EXPECT_EQ("proxy.corp:8080", server);
    EXPECT_EQ(8192, Dword(HKEY_LOCAL_MACHINE, CachePath(2).c_str(), "CacheLimit"));
  }
  // Whatever the order, a final "/u" brings the user's own settings back.
  EXPECT_EQ(0, Run({"/u"}));
  EXPECT_EQ("proxy.corp:8080", String(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer"));
  std::string host;
  // The closing quote in the key sets it apart from network.proxy.http_port, which begins with the
  // same text.
  ReadPrefString(ReadFileForTesting(path), "network.proxy.http\"", &host);
  EXPECT_EQ("", host);
}

TEST_F(LumbraTest, WithoutADisplayTheQuestionGoesToStandardErrorAndRestores) {
  InstallIe("proxy.corp:8080", 1, 1, 8192);
  EXPECT_EQ(0, Run({}));
  // Changes the proxy behind the tool's back. The value is no longer the one the apply wrote, and
  // that is what makes the next "/u" ask.
  PutString(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer", "other:3128");
  std::string err;
  EXPECT_EQ(0, Run({"/u"}, &err));
  EXPECT_NE(std::string::npos,
            err.find("Brimwater VornTallick: Your Internet proxy settings appear to have been "
                     "modified."))
      << err;
  EXPECT_NE(std::string::npos, err.find("answering Yes")) << err;
  // The Yes answer puts back the proxy saved at the apply, overwriting other:3128.
  EXPECT_EQ("proxy.corp:8080", String(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer"));
  EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kPreferences, "AreWeFront"));
}

}  // namespace
