// CTcpStream: a TCP connection as a buffered stream. Writes collect in a
// 16384-byte buffer and leave through the socket's Send; reads come from the
// socket's Receive, which waits for data. It tells an owner port when its
// listening socket accepted a connection (M_TCPCONNECT, param1 = this
// stream, the listening one) and when the peer closed (M_TCPCLOSING, param1
// = this stream); no reply is wanted.
//
// With the statistics flag set, bytes received and sent are added to
// gBytesReceived and gBytesSent. Streams come from a pool that keeps up to
// 10 blocks.
//
// Threads: as CTcpSocket; the owner port and the flag may be set by the
// owning thread while the notify thread reads them.
#ifndef VT_FOUNDATION_TCP_STREAM_H_
#define VT_FOUNDATION_TCP_STREAM_H_

#include <atomic>
#include <cstdint>

#include "foundation/block_pool.h"
#include "foundation/buffered_stream.h"
#include "foundation/tcp_socket.h"

class CTcpStream : public CTcpSocket, public CBufferedStream {
 public:
  static constexpr uint32_t kWriteBufferSize = 16384;
  static constexpr uint32_t kPoolCap = 10;

  // As CTcpSocket's; throws CQuillfarrowException (2) when no socket can be
  // made.
  CTcpStream(uint32_t send_buffer_size, uint32_t receive_buffer_size,
             platform::SocketFd socket = platform::kNoSocket);
  ~CTcpStream() override;

  VT_POOLED_NEW_DELETE(s_pool)

  // The socket's Accept, handing out only a stream on success: 0 or -1.
  int Accept(CTcpStream** stream, bool wait);

  int Receive(CBuffer** chain) override;
  int Send(CBuffer* chain) override;
  void Notify(int event) override;

  void SetOwnerPort(uint32_t port_id) { m_ownerPort.store(port_id, std::memory_order_release); }
  uint32_t OwnerPort() const { return m_ownerPort.load(std::memory_order_acquire); }
  void SetStatistics(bool on) { m_statistics.store(on, std::memory_order_release); }

  static CBlockPool& Pool() { return s_pool; }

 protected:
  int RawWriteChain(CBuffer* chain) override { return Send(chain); }
  int RawReadChain(CBuffer** chain) override { return Receive(chain); }

 private:
  static CBlockPool s_pool;
  std::atomic<uint32_t> m_ownerPort{0};
  std::atomic<bool> m_statistics{false};
};

#endif  // VT_FOUNDATION_TCP_STREAM_H_
