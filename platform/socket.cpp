/*
 * Wraps the Linux socket calls in functions that return 0 or an errno value and hand results back
 * through out-parameters. The Sys functions fill kSystemCalls, and g_active_calls points at the
 * table that the header's inline wrappers use; a test scope exchanges that pointer and later
 * restores it. Addresses and ports change to network order in MakeAddress and back in
 * SysLocalName. SetSocketBlocking and GetRouteLocalAddress call the system directly, so a replaced
 * table does not affect them.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Must be called right after the failed call, before anything else can change errno. EIO replaces
// a zero errno so that a failure is not returned as 0, which means success.
int LastErrno() { return errno != 0 ? errno : EIO; }

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

// Leaving out a default case lets compilers warn about an enumerator without a pair here. A value
// outside the enum yields false, which the callers turn into EINVAL.
bool OptionLevelName(SocketOption option, int* level, int* name) {
  switch (option) {
    case SocketOption::kReceiveBuffer: *level = SOL_SOCKET; *name = SO_RCVBUF; return true;
    case SocketOption::kSendBuffer: *level = SOL_SOCKET; *name = SO_SNDBUF; return true;
    case SocketOption::kNoDelay: *level = IPPROTO_TCP; *name = TCP_NODELAY; return true;
    case SocketOption::kReuseAddress: *level = SOL_SOCKET; *name = SO_REUSEADDR; return true;
  }
  return false;
}

int SysCreate(SocketFd* out) {
  *out = kNoSocket;
  // Setting both flags in the call itself leaves no moment in which another thread could fork and
  // exec with the descriptor still inheritable.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return LastErrno();
  *out = fd;
  return 0;
}

int SysSetOption(SocketFd fd, SocketOption option, int value) {
  int level, name;
  if (!OptionLevelName(option, &level, &name)) return EINVAL;
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : LastErrno();
}

int SysGetOption(SocketFd fd, SocketOption option, int* value) {
  int level, name;
  if (!OptionLevelName(option, &level, &name)) return EINVAL;
  socklen_t len = sizeof *value;
  return ::getsockopt(fd, level, name, value, &len) == 0 ? 0 : LastErrno();
}

int SysConnect(SocketFd fd, uint32_t address, uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : LastErrno();
}

int SysBind(SocketFd fd, uint32_t address, uint16_t port) {
  sockaddr_in sa = MakeAddress(address, port);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : LastErrno();
}

int SysListen(SocketFd fd, int backlog) { return ::listen(fd, backlog) == 0 ? 0 : LastErrno(); }

int SysAccept(SocketFd fd, SocketFd* out) {
  *out = kNoSocket;
  int rc;
  do {
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so the flags are
    // given again.
    rc = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return LastErrno();
  *out = rc;
  return 0;
}

int SysSend(SocketFd fd, const void* data, size_t count, size_t* sent) {
  *sent = 0;
  ssize_t n;
  do {
    // With MSG_NOSIGNAL a broken connection comes back as EPIPE, which MapSocketErrno reports as
    // 1108 like other resets.
    n = ::send(fd, data, count, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return LastErrno();
  *sent = static_cast<size_t>(n);
  return 0;
}

int SysReceive(SocketFd fd, void* buffer, size_t count, size_t* received) {
  *received = 0;
  ssize_t n;
  do {
    n = ::recv(fd, buffer, count, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return LastErrno();
  *received = static_cast<size_t>(n);
  return 0;
}

int SysShutdownSend(SocketFd fd) { return ::shutdown(fd, SHUT_WR) == 0 ? 0 : LastErrno(); }

int SysPendingError(SocketFd fd, int* error) {
  *error = 0;
  socklen_t len = sizeof *error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, error, &len) == 0 ? 0 : LastErrno();
}

int SysLocalName(SocketFd fd, uint32_t* address, uint16_t* port) {
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return LastErrno();
  *address = ntohl(sa.sin_addr.s_addr);
  *port = ntohs(sa.sin_port);
  return 0;
}

// close() is not retried on EINTR: on Linux the descriptor is gone either way.
int SysClose(SocketFd fd) { return ::close(fd) == 0 ? 0 : LastErrno(); }

int SysReset(SocketFd fd) {
  linger lg;
  lg.l_onoff = 1;
  // A zero linger time makes close drop unsent data and abort the connection instead of ending it
  // in order.
  lg.l_linger = 0;
  int set_rc = ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) == 0 ? 0 : LastErrno();
  // The descriptor is closed even if the option could not be set; an error from close takes
  // precedence over that one.
  int close_rc = SysClose(fd);
  return close_rc != 0 ? close_rc : set_rc;
}

// Entries are matched by position, so keep the order of SocketCalls. SysConnect and SysBind share
// a signature, and swapping them would still compile.
constexpr SocketCalls kSystemCalls = {
    SysCreate, SysSetOption, SysGetOption, SysConnect, SysBind,
    SysListen, SysAccept, SysSend, SysReceive, SysShutdownSend,
    SysPendingError, SysLocalName, SysClose, SysReset,
};

std::atomic<const SocketCalls*> g_active_calls{&kSystemCalls};

// errno value -> network error number. Everything not listed is 1100.
// EPIPE is a send on a connection that the peer has reset or that is gone,
// which is a reset for the caller.
#define VT_SOCKET_ERRNO_MAP(X) \
  X(ENETDOWN, 1103)            \
  X(EMFILE, 1105)              \
  X(ENFILE, 1105)              \
  X(ENOBUFS, 1105)             \
  X(EADDRINUSE, 1106)          \
  X(ETIMEDOUT, 1107)           \
  X(ECONNRESET, 1108)          \
  X(ENETRESET, 1108)           \
  X(EPIPE, 1108)               \
  X(ECONNABORTED, 1109)        \
  X(ENETUNREACH, 1110)         \
  X(EHOSTUNREACH, 1110)        \
  X(EHOSTDOWN, 1110)           \
  X(ECONNREFUSED, 1111)        \
  X(EDESTADDRREQ, 1111)

}  // namespace

const SocketCalls& DefaultSocketCalls() { return kSystemCalls; }

const SocketCalls& ActiveSocketCalls() { return *g_active_calls.load(std::memory_order_acquire); }

// The release half of the exchange makes the contents of the new table visible to threads that
// load the pointer with acquire.
ScopedSocketCallsForTesting::ScopedSocketCallsForTesting(const SocketCalls* calls)
    : m_previous(g_active_calls.exchange(calls, std::memory_order_acq_rel)) {}

ScopedSocketCallsForTesting::~ScopedSocketCallsForTesting() {
  g_active_calls.store(m_previous, std::memory_order_release);
}

int SetSocketBlocking(SocketFd fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return LastErrno();
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
  // O_NONBLOCK changes.
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0 ? 0 : LastErrno();
}

int GetRouteLocalAddress(uint32_t address, uint16_t port, uint32_t* local) {
  *local = 0;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return LastErrno();
  sockaddr_in sa = MakeAddress(address, port);
  // Connecting a datagram socket makes the kernel choose a route and with it a source address,
  // which SysLocalName then reads. The error is saved in rc before close can overwrite errno.
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : LastErrno();
  if (rc == 0) {
    uint16_t local_port;
    rc = SysLocalName(fd, local, &local_port);
  }
  ::close(fd);
  return rc;
}

// Both names have the same value on Linux, which is harmless in a comparison but would be a
// duplicate case in a switch.
bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool IsInProgress(int error) { return error == EINPROGRESS; }
bool IsNoBuffers(int error) { return error == ENOBUFS || error == ENOMEM; }
// EINVAL is also what SysSetOption and SysGetOption return for an option that OptionLevelName does
// not know.
bool IsOptionRefused(int error) { return error == ENOPROTOOPT || error == EINVAL; }
bool IsInterruptedCall(int error) { return error == EINTR; }

int MapSocketErrno(int error) {
  switch (error) {
    case 0:
      return 0;
#define VT_SOCKET_ERRNO_CASE(err, number) \
  case err:                               \
    return number;
      // Each pair expands to a case: X(EPIPE, 1108) becomes "case EPIPE: return 1108;". EAGAIN and
      // EINPROGRESS are not listed and would come out as 1100, so callers need to test for them
      // with the predicates above first.
      VT_SOCKET_ERRNO_MAP(VT_SOCKET_ERRNO_CASE)
#undef VT_SOCKET_ERRNO_CASE
    default:
      return 1100;
  }
}

const char* SocketErrnoText(int error) {
  if (error == 0) return "no error";
  // The result is null for a number that glibc does not know, hence the fallback text.
  const char* text = strerrordesc_np(error);  // thread-safe, unlike strerror
  return text != nullptr ? text : "unknown error";
}

}  // namespace platform
