// The socket notification loop: one epoll set over every registered socket,
// run by one thread (the program's "SocketNotify" thread), which turns
// readiness into calls on each socket's SocketWatcher:
//   data arrived              -> OnSocketRead
//   room to write             -> OnSocketWrite
//   a started connect ended   -> OnSocketConnect(error), error 0 on success
//   a pending connection      -> OnSocketAccept(fd), once per connection; the
//                                loop accepts until the queue is empty
//   the peer closed or reset  -> OnSocketClose, at most once per socket
// Sockets are watched edge-triggered, so every call reports something new and
// a watcher that reads or writes until the call would block misses nothing.
//
// Threads: the notifier's own list of sockets is touched only by the thread
// inside Run(). Other threads reach it through a command queue woken by an
// eventfd: Register is queued and returns at once; Unregister waits until the
// loop has dropped the socket, after which its watcher is never called again.
// Calls from the loop's thread itself (a watcher registering an accepted
// socket) and calls while no loop runs take effect at once.
//
// Ownership: the notifier never owns the sockets or the watchers; a watcher
// must stay alive until Unregister of its registration has returned. A fd
// accepted for OnSocketAccept belongs to the watcher from then on.
#ifndef VT_PLATFORM_SOCKET_NOTIFIER_H_
#define VT_PLATFORM_SOCKET_NOTIFIER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/socket.h"

namespace platform {

// Told of one socket's events. Every call is made on the loop's thread.
class SocketWatcher {
 public:
  virtual ~SocketWatcher() = default;
  virtual void OnSocketRead() = 0;
  virtual void OnSocketWrite() = 0;
  // error is the connect's errno value (0: connected).
  virtual void OnSocketConnect(int error) = 0;
  // The watcher owns `accepted`, a non-blocking connected socket.
  virtual void OnSocketAccept(SocketFd accepted) = 0;
  // The peer closed its side or the connection failed. Why it failed, if it
  // did, is left for the next receive to report (reading the pending error
  // here would clear it).
  virtual void OnSocketClose() = 0;
};

// How a socket is watched from the moment it is registered.
enum class SocketRole {
  kStream,      // a connected socket
  kConnecting,  // a connect was started; the first readiness ends it
  kListening,   // a listening socket: readiness means pending connections
};

// 0 is never a registration.
using SocketRegistration = uint64_t;

class SocketNotifier {
 public:
  SocketNotifier();
  // REQUIRES: Run() is not running.
  ~SocketNotifier();
  SocketNotifier(const SocketNotifier&) = delete;
  SocketNotifier& operator=(const SocketNotifier&) = delete;

  // 0, or the errno value of the epoll or eventfd set-up that failed; a
  // notifier that failed must not be used.
  int StartError() const { return m_startError; }

  // Runs the loop on the calling thread until Quit(). May run again later.
  void Run();
  // Asks the loop to end after the commands already queued; returns at once.
  // A Quit() before Run() has started ends that run as soon as it starts.
  void Quit();
  // True while a thread is inside Run().
  bool IsRunning() const;
  bool OnLoopThread() const;

  // Starts watching `fd` for `watcher`. REQUIRES: `fd` is registered once.
  // Queued when called off the loop's thread while the loop runs; a socket
  // that epoll refuses then gets OnSocketConnect(error) or OnSocketClose.
  SocketRegistration Register(SocketFd fd, SocketRole role, SocketWatcher* watcher);
  // Stops watching; when it returns, the watcher is not called any more and
  // the fd may be closed. Blocks until the loop confirms. Unknown or 0
  // registrations are ignored.
  void Unregister(SocketRegistration registration);

  // Sockets currently watched (read on the loop's thread or while no loop
  // runs; tests use it to see that nothing is left behind).
  size_t WatchedCountForTesting() const;

 private:
  struct Entry {
    SocketFd fd;
    SocketRole role;
    SocketWatcher* watcher;
    bool closed;  // OnSocketClose was delivered, or the connect failed
  };
  struct Command {
    bool add;
    SocketRegistration id;
    Entry entry;     // for add
    bool* done;      // for remove: set under m_mutex once executed
  };

  int AddEntry(SocketRegistration id, const Entry& entry);
  void RemoveEntry(SocketRegistration id);
  void RunCommands();
  void Dispatch(SocketRegistration id, uint32_t events);
  void AcceptAll(SocketRegistration id);
  void Wake();

  int m_startError = 0;
  int m_epollFd = -1;
  int m_wakeFd = -1;

  mutable std::mutex m_mutex;
  std::condition_variable m_doneCv;
  std::deque<Command> m_commands;    // guarded by m_mutex
  bool m_running = false;            // guarded by m_mutex
  bool m_quit = false;               // guarded by m_mutex
  SocketRegistration m_nextId = 1;  // guarded by m_mutex
  std::atomic<std::thread::id> m_loopThread{};

  // Owned by the loop's thread while it runs, else guarded by m_mutex.
  std::unordered_map<SocketRegistration, Entry> m_entries;
};

}  // namespace platform

#endif  // VT_PLATFORM_SOCKET_NOTIFIER_H_
