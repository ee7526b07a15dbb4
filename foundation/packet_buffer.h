// CPacketBuffer is a buffer segment of one network packet: 1460 bytes held
// inside the object, length 1460 when fresh. It is always allocated from the
// packet block pool (at most 50 blocks cached), so the receive path does not
// reach the heap while blocks circulate. See buffer.h for chains, references
// and threads, block_pool.h for the pool.
#ifndef VT_FOUNDATION_PACKET_BUFFER_H_
#define VT_FOUNDATION_PACKET_BUFFER_H_

#include <cstddef>
#include <cstdint>

#include "foundation/block_pool.h"
#include "foundation/buffer.h"

class CPacketBuffer : public CBuffer {
 public:
  static constexpr uint32_t kSize = 1460;
  static constexpr uint32_t kPoolCap = 50;

  CPacketBuffer() : CBuffer(m_bytes, kSize) {}

  // A new chain of packet buffers covering `length` bytes: one segment for a
  // length up to 1460 (0 included), else 1 + (length - 1) / 1460, each of
  // length 1460. The caller owns one reference to the chain. Throws
  // std::bad_alloc when the heap is exhausted (nothing is leaked).
  static CPacketBuffer* CreateChain(uint32_t length);

  VT_POOLED_NEW_DELETE(s_pool)

  // The packet pool, for its counts in tests and diagnostics.
  static CBlockPool& Pool() { return s_pool; }

 private:
  static CBlockPool s_pool;
  uint8_t m_bytes[kSize];
};

#endif  // VT_FOUNDATION_PACKET_BUFFER_H_
