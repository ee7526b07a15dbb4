// CBodyBlockMessage carries one block of a response body between threads:
// code M_RESPONSE_BODY, param1 the buffer chain, param2 0, the sender the
// posting thread's port. The message holds one reference to the chain and
// releases it when it is deleted, so a block that is never received (its
// port closed) is not leaked. Its own block pool keeps up to 20 spare
// messages, as blocks flow continuously while pages download.
//
// Ownership as for every CMessage (message.h); the chain is shared, so the
// receiver takes it with TakeChain or copies what it needs.
#ifndef VT_ENGINE_CACHE_BODY_BLOCK_MESSAGE_H_
#define VT_ENGINE_CACHE_BODY_BLOCK_MESSAGE_H_

#include "foundation/block_pool.h"
#include "foundation/buffer.h"
#include "foundation/message.h"

class CBodyBlockMessage final : public CMessage {
 public:
  VT_POOLED_NEW_DELETE(s_pool)

  // Takes over the caller's reference to `chain`.
  explicit CBodyBlockMessage(CBuffer* chain);
  ~CBodyBlockMessage() override;

  CBuffer* Chain() const { return reinterpret_cast<CBuffer*>(Param1()); }
  // Hands the chain, with the message's reference, to the caller.
  CBuffer* TakeChain();

  static CBlockPool& PoolForTesting() { return s_pool; }

 private:
  static CBlockPool s_pool;
};

#endif  // VT_ENGINE_CACHE_BODY_BLOCK_MESSAGE_H_
