#include "app/proxy_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/cache/cache_database.h"
#include "engine/cache/engine_classes.h"
#include "engine/prefs/preferences.h"
#include "engine/serve/engine_control.h"
#include "engine/serve/engine_events.h"
#include "foundation/framework.h"
#include "foundation/registry_key.h"
#include "objectstore/format/odb_exception.h"
#include "platform/environment.h"
#include "platform/test_folders.h"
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
  void RunBrowserSetup(bool install) override { m_calls.push_back(install ? "setup" : "unsetup"); }
  void ClearBrowserCache() override { m_calls.push_back("clear"); }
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
  explicit CTestProxyApp(CDesktop* desktop) : CProxyApp(desktop) {
    RegisterEngineClasses();
    RegisterPageRecordIndexes();
  }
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
  {
    unsigned char three[] = {3};
    CRegistryKey(CPreferences::kKeyPath, HKEY_CURRENT_USER, 1).SetBinary("MinCacheLife", three, 1);
    CTestProxyApp app(&desktop);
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
  const std::vector<std::string> expected = {"setup", "splash", "clear", "sheet",
                                             "wait",  "unwait", "unsheet", "unsetup"};
  EXPECT_EQ(expected, desktop.m_calls);
}

TEST_F(ProxyAppTest, IdleWorkRunsAtMostOncePerSecondAcrossTheWrap) {
  // Regression: the idle test compared ticks with ">", which stays false
  // for 49.7 days once the next idle tick lies past the wrap.
  CRecordingDesktop desktop;
  CTestProxyApp app(&desktop);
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

TEST_F(ProxyAppTest, SecondInstanceThatGetsNoAnswerEndsWithStatusOne) {
  CRecordingDesktop desktop;
  CTestProxyApp first(&desktop);
  ASSERT_TRUE(first.InitInstance());
  // Nobody runs the first instance's loop, so the hand-over is not answered.
  CRecordingDesktop second_desktop;
  CTestProxyApp second(&second_desktop);
  EXPECT_FALSE(second.InitInstance());
  EXPECT_TRUE(second.QuitFlag());
  EXPECT_EQ(1, second.ExitInstance());
  EXPECT_TRUE(second_desktop.m_calls.empty());  // no setup, no window, nothing shown
  EXPECT_EQ(0, first.ExitInstance());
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
     false, "cannot make the instance socket", {"setup", "unsetup"}},
    {"ServicesThrow",
     [](std::string*, const std::string&) { CProxyApp::SetServicesHookForTesting(&ThrowOutOfMemory); },
     false, "",
     {"setup", "splash", "message Vorn Tallick encountered an error while preparing to run.", "unsetup"}},
    // The set-aside name is taken by a folder, so the damaged database can
    // neither be opened nor moved: start-up ends, then the fatal event.
    {"CacheDatabaseCannotBeOpened",
     [](std::string*, const std::string& data) {
       const std::string folder = data + "/vorn-tallick";
       std::filesystem::create_directories(folder + "/" + kCacheDatabaseName + ".damaged");
       platform::WriteFileForTesting(folder + "/" + kCacheDatabaseName, std::string(8192, '\xA5'));
     },
     true, "cannot be opened",
     {"setup", "splash", "clear", "sheet",
      "message Vorn Tallick has encountered an error from which it can't recover and will now exit. "
      "Please restart Vorn Tallick from the Start menu.",
      "wait", "unwait", "unsheet", "unsetup"}},
};

class ProxyAppStartFailureTest : public ::testing::TestWithParam<CStartFailure> {
 protected:
  ~ProxyAppStartFailureTest() override {
    CProxyApp::SetServicesHookForTesting(nullptr);
    ClearEngineEventsForTesting();
    platform::SetEnvironment("XDG_RUNTIME_DIR", m_oldRuntime.empty() ? nullptr : m_oldRuntime.c_str());
  }

  platform::ScopedRegistryForTesting m_registry;
  std::string m_oldRuntime = platform::GetEnvironment("XDG_RUNTIME_DIR");
};

TEST_P(ProxyAppStartFailureTest, ShowsUndoesAndExitsWithOne) {
  const CStartFailure& row = GetParam();
  std::string runtime = m_registry.folder().Join("run");
  row.arrange(&runtime, m_registry.data_folder());
  platform::SetEnvironment("XDG_RUNTIME_DIR", runtime.c_str());
  ClearEngineEventsForTesting();

  CRecordingDesktop desktop;
  int loop_quits = 0;
  {
    CTestProxyApp app(&desktop);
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
