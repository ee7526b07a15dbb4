/*
 * Checks the keep-alive rule as a plain function, then runs real responder threads over loopback
 * sockets. A fixture test fills g_steps and calls Exchange, which connects, queues the accepted
 * stream, sends the raw request text and collects the reply until the responder closes.
 * CScriptedService replaces the page service: each Serve takes the next step and either returns an
 * error or sends a reply through its consumer. The counters are atomic because responder threads
 * raise them; g_steps has no lock, so it must be complete before Exchange queues the connection.
 */
#include "engine/serve/responder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/http/http_request.h"
#include "engine/http/http_response.h"
#include "engine/net/net_test_util.h"
#include "engine/serve/page_service.h"
#include "foundation/char_stream.h"
#include "foundation/framework.h"
#include "foundation/heap_buffer.h"
#include "foundation/network.h"
#include "foundation/tcp_stream.h"
#include "platform/socket.h"
#include "platform/test_folders.h"
#include "platform/thread.h"

namespace {

// ---- The keep-alive rule, as a table.

struct KeepAliveCase {
  // The first six fields follow the order of GrantsKeepAlive's arguments, so a row reads as one
  // call with its expected answer last.
  uint16_t status;
  bool has_length;
  uint32_t flag;
  int32_t method;
  uint32_t running;
  uint32_t maximum;
  bool kept;
};

TEST(GrantsKeepAliveTest, FollowsEveryCondition) {
  constexpr int32_t kGet = CHTTPRequest::kMethodGet;
  constexpr int32_t kHead = CHTTPRequest::kMethodHead;
  // Apart from the last row, each refused row differs from the first in one field, so a failure
  // names the broken condition. For a maximum of 1, 1 - 4 is 4294967293 unsigned, so even 1000
  // running responders count as fewer. The last row shows that this wrap does not excuse a missing
  // Content-Length.
  const KeepAliveCase cases[] = {
      {200, true, 1, kGet, 1, 16, true},
      {300, true, 1, kGet, 1, 16, true},
      {304, true, 1, kGet, 1, 16, true},
      {199, true, 1, kGet, 1, 16, false},
      {301, true, 1, kGet, 1, 16, false},
      {404, true, 1, kGet, 1, 16, false},
      {0, true, 1, kGet, 1, 16, false},
      {200, false, 1, kGet, 1, 16, false},
      {200, true, 0, kGet, 1, 16, false},
      {200, true, 1, kHead, 1, 16, false},
      {200, true, 1, CHTTPRequest::kMethodPost, 1, 16, false},
      // Max 16: granted only while fewer than 12 responders run.
      {200, true, 1, kGet, 11, 16, true},
      {200, true, 1, kGet, 12, 16, false},
      // A maximum below 4 wraps: always granted.
      {200, true, 1, kGet, 3, 3, true},
      {200, true, 1, kGet, 1000, 1, true},
      {304, false, 1, kGet, 1, 3, false},
  };
  for (const KeepAliveCase& c : cases) {
    EXPECT_EQ(c.kept, GrantsKeepAlive(c.status, c.has_length, c.flag, c.method, c.running, c.maximum))
        << "status " << c.status << " length " << c.has_length << " flag " << c.flag << " method "
        << c.method << " running " << c.running << " max " << c.maximum;
  }
}

TEST(MaxRespondersTest, ZeroCountsAsOne) {
  net_test::ScopedPreferences preferences;
  preferences->m_maxResponderThreads = 0;
  EXPECT_EQ(1u, MaxResponders());
  preferences->m_maxResponderThreads = 3;
  EXPECT_EQ(3u, MaxResponders());
}

// ---- Real responders on loopback, with a scripted page service.

// What the scripted service does on each try: a result, or (result 0) a
// reply with this status and, when length >= 0, that Content-Length.
struct Step {
  // Any other value than 0 is returned from Serve before a head or body is written, so the
  // remaining fields then have no effect.
  int result;
  uint16_t status = 200;
  int32_t length = 5;
  int32_t written = -1;  // body bytes written; -1: the length (5 without one)
};

std::vector<Step> g_steps;  // set before a request, read by the responder
// Also the index of the next step, so the reset in SetUp makes each test begin at its first step.
std::atomic<int> g_serves{0};
std::atomic<int> g_sleeps{0};

// Discards what is traced and reads as already at its end; Trace has to return some stream.
class CNoTrace final : public CCharStream {
 public:
  void Open() override {}
  int PutChar(int) override { return 0; }
  int Write(const void*, size_t) override { return 0; }
  int GetChar() override { return kEnd; }
  void UngetChar(int) override {}
};

class CScriptedService final : public CPageService {
 public:
  explicit CScriptedService(CPageConsumer* consumer) : m_consumer(consumer) {}
  CCharStream* Trace() override { return &m_trace; }
  int Serve(CHTTPRequest*, int) override {
    const int index = g_serves.fetch_add(1);
    // Serves past the end repeat the last step, so a single step can answer twenty connections.
    // The list must hold at least one step, because size() - 1 would wrap on an empty one.
    const Step step = g_steps[static_cast<size_t>(index) < g_steps.size() ? index : g_steps.size() - 1];
    if (step.result != 0) return step.result;
    CHTTPResponse response;
    response.m_status = step.status;
    // Status 0 leaves both texts unset, so the status line has to come from the responder itself.
    if (step.status != 0) {
      response.m_statusText.SetNumber(step.status);
      response.m_reasonText = "Fine";
    }
    // A negative length sends no Content-Length, which also rules out keep-alive.
    if (step.length >= 0) response.m_headers.SetContentLength(step.length);
    m_consumer->WriteHeader(&response);
    // Step {0, 200, 9, 5} announces 9 bytes but writes 5; {0, 0, -1} announces nothing and writes
    // 5.
    const int32_t bytes = step.written >= 0 ? step.written : (step.length >= 0 ? step.length : 5);
    const auto size = static_cast<uint32_t>(bytes);
    RefPtr<CBuffer> body = RefPtr<CBuffer>::Adopt(new CHeapBuffer(size));
    std::memset(body->Data(), 'x', size);
    return m_consumer->WriteBody(body.get(), 1);
  }
  int PassThrough(CHTTPRequest*) override { return 0; }

 private:
  // Not owned; it has to outlive the service.
  CPageConsumer* m_consumer;
  CNoTrace m_trace;
};

std::unique_ptr<CPageService> MakeScripted(CParsedURL*, CPageConsumer* consumer) {
  return std::make_unique<CScriptedService>(consumer);
}

// Returns at once in place of the 5000 ms wait, so five failed tries do not cost 25 s. It runs on
// the responder's thread.
void CountSleep(int32_t ms) {
  EXPECT_EQ(CResponder::kRetryWaitMs, ms);
  g_sleeps.fetch_add(1);
}

// The framework is started once for the whole suite; the listener, the hooks and the preferences
// are set up anew for each test.
class ResponderTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // The test registry comes before InitFramework and goes after TermFramework, so the framework
    // lives entirely inside it.
    s_registry = std::make_unique<platform::ScopedRegistryForTesting>();
    InitFramework();
  }
  static void TearDownTestSuite() {
    TermFramework();
    s_registry.reset();
  }

 protected:
  void SetUp() override {
    m_previousFactory = SetPageServiceFactoryForTesting(MakeScripted);
    m_previousSleep = CResponder::SetRetrySleepForTesting(CountSleep);
    g_serves = 0;
    g_sleeps = 0;
    // The StopAll of the test before left the stop flag set, and responders serve again only once
    // it is cleared.
    CResponder::ClearStopFlag();
    m_listening.reset(gNetwork->CreateStream(8192, 8192, platform::kNoSocket));
    m_listening->SetAddress(0x7F000001, 0);
    ASSERT_EQ(0, m_listening->Listen(4));
  }
  void TearDown() override {
    // Must come first: running responders may still use the listener's connections and both hooks,
    // which the next lines take away.
    CResponder::StopAll();
    m_listening.reset();
    SetPageServiceFactoryForTesting(m_previousFactory);
    CResponder::SetRetrySleepForTesting(m_previousSleep);
  }

  // Connects, hands the connection to the responders, sends `request` and
  // reads until the responder closes (or 20 s pass).
  std::string Exchange(const std::string& request) {
    platform::SocketFd fd = platform::kNoSocket;
    EXPECT_EQ(0, platform::CreateTcpSocket(&fd));
    // The result is not looked at here; the Accept below shows whether the connection came up.
    platform::ConnectSocket(fd, 0x7F000001, m_listening->Port());
    CTcpStream* accepted = nullptr;
    EXPECT_EQ(0, m_listening->Accept(&accepted, true));
    // Gives the stream away, so `accepted` must not be used or deleted afterwards. The responder
    // may start reading before the first request byte is sent.
    QueueConnection(accepted);
    // One deadline covers sending and receiving, so a responder that never closes ends in a failed
    // comparison and not in a hung test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t at = 0;
    while (at < request.size() && std::chrono::steady_clock::now() < deadline) {
      size_t sent = 0;
      const int rc = platform::SendSocket(fd, request.data() + at, request.size() - at, &sent);
      // A full send buffer is no failure: `sent` stays 0 and the loop tries again after 1 ms.
      if (rc != 0 && !platform::IsWouldBlock(rc)) break;
      at += sent;
      if (sent == 0) platform::SleepMilliseconds(1);
    }
    std::string reply;
    // A complete reply does not end this loop, only the close, an error or the deadline. The last
    // request of a test must therefore lead to a close, or the test takes the full 20 s.
    while (std::chrono::steady_clock::now() < deadline) {
      char buffer[4096];
      size_t got = 0;
      const int rc = platform::ReceiveSocket(fd, buffer, sizeof buffer, &got);
      if (rc == 0 && got == 0) break;  // closed
      if (rc != 0 && !platform::IsWouldBlock(rc)) break;
      reply.append(buffer, got);
      if (got == 0) platform::SleepMilliseconds(1);
    }
    platform::CloseSocket(fd);
    return reply;
  }

  static std::unique_ptr<platform::ScopedRegistryForTesting> s_registry;
  // Built before SetUp and destroyed after TearDown, so the preferences exist for as long as
  // responders run.
  net_test::ScopedPreferences m_preferences;
  std::unique_ptr<CTcpStream> m_listening;
  PageServiceFactory m_previousFactory = nullptr;
  CResponder::RetrySleep m_previousSleep = nullptr;
};

std::unique_ptr<platform::ScopedRegistryForTesting> ResponderTest::s_registry;

// Asks for no keep-alive, so the responder closes after the reply and Exchange can return.
constexpr char kGet[] = "GET http://www.example.test/ HTTP/1.0\r\n\r\n";
constexpr char kKeepAliveGet[] =
    "GET http://www.example.test/ HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n\r\n";

TEST_F(ResponderTest, HeadOfAReplyWithoutStatusSays200OK) {
  // Without a Content-Length the browser can find the end of the body only by the close.
  g_steps = {{0, 0, -1}};
  EXPECT_EQ(
      "HTTP/1.0 200 OK\r\nProxy-agent: Brimwater-VornTallick/1.1\r\nConnection: close\r\n\r\n"
      "xxxxx",
      Exchange(kGet));
}

TEST_F(ResponderTest, KeptAliveConnectionServesTheNextRequest) {
  g_steps = {{0, 200, 5}};
  // Both requests are sent together, so bytes of the second may arrive while the first is still
  // being served and must not be lost. Only the first asks for keep-alive, hence the different
  // heads.
  const std::string reply = Exchange(std::string(kKeepAliveGet) + kGet);
  const std::string first =
      "HTTP/1.0 200 Fine\r\nProxy-agent: Brimwater-VornTallick/1.1\r\nConnection: "
      "keep-alive\r\nProxy-Connection: Keep-Alive\r\nContent-Length: 5\r\n\r\nxxxxx";
  const std::string second =
      "HTTP/1.0 200 Fine\r\nProxy-agent: Brimwater-VornTallick/1.1\r\nConnection: "
      "close\r\nContent-Length: 5\r\n\r\nxxxxx";
  EXPECT_EQ(first + second, reply);
  EXPECT_EQ(2, g_serves.load());
}

TEST_F(ResponderTest, ClosesWhenTheBodyDiffersFromTheAnnouncedLength) {
  // 9 bytes announced, 5 written: the browser cannot find the next reply.
  g_steps = {{0, 200, 9, 5}};
  const std::string reply = Exchange(std::string(kKeepAliveGet) + kKeepAliveGet);
  EXPECT_EQ(1, g_serves.load());
  // The head goes out before the body is counted, so it still promises keep-alive; the single
  // serve shows that the second request was dropped.
  EXPECT_NE(std::string::npos, reply.find("Connection: keep-alive"));
}

TEST_F(ResponderTest, FiveRefusedTriesGiveTheUnreachablePage) {
  // The two result codes are mixed to show that both lead to another try and share one count of
  // tries.
  g_steps = {{1111}, {1117}, {1111}, {1111}, {1111}};
  const std::string reply = Exchange(kGet);
  EXPECT_EQ(5, g_serves.load());
  EXPECT_EQ(5, g_sleeps.load());  // the last wait happens too
  EXPECT_EQ(0u, reply.find("HTTP/1.0 503 Service Temporarily Unavailable"));
  EXPECT_NE(std::string::npos, reply.find("Couldn't connect to host"));
}

TEST_F(ResponderTest, ARetryThatSucceedsServesThePage) {
  g_steps = {{1117}, {0, 200, 5}};
  const std::string reply = Exchange(kGet);
  EXPECT_EQ(2, g_serves.load());
  EXPECT_EQ(1, g_sleeps.load());
  EXPECT_EQ(0u, reply.find("HTTP/1.0 200 Fine\r\n"));
}

TEST_F(ResponderTest, RequestErrorsGetThe1800Page) {
  // Would produce a normal reply if a request got through; the zero serves at the end show that
  // both are refused before the page service is asked.
  g_steps = {{0}};
  const std::string big_header = "X-Big: " + std::string(70000, 'a') + "\r\n";
  const std::string requests[] = {
      "PUT http://www.example.test/ HTTP/1.0\r\n\r\n",
      "GET http://www.example.test/ HTTP/1.0\r\n" + big_header + "\r\n",
  };
  for (const std::string& request : requests) {
    const std::string reply = Exchange(request);
    EXPECT_EQ(0u, reply.find("HTTP/1.0 500 REQUEST ERROR\r\n\r\n")) << reply.substr(0, 80);
  }
  EXPECT_EQ(0, g_serves.load());
}

TEST_F(ResponderTest, CommandHostNeverReachesThePageService) {
  g_steps = {{0}};
  // The stored-page form of the command host, with nothing stored: the
  // command pages' not-cached reply, then the close.
  const std::string reply = Exchange(
      "GET http://www.VORN.Tallick/ HTTP/1.0\r\n"
      "Proxy-Connection: Keep-Alive\r\n\r\n");
  EXPECT_EQ(0u, reply.find("HTTP/1.0 404 Document Not Found\r\n\r\n")) << reply;
  EXPECT_EQ(0, g_serves.load());
}

TEST_F(ResponderTest, MaximumOfZeroStillServes) {
  // Regression: "Max Responder Threads" 0 started no responder at all, and
  // every connection waited for ever.
  m_preferences->m_maxResponderThreads = 0;
  g_steps = {{0, 200, 5}};
  // With no responder running, Exchange would return an empty string after 20 s and find would
  // give npos.
  EXPECT_EQ(0u, Exchange(kGet).find("HTTP/1.0 200 Fine"));
}

TEST_F(ResponderTest, OneResponderServesConnectionsQueuedBackToBack) {
  // Regression: a connection queued while the only responder was leaving
  // (queue found empty, still counted) waited for the next connection.
  m_preferences->m_maxResponderThreads = 1;
  g_steps = {{0, 200, 5}};
  // The next connection is queued just after the responder closed the last one and may be looking
  // at the empty queue, so twenty rounds give that moment many chances to occur.
  for (int round = 0; round < 20; ++round) {
    // ASSERT ends the test at the first lost connection; otherwise each further round could wait
    // 20 s.
    ASSERT_EQ(0u, Exchange(kGet).find("HTTP/1.0 200 Fine")) << "round " << round;
  }
}

}  // namespace
