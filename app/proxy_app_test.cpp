#include "app/proxy_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <thread>

#include "app/hidden_wnd.h"
#include "app/launcher_test_util.h"
#include "engine/cache/cache_database.h"
#include "engine/cache/engine_classes.h"
#include "engine/net/net_agent.h"
#include "engine/prefs/preferences.h"
#include "engine/serve/engine_control.h"
#include "engine/serve/engine_events.h"
#include "foundation/framework.h"
#include "foundation/registry_key.h"
#include "objectstore/format/odb_exception.h"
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
  void ShowWaitDialog() override {
    m_calls.push_back("wait");
    if (m_whileWaiting) m_whileWaiting();
  }
  void HideWaitDialog() override { m_calls.push_back("unwait"); }
  CSheet* CreateSheet() override {
    m_calls.push_back("sheet");
    return CHeadlessDesktop::CreateSheet();
  }
  void DestroySheet() override { m_calls.push_back("unsheet"); }
  std::vector<std::string> m_calls;
  // Runs while the wait dialog is up, as its one pass of the loop would.
  std::function<void()> m_whileWaiting;
};

// The application's end releases every registered class, and the engine
// registers its own only at the first start of a run; each later
// application in this one test process registers them again, as every test
// does, so that its database opens.
class CTestProxyApp : public CProxyApp {
 public:
  explicit CTestProxyApp(CDesktop* desktop, CSystemServices* services = nullptr)
      : CProxyApp(desktop, services) {
    RegisterEngineClasses();
    RegisterPageRecordIndexes();
  }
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
  platform::ScopedRegistryForTesting m_registry;
  platform::ScopedEnvironmentForTesting m_runtimeDir{"XDG_RUNTIME_DIR", m_registry.folder().Join("run")};
};

TEST_F(ProxyAppTest, StartsAndStopsInOrderAndExitsOnce) {
  CRecordingDesktop desktop;
  CRecordingServices services(&desktop.m_calls);
  {
    unsigned char three[] = {3};
    CRegistryKey(CPreferences::kKeyPath, HKEY_CURRENT_USER, 1).SetBinary("MinCacheLife", three, 1);
    CTestProxyApp app(&desktop, &services);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(EngineRunning());
    EXPECT_NE(nullptr, gPreferences);
    // The record is the user interface's, loaded with its older values
    // converted.
    EXPECT_EQ(gPreferences, app.AppPreferences());
    EXPECT_EQ(1200u, app.AppPreferences()->m_minimumCacheLife.load());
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
  CTestProxyApp app(&desktop, &services);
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

TEST_F(ProxyAppTest, IdleWorkAndEngineEventsWaitWhileTheWaitDialogIsUp) {
  CRecordingDesktop desktop;
  CTestProxyApp app(&desktop);
  ASSERT_TRUE(app.InitInstance());
  int idle_runs = -1;
  desktop.m_whileWaiting = [&] {
    platform::SetTickCountForTesting(platform::GetTickCount() + 5000);
    app.OnIdle(0);
    idle_runs = app.IdleRunsForTesting();
    app.OnEngineEvent(1);
  };
  const int before = app.IdleRunsForTesting();
  EXPECT_EQ(0, app.ExitInstance());
  EXPECT_EQ(before, idle_runs);
  for (const std::string& call : desktop.m_calls) EXPECT_NE(0u, call.rfind("message", 0)) << call;
  EXPECT_EQ(1, std::count(desktop.m_calls.begin(), desktop.m_calls.end(), "wait"));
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
    CTestProxyApp second(&desktop, &services);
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
  CTestProxyApp app(&desktop, &services);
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
  CTestProxyApp app(&desktop, &services);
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
  CTestProxyApp app(&desktop, &services);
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
  CTestProxyApp app(&desktop, &services);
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
  CTestProxyApp app(&desktop);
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

// Start-up's failures: each failing step, what the user is shown, what is
// undone (the desktop's calls, in order, through ExitInstance) and the exit
// status. Every row starts from a registry and folders of its own.
struct CStartFailure {
  const char* name;
  // Makes the step fail; `runtime` is XDG_RUNTIME_DIR, `data` the user's
  // data folder (the program folder is data/vorn-tallick).
  void (*arrange)(std::string* runtime, const std::string& data);
  bool init_answer;
  // Standard error contains this ("" checks nothing).
  const char* error_text;
  std::vector<std::string> calls;
};

void ThrowOutOfMemory() { throw CMemoryException(); }

const CStartFailure kStartFailures[] = {
    {"InstanceFolderIsAFile",
     [](std::string* runtime, const std::string&) {
       std::filesystem::create_directories(*runtime);
       platform::WriteFileForTesting(*runtime + "/vorn-tallick", "not a folder");
     },
     false, "cannot use the folder", {}},
    {"InstanceLockCannotBeOpened",
     [](std::string* runtime, const std::string&) {
       std::filesystem::create_directories(*runtime + "/vorn-tallick/VornTallick.lock");
     },
     false, "cannot lock", {}},
    {"HiddenWindowPathTooLongForASocket",
     [](std::string* runtime, const std::string&) { *runtime += "/" + std::string(100, 'r'); },
     false, "cannot make the instance socket", {"setup", "unsetup", "wait for the tool 10000"}},
    {"ServicesThrow",
     [](std::string*, const std::string&) { CProxyApp::SetServicesHookForTesting(&ThrowOutOfMemory); },
     false, "",
     {"setup", "splash", "wait for the tool 10000",
      "message Vorn Tallick encountered an error while preparing to run.", "unsetup",
      "wait for the tool 10000"}},
    // The set-aside name is taken by a folder, so the damaged database can
    // neither be opened nor moved: start-up ends, then the fatal event.
    {"CacheDatabaseCannotBeOpened",
     [](std::string*, const std::string& data) {
       const std::string folder = data + "/vorn-tallick";
       std::filesystem::create_directories(folder + "/" + kCacheDatabaseName + ".damaged");
       platform::WriteFileForTesting(folder + "/" + kCacheDatabaseName, std::string(8192, '\xA5'));
     },
     true, "cannot be opened",
     {"setup", "splash", "wait for the tool 10000", "clear", "sheet",
      "message Vorn Tallick has encountered an error from which it can't recover and will now exit. "
      "Please restart Vorn Tallick from the Start menu.",
      "wait", "unwait", "unsheet", "unsetup", "wait for the tool 10000"}},
};

class ProxyAppStartFailureTest : public ::testing::TestWithParam<CStartFailure> {
 protected:
  ~ProxyAppStartFailureTest() override {
    CProxyApp::SetServicesHookForTesting(nullptr);
    ClearEngineEventsForTesting();
  }

  platform::ScopedRegistryForTesting m_registry;
  std::optional<platform::ScopedEnvironmentForTesting> m_runtimeDir;
};

TEST_P(ProxyAppStartFailureTest, ShowsUndoesAndExitsWithOne) {
  const CStartFailure& row = GetParam();
  std::string runtime = m_registry.folder().Join("run");
  row.arrange(&runtime, m_registry.data_folder());
  m_runtimeDir.emplace("XDG_RUNTIME_DIR", runtime);
  ClearEngineEventsForTesting();

  CRecordingDesktop desktop;
  CRecordingServices services(&desktop.m_calls);
  int loop_quits = 0;
  {
    CTestProxyApp app(&desktop, &services);
    app.SetLoopQuit([&loop_quits] { ++loop_quits; });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(row.init_answer, app.InitInstance());
    // What the loop would do next: deliver the events start-up queued.
    int code = 0;
    while (TakeEngineEvent(&code)) app.OnEngineEvent(code);
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, error.find(row.error_text)) << error;
    EXPECT_EQ(row.init_answer ? 1 : 0, loop_quits);
    EXPECT_EQ(1, app.ExitInstance());
    const size_t calls = desktop.m_calls.size();
    EXPECT_EQ(1, app.ExitInstance());  // a second call undoes nothing more
    EXPECT_EQ(calls, desktop.m_calls.size());
  }
  EXPECT_EQ(row.calls, desktop.m_calls);
  EXPECT_FALSE(EngineRunning());
  EXPECT_EQ(nullptr, gPreferences);
  EXPECT_TRUE(IsFrameworkStopped());
}

INSTANTIATE_TEST_SUITE_P(EachStep, ProxyAppStartFailureTest, ::testing::ValuesIn(kStartFailures),
                         [](const ::testing::TestParamInfo<CStartFailure>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
