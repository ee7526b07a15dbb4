// Reference walks. Whoever holds a chain holds one reference to each of its
// segments. Release drops them from the tail towards the head: when a
// segment dies, the walk still holds its own reference to the segment before
// it, so forgetting that segment's link is safe. (Dropping from the head
// first would clear the link of a predecessor whose own reference was
// already gone, and which another holder may have destroyed meanwhile.) The
// links are read before any count falls; a holder that later sees a segment
// die does so through the same atomic count, after those reads.
#include "foundation/buffer.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "foundation/heap_buffer.h"

CBuffer::~CBuffer() {
  if (m_next != nullptr) DetachNext()->Release();
}

int CBuffer::Release() {
  // Most chains are short; longer ones spill to the heap.
  constexpr size_t kInline = 32;
  CBuffer* first[kInline];
  std::vector<CBuffer*> rest;
  size_t count = 0;
  for (CBuffer* segment = this; segment != nullptr; segment = segment->m_next, ++count) {
    if (count < kInline) {
      first[count] = segment;
    } else {
      rest.push_back(segment);
    }
  }
  auto at = [&](size_t i) { return i < kInline ? first[i] : rest[i - kInline]; };

  int head_destroyed = 0;
  for (size_t i = count; i-- > 0;) {
    CBuffer* segment = at(i);
    if (AtomicAdd(&segment->m_count, -1) != -1) continue;
    if (i > 0) at(i - 1)->m_next = nullptr;
    segment->m_next = nullptr;  // whatever follows was released above
    if (i == 0) head_destroyed = 1;
    delete segment;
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
