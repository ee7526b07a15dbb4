/*
 * Drives gNetwork with a scripted resolver to pin down what Resolve returns, how often it asks and
 * how long it pauses. A test that needs the fake installs FakeLookUp for its own scope; the fake
 * answers from g_answer and records its calls and the store-lock state in globals, which SetUp
 * resets before each test. Calls go through the virtual Resolve, so the retry loop of
 * CNetworkManager is exercised together with the look-up below it.
 */
#include "foundation/network.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "foundation/framework.h"
#include "foundation/store_lock.h"
#include "foundation/store_thread.h"
#include "foundation/framework_test_util.h"
#include "foundation/test_util.h"
#include "foundation/thread_test_util.h"
#include "platform/resolver.h"
#include "platform/test_folders.h"

namespace {

// What the injected look-up answers, and what it saw.
std::atomic<int> g_lookUps{0};
std::atomic<platform::LookUpResult> g_answer{platform::LookUpResult::kOk};
// -1 means that no look-up ran, so a test that expects 0 also proves the fake was reached.
std::atomic<int> g_heldDuringLookUp{-1};

platform::LookUpResult FakeLookUp(const char*, std::vector<uint32_t>* addresses) {
  ++g_lookUps;
  g_heldDuringLookUp = StoreLock().HeldByCurrentThread() ? 1 : 0;
  if (g_answer.load() != platform::LookUpResult::kOk) return g_answer.load();
  addresses->push_back(0x0A000001);
  addresses->push_back(0x0A000002);
  return platform::LookUpResult::kOk;
}

class CNetworkTest : public FrameworkSuiteForTesting {
 protected:
  void SetUp() override {
    g_lookUps = 0;
    g_answer = platform::LookUpResult::kOk;
    g_heldDuringLookUp = -1;
  }
};

TEST_F(CNetworkTest, DottedQuadResolvesWithoutLookUp) {
  platform::ScopedResolverForTesting fake(FakeLookUp);
  uint32_t addresses[2] = {0, 0};
  ASSERT_VT_OK(gNetwork->Resolve("192.168.1.20", addresses, 2));
  // 192, 168, 1 and 20 are C0, A8, 01 and 14 in hex.
  EXPECT_EQ(0xC0A80114u, addresses[0]) << "host order, first number on top";
  EXPECT_EQ(0, g_lookUps.load());
  EXPECT_EQ(CNetwork::kLoopback, gNetwork->GetLoopback());
}

TEST_F(CNetworkTest, TextThatOnlyStartsLikeADottedQuadIsLookedUp) {
  // Broke: "%d.%d.%d.%d" took these for addresses (1.2.3.4, a wrong 300...).
  platform::ScopedResolverForTesting fake(FakeLookUp);
  g_answer = platform::LookUpResult::kNotFound;
  // Each name falls through to the fake, and "not found" ends the retry loop at once, so three
  // names make exactly three look-ups.
  for (const char* name : {"1.2.3.4.example.com", "300.1.1.1", "-1.2.3.4"}) {
    uint32_t address = 0;
    EXPECT_VT_ERROR(kErrHostNotFound, gNetwork->Resolve(name, &address, 1)) << name;
  }
  EXPECT_EQ(3, g_lookUps.load());
}

TEST_F(CNetworkTest, LookUpFillsUpToMaximumAndEndsShortListsWithZero) {
  platform::ScopedResolverForTesting fake(FakeLookUp);
  // With two addresses found and room for one, the array is full and no ending 0 is written.
  uint32_t one[1] = {0};
  ASSERT_VT_OK(gNetwork->Resolve("two.test", one, 1));
  EXPECT_EQ(0x0A000001u, one[0]);
  // The nines show that the last entry was set to 0 by Resolve and not left over from the start.
  uint32_t three[3] = {9, 9, 9};
  ASSERT_VT_OK(gNetwork->Resolve("two.test", three, 3));
  EXPECT_EQ(0x0A000001u, three[0]);
  EXPECT_EQ(0x0A000002u, three[1]);
  EXPECT_EQ(0u, three[2]);
}

TEST_F(CNetworkTest, UnknownNameGives1115AfterOneLookUp) {
  platform::ScopedResolverForTesting fake(FakeLookUp);
  g_answer = platform::LookUpResult::kNotFound;
  uint32_t address = 0;
  EXPECT_VT_ERROR(kErrHostNotFound, gNetwork->Resolve("nowhere.test", &address, 1));
  EXPECT_EQ(1, g_lookUps.load());
}

TEST_F(CNetworkTest, OtherFailuresAreTriedThreeTimesTwoSecondsApart) {
  platform::ScopedResolverForTesting fake(FakeLookUp);
  g_answer = platform::LookUpResult::kTryAgain;
  uint32_t address = 0;
  uint32_t start = platform::GetTickCount();
  EXPECT_VT_ERROR(kErrNameServiceDown, gNetwork->Resolve("busy.test", &address, 1));
  EXPECT_EQ(3, g_lookUps.load());
  // Three tries have two pauses of 2000 ms between them and none after the last; 3900 leaves 100
  // ms of slack for the clock.
  EXPECT_GE(platform::TickDiff(platform::GetTickCount(), start), 3900);
}

TEST_F(CNetworkTest, OutOfMemoryRetriesAtOnce) {
  platform::ScopedResolverForTesting fake(FakeLookUp);
  g_answer = platform::LookUpResult::kOutOfMemory;
  uint32_t address = 0;
  uint32_t start = platform::GetTickCount();
  EXPECT_VT_ERROR(kErrOutOfMemory, gNetwork->Resolve("big.test", &address, 1));
  EXPECT_EQ(3, g_lookUps.load());
  // The limit lies below a single 2000 ms pause, so even one wait would fail the test.
  EXPECT_LT(platform::TickDiff(platform::GetTickCount(), start), 1900) << "no pause between tries";
}

TEST_F(CNetworkTest, StoreLockIsGivenUpDuringTheLookUp) {
  platform::ScopedResolverForTesting fake(FakeLookUp);
  std::atomic<bool> held_before{false}, held_after{false};
  std::atomic<int> rc{-1};
  // A store thread is needed here because its Lock and Unlock hooks act on the store lock; those
  // of a plain CPortThread are empty.
  struct Thread : CStoreThread {
    std::function<void()> body;
    explicit Thread(std::function<void()> b)
        : CStoreThread(0, "Resolver", 32768, nullptr, nullptr), body(std::move(b)) {}
    void Run(void*) override { body(); }
  };
  auto* thread = new Thread([&] {
    held_before = StoreLock().HeldByCurrentThread();
    uint32_t address = 0;
    rc = gNetwork->Resolve("two.test", &address, 1);
    held_after = StoreLock().HeldByCurrentThread();
  });
  thread->Start();
  std::shared_ptr<platform::Event> ended = thread->EndedEvent();
  // The body writes to this test's locals by reference, so the results are read only after the
  // thread has ended.
  ASSERT_EQ(platform::kWaitFirst, platform::WaitForObject(*ended, kTestWaitMs));
  EXPECT_VT_OK(rc.load());
  EXPECT_TRUE(held_before);
  EXPECT_EQ(0, g_heldDuringLookUp.load());
  EXPECT_TRUE(held_after);
}

TEST_F(CNetworkTest, LocalhostThroughTheSystemResolver) {
  uint32_t addresses[4] = {0, 0, 0, 0};
  ASSERT_VT_OK(gNetwork->Resolve("localhost", addresses, 4));
  // Only the top byte is compared, so any 127.x.x.x loopback address passes.
  EXPECT_EQ(0x7Fu, addresses[0] >> 24);
  char name[256];
  ASSERT_VT_OK(gNetwork->GetHostName(name));
  EXPECT_FALSE(std::string(name).empty());
}

}  // namespace
