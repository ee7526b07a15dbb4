// CTcpSocket: one non-blocking IPv4 TCP socket whose readiness the
// "SocketNotify" thread (network.h) turns into this object's events, so the
// thread that uses the socket simply waits on them, giving up the store lock
// meanwhile and open to its interrupt.
//
// Events (auto-reset, set by the notify thread): read (data arrived, or the
// end of the stream), write (room to send; also the end of a connect) and
// close (the peer closed). A listening socket's accept semaphore counts the
// connections it accepted; the accepted streams wait on one process-wide
// stack, last in first out, shared by every listening socket: any Accept may
// hand out any listener's connection, and ListenerPort tells them apart.
//
// Lifecycle: state 0 new -> 1 connecting (Connect) -> 2 connected -> 3 shut
// down (Shutdown) -> destroyed; or 0 -> 2 listening (Listen). An accepted
// stream is made in state 0 by the notify thread and set to 2 by Accept.
// Destroying a socket that was not shut down resets the connection.
//
// Threads: one thread at a time uses a socket; the notify thread only sets
// its events, its peer-closed flag and its last error, and calls Notify.
// Addresses and ports are in host order.
#ifndef VT_FOUNDATION_TCP_SOCKET_H_
#define VT_FOUNDATION_TCP_SOCKET_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/sync_event.h"
#include "foundation/sync_semaphore.h"
#include "platform/socket.h"
#include "platform/socket_notifier.h"

class CBuffer;

class CTcpSocket : public platform::SocketWatcher {
 public:
  // States.
  static constexpr int32_t kNew = 0;
  static constexpr int32_t kConnecting = 1;
  static constexpr int32_t kConnected = 2;  // also: listening
  static constexpr int32_t kShutDown = 3;
  // Bounds of the waits.
  static constexpr int32_t kConnectWaitMs = 120000;
  static constexpr int32_t kReceiveWaitMs = 120000;
  static constexpr int32_t kSendWaitMs = 120000;
  static constexpr int32_t kShutdownWaitMs = 60000;
  // Notify's events.
  static constexpr int kNotifyClosed = 0;
  static constexpr int kNotifyAccepted = 1;

  // Takes over `socket` (an accepted connection), or makes a new TCP socket
  // when it is kNoSocket; a socket that cannot be made throws
  // CQuillfarrowException (2). Buffer sizes of 0 keep the system's defaults.
  CTcpSocket(uint32_t send_buffer_size, uint32_t receive_buffer_size,
             platform::SocketFd socket = platform::kNoSocket);
  // Unless the socket was shut down, resets the connection. Stops the
  // notifications first (waiting for the notify thread, with the store lock
  // given up and interrupts held off). REQUIRES: no thread waits on it.
  ~CTcpSocket() override;
  CTcpSocket(const CTcpSocket&) = delete;
  CTcpSocket& operator=(const CTcpSocket&) = delete;

  // Asks the system for `size` bytes of the buffer `option` (receive or
  // send); nothing for sizes up to 1460. A refused option or value gives 0;
  // other failures halve the size while it stays above 1460. Answers the
  // size the system reports after a success.
  static uint32_t SetBufferSize(platform::SocketFd socket, uint32_t size,
                                platform::SocketOption option);

  void SetAddress(uint32_t address, uint16_t port);
  // TCP_NODELAY is set to the opposite of `on`.
  void SetNagle(bool on);

  // Connects to the address set: 0, or 1109 aborted, 1107 timed out in the
  // system, 1111 refused, 1110 unreachable or any other failure of the
  // connect, 1100 when it could not start or nothing came within 120000 ms.
  // May throw CInterruptThread.
  int Connect();
  // Binds to the address set (port 0: a free one, see Port) and listens:
  // 0 or 1100. After a 1100, ListenErrno names the system's reason.
  int Listen(int backlog);
  // The errno value of the last failed bind or listen (0 after a success).
  int ListenErrno() const { return m_listenErrno; }
  // Takes the most recently accepted connection of any listening socket: 0,
  // or -1 when none is there and `wait` is false. With `wait` it waits
  // without limit. *socket is owned by the caller. May throw CInterruptThread.
  int Accept(CTcpSocket** socket, bool wait);

  // Waits up to 120000 ms for data (1602 when none came), then takes all
  // that is there as a chain of packet buffers (*chain, owned by the caller).
  // At the end of the stream: the last data with 0, then 1112 on the next
  // call. A failure behind data returns the data with 0 and the failure's
  // number on the next call. May throw CInterruptThread.
  virtual int Receive(CBuffer** chain);
  // Sends every byte of the chain (null: nothing), waiting for room as long
  // as needed: 0 or the failure's number. May throw CInterruptThread.
  virtual int Send(CBuffer* chain);
  // The graceful close: only when connected. Ends the sending side, waits up
  // to 60000 ms for the peer's close unless it came already, and drops what
  // still arrives until the end. 0, or the number of a failed shutdown.
  int Shutdown();
  // Told by the notify thread: kNotifyAccepted (a listening socket accepted
  // a connection) or kNotifyClosed. Nothing here.
  virtual void Notify(int event);

  int32_t State() const { return m_state.load(std::memory_order_acquire); }
  uint16_t Port() const { return m_port.load(std::memory_order_acquire); }
  uint32_t Address() const { return m_address; }
  uint16_t ListenerPort() const { return m_listenerPort; }
  bool PeerClosed() const { return m_peerClosed.load(std::memory_order_acquire); }
  // The errno value of the latest notification that carried one.
  int LastError() const { return m_lastError.load(std::memory_order_acquire); }
  platform::SocketFd Handle() const { return m_socket; }
  CSyncEvent& ReadEvent() { return m_readEvent; }
  CSyncEvent& WriteEvent() { return m_writeEvent; }
  CSyncEvent& CloseEvent() { return m_closeEvent; }

  // Accepted connections that no Accept has taken yet.
  static int32_t AcceptedCount();
  // Destroys every accepted connection still waiting (the network's end).
  static void DestroyAccepted();

 protected:
  // Stops the notify thread's calls on this object; when it returns none is
  // in progress. A derived class calls it first in its destructor, before
  // its own part is gone. Waits with the store lock given up.
  void StopNotifications();

  // platform::SocketWatcher, called on the notify thread.
  void OnSocketRead() override;
  void OnSocketWrite() override;
  void OnSocketConnect(int error) override;
  void OnSocketAccept(platform::SocketFd accepted) override;
  void OnSocketClose() override;

 private:
  void Watch(platform::SocketRole role);
  static void PushAccepted(CTcpSocket* socket);
  static CTcpSocket* PopAccepted();

  CTcpSocket* m_acceptedNext = nullptr;  // the accepted stack's lock
  std::atomic<int32_t> m_state{kNew};
  std::atomic<uint16_t> m_port{0};
  uint32_t m_address = 0;
  uint32_t m_sendBufferSize;
  uint32_t m_receiveBufferSize;
  uint16_t m_listenerPort = 0;
  std::atomic<bool> m_peerClosed{false};
  platform::SocketFd m_socket = platform::kNoSocket;
  std::atomic<int> m_lastError{0};
  int m_listenErrno = 0;  // the owning thread's only
  std::atomic<int> m_connectError{0};
  int m_pendingReceiveError = 0;  // the owning thread's; for the next Receive
  std::atomic<platform::SocketRegistration> m_registration{0};
  CSyncEvent m_readEvent{0, 1};
  CSyncEvent m_writeEvent{0, 1};
  CSyncEvent m_closeEvent{0, 1};
  std::unique_ptr<CSyncSemaphore> m_acceptSemaphore;
};

#endif  // VT_FOUNDATION_TCP_SOCKET_H_
