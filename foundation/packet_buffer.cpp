/*
 * Builds chains of fixed-size packet buffers.
 */
#include "foundation/packet_buffer.h"

constinit CBlockPool CPacketBuffer::s_pool{"packet buffers", sizeof(CPacketBuffer),
                                           CPacketBuffer::kPoolCap};

CPacketBuffer* CPacketBuffer::CreateChain(uint32_t length) {
  // Taking 0 as a short length keeps length - 1 from wrapping. 1461 gives 1 + 1460 / 1460 = 2.
  uint32_t segments = length <= kSize ? 1 : 1 + (length - 1) / kSize;
  // Holds the chain while it grows, so a throwing new releases the segments already linked.
  RefPtr<CPacketBuffer> head = RefPtr<CPacketBuffer>::Adopt(new CPacketBuffer);
  CBuffer* tail = head.get();
  for (uint32_t i = 1; i < segments; ++i) {
    auto* segment = new CPacketBuffer;
    tail->SetNext(segment);
    tail = segment;
  }
  return head.Detach();
}
