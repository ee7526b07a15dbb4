/*
 * Starts and stops the whole framework in each test and checks what is left afterwards. The first
 * test repeats the cycle to show that a stopped framework can start again, the second leaves an
 * accepted connection untaken, and the third keeps a worker thread busy through the shutdown. Each
 * test must end with the framework stopped, because it is state of the whole process.
 */
#include "foundation/framework.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "foundation/network.h"
#include "foundation/tcp_stream.h"
#include "foundation/test_util.h"
#include "foundation/thread.h"
#include "foundation/thread_system.h"
#include "platform/socket_notifier.h"
#include "platform/test_folders.h"
#include "platform/thread.h"
#include "platform/tick_count.h"
#include "platform/wait.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

class FrameworkTest : public ::testing::Test {
 protected:
  platform::ScopedRegistryForTesting m_registry;
};

TEST_F(FrameworkTest, StartsOnceAndStopsOnce) {
  EXPECT_TRUE(IsFrameworkStopped());
  TermFramework();  // nothing started: nothing to stop
  for (int round = 0; round < 2; ++round) {
    InitFramework();
    EXPECT_FALSE(IsFrameworkStopped());
    CNetwork* network = gNetwork;
    ASSERT_NE(nullptr, network);
    EXPECT_TRUE(IsThreadSystemRunning());
    InitFramework();  // running already
    // The same pointer shows that the second start did not build another network.
    EXPECT_EQ(network, gNetwork);

    TermFramework();
    EXPECT_TRUE(IsFrameworkStopped());
    EXPECT_EQ(nullptr, gNetwork);
    EXPECT_FALSE(IsThreadSystemRunning());
    TermFramework();  // stopped already
  }
}

TEST_F(FrameworkTest, StopDestroysAcceptedStreamsNobodyTook) {
  InitFramework();
  std::unique_ptr<CTcpStream> listener(gNetwork->CreateStream(0, 0, platform::kNoSocket));
  // Port 0 lets the system pick a free port; after Listen, Port() tells the client which one.
  listener->SetAddress(kLoopback, 0);
  ASSERT_VT_OK(listener->Listen(5));
  std::unique_ptr<CTcpStream> client(gNetwork->CreateStream(0, 0, platform::kNoSocket));
  client->SetAddress(kLoopback, listener->Port());
  ASSERT_VT_OK(client->Connect());
  uint32_t start = platform::GetTickCount();
  // The connection is accepted in the background, so the count is polled, for 30000 ms at most.
  while (CTcpSocket::AcceptedCount() == 0 &&
         platform::TickDiff(platform::GetTickCount(), start) < 30000) {
    platform::SleepMilliseconds(1);
  }
  ASSERT_EQ(1, CTcpSocket::AcceptedCount());
  TermFramework();
  EXPECT_EQ(0, CTcpSocket::AcceptedCount());
  // Sockets that outlive the network still close cleanly.
  client.reset();
  listener.reset();
  EXPECT_EQ(0u, CNetwork::Notifier().WatchedCountForTesting()) << "no registration left behind";
}

TEST_F(FrameworkTest, StopReturnsWithinItsBoundsWhenAThreadNeverWaits) {
  InitFramework();
  // Static, so that the lambda can use it without a capture and a thread that outlives the test
  // body still reads a living object.
  static std::atomic<bool> release{false};
  release = false;
  CThread* spinner = new CThread(
      "Spinner", 0, 0,
      [](void*) -> int32_t {
        // The loop never enters a framework wait, the place where an interrupt would be noticed.
        while (!release.load()) {
        }
        return 0;
      },
      nullptr);
  spinner->Start();
  // Fetched before the stop, so that the test need not touch the thread object afterwards.
  std::shared_ptr<platform::Event> ended = spinner->EndedEvent();

  uint32_t start = platform::GetTickCount();
  TermFramework();
  int32_t took = platform::TickDiff(platform::GetTickCount(), start);
  EXPECT_GE(took, 9500) << "the worker threads get their 10000 ms";
  // The bounds of the three stages, workers, network and system thread, plus 5000 ms of slack:
  // 20500 ms.
  EXPECT_LT(took, 10000 + 500 + 5000 + 5000);
  // Lets the thread finish; otherwise it would go on spinning after this test.
  release = true;
  EXPECT_EQ(platform::kWaitFirst, platform::WaitForObject(*ended, 30000));
}

}  // namespace
