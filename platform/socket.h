// TCP sockets of the platform: thin, non-blocking IPv4 calls over the POSIX
// socket API. Every call returns 0 or the errno value that the system
// reported (never -1), so callers above the platform need no system header;
// MapSocketErrno turns such a value into the program's network error number.
//
// Every call goes through one table of function pointers (SocketCalls). A test
// may swap that table (ScopedSocketCallsForTesting) to make the n-th send fail
// with ECONNRESET, refuse a buffer size, or fail an accept; the replacement
// usually forwards to DefaultSocketCalls() for the calls it does not fault.
// The table may be swapped while other threads make calls: the active table
// is read atomically and each table passed in must outlive its use.
//
// Addresses and ports are in host order throughout (127.0.0.1 is 0x7F000001).
#ifndef VT_PLATFORM_SOCKET_H_
#define VT_PLATFORM_SOCKET_H_

#include <cstddef>
#include <cstdint>

namespace platform {

using SocketFd = int;
inline constexpr SocketFd kNoSocket = -1;

// Socket options the program sets; each maps to one setsockopt level/name.
enum class SocketOption {
  kReceiveBuffer,  // SO_RCVBUF
  kSendBuffer,     // SO_SNDBUF
  kNoDelay,        // TCP_NODELAY
  kReuseAddress,   // SO_REUSEADDR (Linux semantics: only TIME_WAIT reuse)
};

// The table behind every call below.
struct SocketCalls {
  // A new non-blocking, close-on-exec TCP socket.
  int (*create)(SocketFd* out);
  int (*set_option)(SocketFd fd, SocketOption option, int value);
  int (*get_option)(SocketFd fd, SocketOption option, int* value);
  // Starts a connect; EINPROGRESS is its ordinary answer.
  int (*connect)(SocketFd fd, uint32_t address, uint16_t port);
  int (*bind)(SocketFd fd, uint32_t address, uint16_t port);
  int (*listen)(SocketFd fd, int backlog);
  // Takes one pending connection as a non-blocking socket. EAGAIN when none.
  int (*accept)(SocketFd fd, SocketFd* out);
  // Sends without SIGPIPE; *sent may be less than count.
  int (*send)(SocketFd fd, const void* data, size_t count, size_t* sent);
  // *received 0 with result 0 is the end of the stream.
  int (*receive)(SocketFd fd, void* buffer, size_t count, size_t* received);
  // Shuts down the sending side only: the peer reads the end of the stream
  // and the socket stays readable until the peer closes too.
  int (*shutdown_send)(SocketFd fd);
  // The socket's pending error (SO_ERROR), which reading clears.
  int (*pending_error)(SocketFd fd, int* error);
  // The locally bound address and port.
  int (*local_name)(SocketFd fd, uint32_t* address, uint16_t* port);
  int (*close)(SocketFd fd);
  // Closes with linger {on, 0}, so that the peer sees a reset.
  int (*reset)(SocketFd fd);
};

// The table of the real system calls.
const SocketCalls& DefaultSocketCalls();
// The table in use.
const SocketCalls& ActiveSocketCalls();

// Replaces the active table for its lifetime. Not nestable across threads;
// tests create one at a time.
class ScopedSocketCallsForTesting {
 public:
  explicit ScopedSocketCallsForTesting(const SocketCalls* calls);
  ~ScopedSocketCallsForTesting();
  ScopedSocketCallsForTesting(const ScopedSocketCallsForTesting&) = delete;
  ScopedSocketCallsForTesting& operator=(const ScopedSocketCallsForTesting&) = delete;

 private:
  const SocketCalls* m_previous;
};

inline int CreateTcpSocket(SocketFd* out) { return ActiveSocketCalls().create(out); }
inline int SetSocketOption(SocketFd fd, SocketOption option, int value) {
  return ActiveSocketCalls().set_option(fd, option, value);
}
inline int GetSocketOption(SocketFd fd, SocketOption option, int* value) {
  return ActiveSocketCalls().get_option(fd, option, value);
}
inline int ConnectSocket(SocketFd fd, uint32_t address, uint16_t port) {
  return ActiveSocketCalls().connect(fd, address, port);
}
inline int BindSocket(SocketFd fd, uint32_t address, uint16_t port) {
  return ActiveSocketCalls().bind(fd, address, port);
}
inline int ListenSocket(SocketFd fd, int backlog) { return ActiveSocketCalls().listen(fd, backlog); }
inline int AcceptSocket(SocketFd fd, SocketFd* out) { return ActiveSocketCalls().accept(fd, out); }
inline int SendSocket(SocketFd fd, const void* data, size_t count, size_t* sent) {
  return ActiveSocketCalls().send(fd, data, count, sent);
}
inline int ReceiveSocket(SocketFd fd, void* buffer, size_t count, size_t* received) {
  return ActiveSocketCalls().receive(fd, buffer, count, received);
}
inline int ShutdownSocketSend(SocketFd fd) { return ActiveSocketCalls().shutdown_send(fd); }
inline int GetSocketPendingError(SocketFd fd, int* error) {
  return ActiveSocketCalls().pending_error(fd, error);
}
inline int GetSocketLocalName(SocketFd fd, uint32_t* address, uint16_t* port) {
  return ActiveSocketCalls().local_name(fd, address, port);
}
inline int CloseSocket(SocketFd fd) { return ActiveSocketCalls().close(fd); }
inline int ResetSocket(SocketFd fd) { return ActiveSocketCalls().reset(fd); }

// Switches a socket between blocking and non-blocking calls (benchmarks
// compare against plain blocking sockets). 0 or an errno value.
int SetSocketBlocking(SocketFd fd, bool blocking);

// The local address that the system would use toward `address`:`port`,
// found with a connected UDP socket (nothing is sent). 0 or an errno value.
int GetRouteLocalAddress(uint32_t address, uint16_t port, uint32_t* local);

// Kinds of errno value that callers must tell apart.
bool IsWouldBlock(int error);      // EAGAIN, EWOULDBLOCK
bool IsInProgress(int error);      // EINPROGRESS (a connect under way)
bool IsNoBuffers(int error);       // ENOBUFS, ENOMEM: wait for room and retry
bool IsOptionRefused(int error);   // ENOPROTOOPT, EINVAL: the option or value refused
bool IsInterruptedCall(int error); // EINTR

// The program's network error number for an errno value of the calls above:
// 0 stays 0; the numbers are those of foundation/error_codes.h (1100-1111),
// which a foundation test holds them to.
int MapSocketErrno(int error);

// The system call's name and message for an errno value, for logs.
const char* SocketErrnoText(int error);

}  // namespace platform

#endif  // VT_PLATFORM_SOCKET_H_
