/*
 * Runs real downloads over loopback against a one-connection server thread and checks the request
 * sent, the statuses reported and the bytes stored. A test first calls Serve, then StartDownload,
 * then the recorder's WaitForEnd; only after that may it read the output stream, which the
 * downloader thread writes until it ends. Connects and receives pass through the hooks SeamConnect
 * and SeamReceive, which share gSeam with the test and can redirect port 80 or inject a time-out.
 */
#include "app/news/url_downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/chain_stream.h"
#include "foundation/framework_test_util.h"
#include "platform/resolver.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
using Status = std::pair<uint16_t, uint32_t>;
using Clock = std::chrono::steady_clock;

// The statuses one download reports, from the downloader thread.
class CStatusRecorder {
 public:
  // The callback keeps a bare pointer to this recorder, so the recorder must outlive the
  // downloader thread. WaitForEnd sees to that by waiting for the thread as well as for the
  // status.
  CURLDownloader::StatusCallback Callback() {
    return [this](uint16_t code, uint32_t param) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_statuses.emplace_back(code, param);
      m_changed.notify_all();
    };
  }
  // Waits (at most 30 s) for a final status, then for the thread's end.
  std::vector<Status> WaitForEnd() {
    {
      std::unique_lock<std::mutex> hold(m_lock);
      // The predicate is also checked before the first wait, so a final status that came before
      // this call is not missed.
      m_changed.wait_for(hold, std::chrono::seconds(30), [this] {
        for (const Status& s : m_statuses) {
          if (s.first == kStatusDone || s.first == kStatusFailed) return true;
        }
        return false;
      });
    }
    // m_lock is free again here. Held across this wait, it would block a downloader that is
    // reporting a status, and neither thread could go on. After a 30 s time-out this call also
    // interrupts a download that hangs.
    CURLDownloader::WaitForDownloadEnd();
    std::lock_guard<std::mutex> hold(m_lock);
    return m_statuses;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Status> m_statuses;
};

// What the fake server does once it has read the request's head.
enum class End { kClose, kReset, kHold, kHalfClose };

// A TCP server on loopback that takes one connection, reads the request's
// head, sends `reply` and then closes, resets or holds the connection until
// the peer goes. Every wait is bounded.
class CFakeNewsServer {
 public:
  // The server listens from construction on, so a client that connects before the serving thread
  // accepts just waits in the queue.
  CFakeNewsServer() {
    platform::CreateTcpSocket(&m_listener);
    platform::SetSocketOption(m_listener, platform::SocketOption::kReuseAddress, 1);
    // Port 0 lets the system pick a free port; GetSocketLocalName below reads back which one, for
    // Port().
    platform::BindSocket(m_listener, kLoopback, 0);
    platform::ListenSocket(m_listener, 4);
    uint32_t bound = 0;
    platform::GetSocketLocalName(m_listener, &bound, &m_port);
  }
  ~CFakeNewsServer() {
    // Run still uses the listener, so the thread is joined before the socket is closed.
    if (m_thread.joinable()) m_thread.join();
    platform::CloseSocket(m_listener);
  }

  uint16_t Port() const { return m_port; }
  platform::SocketFd Listener() const { return m_listener; }
  // Written by the serving thread and read by SeamReceive on the downloader's, hence atomic.
  std::atomic<platform::SocketFd> m_accepted{platform::kNoSocket};

  // The thread gets its own copy of the reply. Call this once per server: assigning to a
  // std::thread that is still joinable ends the program.
  void Serve(std::string reply, End end) {
    m_thread = std::thread([this, reply = std::move(reply), end] { Run(reply, end); });
  }
  // The request's bytes, once the serving thread is done.
  std::string Request() {
    // m_request has no lock; the join is what makes reading it here sound.
    if (m_thread.joinable()) m_thread.join();
    return m_request;
  }

 private:
  void Run(const std::string& reply, End end) {
    // One deadline covers accept, request, reply and hold together, so a join waits about 20 s at
    // worst.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    platform::SocketFd fd = platform::kNoSocket;
    while (platform::AcceptSocket(m_listener, &fd) != 0) {
      if (Clock::now() > deadline) return;
      platform::SleepMilliseconds(1);
    }
    // Stored before the first receive on this socket, so that SeamReceive can tell the server's
    // own reads from the downloader's.
    m_accepted = fd;
    char buffer[4096];
    // The search covers all bytes gathered so far, so a blank line split between two receives is
    // still found.
    while (m_request.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
      size_t got = 0;
      const int rc = platform::ReceiveSocket(fd, buffer, sizeof buffer, &got);
      // Success with 0 bytes is the peer's end of stream. Would-block only means nothing has
      // arrived yet, and the loop tries again.
      if ((rc == 0 && got == 0) || (rc != 0 && !platform::IsWouldBlock(rc))) break;
      if (got == 0) platform::SleepMilliseconds(1);
      m_request.append(buffer, got);
    }
    size_t at = 0;
    while (at < reply.size() && Clock::now() < deadline) {
      size_t sent = 0;
      const int rc = platform::SendSocket(fd, reply.data() + at, reply.size() - at, &sent);
      if (rc != 0 && !platform::IsWouldBlock(rc)) break;  // the peer gave up
      // A send may take only part of the reply; the next one goes on from here.
      at += sent;
      if (sent == 0) platform::SleepMilliseconds(1);
    }
    // The downloader sees the end of the stream while the connection itself stays open in the
    // other direction.
    if (end == End::kHalfClose) platform::ShutdownSocketSend(fd);
    if (end == End::kHold || end == End::kHalfClose) {
      while (Clock::now() < deadline) {
        size_t got = 0;
        const int rc = platform::ReceiveSocket(fd, buffer, sizeof buffer, &got);
        if ((rc == 0 && got == 0) || (rc != 0 && !platform::IsWouldBlock(rc))) break;
        platform::SleepMilliseconds(1);
      }
    }
    if (end == End::kReset) {
      platform::ResetSocket(fd);
    } else {
      platform::CloseSocket(fd);
    }
  }

  platform::SocketFd m_listener = platform::kNoSocket;
  uint16_t m_port = 0;
  std::string m_request;
  std::thread m_thread;
};

// The socket seam of one test: connects to port 80 go to the fake server's
// port (the port asked for is kept), and with `time_out` the downloader's
// connection fails with the system's time-out once data has arrived.
struct SeamState {
  std::atomic<uint16_t> redirect_to{0};
  std::atomic<uint16_t> port_asked{0};
  std::atomic<bool> time_out{false};
  std::atomic<bool> got_data{false};
  std::atomic<int> time_outs_given{0};
  std::atomic<CFakeNewsServer*> server{nullptr};
};
SeamState gSeam;

int SeamConnect(platform::SocketFd fd, uint32_t address, uint16_t port) {
  // Recorded before the redirect below, so a test sees the port the downloader asked for, not the
  // fake server's.
  gSeam.port_asked = port;
  if (port == 80 && gSeam.redirect_to != 0) port = gSeam.redirect_to;
  return platform::DefaultSocketCalls().connect(fd, address, port);
}

int SeamReceive(platform::SocketFd fd, void* buffer, size_t count, size_t* received) {
  CFakeNewsServer* server = gSeam.server;
  // The serving thread's receives may come through this hook too. A socket that is neither the
  // listener nor the accepted one is taken as the downloader's.
  const bool the_downloaders = server != nullptr && fd != server->Listener() &&
                               fd != server->m_accepted.load();
  if (gSeam.time_out && the_downloaders) {
    // The first receive with data goes through and the next one fails, so the time-out strikes in
    // the middle of a response. A would-block before that does not count as data.
    if (gSeam.got_data) {
      gSeam.time_outs_given.fetch_add(1);
      return ETIMEDOUT;
    }
    const int rc = platform::DefaultSocketCalls().receive(fd, buffer, count, received);
    if (rc == 0 && *received > 0) gSeam.got_data = true;
    return rc;
  }
  return platform::DefaultSocketCalls().receive(fd, buffer, count, received);
}

platform::LookUpResult NothingResolves(const char*, std::vector<uint32_t>*) {
  return platform::LookUpResult::kNotFound;
}

std::string Drain(CChainStream& stream) {
  std::string text;
  CBuffer* chain = nullptr;
  while (stream.GetChain(&chain) == 0 && chain != nullptr) {
    for (CBuffer* b = chain; b != nullptr; b = b->Next()) {
      text.append(reinterpret_cast<const char*>(b->Data()), b->Length());
    }
    ReleaseChain(chain);
    // Cleared so that an answer of 0 without a new chain ends the loop instead of reading the
    // released one.
    chain = nullptr;
  }
  return text;
}

class CURLDownloaderTest : public FrameworkSuiteForTesting {
 protected:
  void SetUp() override {
    // Starts from the real calls and replaces two, so all other socket work stays real.
    m_calls = platform::DefaultSocketCalls();
    m_calls.connect = SeamConnect;
    m_calls.receive = SeamReceive;
    gSeam.redirect_to = 0;
    gSeam.port_asked = 0;
    gSeam.time_out = false;
    gSeam.server = &m_server;
    m_seam = std::make_unique<platform::ScopedSocketCallsForTesting>(&m_calls);
  }
  void TearDown() override {
    m_seam.reset();
    gSeam.server = nullptr;
  }

  std::string ProxyText() const { return "127.0.0.1:" + std::to_string(m_server.Port()); }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/n.htm"; }

  CFakeNewsServer m_server;
  CChainStream m_output;
  CStatusRecorder m_recorder;
  // The seam is given a pointer to this table, so the table is declared first and is destroyed
  // after m_seam.
  platform::SocketCalls m_calls{};
  std::unique_ptr<platform::ScopedSocketCallsForTesting> m_seam;
};

const std::string kReply =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>news</body></html>";

TEST_F(CURLDownloaderTest, ProxyFormNamesTheWholeURLAndKeepsHeadAndBody) {
  m_server.Serve(kReply, End::kClose);
  ASSERT_EQ(0, CURLDownloader::StartDownload(URL().c_str(), &m_output, ProxyText().c_str(),
                                             m_recorder.Callback()));
  const std::vector<Status> statuses = m_recorder.WaitForEnd();
  EXPECT_EQ(m_server.Request(), "GET " + URL() + " HTTP/1.0\r\nAccept: */*\r\n\r\n");
  // The count of the final status covers every byte received, status line and header lines
  // included, not just the body.
  const std::vector<Status> expected = {
      {kStatusConnecting, 0}, {kStatusConnected, 0}, {kStatusDone, kReply.size()}};
  EXPECT_EQ(statuses, expected);
  EXPECT_EQ(Drain(m_output), kReply);
}

TEST_F(CURLDownloaderTest, ProxyFormLeavesOutPort80) {
  m_server.Serve(kReply, End::kClose);
  // Only the proxy's host is resolved, so this name need not exist. Without a port in the URL its
  // port is 80, and WriteRequest then writes none.
  ASSERT_EQ(0, CURLDownloader::StartDownload("http://News.Example/a/n.htm", &m_output,
                                             ProxyText().c_str(), m_recorder.Callback()));
  m_recorder.WaitForEnd();
  EXPECT_EQ(m_server.Request(), "GET http://News.Example/a/n.htm HTTP/1.0\r\nAccept: */*\r\n\r\n");
}

TEST_F(CURLDownloaderTest, DirectFormNamesThePathAndUsesPort80) {
  // The downloader connects to port 80, where the test has no listener; SeamConnect leads it to
  // the fake server.
  gSeam.redirect_to = m_server.Port();
  m_server.Serve(kReply, End::kClose);
  // The URL's own port is not used without a proxy.
  ASSERT_EQ(0, CURLDownloader::StartDownload("http://127.0.0.1:8123/n.htm", &m_output, "",
                                             m_recorder.Callback()));
  const std::vector<Status> statuses = m_recorder.WaitForEnd();
  EXPECT_EQ(gSeam.port_asked.load(), 80);
  EXPECT_EQ(m_server.Request(), "GET /n.htm HTTP/1.0\r\nAccept: */*\r\n\r\n");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), Status(kStatusDone, kReply.size()));
}

// Each failure ends in exactly one (2, 1), and nothing after it; no failure
// reports done.
TEST_F(CURLDownloaderTest, EveryFailureReportsOneFailureAndNoDone) {
  enum class Kind { kUnresolvable, kRefused, kResetMidBody, kTimeOut, kTooLarge };
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  // The body alone is exactly the cap, 1048576 bytes. The 19 bytes of the head bring the total to
  // 1048595, so Fetch must give up.
  const std::string big_body(CURLDownloader::kMaxDownloadSize, 'x');
  struct Case {
    const char* name;
    Kind kind;
  } cases[] = {
      {"unresolvable host", Kind::kUnresolvable}, {"refused", Kind::kRefused},
      {"reset mid-body", Kind::kResetMidBody},    {"time-out", Kind::kTimeOut},
      {"over 1 MiB", Kind::kTooLarge},
  };
  for (const Case& c : cases) {
    CFakeNewsServer server;
    // SeamReceive compares sockets with those of this pass's server, not the fixture's.
    gSeam.server = &server;
    gSeam.time_out = c.kind == Kind::kTimeOut;
    gSeam.got_data = false;
    gSeam.time_outs_given = 0;
    CChainStream output;
    CStatusRecorder recorder;
    // Declared outside the switch so that it still stands when the downloader thread does its
    // look-up.
    std::unique_ptr<platform::ScopedResolverForTesting> resolver;
    std::string proxy = "127.0.0.1:" + std::to_string(server.Port());
    switch (c.kind) {
      case Kind::kUnresolvable:
        resolver = std::make_unique<platform::ScopedResolverForTesting>(NothingResolves);
        proxy = "proxy.invalid:2400";
        break;
      case Kind::kRefused: {
        // A port that was free a moment ago and has no listener now.
        CFakeNewsServer closed;
        // The block ends at the break, which closes this listener before the download starts, so
        // the connect finds nobody there.
        proxy = "127.0.0.1:" + std::to_string(closed.Port());
        break;
      }
      case Kind::kResetMidBody:
        server.Serve(head + std::string(20000, 'y'), End::kReset);
        break;
      case Kind::kTimeOut:
        // The server never ends the stream itself, so the failure has to come from the injected
        // ETIMEDOUT.
        server.Serve(head + "partial", End::kHold);
        break;
      case Kind::kTooLarge:
        server.Serve(head + big_body, End::kClose);
        break;
    }
    ASSERT_EQ(0, CURLDownloader::StartDownload("http://news.example/n.htm", &output,
                                               proxy.c_str(), recorder.Callback()))
        << c.name;
    const std::vector<Status> statuses = recorder.WaitForEnd();
    ASSERT_FALSE(statuses.empty()) << c.name;
    EXPECT_EQ(statuses.back(), Status(kStatusFailed, CURLDownloader::kFailureOther)) << c.name;
    int finals = 0;
    for (const Status& s : statuses) {
      if (s.first == kStatusFailed || s.first == kStatusDone) ++finals;
    }
    EXPECT_EQ(finals, 1) << c.name;
    // Fetch reports kStatusConnecting only after a successful look-up, so here the failure is the
    // sole status.
    if (c.kind == Kind::kUnresolvable) {
      EXPECT_EQ(statuses.size(), 1u) << c.name;
    }
    // Shows that the injected time-out was really delivered and the download did not fail for some
    // other reason.
    if (c.kind == Kind::kTimeOut) {
      EXPECT_GT(gSeam.time_outs_given.load(), 0) << c.name;
    }
    if (c.kind == Kind::kRefused) {
      EXPECT_EQ(statuses.front().first, kStatusConnecting) << c.name;
    }
    // Called for its join; where Serve was not called it returns at once.
    server.Request();
  }
  gSeam.time_out = false;
  // The servers of the loop are destroyed, so the pointer must go back to one that still exists.
  gSeam.server = &m_server;
}

// The arguments are checked before a thread is made, so no status is reported and there is nothing
// to wait for.
TEST_F(CURLDownloaderTest, MissingArgumentsAnswerMinusOne) {
  EXPECT_EQ(-1, CURLDownloader::StartDownload(nullptr, &m_output, "", m_recorder.Callback()));
  EXPECT_EQ(-1, CURLDownloader::StartDownload("", &m_output, "", m_recorder.Callback()));
  EXPECT_EQ(-1, CURLDownloader::StartDownload(URL().c_str(), nullptr, "", m_recorder.Callback()));
  // A null callback becomes an empty std::function, which StartDownload tests for.
  EXPECT_EQ(-1, CURLDownloader::StartDownload(URL().c_str(), &m_output, "", nullptr));
}

// Regression: a failure status came after the done status when the wait for
// the download's end interrupted its graceful close. Here the server ends
// its sending side and keeps the connection open; the one final status is
// done, and the wait adds nothing behind it.
TEST_F(CURLDownloaderTest, HalfClosedServerGetsOnlyDone) {
  m_server.Serve(kReply, End::kHalfClose);
  ASSERT_EQ(0, CURLDownloader::StartDownload(URL().c_str(), &m_output, ProxyText().c_str(),
                                             m_recorder.Callback()));
  const std::vector<Status> statuses = m_recorder.WaitForEnd();
  // WaitForEnd interrupted the ended thread once more; nothing came after.
  CURLDownloader::WaitForDownloadEnd();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().first, kStatusDone);
  int finals = 0;
  for (const Status& s : statuses) finals += (s.first == kStatusFailed || s.first == kStatusDone);
  EXPECT_EQ(finals, 1);
}

}  // namespace
