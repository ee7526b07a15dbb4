/*
 * Drives messaging by port id as its callers do: refused posts, filtered receives, synchronous
 * replies, redirects, interrupts and closing ports. Most posts carry a counted message, so the
 * fixture can tell after a test whether one was lost. Tests that need a thread with a port of its
 * own start a test thread, since the main thread has none and posts with sender 0.
 */
#include "foundation/messaging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "foundation/error_codes.h"
#include "foundation/id_table.h"
#include "foundation/message_port.h"
#include "foundation/port_ref.h"
#include "foundation/quillfarrow_exception.h"
#include "foundation/test_util.h"
#include "foundation/thread_test_util.h"

namespace {

// A port made before the thread system runs and destroyed after it stopped,
// as a global of the program is.
CPortRef g_exitPort;

// Atomic because messages are made and destroyed on different threads; SetUp zeroes it before each
// fixture test.
std::atomic<int> g_live{0};

class CCountedMessage : public CMessage {
 public:
  explicit CCountedMessage(uint16_t code, uintptr_t p1 = 0) : CMessage(code, p1) { ++g_live; }
  ~CCountedMessage() override { --g_live; }
};

class CMessagingTest : public ThreadSystemFixture {
 protected:
  void SetUp() override { g_live = 0; }
  void TearDown() override { EXPECT_EQ(g_live.load(), 0) << "a message was leaked"; }
};

TEST_F(CMessagingTest, PortZeroAndClosedPortsGive1201AndDestroyTheMessage) {
  EXPECT_VT_ERROR(kErrNoSuchPort, DeliverMessage(0, new CCountedMessage(1), nullptr));
  auto port = std::make_unique<CPortRef>();
  uint32_t id = port->PortId();
  ASSERT_NE(id, 0u);
  port.reset();
  EXPECT_VT_ERROR(kErrNoSuchPort, DeliverMessage(id, new CCountedMessage(1), nullptr));
  // A non-null start value, so the null check below proves that DeliverMessage clears the pointer
  // even when it refuses the post.
  CMessage* reply = reinterpret_cast<CMessage*>(1);
  uint32_t start = platform::GetTickCount();
  EXPECT_VT_ERROR(kErrNoSuchPort, DeliverMessage(id, new CCountedMessage(1), &reply));
  // One reply round lasts 3000 ms, so less than 2000 shows that none was begun.
  EXPECT_LT(platform::TickDiff(platform::GetTickCount(), start), 2000) << "no wait for a reply";
  EXPECT_EQ(reply, nullptr);
  EXPECT_VT_ERROR(kErrNoSuchPort, ReceiveFrom(id, M_ANYMESSAGE, 0, 0, nullptr));
  FlushPort(id);  // nothing to flush, nothing happens
}

TEST_F(CMessagingTest, ReceiveTakesTheOldestMatchAndLeavesTheRestInOrder) {
  CPortRef port;
  // M_REPLY is queued third and fifth, with other codes around it, so the receive below has to
  // pass over 1 and 2 and then choose between two matches.
  for (uint16_t code : {uint16_t{1}, uint16_t{2}, uint16_t{M_REPLY}, uint16_t{3}, uint16_t{M_REPLY}}) {
    ASSERT_VT_OK(port.Deliver(new CCountedMessage(code, /*p1=*/code * 10u)));
  }
  CMessage* m = nullptr;
  ASSERT_VT_OK(port.Receive(M_REPLY, 0, &m));
  EXPECT_EQ(m->Code(), M_REPLY);
  delete m;
  std::vector<uint16_t> rest;
  while (port.Receive(M_ANYMESSAGE, 0, &m) == 0) {
    rest.push_back(m->Code());
    delete m;
  }
  // The third message is gone and the fifth is still last: taking the newer match would give 1, 2,
  // M_REPLY, 3.
  EXPECT_EQ(rest, (std::vector<uint16_t>{1, 2, 3, M_REPLY}));
  EXPECT_VT_ERROR(kErrWaitTimedOut, port.Receive(M_ANYMESSAGE, 10, &m));
  EXPECT_EQ(m, nullptr);
}

TEST_F(CMessagingTest, ReceiveFiltersBySenderAndCanDiscard) {
  CPortRef port;
  auto* from7 = new CCountedMessage(5);
  // Matching compares the number alone, so 7 need not be the id of an open port. The other message
  // has the same code and sender 0 and is older, so a filter that looked at the code alone would
  // return the wrong one.
  from7->SetSender(7);
  ASSERT_VT_OK(port.Deliver(new CCountedMessage(5)));
  ASSERT_VT_OK(port.Deliver(from7));
  CMessage* m = nullptr;
  ASSERT_VT_OK(ReceiveFrom(port.PortId(), 5, 7, 0, &m));
  EXPECT_EQ(m, from7);
  delete m;
  ASSERT_VT_OK(ReceiveFrom(port.PortId(), 5, 0, 0, nullptr));  // destroyed here
  EXPECT_EQ(g_live.load(), 0);
}

// The asker posts with a reply wanted and blocks on its own port; the
// answerer's Reply (7, data) arrives rearranged as code 7, param1 data.
TEST_F(CMessagingTest, SynchronousDeliveryGetsTheRearrangedReply) {
  // Fills a whole uintptr_t: where pointers have 32 bits the mask leaves 0x90ABCDEF, so a
  // parameter cut short on the way would show.
  const uintptr_t data = static_cast<uintptr_t>(0x1234567890ABCDEFull & UINTPTR_MAX);
  std::atomic<uint32_t> server_id{0};
  TestThreadHandle server([&](CTestThread* self) {
    server_id = self->PortId();
    CMessage* request = nullptr;
    ASSERT_VT_OK(self->Receive(42, kTestWaitMs, &request));
    EXPECT_EQ(request->Param1(), data);
    // The request's sender is the asker's port id, filled in by PostMessageTo. The reply goes
    // there with param1 7 and param2 data, and the asker's DeliverMessage moves them to code 7 and
    // param1 data.
    EXPECT_VT_OK(request->Reply(7, request->Param1()));
    delete request;
  });
  ASSERT_TRUE(WaitUntil([&] { return server_id.load() != 0; }));
  std::atomic<int> rc{-1};
  TestThreadHandle asker([&](CTestThread*) {
    CMessage* reply = nullptr;
    rc = PostMessageTo(server_id, 42, data, 0, &reply);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Code(), 7);
    EXPECT_EQ(reply->Param1(), data);
    EXPECT_EQ(reply->Param2(), 0u);
    delete reply;
  });
  ASSERT_TRUE(asker.Join());
  ASSERT_TRUE(server.Join());
  EXPECT_VT_OK(rc.load());
}

TEST_F(CMessagingTest, DeliveryWithReplyFromAThreadWithoutAPortQueuesAndGives1201) {
  ASSERT_EQ(CurrentPortId(), 0u) << "the main thread is a plain CThread";
  CPortRef port;
  CMessage* reply = nullptr;
  // The post itself succeeds; 1201 comes from the wait that follows, because port id 0 has no port
  // to receive on. A caller that wants a reply therefore cannot take 1201 to mean that the message
  // was not queued, as the receive below shows.
  EXPECT_VT_ERROR(kErrNoSuchPort, PostMessageTo(port.PortId(), 9, 0, 0, &reply));
  EXPECT_EQ(reply, nullptr);
  CMessage* m = nullptr;
  ASSERT_VT_OK(port.Receive(9, 0, &m));
  EXPECT_EQ(m->Sender(), 0u);
  delete m;
}

TEST_F(CMessagingTest, RedirectAndFlush) {
  CPortRef a, b;
  a.Redirect(b.PortId());
  // FindPort follows the redirect from a to b before the message is queued, so it lands in b's
  // queue and a's stays empty.
  ASSERT_VT_OK(PostMessageTo(a.PortId(), 3, 0, 0, nullptr));
  CMessage* m = nullptr;
  EXPECT_VT_OK(ReceiveFrom(b.PortId(), 3, 0, 0, &m));
  delete m;
  for (int i = 0; i < 3; ++i) ASSERT_VT_OK(b.Deliver(new CCountedMessage(1)));
  FlushPort(b.PortId());
  EXPECT_EQ(g_live.load(), 0);
  EXPECT_VT_ERROR(kErrWaitTimedOut, b.Receive(M_ANYMESSAGE, 0, &m));
}

TEST_F(CMessagingTest, InterruptLeavesAReceiveWait) {
  TestThreadHandle t([](CTestThread* self) {
    CMessage* m = nullptr;
    // With no time limit and nobody posting, the wait ends through the interrupt, which leaves
    // Receive as a thrown CInterruptThread; the handle records its number for the check below.
    self->Receive(M_ANYMESSAGE, -1, &m);
  });
  ASSERT_TRUE(WaitUntil([&] { return t.thread->GetState() == 0; }));
  EXPECT_VT_OK(InterruptThreadById(t.Id()));
  ASSERT_TRUE(t.Join());
  EXPECT_EQ(t.result->exception.load(), CInterruptThread::kNumber);
}

TEST_F(CMessagingTest, MessagePoolKeepsAtMostTwentyBlocks) {
  CBlockPool& pool = CMessage::PoolForTesting();
  EXPECT_EQ(pool.Cap(), 20u);
  // Drops blocks cached by earlier tests, so the count starts from zero: of the 21 deletes below,
  // 20 fill the cache and the last finds it at its cap.
  pool.FreeCached();
  std::vector<CMessage*> many;
  for (int i = 0; i < 21; ++i) many.push_back(new CMessage(1));
  for (CMessage* m : many) delete m;
  EXPECT_EQ(pool.CachedCount(), 20u) << "the 21st went back to the heap";
}

// Broke: a message posted while its port closed could be queued after the
// queue was emptied, and the port's destructor only unlinked it: a leak.
TEST_F(CMessagingTest, MessagesPostedWhileThePortClosesAreNeverLeaked) {
  // Repeated because the outcome depends on timing: the close may fall before, between or during
  // the poster's deliveries.
  for (int round = 0; round < 50; ++round) {
    auto port = std::make_unique<CPortRef>();
    // The poster works from this copy of the id, so it does not touch the CPortRef while that is
    // being destroyed.
    std::atomic<uint32_t> id{port->PortId()};
    std::atomic<bool> started{false};
    TestThreadHandle poster([&](CTestThread*) {
      started = true;
      // Ends at the first refusal, which comes once the port is closed or out of the table.
      // Messages accepted before that are destroyed by the close, the refused one by
      // DeliverMessage.
      while (DeliverMessage(id, new CCountedMessage(1), nullptr) == 0) {
      }
    });
    // Closing waits until the poster runs, so that the two can overlap.
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    port.reset();
    ASSERT_TRUE(poster.Join());
  }
  // TearDown checks that every message was destroyed.
}

TEST_F(CMessagingTest, PortTableHas128Slots) {
  // So it holds 127 ports (slot 0 is never used; see CIdTableTest).
  EXPECT_EQ(PortTable().SlotCount(), 128u);
}

}  // namespace

// Broke: stopping the framework destroyed the port-table lock, so a port
// closed afterwards (a global destroyed at exit) took a destroyed lock.
TEST(CPortRefAfterStopTest, PortClosedAfterTheFrameworkStoppedIsSafe) {
  // The order is the point: the port is made while the thread system runs, then posted to and
  // closed after it has stopped, when the locks do nothing but must still exist.
  ThreadingInit();
  auto port = std::make_unique<CPortRef>();
  uint32_t id = port->PortId();
  EXPECT_TRUE(ThreadSystemTerm());
  ThreadingTerm();
  MessagingTerm();
  // Accepted, since stopping the framework closes no port; the reset below then has a queued
  // message to destroy.
  ASSERT_VT_OK(DeliverMessage(id, new CMessage(1), nullptr));
  port.reset();
  EXPECT_VT_ERROR(kErrNoSuchPort, DeliverMessage(id, new CMessage(1), nullptr));
  EXPECT_NE(g_exitPort.PortId(), 0u);
}
