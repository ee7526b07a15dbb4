/*
 * Puts the buffered stream on top of the socket: flushed writes go out through Send and reads come
 * in through Receive, and both hand the chain to CTcpSocket, adding its length to process-wide
 * counters when statistics are on. Notify turns a socket event into a message for the owner port.
 */
#include "foundation/tcp_stream.h"

#include "foundation/message.h"
#include "foundation/messaging.h"
#include "foundation/network.h"

CBlockPool CTcpStream::s_pool{"tcp streams", sizeof(CTcpStream), CTcpStream::kPoolCap};

std::atomic<uint32_t> gBytesReceived{0};
std::atomic<uint32_t> gBytesSent{0};

CTcpStream::CTcpStream(uint32_t send_buffer_size, uint32_t receive_buffer_size,
                       platform::SocketFd socket)
    : CTcpSocket(send_buffer_size, receive_buffer_size, socket), CBufferedStream(kWriteBufferSize) {}

// The notify thread may call Notify (this class's) until it is told to stop.
CTcpStream::~CTcpStream() { StopNotifications(); }

int CTcpStream::Accept(CTcpStream** stream, bool wait) {
  *stream = nullptr;
  // The base Accept fills a CTcpSocket*, and a CTcpStream** does not convert to CTcpSocket**.
  CTcpSocket* socket = nullptr;
  int rc = CTcpSocket::Accept(&socket, wait);
  // Every accepted socket is made by the network's CreateStream.
  if (rc == 0) *stream = static_cast<CTcpStream*>(socket);
  return rc;
}

int CTcpStream::Receive(CBuffer** chain) {
  int rc = CTcpSocket::Receive(chain);
  if (rc == 0 && m_statistics.load(std::memory_order_acquire)) {
    // The 32-bit sum wraps, so take the unsigned difference of two readings.
    gBytesReceived.fetch_add(ChainLength(*chain), std::memory_order_relaxed);
  }
  return rc;
}

int CTcpStream::Send(CBuffer* chain) {
  int rc = CTcpSocket::Send(chain);
  if (m_statistics.load(std::memory_order_acquire)) {
    gBytesSent.fetch_add(ChainLength(chain), std::memory_order_relaxed);
  }
  return rc;
}

void CTcpStream::Notify(int event) {
  uint32_t owner = OwnerPort();
  // Port 0 means no owner, and the event is dropped.
  if (owner == 0) return;
  uint16_t code = event == kNotifyAccepted ? M_TCPCONNECT : M_TCPCLOSING;
  PostMessageTo(owner, code, reinterpret_cast<uintptr_t>(this), 0, nullptr);
}
