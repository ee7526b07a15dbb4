// Who is at the other end of a loopback connection: the peer's address and
// the user id that owns the peer's socket, found in the kernel's socket
// tables (/proc/net/tcp and /proc/net/tcp6). On loopback both ends live in
// this machine's tables: the peer's socket is the entry whose local end is
// the peer's address and port and whose remote end is this socket's local
// address and port.
//
// The look-up goes through one replaceable function so that tests without
// root can stand in a peer of another user (ScopedPeerOwnerForTesting).
// Safe from any thread; the ForTesting override is for test set-up only.
#ifndef VT_PLATFORM_SOCKET_OWNER_H_
#define VT_PLATFORM_SOCKET_OWNER_H_

#include <cstdint>
#include <string_view>

#include "platform/local_socket.h"  // CurrentUserId, the uid compared with
#include "platform/socket.h"

namespace platform {

// 0 with the peer's address (host order) and the uid owning the peer's
// socket; ENOENT when the peer's socket is in no table (it is not on this
// machine, or it went away); else the errno value of the failed call.
int GetPeerOwner(SocketFd fd, uint32_t* peer_address, uint32_t* uid);

// Searches the text of one socket table (the /proc/net/tcp or tcp6 layout)
// for the entry whose local end is `local_address`:`local_port` and whose
// remote end is `remote_address`:`remote_port` (IPv4, host order; in tcp6
// the IPv4-mapped form). True and *uid when found.
bool FindSocketOwner(std::string_view table, uint32_t local_address, uint16_t local_port,
                     uint32_t remote_address, uint16_t remote_port, uint32_t* uid);

using PeerOwnerFunction = int (*)(SocketFd fd, uint32_t* peer_address, uint32_t* uid);

// Makes GetPeerOwner answer through `function` while it exists.
class ScopedPeerOwnerForTesting {
 public:
  explicit ScopedPeerOwnerForTesting(PeerOwnerFunction function);
  ~ScopedPeerOwnerForTesting();
  ScopedPeerOwnerForTesting(const ScopedPeerOwnerForTesting&) = delete;
  ScopedPeerOwnerForTesting& operator=(const ScopedPeerOwnerForTesting&) = delete;

 private:
  PeerOwnerFunction m_previous;
};

}  // namespace platform

#endif  // VT_PLATFORM_SOCKET_OWNER_H_
