/*
 * Exercises the socket wrappers over real loopback TCP connections. LoopbackPair's constructor
 * creates, binds, listens, connects and accepts in that order, and a test then drives the two ends
 * through calls that return 0 or an errno value. Nothing blocks, so waiting for data means polling
 * in ReceiveSettled. MapSocketErrno turns errno values into the program's own network numbers, and
 * the last test swaps the table of calls underneath the wrappers.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A connected pair over loopback, both ends non-blocking.
struct LoopbackPair {
  SocketFd listener = kNoSocket, client = kNoSocket, server = kNoSocket;

  // ASSERT macros return from the function and do not compile in a constructor, so a failed step
  // here is recorded and the test body still runs.
  LoopbackPair() {
    EXPECT_EQ(0, CreateTcpSocket(&listener));
    // Port 0 lets the system pick a free port, which has to be read back before the client can
    // connect.
    EXPECT_EQ(0, BindSocket(listener, kLoopback, 0));
    EXPECT_EQ(0, ListenSocket(listener, 4));
    uint32_t address;
    uint16_t port;
    EXPECT_EQ(0, GetSocketLocalName(listener, &address, &port));
    EXPECT_EQ(0, CreateTcpSocket(&client));
    int rc = ConnectSocket(client, kLoopback, port);
    // A non-blocking connect may still be under way when it returns; the listener's backlog lets
    // it finish before accept is called.
    EXPECT_TRUE(rc == 0 || IsInProgress(rc)) << rc;
    server = AcceptWithin(listener);
    EXPECT_NE(kNoSocket, server);
  }
  ~LoopbackPair() {
    for (SocketFd fd : {listener, client, server}) {
      // A test that disposes of an end itself must set it to kNoSocket, or it is closed twice.
      if (fd != kNoSocket) CloseSocket(fd);
    }
  }

  static SocketFd AcceptWithin(SocketFd listener) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    SocketFd fd = kNoSocket;
    // Retries after any nonzero result, not just would-block, for up to 30 seconds.
    while (AcceptSocket(listener, &fd) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return fd;
  }

  // Receives until something other than would-block comes; returns its errno.
  static int ReceiveSettled(SocketFd fd, char* buffer, size_t size, size_t* got) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      int rc = ReceiveSocket(fd, buffer, size, got);
      // Past the deadline the would-block error itself is returned, so the caller's comparison
      // fails instead of the test hanging.
      if (!IsWouldBlock(rc) || std::chrono::steady_clock::now() > deadline) return rc;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

// Several errno values share a number (ECONNRESET, ENETRESET and EPIPE all give 1108), so the
// mapping cannot be reversed.
TEST(SocketTest, MapsErrnoToNetworkNumbers) {
  struct Case {
    int error;
    int number;
  } cases[] = {
      {0, 0},
      {ENETDOWN, 1103},
      {EMFILE, 1105}, {ENFILE, 1105}, {ENOBUFS, 1105},
      {EADDRINUSE, 1106},
      {ETIMEDOUT, 1107},
      {ECONNRESET, 1108}, {ENETRESET, 1108}, {EPIPE, 1108},
      {ECONNABORTED, 1109},
      {ENETUNREACH, 1110}, {EHOSTUNREACH, 1110}, {EHOSTDOWN, 1110},
      {ECONNREFUSED, 1111}, {EDESTADDRREQ, 1111},
      {EINVAL, 1100}, {EADDRNOTAVAIL, 1100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.number, MapSocketErrno(c.error)) << SocketErrnoText(c.error);
  }
}

TEST(SocketTest, DataThenShutdownGivesOrderlyEnd) {
  LoopbackPair pair;
  size_t sent = 0;
  ASSERT_EQ(0, SendSocket(pair.client, "hello", 5, &sent));
  EXPECT_EQ(5u, sent);
  ASSERT_EQ(0, ShutdownSocketSend(pair.client));

  char buffer[16];
  size_t got = 0;
  ASSERT_EQ(0, LoopbackPair::ReceiveSettled(pair.server, buffer, sizeof buffer, &got));
  EXPECT_EQ("hello", std::string(buffer, got));
  // End of stream also returns 0; only a count of 0 tells it from data.
  ASSERT_EQ(0, LoopbackPair::ReceiveSettled(pair.server, buffer, sizeof buffer, &got));
  EXPECT_EQ(0u, got) << "end of stream after the shutdown";

  // The shut-down side can still read what the peer sends back.
  ASSERT_EQ(0, SendSocket(pair.server, "bye", 3, &sent));
  ASSERT_EQ(0, LoopbackPair::ReceiveSettled(pair.client, buffer, sizeof buffer, &got));
  EXPECT_EQ("bye", std::string(buffer, got));
}

TEST(SocketTest, ResetReachesPeerAndSendDoesNotRaiseSigpipe) {
  LoopbackPair pair;
  ASSERT_EQ(0, ResetSocket(pair.client));
  // Keeps the pair's destructor from closing a descriptor already handed to ResetSocket.
  pair.client = kNoSocket;

  char buffer[16];
  size_t got = 0;
  EXPECT_EQ(ECONNRESET, LoopbackPair::ReceiveSettled(pair.server, buffer, sizeof buffer, &got));
  // Sending into the dead connection fails with an error number instead of
  // ending the process with SIGPIPE.
  size_t sent = 0;
  int rc = 0;
  // The receive above may have consumed the pending ECONNRESET, so a send can report EPIPE
  // instead. Both map to 1108, which is why the mapped number is compared.
  for (int i = 0; i < 5 && rc == 0; ++i) rc = SendSocket(pair.server, "x", 1, &sent);
  EXPECT_EQ(1108, MapSocketErrno(rc)) << SocketErrnoText(rc);
}

TEST(SocketTest, ReceiveOnEmptySocketWouldBlock) {
  LoopbackPair pair;
  char buffer[4];
  // Starts nonzero to prove that the call clears the count even when it fails.
  size_t got = 99;
  EXPECT_TRUE(IsWouldBlock(ReceiveSocket(pair.server, buffer, sizeof buffer, &got)));
  EXPECT_EQ(0u, got);
}

TEST(SocketTest, SecondBindOfListeningPortIsRefusedEvenWithReuse) {
  LoopbackPair pair;
  uint32_t address;
  uint16_t port;
  ASSERT_EQ(0, GetSocketLocalName(pair.listener, &address, &port));
  SocketFd other;
  ASSERT_EQ(0, CreateTcpSocket(&other));
  ASSERT_EQ(0, SetSocketOption(other, SocketOption::kReuseAddress, 1));
  EXPECT_EQ(1106, MapSocketErrno(BindSocket(other, kLoopback, port)));
  CloseSocket(other);
}

TEST(SocketTest, FaultTableReplacesCallsForItsLifetime) {
  static SocketCalls faulty;
  // Starting from the default table leaves the entries other than create working.
  faulty = DefaultSocketCalls();
  faulty.create = [](SocketFd* out) {
    *out = kNoSocket;
    return EMFILE;
  };
  SocketFd fd = kNoSocket;
  {
    ScopedSocketCallsForTesting scope(&faulty);
    EXPECT_EQ(EMFILE, CreateTcpSocket(&fd));
  }
  ASSERT_EQ(0, CreateTcpSocket(&fd));
  CloseSocket(fd);
}

}  // namespace
}  // namespace platform
