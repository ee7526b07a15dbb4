/*
 * Carries 4-byte codes from other processes to the user-interface thread and their answers back.
 * The accept thread checks the peer, reads its code, queues the still-open connection under
 * m_mutex and signals m_wake; ProcessPending then takes each entry, handles it, answers and
 * closes. SendInstanceMessage is the client half of the same exchange.
 */
#include "app/hidden_wnd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/environment.h"
#include "platform/registry.h"

namespace {

// Bounds how long an idle accept thread goes without looking at m_stop, and so how long the
// destructor's join waits for it.
constexpr int32_t kAcceptPollMs = 100;

// Atomic because the accept thread loads it while a test may swap it from another thread.
std::atomic<CHiddenWnd::PeerUidFunction> s_peerUid{platform::LocalPeerUid};

// Lowest byte first whatever the machine's own order: 0x62B becomes 2B 06 00 00.
void PutLittle(uint32_t value, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetLittle(const unsigned char* bytes) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

std::string InstanceFolder() {
  const std::string runtime = platform::GetEnvironment("XDG_RUNTIME_DIR");
  if (!runtime.empty()) return runtime + "/vorn-tallick";
  return platform::RegistryFolder();
}

CHiddenWnd::PeerUidFunction CHiddenWnd::SetPeerUidForTesting(PeerUidFunction function) {
  return s_peerUid.exchange(function != nullptr ? function : platform::LocalPeerUid);
}

CHiddenWnd::~CHiddenWnd() {
  // The thread must be joined before anything is closed, since it uses m_listening, m_wake and
  // m_pending. Connections still queued are then closed without an answer.
  m_stop.store(true);
  if (m_thread.joinable()) m_thread.join();
  for (const CPending& pending : m_pending) platform::LocalClose(pending.fd);
  if (m_listening != platform::kNoLocalFd) {
    platform::LocalClose(m_listening);
    std::remove(m_path.c_str());
  }
  platform::LocalClose(m_wake);
}

bool CHiddenWnd::Create(const std::string& socket_path) {
  m_path = socket_path;
  int rc = platform::MakeWakeCounter(&m_wake);
  if (rc == 0) rc = platform::LocalListen(socket_path, &m_listening);
  if (rc != 0) {
    std::fprintf(stderr, "vorntallick: cannot make the instance socket %s: %s\n",
                 socket_path.c_str(), std::strerror(rc));
    return false;
  }
  m_thread = std::thread([this] { AcceptLoop(); });
  return true;
}

void CHiddenWnd::AcceptLoop() {
  while (!m_stop.load()) {
    if (platform::LocalWaitReadable(m_listening, kAcceptPollMs) != 0) continue;
    platform::LocalFd fd;
    while (platform::LocalAccept(m_listening, &fd) == 0) Take(fd);
  }
}

void CHiddenWnd::Take(platform::LocalFd fd) {
  uint32_t uid = 0;
  // The user check comes before the read, so a foreign peer cannot occupy this thread for the read
  // timeout.
  if (s_peerUid.load()(fd, &uid) != 0 || uid != platform::CurrentUserId()) {
    platform::LocalClose(fd);  // another user's program gets nothing
    return;
  }
  unsigned char bytes[4];
  if (platform::LocalReadExact(fd, bytes, sizeof bytes, kReadTimeoutMs) != 0) {
    platform::LocalClose(fd);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_pending.push_back({fd, GetLittle(bytes)});
  }
  // Signalled after the push, so the woken thread finds the entry.
  platform::SignalWakeCounter(m_wake);
}

void CHiddenWnd::ProcessPending() {
  // Drained before the queue is looked at: a code queued later signals again. Draining after the
  // empty check could swallow the signal of a code that had just arrived.
  platform::DrainWakeCounter(m_wake);
  for (;;) {
    CPending pending;
    {
      // The lock ends with this block, so a slow handler does not hold up the accept thread.
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_pending.empty()) return;
      pending = m_pending.front();
      m_pending.pop_front();
    }
    unsigned char bytes[4];
    PutLittle(static_cast<uint32_t>(HandleMessage(pending.code)), bytes);
    platform::LocalWriteAll(pending.fd, bytes, sizeof bytes, kReadTimeoutMs);
    platform::LocalClose(pending.fd);
  }
}

int32_t CHiddenWnd::HandleMessage(uint32_t code) {
  switch (code) {
    case WM_ACTIVATE_INSTANCE:
      if (m_owner == nullptr) return -1;
      m_owner->ActivateInstance();
      return 0;
    case WM_PURGE_CACHE:
      if (m_purge) m_purge();
      return 1;
    case WM_QUIT_REQUEST:
      if (m_quit) m_quit();
      return 1;
    default:
      return 0;
  }
}

int SendInstanceMessage(const std::string& socket_path, uint32_t code, int32_t* answer,
                        int32_t timeout_ms) {
  platform::LocalFd fd;
  int rc = platform::LocalConnect(socket_path, &fd);
  if (rc != 0) return rc;
  unsigned char bytes[4];
  PutLittle(code, bytes);
  // The write and the read each get the full timeout_ms, so together they may wait twice as long.
  rc = platform::LocalWriteAll(fd, bytes, sizeof bytes, timeout_ms);
  if (rc == 0) rc = platform::LocalReadExact(fd, bytes, sizeof bytes, timeout_ms);
  platform::LocalClose(fd);
  if (rc == 0) *answer = static_cast<int32_t>(GetLittle(bytes));
  return rc;
}
