// A socket is watched by the notifier from the moment it has something to
// report: an accepted connection at construction, a new socket once its
// connect has started or it listens (a fresh, unconnected socket would only
// report a hang-up). The notify thread sets the events; the owning thread
// waits on them and does every read and write itself, until the call would
// block. The destructor stops the notifications before the fd is closed, so
// the notify thread never meets a dead object or a reused fd.
#include "foundation/tcp_socket.h"

#include <memory>
#include <mutex>

#include "foundation/error_codes.h"
#include "foundation/network.h"
#include "foundation/packet_buffer.h"
#include "foundation/tcp_stream.h"
#include "foundation/thread.h"

namespace {

// The accepted stack: last in, first out, shared by every listening socket.
// A short mutex instead of a bare compare-and-swap stack, which cannot rule
// out popping a node twice.
std::mutex g_acceptedMutex;
CTcpSocket* g_acceptedHead = nullptr;  // g_acceptedMutex
std::atomic<int32_t> g_acceptedCount{0};

// Set on the notify thread once a socket object owns the accepted fd it is
// being made for (and will close it), so a failed construction closes the fd
// exactly once.
thread_local bool t_acceptedFdOwned = false;

constexpr uint32_t kSmallestBuffer = 1460;
constexpr size_t kDrainChunk = 256;

// The connect's errno value -> the connect's result.
int MapConnectResult(int error) {
  switch (platform::MapSocketErrno(error)) {
    case 0:
      return 0;
    case kErrAborted:
      return kErrAborted;
    case kErrTimedOut:
      return kErrTimedOut;
    case kErrRefused:
      return kErrRefused;
    default:
      return kErrUnreachable;
  }
}

}  // namespace

CTcpSocket::CTcpSocket(uint32_t send_buffer_size, uint32_t receive_buffer_size,
                       platform::SocketFd socket)
    : m_sendBufferSize(send_buffer_size), m_receiveBufferSize(receive_buffer_size) {
  bool accepted = socket != platform::kNoSocket;
  if (!accepted && platform::CreateTcpSocket(&socket) != 0) throw CQuillfarrowException(2);
  m_socket = socket;
  if (receive_buffer_size != 0) {
    SetBufferSize(m_socket, receive_buffer_size, platform::SocketOption::kReceiveBuffer);
  }
  if (send_buffer_size != 0) {
    SetBufferSize(m_socket, send_buffer_size, platform::SocketOption::kSendBuffer);
  }
  if (accepted) {
    Watch(platform::SocketRole::kStream);
    t_acceptedFdOwned = true;
  }
}

CTcpSocket::~CTcpSocket() {
  if (m_socket == platform::kNoSocket) return;
  StopNotifications();
  if (m_state.load(std::memory_order_acquire) == kShutDown) {
    platform::CloseSocket(m_socket);
  } else {
    platform::ResetSocket(m_socket);
  }
  m_socket = platform::kNoSocket;
}

void CTcpSocket::StopNotifications() {
  platform::SocketRegistration registration = m_registration.exchange(0);
  if (registration == 0) return;
  // The wait for the notify thread gives up the store lock, and no
  // interrupt may leave it half done.
  CThread* self = CurrentThread();
  if (self != nullptr) {
    self->DisableInterrupts();
    self->Unlock();
  }
  CNetwork::Notifier().Unregister(registration);
  if (self != nullptr) {
    self->Lock();
    self->EnableInterrupts();
  }
}

void CTcpSocket::Watch(platform::SocketRole role) {
  m_registration.store(CNetwork::Notifier().Register(m_socket, role, this),
                       std::memory_order_release);
}

uint32_t CTcpSocket::SetBufferSize(platform::SocketFd socket, uint32_t size,
                                   platform::SocketOption option) {
  if (size <= kSmallestBuffer) return 0;
  for (;;) {
    int rc = platform::SetSocketOption(socket, option, static_cast<int>(size));
    if (rc == 0) {
      int reported = 0;
      if (platform::GetSocketOption(socket, option, &reported) != 0) return size;
      return static_cast<uint32_t>(reported);
    }
    if (platform::IsOptionRefused(rc)) return 0;
    size /= 2;
    if (size <= kSmallestBuffer) return 0;
  }
}

void CTcpSocket::SetAddress(uint32_t address, uint16_t port) {
  m_address = address;
  m_port.store(port, std::memory_order_release);
}

void CTcpSocket::SetNagle(bool on) {
  platform::SetSocketOption(m_socket, platform::SocketOption::kNoDelay, on ? 0 : 1);
}

int CTcpSocket::Connect() {
  m_state.store(kConnecting, std::memory_order_release);
  int rc = platform::ConnectSocket(m_socket, m_address, Port());
  if (rc != 0 && !platform::IsInProgress(rc)) {
    // Failures that the system reports at once on loopback would come with
    // the connect's end elsewhere; they keep their meaning.
    int mapped = platform::MapSocketErrno(rc);
    if (mapped == kErrRefused || mapped == kErrTimedOut || mapped == kErrAborted ||
        mapped == kErrUnreachable) {
      m_lastError.store(rc, std::memory_order_release);
      return mapped;
    }
    return kErrNetwork;
  }
  Watch(platform::SocketRole::kConnecting);
  if (m_writeEvent.Wait(kConnectWaitMs) != 0) return kErrNetwork;
  int result = MapConnectResult(m_connectError.load(std::memory_order_acquire));
  if (result == 0) {
    m_state.store(kConnected, std::memory_order_release);
    if (gNetwork != nullptr) gNetwork->SetConnected();
  }
  return result;
}

int CTcpSocket::Listen(int backlog) {
  if (!m_acceptSemaphore) m_acceptSemaphore = std::make_unique<CSyncSemaphore>(0);
  platform::SetSocketOption(m_socket, platform::SocketOption::kReuseAddress, 1);
  m_listenErrno = platform::BindSocket(m_socket, m_address, Port());
  if (m_listenErrno != 0) return kErrNetwork;
  m_listenErrno = platform::ListenSocket(m_socket, backlog);
  if (m_listenErrno != 0) return kErrNetwork;
  uint32_t address;
  uint16_t port;
  if (platform::GetSocketLocalName(m_socket, &address, &port) == 0) {
    m_port.store(port, std::memory_order_release);
  }
  m_state.store(kConnected, std::memory_order_release);
  Watch(platform::SocketRole::kListening);
  return 0;
}

int CTcpSocket::Accept(CTcpSocket** socket, bool wait) {
  *socket = nullptr;
  for (;;) {
    if (wait && m_acceptSemaphore) m_acceptSemaphore->Wait(-1);
    CTcpSocket* taken = PopAccepted();
    if (taken != nullptr) {
      taken->m_readEvent.Set();  // data that came before it was taken
      taken->m_state.store(kConnected, std::memory_order_release);
      *socket = taken;
      return 0;
    }
    if (!wait) return -1;
  }
}

int CTcpSocket::Receive(CBuffer** chain) {
  *chain = nullptr;
  if (int pending = m_pendingReceiveError; pending != 0) {
    // The system reports a failure once; it was met behind the last data.
    m_pendingReceiveError = 0;
    return pending;
  }
  if (m_readEvent.Wait(kReceiveWaitMs) != 0) return kErrWaitTimedOut;
  // What came so far; a wait below may throw, which releases it.
  RefPtr<CBuffer> head;
  CBuffer* tail = nullptr;
  std::unique_ptr<CPacketBuffer> packet;
  int result = 0;
  for (;;) {
    if (!packet) packet = std::make_unique<CPacketBuffer>();
    size_t got = 0;
    int rc = platform::ReceiveSocket(m_socket, packet->Data(), CPacketBuffer::kSize, &got);
    if (rc == 0 && got > 0) {
      packet->SetLength(static_cast<uint32_t>(got));
      CBuffer* segment = packet.release();
      if (tail != nullptr) {
        tail->SetNext(segment);
      } else {
        head.Reset(segment);
      }
      tail = segment;
      continue;
    }
    if (rc == 0) {  // the end of the stream
      if (head) {
        m_readEvent.Set();  // so that the next call meets the end
      } else {
        // The end of the stream is the peer's close, even when its
        // notification has not come through the notify thread yet.
        m_peerClosed.store(true, std::memory_order_release);
        m_closeEvent.Set();
        result = kErrPeerClosed;
      }
      break;
    }
    if (platform::IsWouldBlock(rc)) {
      if (head) break;
      if (m_readEvent.Wait(kReceiveWaitMs) != 0) {
        result = kErrWaitTimedOut;
        break;
      }
      continue;
    }
    if (!head) {
      result = platform::MapSocketErrno(rc);
    } else {
      m_pendingReceiveError = platform::MapSocketErrno(rc);
    }
    break;
  }
  *chain = head.Detach();
  return result;
}

int CTcpSocket::Send(CBuffer* chain) {
  for (CBuffer* segment = chain; segment != nullptr; segment = segment->Next()) {
    const uint8_t* data = segment->Data();
    size_t left = segment->Length();
    while (left > 0) {
      size_t sent = 0;
      int rc = platform::SendSocket(m_socket, data, left, &sent);
      if (rc == 0 && sent > 0) {
        data += sent;
        left -= sent;
        continue;
      }
      if (rc == 0 || platform::IsWouldBlock(rc) || platform::IsNoBuffers(rc)) {
        m_writeEvent.Wait(kSendWaitMs);  // signalled or not, try again
        continue;
      }
      return platform::MapSocketErrno(rc);
    }
  }
  return 0;
}

int CTcpSocket::Shutdown() {
  if (m_state.load(std::memory_order_acquire) != kConnected) return 0;
  m_state.store(kShutDown, std::memory_order_release);
  int rc = platform::ShutdownSocketSend(m_socket);
  if (rc != 0) return platform::MapSocketErrno(rc);
  if (!PeerClosed()) m_closeEvent.Wait(kShutdownWaitMs);
  char chunk[kDrainChunk];
  for (;;) {
    size_t got = 0;
    if (platform::ReceiveSocket(m_socket, chunk, sizeof chunk, &got) != 0 || got == 0) break;
  }
  return 0;
}

void CTcpSocket::Notify(int) {}

void CTcpSocket::OnSocketRead() { m_readEvent.Set(); }

void CTcpSocket::OnSocketWrite() { m_writeEvent.Set(); }

void CTcpSocket::OnSocketConnect(int error) {
  m_lastError.store(error, std::memory_order_release);
  m_connectError.store(error, std::memory_order_release);
  m_writeEvent.Set();
}

void CTcpSocket::OnSocketAccept(platform::SocketFd accepted) {
  CNetwork* network = gNetwork;
  CTcpStream* stream = nullptr;
  t_acceptedFdOwned = false;
  if (network != nullptr) {
    try {
      stream = network->CreateStream(m_sendBufferSize, m_receiveBufferSize, accepted);
    } catch (...) {
      stream = nullptr;  // no memory: the connection is dropped
    }
  }
  if (stream == nullptr) {
    if (!t_acceptedFdOwned) platform::ResetSocket(accepted);
    return;
  }
  CTcpSocket* socket = stream;
  socket->m_listenerPort = Port();
  PushAccepted(socket);
  if (m_acceptSemaphore) m_acceptSemaphore->Release();
  Notify(kNotifyAccepted);
}

void CTcpSocket::OnSocketClose() {
  m_peerClosed.store(true, std::memory_order_release);
  Notify(kNotifyClosed);
  m_readEvent.Set();
  m_closeEvent.Set();
}

void CTcpSocket::PushAccepted(CTcpSocket* socket) {
  std::lock_guard<std::mutex> hold(g_acceptedMutex);
  socket->m_acceptedNext = g_acceptedHead;
  g_acceptedHead = socket;
  g_acceptedCount.fetch_add(1, std::memory_order_acq_rel);
}

CTcpSocket* CTcpSocket::PopAccepted() {
  std::lock_guard<std::mutex> hold(g_acceptedMutex);
  CTcpSocket* socket = g_acceptedHead;
  if (socket != nullptr) {
    g_acceptedHead = socket->m_acceptedNext;
    socket->m_acceptedNext = nullptr;
    g_acceptedCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  return socket;
}

int32_t CTcpSocket::AcceptedCount() { return g_acceptedCount.load(std::memory_order_acquire); }

void CTcpSocket::DestroyAccepted() {
  while (CTcpSocket* socket = PopAccepted()) delete socket;
}
