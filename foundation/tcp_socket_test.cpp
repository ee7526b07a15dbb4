#include "foundation/tcp_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "foundation/error_codes.h"

namespace {

// set_option refuses sizes above g_limit with g_errno; get_option reports
// twice the last size set, as Linux does.
std::atomic<int> g_limit{0};
std::atomic<int> g_errno{0};
std::atomic<int> g_lastSet{0};
std::vector<int> g_tried;

int LimitedSet(platform::SocketFd, platform::SocketOption, int value) {
  g_tried.push_back(value);
  if (value > g_limit) return g_errno;
  g_lastSet = value;
  return 0;
}
int ReportDouble(platform::SocketFd, platform::SocketOption, int* value) {
  *value = 2 * g_lastSet;
  return 0;
}

TEST(CTcpSocketTest, SetBufferSizeHalvesOnFailureAndStopsOnRefusal) {
  static platform::SocketCalls calls;
  calls = platform::DefaultSocketCalls();
  calls.set_option = LimitedSet;
  calls.get_option = ReportDouble;
  platform::ScopedSocketCallsForTesting faults(&calls);
  struct Case {
    uint32_t size;
    int limit, error;
    uint32_t answer;
    std::vector<int> tried;
  } cases[] = {
      {1460, 1 << 30, 0, 0, {}},                        // small sizes are left alone
      {65536, 1 << 30, 0, 131072, {65536}},             // the size the system reports
      {65536, 20000, ENOBUFS, 32768, {65536, 32768, 16384}},
      {8192, 1000, ENOMEM, 0, {8192, 4096, 2048}},      // never below 1460
      {65536, 1000, EINVAL, 0, {65536}},                // value refused: give up
      {65536, 1000, ENOPROTOOPT, 0, {65536}},           // option refused: give up
  };
  for (const Case& c : cases) {
    g_limit = c.limit;
    g_errno = c.error;
    g_tried.clear();
    uint32_t answer = CTcpSocket::SetBufferSize(3, c.size, platform::SocketOption::kSendBuffer);
    EXPECT_EQ(c.tried, g_tried) << c.size << " / " << c.error;
    EXPECT_EQ(c.answer, answer) << c.size << " / " << c.error;
  }
}

// The platform maps errno values to literal numbers; they must be the
// foundation's own.
TEST(CTcpSocketTest, PlatformErrorNumbersAreTheFoundations) {
  struct Case {
    int error;
    FoundationError number;
  } cases[] = {
      {ENETDOWN, kErrNetworkDown}, {ENOBUFS, kErrNoResources}, {EADDRINUSE, kErrAddressInUse},
      {ETIMEDOUT, kErrTimedOut},   {ECONNRESET, kErrReset},    {ECONNABORTED, kErrAborted},
      {EHOSTUNREACH, kErrUnreachable}, {ECONNREFUSED, kErrRefused}, {EINVAL, kErrNetwork},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.number), platform::MapSocketErrno(c.error))
        << FoundationErrorName(c.number);
  }
}

}  // namespace
