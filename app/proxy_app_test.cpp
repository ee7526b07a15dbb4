#include "app/proxy_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/prefs/preferences.h"
#include "engine/serve/engine_control.h"
#include "foundation/registry_key.h"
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
    CProxyApp app(&desktop);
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
  CProxyApp app(&desktop);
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
  CProxyApp app(&desktop);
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
  CProxyApp first(&desktop);
  ASSERT_TRUE(first.InitInstance());
  // Nobody runs the first instance's loop, so the hand-over is not answered.
  CRecordingDesktop second_desktop;
  CProxyApp second(&second_desktop);
  EXPECT_FALSE(second.InitInstance());
  EXPECT_TRUE(second.QuitFlag());
  EXPECT_EQ(1, second.ExitInstance());
  EXPECT_TRUE(second_desktop.m_calls.empty());  // no setup, no window, nothing shown
  EXPECT_EQ(0, first.ExitInstance());
}

}  // namespace
