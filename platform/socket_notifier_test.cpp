/*
 * Drives the notifier with real TCP sockets over loopback. The fixture runs the loop on its own
 * thread, watchers log each callback under a mutex, and the test thread waits for log entries
 * before it takes the next step. Watchers are locals of the test body and die before TearDown ends
 * the loop, so each test must have its registrations dropped before it returns. The last test uses
 * no fixture and covers a notifier whose loop is stopped or restarted.
 */
#include "platform/socket_notifier.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;
// An upper bound for a failing test; the waits return as soon as their condition holds.
constexpr auto kPatience = std::chrono::seconds(30);

// Records what it is told, as a string of letters: r read, w write, c connect
// (c0 / c<errno>), a accept, x close.
class RecordingWatcher : public SocketWatcher {
 public:
  void OnSocketRead() override { Add("r"); }
  void OnSocketWrite() override { Add("w"); }
  void OnSocketConnect(int error) override { Add("c" + std::to_string(error)); }
  void OnSocketAccept(SocketFd accepted) override {
    // The descriptor and its log entry are stored under one lock, so a test that has waited for
    // "a" can rely on TakeAccepted returning it.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_accepted.push_back(accepted);
    m_log.push_back("a");
    m_cv.notify_all();
  }
  void OnSocketClose() override { Add("x"); }

  // Waits until `event` has been seen `times` times.
  bool WaitFor(const std::string& event, int times = 1) {
    // Counts from the watcher's creation, not from the previous wait, so an event already logged
    // satisfies it at once. On a timeout the result is the condition's last value, false.
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_cv.wait_for(hold, kPatience, [&] { return CountLocked(event) >= times; });
  }
  int Count(const std::string& event) {
    std::lock_guard<std::mutex> hold(m_mutex);
    return CountLocked(event);
  }
  std::vector<SocketFd> TakeAccepted() {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Moving the vector out empties the member, so each descriptor is handed out once and the
    // caller has to see to closing it.
    return std::move(m_accepted);
  }

 private:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_log.push_back(event);
    m_cv.notify_all();
  }
  // The caller holds m_mutex. Events match as whole strings: asking for "c" does not find "c0".
  int CountLocked(const std::string& event) {
    int n = 0;
    for (const std::string& e : m_log) n += e == event;
    return n;
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_log;
  std::vector<SocketFd> m_accepted;
};

// Polls, for conditions that no watcher signals, such as a counter changed on the loop's thread.
bool WaitFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class SocketNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, m_notifier.StartError());
    // The test body may start before this thread has entered Run(). Register then adds the socket
    // directly instead of queueing it, and the loop picks up its events once it runs.
    m_loop = std::thread([this] { m_notifier.Run(); });
  }
  void TearDown() override {
    // The descriptors are closed only after the loop has ended, so none is closed while the loop
    // may still use it.
    m_notifier.Quit();
    m_loop.join();
    for (SocketFd fd : m_open) CloseSocket(fd);
  }

  SocketFd Track(SocketFd fd) {
    m_open.push_back(fd);
    return fd;
  }

  // A listening socket on a free loopback port.
  SocketFd Listen(uint16_t* port) {
    SocketFd fd;
    EXPECT_EQ(0, CreateTcpSocket(&fd));
    // Port 0 lets the kernel choose a free port, which is read back below.
    EXPECT_EQ(0, BindSocket(fd, kLoopback, 0));
    EXPECT_EQ(0, ListenSocket(fd, 8));
    uint32_t address;
    EXPECT_EQ(0, GetSocketLocalName(fd, &address, port));
    return Track(fd);
  }

  SocketFd StartConnect(uint16_t port) {
    SocketFd fd;
    EXPECT_EQ(0, CreateTcpSocket(&fd));
    int rc = ConnectSocket(fd, kLoopback, port);
    // A loopback connect may finish at once or still be under way; both are fine here.
    EXPECT_TRUE(rc == 0 || IsInProgress(rc)) << rc;
    return Track(fd);
  }

  SocketNotifier m_notifier;
  std::thread m_loop;
  std::vector<SocketFd> m_open;
};

TEST_F(SocketNotifierTest, ConnectAcceptDataAndCloseBecomeEvents) {
  uint16_t port;
  RecordingWatcher listener, client, server;
  SocketRegistration lr = m_notifier.Register(Listen(&port), SocketRole::kListening, &listener);
  SocketFd client_fd = StartConnect(port);
  // The connect may already be complete by now. Adding the socket to epoll reports its present
  // readiness, so "c0" arrives either way.
  SocketRegistration cr = m_notifier.Register(client_fd, SocketRole::kConnecting, &client);

  ASSERT_TRUE(client.WaitFor("c0"));
  ASSERT_TRUE(listener.WaitFor("a"));
  std::vector<SocketFd> accepted = listener.TakeAccepted();
  ASSERT_EQ(1u, accepted.size());
  SocketFd server_fd = Track(accepted[0]);
  SocketRegistration sr = m_notifier.Register(server_fd, SocketRole::kStream, &server);

  size_t sent;
  ASSERT_EQ(0, SendSocket(client_fd, "ping", 4, &sent));
  ASSERT_TRUE(server.WaitFor("r"));
  char buffer[8];
  size_t got;
  ASSERT_EQ(0, ReceiveSocket(server_fd, buffer, sizeof buffer, &got));
  EXPECT_EQ("ping", std::string(buffer, got));

  // This closes only the client's sending half: the server sees the end of the stream, while the
  // client can still receive.
  ASSERT_EQ(0, ShutdownSocketSend(client_fd));
  ASSERT_TRUE(server.WaitFor("x"));
  // The server's shutdown reaches the client as its close; the full hang-up
  // that follows on both sockets brings no second close.
  ASSERT_EQ(0, ShutdownSocketSend(server_fd));
  ASSERT_TRUE(client.WaitFor("x"));

  // Once these calls return, no callback can add to the logs, so the counts below are final.
  m_notifier.Unregister(sr);
  m_notifier.Unregister(cr);
  m_notifier.Unregister(lr);
  EXPECT_EQ(1, server.Count("x"));
  EXPECT_EQ(1, client.Count("x"));
  EXPECT_EQ(0, client.Count("a"));
}

TEST_F(SocketNotifierTest, RefusedConnectReportsItsErrorOnce) {
  uint16_t port;
  SocketFd probe = Listen(&port);
  CloseSocket(probe);  // the port is now free and nobody listens on it
  // The probe was tracked by Listen and is closed already; leaving it in the list would make
  // TearDown close that descriptor number a second time.
  m_open.clear();
  RecordingWatcher client;
  SocketRegistration cr = m_notifier.Register(StartConnect(port), SocketRole::kConnecting, &client);
  ASSERT_TRUE(client.WaitFor("c" + std::to_string(ECONNREFUSED)));
  m_notifier.Unregister(cr);
  EXPECT_EQ(0, client.Count("x")) << "a failed connect is not also a close";
}

TEST_F(SocketNotifierTest, ListenerAcceptsEveryPendingConnection) {
  uint16_t port;
  RecordingWatcher listener;
  SocketRegistration lr = m_notifier.Register(Listen(&port), SocketRole::kListening, &listener);
  // Connections that arrive close together can share one edge, so the loop has to accept until the
  // queue is empty to reach five. The backlog of 8 holds them all.
  for (int i = 0; i < 5; ++i) StartConnect(port);
  ASSERT_TRUE(listener.WaitFor("a", 5));
  for (SocketFd fd : listener.TakeAccepted()) Track(fd);
  m_notifier.Unregister(lr);
}

std::atomic<int> g_acceptFaults{0};
int AcceptFailingFirst(SocketFd fd, SocketFd* out) {
  // fetch_sub returns the old value. Starting from 1, the first call sees 1 and fails, leaving 0;
  // the second sees 0 and goes through to the real accept.
  if (g_acceptFaults.fetch_sub(1) > 0) {
    *out = kNoSocket;
    return EMFILE;
  }
  return DefaultSocketCalls().accept(fd, out);
}

TEST_F(SocketNotifierTest, FailedAcceptLeavesConnectionForTheNextRound) {
  // Static because the loop's thread outlives this test body: TearDown stops it only after the
  // locals are gone.
  static SocketCalls calls;
  calls = DefaultSocketCalls();
  calls.accept = AcceptFailingFirst;
  g_acceptFaults = 1;
  // In place before the listener is registered, so that the first accept meets the fault.
  ScopedSocketCallsForTesting faults(&calls);
  uint16_t port;
  RecordingWatcher listener;
  SocketRegistration lr = m_notifier.Register(Listen(&port), SocketRole::kListening, &listener);
  StartConnect(port);
  // The counter stays at 0 once the fault is used up, because the loop does not try again until
  // another connection arrives. Polling therefore cannot miss the value.
  ASSERT_TRUE(WaitFor([&] { return g_acceptFaults.load() == 0; }));
  EXPECT_EQ(0, listener.Count("a")) << "out of descriptors: nothing accepted yet";
  StartConnect(port);  // a new edge: both are taken now
  ASSERT_TRUE(listener.WaitFor("a", 2));
  for (SocketFd fd : listener.TakeAccepted()) Track(fd);
  m_notifier.Unregister(lr);
}

// A watcher that unregisters itself from inside a callback, as a socket
// destroyed by its own notification would.
class SelfRemovingWatcher : public RecordingWatcher {
 public:
  SocketNotifier* notifier = nullptr;
  // Atomic because the test thread stores the id after Register returns, while the loop's thread
  // reads it in the callback.
  std::atomic<SocketRegistration> self{0};
  void OnSocketRead() override {
    RecordingWatcher::OnSocketRead();
    // On the loop's thread this removes the entry directly; waiting for the loop here would be
    // waiting for itself.
    notifier->Unregister(self.load());
  }
};

TEST_F(SocketNotifierTest, UnregisterStopsCallbacksAtOnce) {
  uint16_t port;
  RecordingWatcher listener, client;
  SocketRegistration lr = m_notifier.Register(Listen(&port), SocketRole::kListening, &listener);
  SocketFd client_fd = StartConnect(port);
  SocketRegistration cr = m_notifier.Register(client_fd, SocketRole::kConnecting, &client);
  ASSERT_TRUE(listener.WaitFor("a"));
  ASSERT_TRUE(client.WaitFor("c0"));
  SocketFd server_fd = Track(listener.TakeAccepted()[0]);

  SelfRemovingWatcher server;
  server.notifier = &m_notifier;
  // Registered before data flows, so its first read edge is one we cause.
  server.self = m_notifier.Register(server_fd, SocketRole::kStream, &server);
  size_t sent;
  ASSERT_EQ(0, SendSocket(client_fd, "a", 1, &sent));
  ASSERT_TRUE(server.WaitFor("r"));
  // The test thread may get here before the callback has unregistered the server. The order still
  // holds, since the loop finishes that callback before it dispatches anything else, and the later
  // data and shutdown find no entry.
  ASSERT_EQ(0, SendSocket(client_fd, "b", 1, &sent));
  ASSERT_EQ(0, ShutdownSocketSend(client_fd));
  // A round trip through the command queue: everything the loop saw for the
  // server socket before this returns has been dispatched (or dropped).
  m_notifier.Unregister(cr);
  EXPECT_EQ(1, server.Count("r"));
  EXPECT_EQ(0, server.Count("x"));
  m_notifier.Unregister(lr);
}

TEST(SocketNotifierStoppedTest, CommandsWithoutLoopTakeEffectAtOnce) {
  SocketNotifier notifier;
  ASSERT_EQ(0, notifier.StartError());
  SocketFd fd;
  ASSERT_EQ(0, CreateTcpSocket(&fd));
  RecordingWatcher watcher;
  SocketRegistration r = notifier.Register(fd, SocketRole::kStream, &watcher);
  // Reading the count from this thread is allowed because no loop is running.
  EXPECT_EQ(1u, notifier.WatchedCountForTesting());
  notifier.Unregister(r);  // must not wait for a loop that is not there
  EXPECT_EQ(0u, notifier.WatchedCountForTesting());
  notifier.Unregister(0);
  CloseSocket(fd);

  // The loop can be started, ended and started again.
  for (int round = 0; round < 2; ++round) {
    std::thread loop([&] { notifier.Run(); });
    // May come before or after Run() has started. The quit flag and the eventfd counter both
    // persist until the loop reads them, so neither order loses the request; Run() clears the flag
    // on its way out, which lets the second round start afresh.
    notifier.Quit();
    loop.join();
    EXPECT_FALSE(notifier.IsRunning());
  }
}

}  // namespace
}  // namespace platform
