/*
 * Serves the container stream's raw transfers from a byte vector: reads are checked against its
 * size, while writes and physical length changes resize it.
 */
#include "objectstore/streams/odb_memory_stream.h"

#include <cstring>

#include "objectstore/format/odb_exception.h"
#include "objectstore/streams/odb_io_buffer.h"

COdbMemoryStream::COdbMemoryStream(std::vector<uint8_t> bytes, COdbStoreBase* store)
    : COdbContainerStream(store), m_bytes(std::move(bytes)) {
  const auto size = static_cast<uint32_t>(m_bytes.size());
  // The base version is enough, as the vector already has this size.
  COdbContainerStream::SetLength(size, true);
}

COdbMemoryStream::~COdbMemoryStream() = default;

void COdbMemoryStream::SetLength(uint32_t length, bool physical) {
  COdbContainerStream::SetLength(length, physical);
  if (physical) m_bytes.resize(length);
}

void COdbMemoryStream::RawRead(void* buffer, size_t count) {
  ++m_rawReads;
  // Summed in 64 bits, so a mark near 4 GB cannot wrap past the check.
  if (static_cast<uint64_t>(m_mark) + count > m_bytes.size()) {
    ThrowOSError(kOdbErrCompat, "File read failed!");
  }
  memcpy(buffer, m_bytes.data() + m_mark, count);
}

void COdbMemoryStream::RawWrite(const void* buffer, size_t count) {
  ++m_rawWrites;
  COdbIOBuffer* w = WriteBuffer();
  // A flushed buffer belongs at its own file_mark; a caller's memory goes to the current mark.
  const uint64_t at = w != nullptr && buffer == w->data ? w->file_mark : m_mark;
  if (at + count > m_bytes.size()) m_bytes.resize(at + count);
  memcpy(m_bytes.data() + at, buffer, count);
  ReleaseWriteBuffer();
}
