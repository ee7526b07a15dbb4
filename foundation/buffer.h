// CBuffer is one reference-counted segment of a buffer chain; a chain is
// named by its first segment. Bytes move through the program (socket to
// responder, into a page record, out to a browser) as chains, so a block
// received once can be handed to several readers without a copy.
//
// References: a chain is shared whole. AddRef and Release of a segment act
// on it and on every segment after it, so whoever holds a chain holds one
// reference to each of its segments; the holder that drops a segment's last
// reference destroys that segment. Destroying a segment (delete, or its last
// Release) releases the segments after it. All of this walks the chain in a
// loop, never one stack frame per segment, so chains of any length are safe
// on small thread stacks.
//
// Threads: counts are atomic, so a chain may be shared between threads and
// released by any of them. A segment's bytes, length and link are not
// synchronised: one thread fills a chain before handing it on, and it is
// read-only afterwards.
//
// Kinds: a plain CBuffer is a view on memory it does not own; CHeapBuffer
// (heap_buffer.h) owns a heap block; CPacketBuffer (packet_buffer.h) holds
// one 1460-byte packet inline and lives in a block pool.
#ifndef VT_FOUNDATION_BUFFER_H_
#define VT_FOUNDATION_BUFFER_H_

#include <cstdint>

#include "foundation/ref_counted.h"

class CHeapBuffer;

class CBuffer : public CRefCounted {
 public:
  // A segment of no bytes; set its data with SetData.
  CBuffer() = default;
  // A view on `length` bytes at `data`, which the caller keeps alive for the
  // segment's lifetime.
  CBuffer(void* data, uint32_t length) : m_data(static_cast<uint8_t*>(data)), m_length(length) {}
  // Releases the segments after this one, when still linked.
  ~CBuffer() override;

  // Drops one reference to this segment and to each segment after it.
  // Returns 1 when this segment was destroyed. A later segment that dies
  // while the one before it lives is unlinked from it.
  int Release() override;
  // Takes one more reference to this segment and to each segment after it.
  void AddRef() override;

  CBuffer* Next() const { return m_next; }
  // Links `next` after this segment; the chain takes over the caller's
  // reference to it. The previous link is forgotten, not released.
  void SetNext(CBuffer* next) { m_next = next; }
  // Unlinks and returns the rest of the chain, with the reference this
  // segment held on it, which passes to the caller.
  CBuffer* DetachNext() {
    CBuffer* next = m_next;
    m_next = nullptr;
    return next;
  }

  uint8_t* Data() const { return m_data; }
  uint32_t Length() const { return m_length; }
  void SetLength(uint32_t length) { m_length = length; }
  // Makes the segment a view on other bytes (the caller keeps them alive).
  void SetData(void* data, uint32_t length) {
    m_data = static_cast<uint8_t*>(data);
    m_length = length;
  }

 protected:
  CBuffer* m_next = nullptr;
  uint8_t* m_data = nullptr;
  uint32_t m_length = 0;
};

// Drops one reference to each segment of `chain` (null does nothing).
inline void ReleaseChain(CBuffer* chain) {
  if (chain != nullptr) chain->Release();
}

// The sum of the lengths of all segments; 0 for a null chain.
uint64_t ChainLength(const CBuffer* chain);

// Copies `count` bytes into the segments in order. Each segment receives at
// most its present length, and its length becomes what it received; the
// segments after the last byte keep their lengths. Stops at the end of the
// chain. Returns the number of bytes copied (`count` when the chain's length
// covers it).
uint32_t FillChain(CBuffer* chain, const void* data, uint32_t count);

// Copies the bytes of every segment, in order, to `destination`.
// REQUIRES: `destination` has room for ChainLength(chain) bytes.
void CopyChainTo(const CBuffer* chain, void* destination);

// A new heap segment of the chain's total length holding all its bytes (one
// of no bytes for a null chain). The caller owns one reference to it.
// REQUIRES: the chain's length fits 32 bits.
CHeapBuffer* Flatten(const CBuffer* chain);

// Links `other` after the last segment of `chain`, taking over the caller's
// reference to `other`; returns `other`.
// REQUIRES: `chain` is not null and `other` is not a part of it.
CBuffer* AppendChain(CBuffer* chain, CBuffer* other);

// The last segment of a non-empty chain (null for a null chain).
CBuffer* LastSegment(CBuffer* chain);

#endif  // VT_FOUNDATION_BUFFER_H_
