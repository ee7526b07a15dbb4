#include "app/proxy_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <thread>

#include "app/hidden_wnd.h"
#include "app/launcher_test_util.h"
#include "engine/net/net_agent.h"
#include "engine/prefs/preferences.h"
#include "engine/serve/engine_control.h"
#include "foundation/registry_key.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/local_socket.h"
#include "platform/resolver.h"
#include "platform/socket.h"
#include "platform/test_folders.h"
#include "platform/thread.h"
#include "platform/tick_count.h"

namespace {

// The desktop's calls, in order.
class CRecordingDesktop final : public CHeadlessDesktop {
 public:
  void ShowMessage(const std::string&, const std::string& text) override { m_calls.push_back("message " + text); }
  void ShowSplash() override { m_calls.push_back("splash"); }
  void ShowWaitDialog() override { m_calls.push_back("wait"); }
  void HideWaitDialog() override { m_calls.push_back("unwait"); }
  CSheet* CreateSheet() override {
    m_calls.push_back("sheet");
    return CHeadlessDesktop::CreateSheet();
  }
  void DestroySheet() override { m_calls.push_back("unsheet"); }
  std::vector<std::string> m_calls;
};

// The system services' calls, into the same list as the desktop's.
class CRecordingServices final : public CSystemServices {
 public:
  explicit CRecordingServices(std::vector<std::string>* calls) : m_calls(calls) {}
  void RunBrowserSetup(bool install) override { m_calls->push_back(install ? "setup" : "unsetup"); }
  void WaitForBrowserSetup(int32_t ms) override {
    m_calls->push_back("wait for the tool " + std::to_string(ms));
    if (m_whileWaiting) m_whileWaiting();
  }
  void ClearBrowserCache(bool delete_all) override {
    m_calls->push_back(delete_all ? "clear all" : "clear");
  }
  std::vector<std::string>* m_calls;
  std::function<void()> m_whileWaiting;
};

class ProxyAppTest : public ::testing::Test {
 protected:
  ProxyAppTest() {
    m_runtime = m_registry.folder().Join("run");
    m_oldRuntime = platform::GetEnvironment("XDG_RUNTIME_DIR");
    platform::SetEnvironment("XDG_RUNTIME_DIR", m_runtime.c_str());
  }
  ~ProxyAppTest() override {
    platform::SetEnvironment("XDG_RUNTIME_DIR", m_oldRuntime.empty() ? nullptr : m_oldRuntime.c_str());
  }

  platform::ScopedRegistryForTesting m_registry;
  std::string m_runtime;
  std::string m_oldRuntime;
};

TEST_F(ProxyAppTest, StartsAndStopsInOrderAndExitsOnce) {
  CRecordingDesktop desktop;
  CRecordingServices services(&desktop.m_calls);
  {
    CProxyApp app(&desktop, &services);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(EngineRunning());
    EXPECT_NE(nullptr, gPreferences);
    EXPECT_EQ(0, app.ExitInstance());
    EXPECT_EQ(0, app.ExitInstance());  // a second call does nothing more
    EXPECT_FALSE(EngineRunning());
    EXPECT_EQ(nullptr, gPreferences);
  }
  const std::vector<std::string> expected = {
      "setup", "splash", "wait for the tool 10000", "clear", "sheet", "wait", "unwait", "unsheet",
      "unsetup", "wait for the tool 10000"};
  EXPECT_EQ(expected, desktop.m_calls);
}

TEST_F(ProxyAppTest, IdleWorkRunsAtMostOncePerSecondAcrossTheWrap) {
  // Regression: the idle test compared ticks with ">", which stays false
  // for 49.7 days once the next idle tick lies past the wrap.
  CRecordingDesktop desktop;
  CRecordingServices services(&desktop.m_calls);
  CProxyApp app(&desktop, &services);
  ASSERT_TRUE(app.InitInstance());
  platform::SetTickCountForTesting(0xFFFFFE00u);
  app.OnIdle(0);
  const int first = app.IdleRunsForTesting();
  app.OnIdle(0);
  EXPECT_EQ(first, app.IdleRunsForTesting());
  platform::SetTickCountForTesting(0xFFFFFE00u + 999);
  app.OnIdle(0);
  EXPECT_EQ(first, app.IdleRunsForTesting());
  platform::SetTickCountForTesting(0xFFFFFE00u + 1001);  // past the wrap
  app.OnIdle(0);
  EXPECT_EQ(first + 1, app.IdleRunsForTesting());
  EXPECT_EQ(0, app.ExitInstance());
}

TEST_F(ProxyAppTest, SecondInstanceThatGetsNoAnswerWaitsForTheLock) {
  // Regression: a start during the first instance's last steps added Hosts
  // lines that the ending instance then removed, and ran its setup tool
  // beside the ending one's "/u".
  const std::string lock_path = InstanceFolder() + "/" + kHiddenWindowClass + ".lock";
  ASSERT_EQ(0, platform::MakePrivateFolder(InstanceFolder()));
  struct Case {
    int32_t release_after_ms;  // < 0: never
    bool starts;
  } cases[] = {{-1, false}, {300, true}};  // a start keeps its lock: this order
  for (const Case& c : cases) {
    platform::LocalFd holder = platform::kNoLocalFd;
    ASSERT_EQ(0, platform::TryLockFile(lock_path, &holder));  // an ending instance: no socket
    std::thread releaser;
    if (c.release_after_ms >= 0) {
      releaser = std::thread([&holder, &c] {
        platform::SleepMilliseconds(c.release_after_ms);
        platform::LocalClose(holder);
      });
    }
    CRecordingDesktop desktop;
    CRecordingServices services(&desktop.m_calls);
    CProxyApp second(&desktop, &services);
    second.SetInstanceWaitsForTesting(100, 2000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.starts, second.InitInstance());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, errors.find("does not answer")) << errors;
    if (releaser.joinable()) releaser.join();
    if (c.starts) {
      EXPECT_FALSE(second.QuitFlag());
      EXPECT_EQ(0, second.ExitInstance());
      EXPECT_EQ("setup", desktop.m_calls.front());
    } else {
      platform::LocalClose(holder);
      EXPECT_TRUE(second.QuitFlag());
      EXPECT_EQ(1, second.ExitInstance());
      EXPECT_TRUE(desktop.m_calls.empty());  // no setup, no window, nothing shown
    }
  }
}

TEST_F(ProxyAppTest, TheInstanceLockOutlivesTheShutDown) {
  CRecordingDesktop desktop;
  CRecordingServices services(&desktop.m_calls);
  CProxyApp app(&desktop, &services);
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(0, app.ExitInstance());
  platform::LocalFd probe = platform::kNoLocalFd;
  EXPECT_EQ(EWOULDBLOCK,
            platform::TryLockFile(InstanceFolder() + "/" + kHiddenWindowClass + ".lock", &probe));
}

TEST_F(ProxyAppTest, ThePreferencesAreLoadedAfterTheSetupToolIsDone) {
  // Regression: the tool wrote "Use Network Proxy" after the load, and the
  // next save put the loaded 0 back.
  CRecordingDesktop desktop;
  CRecordingServices services(&desktop.m_calls);
  services.m_whileWaiting = [] {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, "Software\\Brimwater\\Vorn Tallick\\Preferences", 1));
    ASSERT_TRUE(key.SetDWORD("Use Network Proxy", 1));
  };
  CProxyApp app(&desktop, &services);
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(1u, gPreferences->m_useNetworkProxy.load());
  services.m_whileWaiting = nullptr;
  EXPECT_EQ(0, app.ExitInstance());
  CRegistryKey key;
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, "Software\\Brimwater\\Vorn Tallick\\Preferences"));
  uint32_t value = 0;
  ASSERT_TRUE(key.GetDWORD("Use Network Proxy", &value));
  EXPECT_EQ(1u, value);
}

TEST_F(ProxyAppTest, AHostileURLReachesXdgOpenAsOneArgumentWithOnlyThreeDescriptors) {
  // Regression: URLs went into a command line, where ";", "$()" and
  // backticks run commands, and children inherited the listener's socket.
  const std::string bin = m_registry.folder().Join("bin");
  const std::string log = m_registry.folder().Join("xdg-open.log");
  ASSERT_EQ(0, platform::MakeFolders(bin, 0700));
  ASSERT_EQ(0, platform::CreateSymbolicLinkForTesting(VT_CHILD_PROBE_PATH, bin + "/xdg-open"));
  const std::string old_path = platform::GetEnvironment("PATH");
  platform::SetEnvironment("PATH", bin.c_str());
  platform::SetEnvironment("VT_PROBE_LOG", log.c_str());
  std::string cwd;
  ASSERT_EQ(0, platform::GetCurrentFolder(&cwd));
  const std::string witness = cwd + "/x";
  platform::DeletePath(witness);

  CRecordingDesktop desktop;
  CRecordingServices services(&desktop.m_calls);
  CProxyApp app(&desktop, &services);
  ASSERT_TRUE(app.InitInstance());
  // A listening socket of this process while the browser starts (besides
  // the engine's).
  platform::SocketFd listener = -1;
  ASSERT_EQ(0, platform::CreateTcpSocket(&listener));
  ASSERT_EQ(0, platform::BindSocket(listener, 0x7F000001, 0));
  ASSERT_EQ(0, platform::ListenSocket(listener, 4));
  const std::string hostile = "http://h/a;b$(id>x)`id>x`'c";
  EXPECT_EQ(1, app.OpenURL(hostile));
  std::string record;
  for (int i = 0; i < 500 && record.find("end\n") == std::string::npos; ++i) {
    platform::SleepMilliseconds(10);
    record = platform::ReadFileForTesting(log);
  }
  EXPECT_EQ("arg=" + bin + "/xdg-open\narg=" + hostile + "\nfds=0,1,2\nend\n", record);
  bool is_directory = false;
  int64_t size = 0;
  EXPECT_EQ(ENOENT, platform::GetPathStatus(witness, &is_directory, &size));
  // No desktop handler answers xdg-mime here: the notice came first.
  EXPECT_EQ("message There is no default browser available.  If you are an AOL user please connect to AOL.",
            desktop.m_calls.back());
  for (const char* refused : {"-x", "javascript:a", "file:///etc/passwd"}) {
    EXPECT_EQ(0, app.OpenURL(refused)) << refused;
  }
  platform::SleepMilliseconds(100);
  EXPECT_EQ(record, platform::ReadFileForTesting(log));  // nothing more started
  platform::CloseSocket(listener);
  EXPECT_EQ(0, app.ExitInstance());
  platform::SetEnvironment("PATH", old_path.c_str());
  platform::SetEnvironment("VT_PROBE_LOG", nullptr);
}

TEST_F(ProxyAppTest, HelpOpensTheHelpFileOfTheProgramFolder) {
  CRecordingDesktop desktop;
  CRecordingServices services(&desktop.m_calls);
  CProxyApp app(&desktop, &services);
  ASSERT_TRUE(app.InitInstance());
  const std::string bin = m_registry.folder().Join("bin");
  ASSERT_EQ(0, platform::MakeFolders(bin, 0700));
  ASSERT_EQ(0, platform::CreateSymbolicLinkForTesting("/bin/true", bin + "/xdg-open"));
  const std::string old_path = platform::GetEnvironment("PATH");
  platform::SetEnvironment("PATH", bin.c_str());
  CRecordingProcessLauncher processes;
  {
    platform::ScopedProcessLauncherForTesting scoped(&processes);
    app.OnTrayHelp();
  }
  platform::SetEnvironment("PATH", old_path.c_str());
  EXPECT_EQ(std::vector<std::string>{bin + "/xdg-open|" + m_registry.data_folder() +
                                     "/vorn-tallick/Help/VornTallick.html"},
            processes.m_started);
  EXPECT_EQ(0, app.ExitInstance());
}

TEST_F(ProxyAppTest, TheAOLProxyAddressIsResolvedWithoutMovingTheHostsFile) {
  // The program's own services: the Hosts lines land in SystemRoot's Hosts.
  CRecordingDesktop desktop;
  CProxyApp app(&desktop);
  ASSERT_TRUE(app.InitInstance());
  const std::string hosts = m_registry.data_folder() + "/vorn-tallick/Hosts";
  const std::string before = platform::ReadFileForTesting(hosts);
  ASSERT_NE(std::string::npos, before.find("127.0.0.1\tproxy.aolclient.invalid\r\n"));
  static std::vector<std::string> s_asked;
  static std::string s_hosts;
  static bool s_hostsThere;
  s_asked.clear();
  s_hosts = hosts;
  s_hostsThere = false;
  {
    platform::ScopedResolverForTesting resolver(
        [](const char* name, std::vector<uint32_t>* addresses) {
          s_asked.push_back(name);
          bool is_directory = false;
          int64_t size = 0;
          s_hostsThere = platform::GetPathStatus(s_hosts, &is_directory, &size) == 0;
          addresses->push_back(0x7F000002);
          return platform::LookUpResult::kOk;
        });
    ResetAOLProxyAddressForTesting();
    ResolveAOLProxyAddress();
  }
  EXPECT_EQ(std::vector<std::string>{"proxy.aolclient.invalid"}, s_asked);
  EXPECT_TRUE(s_hostsThere);  // never renamed aside while the name was looked up
  EXPECT_STREQ("127.0.0.2", AOLProxyAddressText().c_str());
  EXPECT_EQ(before, platform::ReadFileForTesting(hosts));
  EXPECT_EQ("<none>", platform::ReadFileForTesting(hosts + ".tmp", "<none>"));
  ResetAOLProxyAddressForTesting();
  EXPECT_EQ(0, app.ExitInstance());
  EXPECT_EQ("", platform::ReadFileForTesting(hosts));
}

}  // namespace
