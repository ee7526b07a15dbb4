/*
 * Keeps a buffer chain in the message's first parameter, which TakeChain zeroes so that the
 * destructor cannot release a chain its caller now holds.
 */
#include "engine/cache/body_block_message.h"

#include "engine/engine_messages.h"
#include "foundation/messaging.h"

CBlockPool CBodyBlockMessage::s_pool{"body blocks", sizeof(CBodyBlockMessage), 20};

CBodyBlockMessage::CBodyBlockMessage(CBuffer* chain)
    : CMessage(M_RESPONSE_BODY, reinterpret_cast<uintptr_t>(chain), 0, CurrentPortId()) {}

CBodyBlockMessage::~CBodyBlockMessage() { ReleaseChain(Chain()); }

CBuffer* CBodyBlockMessage::TakeChain() {
  CBuffer* chain = Chain();
  SetParam1(0);
  return chain;
}
