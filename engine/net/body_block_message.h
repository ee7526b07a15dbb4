// CBodyBlockMessage carries one block of a response body between threads:
// code M_RESPONSE_BODY, param1 = the buffer chain, param2 = 0, the sender the
// posting thread's port. The message holds one reference to every segment of
// the chain and releases them when it is deleted, so the receiver takes its
// own reference (or the chain via TakeChain) to keep the bytes.
//
// Messages come from a pool of at most 20 spares. Ownership as for every
// message: the poster until queued, then the port, then the receiver.
#ifndef VT_ENGINE_NET_BODY_BLOCK_MESSAGE_H_
#define VT_ENGINE_NET_BODY_BLOCK_MESSAGE_H_

#include <cstdint>

#include "foundation/block_pool.h"
#include "foundation/buffer.h"
#include "foundation/message.h"

class CBodyBlockMessage : public CMessage {
 public:
  static constexpr uint32_t kPoolCap = 20;

  // Takes over the caller's reference to `chain` (may be null).
  explicit CBodyBlockMessage(CBuffer* chain);
  ~CBodyBlockMessage() override;

  CBuffer* Chain() const { return reinterpret_cast<CBuffer*>(Param1()); }
  // Hands the chain and its reference to the caller; the message keeps none.
  CBuffer* TakeChain();

  VT_POOLED_NEW_DELETE(s_pool)

 private:
  static CBlockPool s_pool;
};

#endif  // VT_ENGINE_NET_BODY_BLOCK_MESSAGE_H_
