// The network: the one CNetwork object (gNetwork), which starts the
// "SocketNotify" thread, makes TCP streams and resolves host names.
//
// The "SocketNotify" thread runs the epoll loop of platform/socket_notifier.h
// over every registered socket and turns readiness into the sockets' events
// (tcp_socket.h); accepted connections become CTcpStreams on that thread.
// NetworkInit starts it; NetworkTerm ends it (waiting at most 500 ms) and
// destroys the accepted streams that nobody took. Sockets destroyed after
// that still unregister cleanly: with no loop running, the notifier acts at
// once.
//
// Name look-ups give up the store lock while they block and may run on
// several threads at once.
#ifndef VT_FOUNDATION_NETWORK_H_
#define VT_FOUNDATION_NETWORK_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/quillfarrow_exception.h"
#include "platform/socket.h"

class CTcpStream;
class CThread;

namespace platform {
class Event;
class SocketNotifier;
}  // namespace platform

// The network could not be started.
class CNoNetworkException : public CQuillfarrowException {
 public:
  static constexpr int32_t kNumber = 4;
  CNoNetworkException() : CQuillfarrowException(kNumber) {}
};

class CNetwork {
 public:
  static constexpr uint32_t kLoopback = 0x7F000001;
  static constexpr uint32_t kNotifyStackSize = 49152;
  static constexpr int32_t kNotifyEndWaitMs = 500;

  // Becomes gNetwork (destroying an earlier one) and starts the
  // "SocketNotify" thread; throws CNoNetworkException when it cannot.
  CNetwork();
  // Ends the notify thread (waits at most 500 ms) and clears gNetwork.
  virtual ~CNetwork();
  CNetwork(const CNetwork&) = delete;
  CNetwork& operator=(const CNetwork&) = delete;

  // A new TCP stream over `socket` (or a new socket for kNoSocket); the
  // caller owns it.
  virtual CTcpStream* CreateStream(uint32_t send_buffer_size, uint32_t receive_buffer_size,
                                   platform::SocketFd socket) = 0;
  // The local host name into `buffer` (at least 256 bytes): 0 or 1100.
  virtual int GetHostName(char* buffer);
  // The first address of the local host name; else the address the system
  // picks for a route to the outside; 0 when neither works.
  virtual uint32_t GetLocalAddress();
  virtual uint32_t GetLoopback() { return kLoopback; }
  // Up to `maximum` addresses of `name` in host order, ended by a 0 entry
  // when fewer were found. A dotted quad ("a.b.c.d", each 0 to 255) gives its
  // address without a look-up. Returns 0, 1115 (not found), 1114 (name
  // service unavailable), 950 (out of memory) or 1100. The store lock is
  // given up during the look-up. REQUIRES: maximum >= 1.
  virtual int Resolve(const char* name, uint32_t* addresses, int maximum);
  // 1: the network is always there.
  int IsAvailable() const { return 1; }

  // Set after the first successful connect.
  bool Connected() const { return m_connected.load(std::memory_order_acquire); }
  void SetConnected() { m_connected.store(true, std::memory_order_release); }

  // The notifier that every socket registers with.
  static platform::SocketNotifier& Notifier();

 private:
  std::atomic<bool> m_connected{false};
  std::shared_ptr<platform::Event> m_notifyEnded;
};

// The network of the program: streams from the pool of TCP streams, and
// look-ups retried.
class CNetworkManager : public CNetwork {
 public:
  static constexpr int kResolveTries = 3;
  static constexpr int32_t kResolveRetryMs = 2000;

  CTcpStream* CreateStream(uint32_t send_buffer_size, uint32_t receive_buffer_size,
                           platform::SocketFd socket) override;
  // Up to 3 tries: 1115 ends at once, 950 releases memory (ReleaseMemory)
  // and tries again at once, other failures wait 2000 ms before the next
  // try. May throw CInterruptThread from that wait.
  int Resolve(const char* name, uint32_t* addresses, int maximum) override;
};

// The one network object, null outside NetworkInit..NetworkTerm. Set and
// cleared by the thread that starts and stops the framework.
extern CNetwork* gNetwork;
// Bytes moved by TCP streams that count statistics.
extern std::atomic<uint32_t> gBytesReceived;
extern std::atomic<uint32_t> gBytesSent;

// Makes the CNetworkManager; throws CNoNetworkException.
void NetworkInit();
// Destroys gNetwork, then every accepted stream that nobody took.
void NetworkTerm();

#endif  // VT_FOUNDATION_NETWORK_H_
