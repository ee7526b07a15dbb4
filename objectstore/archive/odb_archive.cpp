/*
 * Storing appends to the end of the byte vector; loading copies from a position that starts at
 * zero and moves on only after a successful read. Integers and strings are built on these two, so
 * a load that runs short is raised from Read.
 */
#include "objectstore/archive/odb_archive.h"

#include <cstring>

#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_four_cc.h"

void CArchive::Write(const void* data, size_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  m_bytes->insert(m_bytes->end(), p, p + count);
}

void CArchive::Read(void* data, size_t count) {
  // Comparing with what is left, rather than adding count to the position, keeps a huge count from
  // wrapping past the check.
  if (count > m_bytes->size() - m_position) {
    CFileException e(CFileException::endOfFile, kOdbErrCompat);
    e.m_label = "Archive read past its end!";
    throw e;
  }
  memcpy(data, m_bytes->data() + m_position, count);
  m_position += count;
}

void CArchive::WriteUInt(uint64_t value, size_t width) {
  uint8_t b[8];
  // The width must be at most 8, the size of b. The value 300 with width 2 gives 0x2C, 0x01.
  for (size_t i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  Write(b, width);
}

uint64_t CArchive::ReadUInt(size_t width) {
  uint8_t b[8];
  Read(b, width);
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(b[i]) << (8 * i);
  return value;
}

void CArchive::WriteString(const std::string& text) {
  const size_t n = text.size();
  // Each escape value is kept out of its own range: a length of 255 takes the 16-bit form, and
  // 65535 the 32-bit form.
  if (n < 0xFF) {
    WriteUInt(n, 1);
  } else if (n < 0xFFFF) {
    WriteUInt(0xFF, 1);
    WriteUInt(n, 2);
  } else {
    WriteUInt(0xFF, 1);
    WriteUInt(0xFFFF, 2);
    WriteUInt(n, 4);
  }
  Write(text.data(), n);
}

std::string CArchive::ReadString() {
  uint64_t n = ReadUInt(1);
  if (n == 0xFF) {
    n = ReadUInt(2);
    if (n == 0xFFFF) n = ReadUInt(4);
  }
  // The length is checked against what is left before anything is made.
  if (n > m_bytes->size() - m_position) Read(nullptr, n);
  std::string text(n, '\0');
  Read(text.data(), n);
  return text;
}
