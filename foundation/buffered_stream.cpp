/*
 * Moves bytes between callers and a kind's raw chain operations through two pointer windows, one
 * over the write buffer and one over the current read segment. Writes go into the write window,
 * and Flush hands its filled part to WriteChain; reads drain the read window, and FillReadBuffer
 * moves it to the next segment or fetches a new chain through ReadChain. Both sides share m_error:
 * once it is set, Sticky closes both windows. Reset clears it and opens the write window again.
 */
#include "foundation/buffered_stream.h"

#include <algorithm>
#include <cstring>

#include "foundation/error_codes.h"
#include "foundation/heap_buffer.h"
#include "foundation/packet_buffer.h"

namespace {

// The most bytes one view segment of a caller's block may cover.
constexpr size_t kMaxViewSegment = 0x40000000;

}  // namespace

CBufferedStream::CBufferedStream(uint32_t write_buffer_size) {
  if (write_buffer_size == kPacketBufferSize) {
    m_writeBuffer = RefPtr<CBuffer>::Adopt(new CPacketBuffer);
  } else if (write_buffer_size != 0) {
    m_writeBuffer = RefPtr<CBuffer>::Adopt(new CHeapBuffer(write_buffer_size));
  }
  // Must be set before Reset, whose EmptyWriteBuffer computes the end of the write window from it.
  m_writeCapacity = write_buffer_size;
  Reset();
}

// Cannot flush here: the derived kind is already destroyed, and its RawWriteChain with it.
CBufferedStream::~CBufferedStream() { ReleaseChain(m_readChain); }

int CBufferedStream::Sticky() {
  if (m_error != 0) {
    m_readPtr = m_readEnd = nullptr;
    m_writePtr = m_writeEnd;
  }
  return m_error;
}

void CBufferedStream::SetError(int error) {
  if (m_error == 0) m_error = error;
  Sticky();
}

void CBufferedStream::EmptyWriteBuffer() {
  if (m_writeBuffer) {
    m_writePtr = m_writeBuffer->Data();
    m_writeEnd = m_writePtr + m_writeCapacity;
  } else {
    m_writePtr = m_writeEnd = nullptr;
  }
}

// Needs a read chain. The window still points into the released segment afterwards, so the caller
// must set or clear it.
void CBufferedStream::DropCurrentSegment() {
  CBuffer* next = m_readChain->DetachNext();
  m_readChain->Release();
  m_readChain = next;
}

// --- Writing ----------------------------------------------------------------

int CBufferedStream::WriteChain(CBuffer* chain) {
  int rc = RawWriteChain(chain);
  m_bytesWritten += static_cast<uint32_t>(ChainLength(chain));
  return rc;
}

int CBufferedStream::Flush() {
  if (m_error != 0 || !m_writeBuffer) return Sticky();
  uint8_t* start = m_writeBuffer->Data();
  if (m_writePtr > start) {
    // The buffer itself goes out as the chain, so its length must be the filled part during the
    // call and the full capacity again afterwards.
    m_writeBuffer->SetLength(static_cast<uint32_t>(m_writePtr - start));
    m_error = WriteChain(m_writeBuffer.get());
    m_writeBuffer->SetLength(m_writeCapacity);
    m_writePtr = start;
  }
  return Sticky();
}

int CBufferedStream::PutChar(int c) {
  if (m_error != 0) return Sticky();
  uint8_t byte = static_cast<uint8_t>(c);
  if (!m_writeBuffer) {
    // Without a buffer a byte is a write of its own (waiting for room that
    // never comes would loop for ever).
    CBuffer view(&byte, 1);
    m_error = WriteChain(&view);
    return Sticky();
  }
  if (m_writePtr == m_writeEnd && Flush() != 0) return m_error;
  *m_writePtr++ = byte;
  return 0;
}

int CBufferedStream::Write(const void* buffer, size_t count) {
  if (m_error != 0 || count == 0) return Sticky();
  // With 1000 bytes waiting in a 1460-byte buffer, another 1000 do not fit the 460 left: the first
  // 1000 are flushed and the new ones copied into the emptied buffer. Flushing first also keeps
  // the byte order when the block bypasses the buffer below.
  if (count > static_cast<size_t>(m_writeEnd - m_writePtr) && Flush() != 0) return m_error;
  if (count <= static_cast<size_t>(m_writeEnd - m_writePtr)) {
    std::memcpy(m_writePtr, buffer, count);
    m_writePtr += count;
    return 0;
  }
  // Larger than the whole buffer: the caller's bytes go out as they are.
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  while (count > 0 && m_error == 0) {
    // A view's length is 32 bits wide while count may be wider. A block of 0x90000000 bytes goes
    // out as two full segments and one of 0x10000000.
    size_t n = std::min(count, kMaxViewSegment);
    CBuffer view(const_cast<uint8_t*>(p), static_cast<uint32_t>(n));
    m_error = WriteChain(&view);
    p += n;
    count -= n;
  }
  return Sticky();
}

int CBufferedStream::PutChain(const CBuffer* chain) {
  for (const CBuffer* segment = chain; segment != nullptr; segment = segment->Next()) {
    int rc = Write(segment->Data(), segment->Length());
    if (rc != 0) return rc;
  }
  return Sticky();
}

int CBufferedStream::PutCString(const char* text) {
  if (text == nullptr) return Sticky();
  return Write(text, std::strlen(text));
}

void CBufferedStream::SetWriteBuffer(CBuffer* segment) {
  // Bytes waiting in the previous buffer are not written, so flush first to keep them.
  m_writeBuffer.Reset(segment);
  m_writeCapacity = segment ? segment->Length() : 0;
  EmptyWriteBuffer();
  // EmptyWriteBuffer has just opened the window; with an error pending it must be closed again.
  Sticky();
}

// After an error m_writePtr sits at the window's end, where the difference would claim a full
// buffer, so the count is then 0.
void CBufferedStream::GetWriteBuffer(CBuffer** segment, uint32_t* used) const {
  *segment = m_writeBuffer.get();
  *used = m_writeBuffer && m_writePtr >= m_writeBuffer->Data() && m_error == 0
              ? static_cast<uint32_t>(m_writePtr - m_writeBuffer->Data())
              : 0;
}

// --- Reading ----------------------------------------------------------------

int CBufferedStream::ReadChain(CBuffer** chain) {
  *chain = nullptr;
  int rc = RawReadChain(chain);
  m_bytesRead += static_cast<uint32_t>(ChainLength(*chain));
  if (rc != 0 && *chain != nullptr) {
    ReleaseChain(*chain);
    *chain = nullptr;
  }
  return rc;
}

int CBufferedStream::FillReadBuffer() {
  if (m_error != 0) return Sticky();
  // A chain is used segment by segment; ReadChain is called only when its last segment has been
  // dropped.
  if (m_readChain != nullptr) DropCurrentSegment();
  if (m_readChain == nullptr) {
    CBuffer* chain = nullptr;
    int rc = ReadChain(&chain);
    if (rc != 0) {
      m_error = rc;
    } else if (chain == nullptr) {
      // A kind with nothing to offer ends the stream here, and the error stays until Reset;
      // GetChain passes the same null on with 0.
      m_error = kErrEndOfData;
    } else {
      m_readChain = chain;
    }
  }
  if (m_error == 0) {
    m_readPtr = m_readChain->Data();
    m_readEnd = m_readPtr + m_readChain->Length();
  }
  return Sticky();
}

int CBufferedStream::GetChar() {
  // A loop, because a segment of length 0 fills successfully and leaves the window empty.
  while (m_readPtr == m_readEnd) {
    if (FillReadBuffer() != 0) return kEnd;
  }
  return *m_readPtr++;
}

int CBufferedStream::Read(void* buffer, size_t count) {
  if (m_error != 0) return Sticky();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    if (m_readPtr == m_readEnd) {
      if (FillReadBuffer() != 0) return m_error;
      continue;
    }
    size_t n = std::min(count, static_cast<size_t>(m_readEnd - m_readPtr));
    std::memcpy(out, m_readPtr, n);
    m_readPtr += n;
    out += n;
    count -= n;
  }
  return Sticky();
}

void CBufferedStream::UngetByte(int b) {
  if (m_error != 0 || m_readChain == nullptr || m_readPtr == nullptr ||
      m_readPtr <= m_readChain->Data()) {
    return;
  }
  --m_readPtr;
  // Only a different byte is stored: a segment may be shared with other readers.
  if (*m_readPtr != static_cast<uint8_t>(b)) *m_readPtr = static_cast<uint8_t>(b);
}

int CBufferedStream::GetChain(CBuffer** chain) {
  *chain = nullptr;
  if (m_error != 0) return Sticky();
  m_error = ReadChain(chain);
  return Sticky();
}

int CBufferedStream::GetByte(uint8_t* out) {
  uint8_t v;
  int rc = Read(&v, sizeof v);
  if (rc == 0) *out = v;
  return rc;
}

int CBufferedStream::GetWord(uint16_t* out) {
  uint16_t v;
  int rc = Read(&v, sizeof v);
  if (rc == 0) *out = v;
  return rc;
}

int CBufferedStream::GetLong(uint32_t* out) {
  uint32_t v;
  int rc = Read(&v, sizeof v);
  if (rc == 0) *out = v;
  return rc;
}

CBuffer* CBufferedStream::TakeUnread() {
  CBuffer* result = nullptr;
  uint32_t n = UnreadInWindow();
  if (n > 0) {
    result = CPacketBuffer::CreateChain(n);
    FillChain(result, m_readPtr, n);
  }
  CBuffer* later = nullptr;
  if (m_readChain != nullptr) {
    // The current segment is used up: its unread bytes were copied.
    later = m_readChain->DetachNext();
    m_readChain->Release();
    m_readChain = nullptr;
  }
  m_readPtr = m_readEnd = nullptr;
  if (later != nullptr) {
    if (result != nullptr) {
      AppendChain(result, later);
    } else {
      result = later;
    }
  }
  return result;
}

CBuffer* CBufferedStream::TakeUnread(uint32_t max_bytes) {
  CBuffer* result = nullptr;
  CBuffer* tail = nullptr;
  auto append = [&](CBuffer* chain) {
    if (result == nullptr) {
      result = chain;
    } else {
      tail->SetNext(chain);
    }
    tail = LastSegment(chain);
  };
  auto copy = [&](const uint8_t* bytes, uint32_t count) {
    CBuffer* chain = CPacketBuffer::CreateChain(count);
    FillChain(chain, bytes, count);
    append(chain);
  };

  uint32_t n = std::min(max_bytes, UnreadInWindow());
  if (n > 0) {
    copy(m_readPtr, n);
    m_readPtr += n;
  }
  uint32_t remaining = max_bytes - n;
  // The window is empty now whenever bytes remain to be taken.
  while (remaining > 0 && m_readChain != nullptr && m_readChain->Next() != nullptr) {
    CBuffer* segment = m_readChain->Next();
    if (segment->Length() <= remaining) {
      m_readChain->SetNext(segment->DetachNext());
      remaining -= segment->Length();
      append(segment);
    } else {
      copy(segment->Data(), remaining);
      DropCurrentSegment();  // `segment` becomes the current one
      m_readPtr = segment->Data() + remaining;
      m_readEnd = segment->Data() + segment->Length();
      remaining = 0;
    }
  }
  // The split above may have opened a read window; a pending error closes it again.
  Sticky();
  return result;
}

CBuffer* CBufferedStream::DetachReadChain() {
  CBuffer* chain = m_readChain;
  m_readChain = nullptr;
  m_readPtr = m_readEnd = nullptr;
  return chain;
}

void CBufferedStream::Reset() {
  ReleaseChain(m_readChain);
  m_readChain = nullptr;
  m_readPtr = m_readEnd = nullptr;
  m_error = 0;
  EmptyWriteBuffer();
}
