/*
 * Runs an epoll loop that turns readiness into watcher calls on the thread inside Run(), and runs
 * queued commands when the eventfd fires. Entries are found by an id that is not reused, so an
 * event for a socket dropped earlier in the same batch finds nothing and is ignored. Watchers may
 * call Register and Unregister from inside a callback; for that reason callbacks run without
 * m_mutex held, and an entry is looked up again after one before it is used.
 */
#include "platform/socket_notifier.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

constexpr uint64_t kWakeKey = 0;  // registrations start at 1
constexpr int kMaxEventsPerWait = 64;

// The interest set is fixed at registration. Edge triggering makes that workable: an idle socket
// that stays writable does not keep waking the loop. EPOLLERR and EPOLLHUP are reported without
// being asked for.
uint32_t InterestFor(SocketRole role) {
  if (role == SocketRole::kListening) return EPOLLIN | EPOLLET;
  return EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
}

}  // namespace

SocketNotifier::SocketNotifier() {
  m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (m_epollFd < 0) {
    m_startError = errno;
    return;
  }
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) {
    m_startError = errno;
    return;
  }
  epoll_event ev{};
  // Level-triggered, unlike the sockets: the eventfd stays ready until its counter is read.
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeKey;
  if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_wakeFd, &ev) != 0) m_startError = errno;
}

SocketNotifier::~SocketNotifier() {
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  if (m_epollFd >= 0) ::close(m_epollFd);
}

bool SocketNotifier::IsRunning() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_running;
}

bool SocketNotifier::OnLoopThread() const {
  return m_loopThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

size_t SocketNotifier::WatchedCountForTesting() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_entries.size();
}

void SocketNotifier::Wake() {
  uint64_t one = 1;
  // A full counter (never in practice) still leaves the eventfd readable.
  [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

int SocketNotifier::AddEntry(SocketRegistration id, const Entry& entry) {
  epoll_event ev{};
  ev.events = InterestFor(entry.role);
  ev.data.u64 = id;
  // Adding a socket that is already ready queues an event, so earlier readiness is not lost. The
  // entry is stored only once epoll has taken the fd, so a refusal leaves nothing to undo.
  if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, entry.fd, &ev) != 0) return errno;
  m_entries.emplace(id, entry);
  return 0;
}

void SocketNotifier::RemoveEntry(SocketRegistration id) {
  auto it = m_entries.find(id);
  if (it == m_entries.end()) return;
  ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, it->second.fd, nullptr);
  m_entries.erase(it);
}

SocketRegistration SocketNotifier::Register(SocketFd fd, SocketRole role, SocketWatcher* watcher) {
  Entry entry{fd, role, watcher, false};
  if (OnLoopThread()) {
    SocketRegistration id;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      id = m_nextId++;
    }
    // The lock is released by now because a failure callback may call Register, which takes it
    // again. That callback runs before the caller has the id.
    int error = AddEntry(id, entry);
    if (error != 0) {
      if (role == SocketRole::kConnecting) watcher->OnSocketConnect(error);
      else watcher->OnSocketClose();
    }
    return id;
  }
  std::unique_lock<std::mutex> hold(m_mutex);
  SocketRegistration id = m_nextId++;
  if (!m_running) {
    // No loop to tell; a refused fd simply stays unwatched, as it would
    // have no events to report without a loop anyway.
    AddEntry(id, entry);
    return id;
  }
  m_commands.push_back(Command{true, id, entry, nullptr});
  hold.unlock();
  Wake();
  return id;
}

void SocketNotifier::Unregister(SocketRegistration registration) {
  if (registration == 0) return;
  if (OnLoopThread()) {
    RemoveEntry(registration);
    return;
  }
  std::unique_lock<std::mutex> hold(m_mutex);
  if (!m_running) {
    RemoveEntry(registration);
    return;
  }
  // The loop sets this stack variable through its address, under m_mutex, and the wait below does
  // not return earlier. Waiting also releases the mutex, without which the loop could not fetch
  // the command.
  bool done = false;
  m_commands.push_back(Command{false, registration, Entry{}, &done});
  Wake();
  m_doneCv.wait(hold, [&] { return done; });
}

void SocketNotifier::Quit() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_quit = true;
  }
  Wake();
}

void SocketNotifier::RunCommands() {
  std::deque<Command> batch;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    batch.swap(m_commands);
  }
  bool any_removed = false;
  for (Command& command : batch) {
    if (command.add) {
      int error = AddEntry(command.id, command.entry);
      if (error != 0) {
        if (command.entry.role == SocketRole::kConnecting) command.entry.watcher->OnSocketConnect(error);
        else command.entry.watcher->OnSocketClose();
      }
    } else {
      RemoveEntry(command.id);
      any_removed = true;
    }
  }
  if (any_removed) {
    // The flags are set under the lock so that no waiter can return, ending the life of its flag,
    // while this loop is still writing.
    std::lock_guard<std::mutex> hold(m_mutex);
    for (Command& command : batch) {
      if (!command.add) *command.done = true;
    }
    m_doneCv.notify_all();
  }
}

void SocketNotifier::AcceptAll(SocketRegistration id) {
  for (;;) {
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return;  // a callback dropped the listener
    SocketFd accepted;
    int error = AcceptSocket(it->second.fd, &accepted);
    if (error != 0) {
      // EAGAIN: the queue is empty. Anything else (EMFILE, ECONNABORTED of
      // one connection) ends this round; the next connection brings a new edge.
      if (error == ECONNABORTED || error == EPROTO) continue;
      return;
    }
    it->second.watcher->OnSocketAccept(accepted);
  }
}

void SocketNotifier::Dispatch(SocketRegistration id, uint32_t events) {
  auto it = m_entries.find(id);
  if (it == m_entries.end()) return;  // dropped earlier in this batch
  if (it->second.role == SocketRole::kListening) {
    if (events & EPOLLIN) AcceptAll(id);
    return;
  }
  if (it->second.closed && it->second.role == SocketRole::kConnecting) return;
  if (it->second.role == SocketRole::kConnecting) {
    int error = 0;
    int rc = GetSocketPendingError(it->second.fd, &error);
    if (rc != 0) error = rc;
    if (error == 0 && (events & (EPOLLERR | EPOLLHUP)) && !(events & EPOLLOUT)) error = ECONNREFUSED;
    // The entry is updated before the callback, which may erase it.
    it->second.role = SocketRole::kStream;
    if (error != 0) it->second.closed = true;
    it->second.watcher->OnSocketConnect(error);
    if (error != 0) return;
    it = m_entries.find(id);
    if (it == m_entries.end()) return;
    events &= ~static_cast<uint32_t>(EPOLLOUT);  // the connect was that
  }
  // Each call below may unregister this very socket, so look it up again.
  if (events & EPOLLIN) {
    it->second.watcher->OnSocketRead();
    it = m_entries.find(id);
    if (it == m_entries.end()) return;
  }
  if (events & EPOLLOUT) {
    it->second.watcher->OnSocketWrite();
    it = m_entries.find(id);
    if (it == m_entries.end()) return;
  }
  // Checked last so that data arriving with the peer's close is offered first: EPOLLIN |
  // EPOLLRDHUP gives OnSocketRead, then OnSocketClose.
  if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && !it->second.closed) {
    it->second.closed = true;
    it->second.watcher->OnSocketClose();
  }
}

void SocketNotifier::Run() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_running = true;  // a Quit() that came first ends this run at once
  }
  m_loopThread.store(std::this_thread::get_id(), std::memory_order_release);
  std::vector<epoll_event> events(kMaxEventsPerWait);
  for (;;) {
    int n = ::epoll_wait(m_epollFd, events.data(), kMaxEventsPerWait, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::usleep(10000);  // cannot happen with a valid set; do not spin
      continue;
    }
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kWakeKey) {
        // One read clears the counter however many Wake() calls raised it. It must come before
        // RunCommands: a command queued after the swap then raises the counter again, whereas a
        // later read could swallow that wake and leave the command waiting.
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(m_wakeFd, &count, sizeof count);
        woken = true;
        RunCommands();
      } else {
        Dispatch(events[i].data.u64, events[i].events);
      }
    }
    if (woken) {
      std::unique_lock<std::mutex> hold(m_mutex);
      if (m_quit) {
        // The queue is found empty and m_running cleared under one hold of the mutex. Register and
        // Unregister test m_running under the same mutex, so no command can slip in after the last
        // batch and leave its caller blocked.
        while (!m_commands.empty()) {
          hold.unlock();
          RunCommands();
          hold.lock();
        }
        m_running = false;
        m_quit = false;
        m_loopThread.store(std::thread::id(), std::memory_order_release);
        return;
      }
    }
  }
}

}  // namespace platform
