/*
 * Wraps the Linux calls behind the instance lock, the local socket, the wake counter and the
 * signal pipe, and hands failures back as errno values. A starting instance makes its folder,
 * takes the lock and then listens; listening removes what lies at the socket path, so it relies on
 * the lock being held. Timed reads and writes fix one deadline at entry, try the socket first and
 * wait in WaitFor only when it would block. Signals share one piece of state, the write end of the
 * pipe.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

namespace {

// Must be called before anything else that can change errno, hence the saved error ahead of each
// close below.
int Errno() { return errno != 0 ? errno : EIO; }

int FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The terminating zero has to fit too: with the 108 bytes Linux gives sun_path, 107 characters
  // pass and 108 are refused.
  if (path.size() + 1 > sizeof address->sun_path) return ENAMETOOLONG;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return 0;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits for `events` on fd until `deadline` (ms of NowMs).
int WaitFor(LocalFd fd, short events, int64_t deadline) {
  // The time left is worked out anew each round, so a signal that interrupts poll does not extend
  // the wait. A hang-up or socket error also ends it with 0; the recv or send that follows reports
  // it.
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return ETIMEDOUT;
    pollfd entry{fd, events, 0};
    const int rc = ::poll(&entry, 1, static_cast<int>(left));
    if (rc > 0) return 0;
    if (rc == 0) return ETIMEDOUT;
    if (errno != EINTR) return Errno();
  }
}

int s_signalWriteEnd = -1;

// Runs inside a signal handler, so it calls only write, which is allowed there, and restores errno
// for the code it interrupted. SIGTERM puts the byte 15 on the pipe.
void OnSignal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  if (s_signalWriteEnd >= 0) (void)!::write(s_signalWriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

// Missing parents are made first by recursion, under the same rules; a parent that already exists
// is not checked or changed. A "/" at position 0 stops the recursion at the root.
int MakePrivateFolder(const std::string& path) {
  if (path.empty()) return ENOENT;
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = path.substr(0, slash);
    struct stat info;
    if (::stat(parent.c_str(), &info) != 0) {
      if (int rc = MakePrivateFolder(parent); rc != 0) return rc;
    }
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Errno();
  struct stat info;
  // lstat, not stat, so that a link at the path answers ENOTDIR instead of being judged by its
  // target.
  if (::lstat(path.c_str(), &info) != 0) return Errno();
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  if (info.st_uid != ::getuid()) return EPERM;
  if ((info.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return Errno();
  return 0;
}

int TryLockFile(const std::string& path, LocalFd* fd) {
  *fd = kNoLocalFd;
  // Close-on-exec matters here: a child that kept the descriptor would keep the lock after this
  // process ends.
  const int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (opened < 0) return Errno();
  if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? EWOULDBLOCK : Errno();
    ::close(opened);
    return error;
  }
  *fd = opened;
  return 0;
}

int LocalListen(const std::string& path, LocalFd* fd) {
  *fd = kNoLocalFd;
  sockaddr_un address;
  if (int rc = FillAddress(path, &address); rc != 0) return rc;
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) return Errno();
  ::unlink(path.c_str());
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(sock, 16) != 0) {
    const int error = Errno();
    ::close(sock);
    return error;
  }
  *fd = sock;
  return 0;
}

int LocalAccept(LocalFd listening, LocalFd* fd) {
  *fd = kNoLocalFd;
  const int sock = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (sock < 0) return errno == EWOULDBLOCK ? EAGAIN : Errno();
  *fd = sock;
  return 0;
}

int LocalConnect(const std::string& path, LocalFd* fd) {
  *fd = kNoLocalFd;
  sockaddr_un address;
  if (int rc = FillAddress(path, &address); rc != 0) return rc;
  // A blocking socket, yet the read and write calls below keep their time limits, because they
  // pass MSG_DONTWAIT each time.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return Errno();
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = Errno();
    ::close(sock);
    return error;
  }
  *fd = sock;
  return 0;
}

int LocalPeerUid(LocalFd fd, uint32_t* uid) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return Errno();
  *uid = credentials.uid;
  return 0;
}

uint32_t CurrentUserId() { return ::getuid(); }

int LocalReadExact(LocalFd fd, void* buffer, size_t count, int32_t timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    // A stream may deliver the bytes in pieces: for a count of 10, 4 and then 6. On an error the
    // bytes received so far stay in the buffer.
    const ssize_t got = ::recv(fd, bytes + done, count - done, MSG_DONTWAIT);
    if (got > 0) {
      done += static_cast<size_t>(got);
      continue;
    }
    if (got == 0) return ECONNRESET;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Errno();
    if (int rc = WaitFor(fd, POLLIN, deadline); rc != 0) return rc;
  }
  return 0;
}

int LocalWriteAll(LocalFd fd, const void* buffer, size_t count, int32_t timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE; otherwise SIGPIPE would end the process by
    // default.
    const ssize_t put = ::send(fd, bytes + done, count - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Errno();
    if (int rc = WaitFor(fd, POLLOUT, deadline); rc != 0) return rc;
  }
  return 0;
}

int LocalWaitReadable(LocalFd fd, int32_t timeout_ms) {
  return WaitFor(fd, POLLIN, NowMs() + timeout_ms);
}

void LocalClose(LocalFd fd) {
  if (fd >= 0) ::close(fd);
}

int MakeWakeCounter(LocalFd* fd) {
  const int counter = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (counter < 0) return Errno();
  *fd = counter;
  return 0;
}

void SignalWakeCounter(LocalFd fd) {
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

// One read takes the whole count and resets it to zero, so three signals before a drain make one
// wake-up.
void DrainWakeCounter(LocalFd fd) {
  uint64_t value;
  (void)!::read(fd, &value, sizeof value);
}

int InstallSignalPipe(LocalFd* fd) {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return Errno();
  // Set before the handlers are installed, so the first signal already finds the pipe.
  s_signalWriteEnd = ends[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  *fd = ends[0];
  return 0;
}

int ReadSignalPipe(LocalFd fd) {
  unsigned char byte;
  return ::read(fd, &byte, 1) == 1 ? byte : 0;
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace platform
