#include "foundation/chain_stream.h"

#include <cstring>
#include <new>

#include "foundation/error_codes.h"
#include "foundation/heap_buffer.h"
#include "foundation/packet_buffer.h"

CChainStream::CChainStream() : CBufferedStream(kPacketBufferSize) {}

CChainStream::~CChainStream() { ReleaseChain(held_); }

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
      return kErrOutOfMemory;
    }
    if (length > 0) std::memcpy(copy->Data(), segment->Data(), length);
    if (held_ == nullptr) {
      held_ = copy;
    } else {
      held_tail_->SetNext(copy);
    }
    held_tail_ = copy;
  }
  return kOk;
}

int CChainStream::RawReadChain(CBuffer** chain) {
  if (held_ == nullptr) {
    *chain = nullptr;
    return kErrEndOfData;
  }
  *chain = held_;
  held_ = held_tail_ = nullptr;
  return kOk;
}
