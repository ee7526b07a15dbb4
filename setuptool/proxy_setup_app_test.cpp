/*
 * Runs the whole program object against a test registry and checks exit status, registry values,
 * recorded boxes and error text. Tests replace single services in the fixture's m_services with
 * local doubles before they call Run. Such a double dies with its scope, so the fixture's own
 * service is put back at the end of the test.
 */
#include "setuptool/proxy_setup_app.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "setuptool/setup_test_util.h"
#include "setuptool/tool_lock.h"

namespace {

using namespace setuptool_test;

class ProxySetupAppTest : public SetupToolTest {};

TEST_F(ProxySetupAppTest, TheCommandLineChoosesApplyRestoreOrNothing) {
  // With "user:1" as the former proxy for every protocol, only http moves to the local entry and
  // the other three keep "user:1".
  constexpr const char* kApplied = "ftp=user:1;gopher=user:1;http=127.0.0.1:2400;https=user:1";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* proxy_server_after;
    bool notice;
  } cases[] = {
      {{}, 0, kApplied, false},          {{"/u"}, 0, "user:1", false}, {{"/U"}, 2, kApplied, true},
      {{" /u"}, 2, kApplied, true},      {{"/u "}, 2, kApplied, true}, {{""}, 2, kApplied, true},
      {{"/u", "/u"}, 2, kApplied, true}, {{"-u"}, 2, kApplied, true},
  };
  for (const Case& c : cases) {
    // Each case gets its own registry, so the settings applied in one do not reach the next.
    platform::ScopedRegistryForTesting registry;
    CMessageBoxRecorder box;
    m_services.box = &box;
    InstallIe("user:1", 1, 1, 8192);
    // Every case but the apply itself starts from an applied browser.
    if (!c.args.empty()) {
      // From the applied state a wrong restore would show as "user:1"; from a fresh browser it
      // could go unnoticed.
      ASSERT_EQ(0, CProxySetupApp(services()).Run({}));
    }
    std::string name = c.args.empty() ? "<none>" : "\"" + c.args[0] + "\"";
    EXPECT_EQ(c.status, CProxySetupApp(services()).Run(c.args)) << name;
    EXPECT_EQ(c.proxy_server_after, String(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer"))
        << name;
    // Config reads 1 while the settings are applied and 0 once "/u" has put them back.
    EXPECT_EQ(c.args.size() == 1 && c.args[0] == "/u" ? 0 : 1,
              Binary4(HKEY_CURRENT_USER, kBrowsersIe, "Config"))
        << name;
    // An assertion rather than an expectation, as shown()[0] below needs the element to exist.
    ASSERT_EQ(c.notice ? 1u : 0u, box.shown().size()) << name;
    if (c.notice) {
      EXPECT_FALSE(box.shown()[0].question);
      EXPECT_EQ("lumbra", box.shown()[0].caption);
      EXPECT_EQ("Bad command line parameter", box.shown()[0].text);
    }
  }
  // The last case's recorder is gone, so the pointer must not keep its address.
  m_services.box = &m_box;
}

TEST_F(ProxySetupAppTest, ABadCommandLineStillAsksTheBrowsersToExit) {
  struct CountingDde : CNoDdeService {
    int connects = 0;
    // Counts the call and leaves the answer to the base class, so the run behaves as it does
    // without DDE.
    uintptr_t Connect(uint32_t instance, uintptr_t service, uintptr_t topic) override {
      ++connects;
      return CNoDdeService::Connect(instance, service, topic);
    }
  } dde;
  m_services.dde = &dde;
  EXPECT_EQ(2, CProxySetupApp(services()).Run({"/U"}));
  EXPECT_EQ(2, dde.connects);  // "IEXPLORE" and "NETSCAPE", once each
  m_services.dde = &m_dde;
}

TEST_F(ProxySetupAppTest, ABrowserThatNeverExitsIsGivenUpAndTheWorkGoesOn) {
  struct AlwaysAnswers : CNoDdeService {
    // A nonzero conversation handle means that a browser answered, so to the tool one seems to be
    // running however often it asks.
    uintptr_t Connect(uint32_t, uintptr_t, uintptr_t) override { return 1; }
  } dde;
  m_services.dde = &dde;
  InstallIe("user:1", 1, 1, 8192);
  EXPECT_EQ(0, CProxySetupApp(services()).Run({}));
  EXPECT_NE(std::string::npos, m_errors.str().find("did not exit within 30 s")) << m_errors.str();
  EXPECT_EQ(1, Binary4(HKEY_CURRENT_USER, kBrowsersIe, "Config"));
  m_services.dde = &m_dde;
}

TEST_F(ProxySetupAppTest, ATooLongHeldLockChangesNothing) {
  InstallIe("user:1", 1, 1, 8192);
  FakeClock clock;
  // Holds the lock until the test ends, so both runs below are refused.
  CToolLock other_tool;
  ASSERT_EQ(0, other_tool.Acquire(clock));
  EXPECT_EQ(0, CProxySetupApp(services()).Run({}));
  EXPECT_EQ("user:1", String(HKEY_CURRENT_USER, kInternetSettings, "ProxyServer"));
  // No value under kBrowsersIe either: the run stopped before it touched the tool's own key.
  EXPECT_EQ("<absent>", String(HKEY_CURRENT_USER, kBrowsersIe, "ProxyServer"));
  EXPECT_NE(std::string::npos, m_errors.str().find("another setup tool still runs"));
  // The status tells only about the command line, so it is 2 here and 0 above although both runs
  // were refused.
  EXPECT_EQ(2, CProxySetupApp(services()).Run({"/U"}));
}

}  // namespace
