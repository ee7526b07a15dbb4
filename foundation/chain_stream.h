// CChainStream keeps what is written to it as an in-memory buffer chain:
// each flushed block is copied (into a pool packet when it holds at most
// 1460 bytes, else a heap block) and appended to the held chain, and the
// whole held chain can be read back once, in order; after that reads answer
// 1009. Used to build a page or a reply in memory before it is sent.
//
// Owns the held chain until it is read; a stream belongs to one thread at a
// time (see buffered_stream.h).
#ifndef VT_FOUNDATION_CHAIN_STREAM_H_
#define VT_FOUNDATION_CHAIN_STREAM_H_

#include "foundation/buffered_stream.h"

class CChainStream : public CBufferedStream {
 public:
  CChainStream();  // a 1460-byte pool packet as the write buffer
  ~CChainStream() override;

  // Bytes held and not yet read back (flushed bytes only).
  uint64_t HeldLength() const { return ChainLength(m_held); }

 protected:
  int RawWriteChain(CBuffer* chain) override;
  int RawReadChain(CBuffer** chain) override;

 private:
  CBuffer* m_held = nullptr;       // owned
  CBuffer* m_heldTail = nullptr;  // its last segment
};

#endif  // VT_FOUNDATION_CHAIN_STREAM_H_
