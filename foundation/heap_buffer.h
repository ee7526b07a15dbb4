// CHeapBuffer is a buffer segment that owns a heap block of a fixed size (no
// block for size 0). Its length starts at that size and may be lowered to
// the bytes actually used; destroying the segment frees the block. See
// buffer.h for chains, references and threads.
#ifndef VT_FOUNDATION_HEAP_BUFFER_H_
#define VT_FOUNDATION_HEAP_BUFFER_H_

#include <cstdint>
#include <memory>

#include "foundation/buffer.h"

class CHeapBuffer : public CBuffer {
 public:
  // Throws std::bad_alloc when the heap has no room for `size` bytes.
  explicit CHeapBuffer(uint32_t size)
      : m_block(size != 0 ? new uint8_t[size] : nullptr), m_size(size) {
    SetData(m_block.get(), size);
  }

  // The size given at construction (Length may be less).
  uint32_t Size() const { return m_size; }

 private:
  std::unique_ptr<uint8_t[]> m_block;
  uint32_t m_size;
};

#endif  // VT_FOUNDATION_HEAP_BUFFER_H_
