// Per-user rendezvous of the program's instances: a private folder, an
// instance lock and a Unix-domain stream socket whose peers are checked by
// their user id. The running instance holds the lock (flock) for the whole
// run and serves the socket; a second start that finds the lock held
// connects to the socket instead of starting.
//
// Every call returns 0 or the errno value the system reported (never -1);
// descriptors are close-on-exec. A path that does not fit a socket address
// answers ENAMETOOLONG, never a cut path. Safe from any thread; each
// descriptor is used by one thread at a time.
#ifndef VT_PLATFORM_LOCAL_SOCKET_H_
#define VT_PLATFORM_LOCAL_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using LocalFd = int;
inline constexpr LocalFd kNoLocalFd = -1;

// Makes `path` (and missing parents) a folder of the calling user with mode
// 0700. An existing folder must belong to the user and is set to 0700; one
// of another user answers EPERM.
int MakePrivateFolder(const std::string& path);

// Takes the exclusive lock on the file at `path` (made with mode 0600)
// without waiting: 0 with *fd holding it, EWOULDBLOCK when another process
// holds it. The lock lasts until *fd is closed or the process ends.
int TryLockFile(const std::string& path, LocalFd* fd);

// Listens on a stream socket at `path`, replacing a file left there (the
// caller holds the instance lock, so it is stale). Non-blocking.
int LocalListen(const std::string& path, LocalFd* fd);
// Takes a waiting connection: 0, or EAGAIN when none waits. The accepted
// descriptor is non-blocking.
int LocalAccept(LocalFd listening, LocalFd* fd);
// Connects to the socket at `path` (blocking, close-on-exec).
int LocalConnect(const std::string& path, LocalFd* fd);
// The user id of the connected peer (SO_PEERCRED).
int LocalPeerUid(LocalFd fd, uint32_t* uid);
uint32_t CurrentUserId();

// Reads exactly `count` bytes, waiting at most `timeout_ms` in all: 0,
// ETIMEDOUT, or ECONNRESET when the peer closed first.
int LocalReadExact(LocalFd fd, void* buffer, size_t count, int32_t timeout_ms);
// Writes every byte, waiting at most `timeout_ms` in all.
int LocalWriteAll(LocalFd fd, const void* buffer, size_t count, int32_t timeout_ms);
// Waits at most `timeout_ms` until fd is readable: 0 or ETIMEDOUT.
int LocalWaitReadable(LocalFd fd, int32_t timeout_ms);
void LocalClose(LocalFd fd);

// A counter the user-interface loop watches (an eventfd): Signal from any
// thread makes the descriptor readable; Drain empties it.
int MakeWakeCounter(LocalFd* fd);
void SignalWakeCounter(LocalFd fd);
void DrainWakeCounter(LocalFd fd);

// SIGINT and SIGTERM become one byte each (the signal's number) on a pipe
// whose read end *fd is; the write happens in the handler, which does
// nothing else. Install once.
inline constexpr int kSignalInterrupt = 2;   // SIGINT
inline constexpr int kSignalTerminate = 15;  // SIGTERM
int InstallSignalPipe(LocalFd* fd);
// The next signal's number from the pipe, or 0 when none is waiting.
int ReadSignalPipe(LocalFd fd);

// Raises the soft limit of open files to the hard limit.
void RaiseOpenFileLimit();

}  // namespace platform

#endif  // VT_PLATFORM_LOCAL_SOCKET_H_
