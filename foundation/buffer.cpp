// Reference walks. Whoever holds a chain holds one reference to each of its
// segments, so a segment reached by a walk stays alive until the walk has
// dropped its own reference to it. Release therefore reads the link before
// lowering a segment's count (afterwards another holder may destroy the
// segment) and, when its own drop was the last, clears the link before
// deleting, so that the destructor does not release the rest a second time.
#include "foundation/buffer.h"

#include <cassert>
#include <cstring>

#include "foundation/heap_buffer.h"

CBuffer::~CBuffer() {
  if (m_next != nullptr) DetachNext()->Release();
}

int CBuffer::Release() {
  int head_destroyed = 0;
  CBuffer* survivor = nullptr;  // the segment before `segment`, if it lives
  CBuffer* segment = this;
  while (segment != nullptr) {
    CBuffer* next = segment->m_next;
    if (AtomicAdd(&segment->m_count, -1) == -1) {
      // A segment that dies while the one before it lives would leave that
      // one pointing at freed memory.
      if (survivor != nullptr) survivor->m_next = nullptr;
      segment->m_next = nullptr;
      if (segment == this) head_destroyed = 1;
      delete segment;
      survivor = nullptr;
    } else {
      survivor = segment;
    }
    segment = next;
  }
  return head_destroyed;
}

void CBuffer::AddRef() {
  for (CBuffer* segment = this; segment != nullptr; segment = segment->m_next)
    AtomicAdd(&segment->m_count, 1);
}

uint64_t ChainLength(const CBuffer* chain) {
  uint64_t total = 0;
  for (; chain != nullptr; chain = chain->Next()) total += chain->Length();
  return total;
}

uint32_t FillChain(CBuffer* chain, const void* data, uint32_t count) {
  const uint8_t* from = static_cast<const uint8_t*>(data);
  uint32_t copied = 0;
  for (; chain != nullptr && copied < count; chain = chain->Next()) {
    uint32_t part = chain->Length();
    if (part > count - copied) part = count - copied;
    if (part != 0) std::memcpy(chain->Data(), from + copied, part);
    chain->SetLength(part);
    copied += part;
  }
  return copied;
}

void CopyChainTo(const CBuffer* chain, void* destination) {
  uint8_t* to = static_cast<uint8_t*>(destination);
  for (; chain != nullptr; chain = chain->Next()) {
    if (chain->Length() != 0) std::memcpy(to, chain->Data(), chain->Length());
    to += chain->Length();
  }
}

CHeapBuffer* Flatten(const CBuffer* chain) {
  uint64_t length = ChainLength(chain);
  assert(length <= UINT32_MAX);
  auto* flat = new CHeapBuffer(static_cast<uint32_t>(length));
  CopyChainTo(chain, flat->Data());
  return flat;
}

CBuffer* LastSegment(CBuffer* chain) {
  if (chain == nullptr) return nullptr;
  while (chain->Next() != nullptr) chain = chain->Next();
  return chain;
}

CBuffer* AppendChain(CBuffer* chain, CBuffer* other) {
  assert(chain != nullptr);
  LastSegment(chain)->SetNext(other);
  return other;
}
