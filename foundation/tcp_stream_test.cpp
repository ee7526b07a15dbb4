/*
 * Drives CTcpStream over real loopback connections made by gNetwork. Most tests open a listener,
 * get a connected client and server from Pair, and check how one end sees what the other does:
 * data, an orderly close, a reset or a posted message. Send failures come from a replaced socket
 * call table instead of the network. The accepted stack and the byte counters are shared between
 * streams, so tests fix the order of connections or compare differences.
 */
#include "foundation/tcp_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "foundation/framework.h"
#include "foundation/message.h"
#include "foundation/network.h"
#include "foundation/packet_buffer.h"
#include "foundation/port_ref.h"
#include "foundation/framework_test_util.h"
#include "foundation/test_util.h"
#include "foundation/thread_test_util.h"
#include "platform/test_folders.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

class CTcpStreamTest : public FrameworkSuiteForTesting {
 protected:
  using StreamPtr = std::unique_ptr<CTcpStream>;

  static StreamPtr NewStream() { return StreamPtr(gNetwork->CreateStream(0, 0, platform::kNoSocket)); }

  static StreamPtr Listening() {
    StreamPtr listener = NewStream();
    // Port 0 lets the system choose a free port, so runs do not collide; Port then gives the
    // number clients need.
    listener->SetAddress(kLoopback, 0);
    EXPECT_VT_OK(listener->Listen(5));
    EXPECT_NE(0, listener->Port());
    return listener;
  }

  static StreamPtr Connected(uint16_t port) {
    StreamPtr client = NewStream();
    client->SetAddress(kLoopback, port);
    EXPECT_VT_OK(client->Connect());
    return client;
  }

  // A connected pair: client and the server side accepted by `listener`.
  static std::pair<StreamPtr, StreamPtr> Pair(CTcpStream& listener) {
    // One thread can do both ends: the system completes the handshake for a listening socket, so
    // Connect returns without Accept having been called.
    StreamPtr client = Connected(listener.Port());
    CTcpStream* server = nullptr;
    // Waits, because the accepted connection may not be on the stack yet when Connect returns.
    EXPECT_VT_OK(listener.Accept(&server, true));
    return {std::move(client), StreamPtr(server)};
  }

  static std::string Text(CBuffer* chain) {
    std::string text;
    for (CBuffer* b = chain; b != nullptr; b = b->Next()) {
      text.append(reinterpret_cast<const char*>(b->Data()), b->Length());
    }
    return text;
  }

  // Receives until a call fails; answers what came and sets *rc to the
  // failure.
  static std::string ReceiveAll(CTcpSocket& socket, int* rc) {
    std::string text;
    // Ends only on a failure, so the peer must close or reset, or this waits for ever.
    for (;;) {
      CBuffer* chain = nullptr;
      *rc = socket.Receive(&chain);
      // The text is copied out before the chain is released; a failing call that leaves chain null
      // adds nothing.
      text += Text(chain);
      ReleaseChain(chain);
      if (*rc != 0) return text;
    }
  }
};

TEST_F(CTcpStreamTest, ConnectAcceptAndDataBothWays) {
  StreamPtr listener = Listening();
  auto [client, server] = Pair(*listener);
  EXPECT_EQ(CTcpSocket::kConnected, client->State());
  EXPECT_EQ(CTcpSocket::kConnected, server->State());
  EXPECT_EQ(listener->Port(), server->ListenerPort());
  EXPECT_TRUE(gNetwork->Connected());

  uint32_t sent_before = gBytesSent.load();
  client->SetStatistics(true);
  std::string request = "GET / HTTP/1.0\r\n\r\n";
  // These 18 bytes stay in the 16384-byte write buffer, and gBytesSent grows only when Flush sends
  // them.
  ASSERT_VT_OK(client->Write(request.data(), request.size()));
  ASSERT_VT_OK(client->Flush());
  EXPECT_EQ(request.size(), gBytesSent.load() - sent_before);

  std::string got;
  while (got.size() < request.size()) {
    int c = server->GetChar();
    ASSERT_NE(-1, c) << server->Error();
    got.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(request, got);

  // Larger than the write buffer and the socket buffers: sent in parts.
  std::string big(200000, 'x');
  // Marks every seventh byte ('a' at 0, 'h' at 7, 'c' at 28), so that a part lost or out of place
  // is likely to show.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  CTcpStream* sender = server.get();
  // Writing gets its own thread: once the socket buffers are full a send may wait for the reader,
  // and this thread would never reach Read.
  auto writer = std::make_unique<TestThreadHandle>([&big, sender](CTestThread*) {
    EXPECT_VT_OK(sender->Write(big.data(), big.size()));
    EXPECT_VT_OK(sender->Flush());
  });
  std::string back(big.size(), '\0');
  ASSERT_VT_OK(client->Read(back.data(), back.size()));
  ASSERT_TRUE(writer->Join());
  // Compared as a bool so that a failure does not print 200000 bytes twice.
  EXPECT_TRUE(back == big);
}

TEST_F(CTcpStreamTest, FailedListenKeepsTheSystemsReason) {
  StreamPtr taken = Listening();
  StreamPtr second = NewStream();
  second->SetAddress(0x7F000001, taken->Port());
  EXPECT_EQ(1100, second->Listen(5));
  EXPECT_EQ(EADDRINUSE, second->ListenErrno());
}

TEST_F(CTcpStreamTest, AcceptedStackIsLastInFirstOutAcrossListeners) {
  StreamPtr first = Listening();
  StreamPtr second = Listening();
  StreamPtr to_first = Connected(first->Port());
  // Waiting until each connection is stacked fixes the order; connecting both at once would leave
  // open which one is on top.
  ASSERT_TRUE(WaitUntil([] { return CTcpSocket::AcceptedCount() == 1; }));
  StreamPtr to_second = Connected(second->Port());
  ASSERT_TRUE(WaitUntil([] { return CTcpSocket::AcceptedCount() == 2; }));

  CTcpStream* taken = nullptr;
  ASSERT_VT_OK(first->Accept(&taken, true));
  StreamPtr newest(taken);
  EXPECT_EQ(second->Port(), newest->ListenerPort()) << "the latest connection comes out first";
  ASSERT_VT_OK(second->Accept(&taken, false));
  StreamPtr oldest(taken);
  EXPECT_EQ(first->Port(), oldest->ListenerPort());
  // With the stack empty, a call that does not wait gives -1 and clears the pointer left by the
  // last Accept.
  EXPECT_EQ(-1, first->Accept(&taken, false));
  EXPECT_EQ(nullptr, taken);
}

TEST_F(CTcpStreamTest, LastDataThenPeerClosed) {
  StreamPtr listener = Listening();
  auto [client, server] = Pair(*listener);
  ASSERT_VT_OK(client->Write("abc", 3));
  ASSERT_VT_OK(client->Flush());
  // The graceful close waits for this side's close, so it runs beside.
  CTcpStream* closing = client.get();
  TestThreadHandle closer([closing](CTestThread*) { EXPECT_VT_OK(closing->Shutdown()); });

  int rc = 0;
  EXPECT_EQ("abc", ReceiveAll(*server, &rc));
  EXPECT_VT_ERROR(kErrPeerClosed, rc) << "an orderly end for the peer";
  EXPECT_TRUE(server->PeerClosed());
  // Lets the client's Shutdown finish, so it must come before Join.
  ASSERT_VT_OK(server->Shutdown());
  ASSERT_TRUE(closer.Join());
  EXPECT_EQ(CTcpSocket::kShutDown, client->State());
  // Reading the stream after the end keeps the peer-closed error.
  EXPECT_EQ(-1, server->GetChar());
  EXPECT_VT_ERROR(kErrPeerClosed, server->Error());
}

TEST_F(CTcpStreamTest, DestroyingWithoutShutdownResetsTheConnection) {
  StreamPtr listener = Listening();
  auto [client, server] = Pair(*listener);
  ASSERT_VT_OK(client->Write("x", 1));
  ASSERT_VT_OK(client->Flush());
  client.reset();
  int rc = 0;
  // A reset may discard the byte before it is read, so the text is not checked.
  ReceiveAll(*server, &rc);
  EXPECT_VT_ERROR(kErrReset, rc);
}

TEST_F(CTcpStreamTest, InterruptEndsAWaitForData) {
  StreamPtr listener = Listening();
  auto [client, server] = Pair(*listener);
  CTcpStream* waiting = server.get();
  std::atomic<bool> entered{false};
  TestThreadHandle reader([&entered, waiting](CTestThread*) {
    entered = true;
    CBuffer* chain = nullptr;
    waiting->Receive(&chain);  // nothing comes: waits until interrupted
    ReleaseChain(chain);
  });
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  // The flag is set before Receive is called, so this gives the reader time to reach its wait. An
  // earlier interrupt would stay requested until the next framework wait.
  platform::SleepMilliseconds(20);
  EXPECT_VT_OK(reader.thread->Interrupt());
  ASSERT_TRUE(reader.Join());
  EXPECT_EQ(5, reader.result->exception.load());
}

TEST_F(CTcpStreamTest, RefusedConnectGives1111) {
  uint16_t free_port;
  {
    StreamPtr probe = Listening();
    // The probe is destroyed at the end of this block, which leaves a port number without its
    // listener.
    free_port = probe->Port();
  }
  StreamPtr client = NewStream();
  client->SetAddress(kLoopback, free_port);
  EXPECT_VT_ERROR(kErrRefused, client->Connect());
}

TEST_F(CTcpStreamTest, NotifyPostsConnectAndClosingToTheOwnerPort) {
  CPortRef owner;
  StreamPtr listener = Listening();
  // Set before the client connects, or the accept event would find port 0 and post nothing.
  listener->SetOwnerPort(owner.PortId());
  auto [client, server] = Pair(*listener);
  CMessage* message = nullptr;
  ASSERT_VT_OK(owner.Receive(M_ANYMESSAGE, kTestWaitMs, &message));
  EXPECT_EQ(M_TCPCONNECT, message->Code());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(listener.get()), message->Param1());
  delete message;

  server->SetOwnerPort(owner.PortId());
  client.reset();
  ASSERT_VT_OK(owner.Receive(M_ANYMESSAGE, kTestWaitMs, &message));
  EXPECT_EQ(M_TCPCLOSING, message->Code());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(server.get()), message->Param1());
  delete message;
}

// Send faults: every send of the fault table fails with the errno below.
std::atomic<int> g_sendErrno{0};
int FailingSend(platform::SocketFd, const void*, size_t, size_t* sent) {
  *sent = 0;
  return g_sendErrno.load();
}

TEST_F(CTcpStreamTest, FailedSendIsStickyWithItsNumber) {
  StreamPtr listener = Listening();
  auto [client, server] = Pair(*listener);
  static platform::SocketCalls calls;
  calls = platform::DefaultSocketCalls();
  calls.send = FailingSend;
  struct Case {
    int error;
    int expected;
  } cases[] = {{ECONNRESET, kErrReset}, {EPIPE, kErrReset}, {ENETDOWN, kErrNetworkDown},
               {EINVAL, kErrNetwork}};
  for (const Case& c : cases) {
    g_sendErrno = c.error;
    platform::ScopedSocketCallsForTesting faults(&calls);
    // Clears the error kept from the round before; otherwise the Write below would fail with it.
    client->Reset();
    // Three bytes do not fill the buffer, so Write succeeds and Flush is the first to meet the
    // failing send.
    ASSERT_VT_OK(client->Write("abc", 3));
    EXPECT_VT_ERROR(c.expected, client->Flush());
    EXPECT_VT_ERROR(c.expected, client->Write("d", 1)) << "the first error sticks";
  }
}

TEST_F(CTcpStreamTest, StreamsComeFromTheirPool) {
  EXPECT_EQ(10u, CTcpStream::Pool().Cap());
  StreamPtr stream = NewStream();
  stream.reset();
  // At least 1, not exactly 1, because streams of earlier tests may be cached too.
  EXPECT_GE(CTcpStream::Pool().CachedCount(), 1u);
}

}  // namespace
