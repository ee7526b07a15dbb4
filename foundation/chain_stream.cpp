/*
 * Copies each flushed block onto the end of a linked list and later hands the whole list over,
 * giving up ownership. An empty list reads as the end of data, and later writes start a new one.
 */
#include "foundation/chain_stream.h"

#include <cstring>
#include <new>

#include "foundation/error_codes.h"
#include "foundation/heap_buffer.h"
#include "foundation/packet_buffer.h"

CChainStream::CChainStream() : CBufferedStream(kPacketBufferSize) {}

CChainStream::~CChainStream() { ReleaseChain(m_held); }

int CChainStream::RawWriteChain(CBuffer* chain) {
  for (CBuffer* segment = chain; segment != nullptr; segment = segment->Next()) {
    uint32_t length = segment->Length();
    CBuffer* copy;
    try {
      if (length <= CPacketBuffer::kSize) {
        copy = new CPacketBuffer;
        copy->SetLength(length);
      } else {
        copy = new CHeapBuffer(length);
      }
    } catch (const std::bad_alloc&) {
      // Segments copied before the failure stay held, so a failed call may have kept part of its
      // input.
      return kErrOutOfMemory;
    }
    if (length > 0) std::memcpy(copy->Data(), segment->Data(), length);
    if (m_held == nullptr) {
      m_held = copy;
    } else {
      m_heldTail->SetNext(copy);
    }
    m_heldTail = copy;
  }
  return kOk;
}

int CChainStream::RawReadChain(CBuffer** chain) {
  if (m_held == nullptr) {
    *chain = nullptr;
    return kErrEndOfData;
  }
  *chain = m_held;
  // Without this reset the destructor would release a chain that now belongs to the caller.
  m_held = m_heldTail = nullptr;
  return kOk;
}
