/*
 * Runs real listeners on loopback ports and probes them with client connections. The suite shares
 * one framework, while each test begins with an empty event queue and ends with listener and
 * responders stopped. Tests write their ports into the preferences before StartListener, which
 * reads them just once per start.
 */
#include "engine/serve/listener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/net/net_test_util.h"
#include "engine/serve/engine_events.h"
#include "engine/serve/responder.h"
#include "foundation/framework.h"
#include "foundation/network.h"
#include "foundation/tcp_stream.h"
#include "platform/test_folders.h"
#include "platform/thread.h"

namespace {

class ListenerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // The test registry is in place before the framework starts and goes after it ends, so the
    // framework has it throughout.
    s_registry = std::make_unique<platform::ScopedRegistryForTesting>();
    InitFramework();
  }
  static void TearDownTestSuite() {
    TermFramework();
    s_registry.reset();
  }

 protected:
  void SetUp() override { ClearEngineEventsForTesting(); }
  void TearDown() override {
    // The listener goes first, so no new connection is queued while the responders are being
    // stopped.
    CListener::StopListener();
    CResponder::StopAll();
  }

  // A free loopback port: bound, then given back.
  static uint16_t FreePort() {
    std::unique_ptr<CTcpStream> probe(gNetwork->CreateStream(0, 0, platform::kNoSocket));
    // Port 0 lets the system pick; Port() then tells which one it chose, and the probe closes on
    // return.
    probe->SetAddress(0x7F000001, 0);
    EXPECT_EQ(0, probe->Listen(1));
    return probe->Port();
  }

  static bool Accepts(uint16_t port) {
    std::unique_ptr<CTcpStream> client(gNetwork->CreateStream(0, 0, platform::kNoSocket));
    client->SetAddress(0x7F000001, port);
    return client->Connect() == 0;
  }
  // The listener binds on its own thread: give it a moment.
  static bool AcceptsSoon(uint16_t port) {
    // At most 200 tries with 10 ms between them, so about 2 s plus the time the connects take.
    for (int i = 0; i < 200; ++i) {
      if (Accepts(port)) return true;
      platform::SleepMilliseconds(10);
    }
    return false;
  }

  void Configure(uint16_t main_port, uint16_t aol_port) {
    m_preferences->m_listenerAddress.Set(("127.0.0.1:" + std::to_string(main_port)).c_str());
    // Only the port matters here, as the listener binds both ports on its one local address.
    m_preferences->m_aolProxyAddress.Set(
        ("proxy.aolclient.invalid:" + std::to_string(aol_port)).c_str());
  }

  static std::unique_ptr<platform::ScopedRegistryForTesting> s_registry;
  net_test::ScopedPreferences m_preferences;
};

std::unique_ptr<platform::ScopedRegistryForTesting> ListenerTest::s_registry;

TEST_F(ListenerTest, StartRightAfterStopGetsAListener) {
  // Regression: the exists flag was cleared only when the thread object was
  // destroyed, so a start right after a stop found it set and listened on
  // nothing.
  const uint16_t main_port = FreePort();
  const uint16_t aol_port = FreePort();
  Configure(main_port, aol_port);
  // Each round reuses the same two ports, so a start succeeds only if the stop before it closed
  // them.
  for (int round = 0; round < 5; ++round) {
    CListener::StartListener();
    ASSERT_TRUE(CListener::Exists());
    EXPECT_TRUE(AcceptsSoon(main_port)) << "round " << round;
    EXPECT_TRUE(AcceptsSoon(aol_port)) << "round " << round;
    CListener::StopListener();
    EXPECT_FALSE(CListener::Exists());
  }
}

TEST_F(ListenerTest, StopRightAfterStartEndsTheNewListener) {
  // Regression: a stop before the body recorded its id left it running.
  const uint16_t main_port = FreePort();
  Configure(main_port, FreePort());
  CListener::StartListener();
  // There is deliberately no wait before this, so the stop may arrive before the body has run.
  CListener::StopListener();
  EXPECT_FALSE(CListener::Exists());
  EXPECT_FALSE(Accepts(main_port));
}

TEST_F(ListenerTest, BusyMainPortPostsEvent4AndTheAolPortServes) {
  const uint16_t aol_port = FreePort();
  // Holds the main port for the whole test, so the listener's bind must fail.
  std::unique_ptr<CTcpStream> squatter(gNetwork->CreateStream(0, 0, platform::kNoSocket));
  squatter->SetAddress(0x7F000001, 0);
  ASSERT_EQ(0, squatter->Listen(1));
  Configure(squatter->Port(), aol_port);
  CListener::StartListener();
  EXPECT_TRUE(AcceptsSoon(aol_port));
  // The main port is tried before the AOL port on the same thread, so once the latter accepts, the
  // event is already queued.
  int code = 0;
  ASSERT_TRUE(TakeEngineEvent(&code));
  EXPECT_EQ(kEngineEventSocket, code);
}

}  // namespace
