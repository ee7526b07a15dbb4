/*
 * Turns typed values into the store's byte format and back, on top of the ReadBytes and WriteBytes
 * that a stream supplies. A scalar passes through a small local array, where the OdbGet and OdbPut
 * functions convert it, so the byte order is settled there and not in the transfer. Signed
 * integers go through their unsigned counterparts, and block transfers move the mark and then put
 * it back. The functions at the end work on plain memory and need no stream.
 */
#include "objectstore/streams/odb_stream.h"

#include <algorithm>
#include <cstring>

#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/objects/odb_memory.h"
#include "objectstore/btree/odb_select.h"

// OdbCountedFree needs the size as well as the pointer, so the deleter carries the length the
// block was allocated with.
void OdbBlockFree::operator()(uint8_t* block) const { OdbCountedFree(block, length); }

// Changes the logical length only; a stream with real storage overrides this to act on `physical`.
void COdbStream::SetLength(uint32_t length, bool /*physical*/) { m_length = length; }

void COdbStream::ReadBits(void* buffer, size_t count, uint32_t tag) {
  ReadBytes(buffer, count, tag);
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) p[i] = OdbReverseBits(p[i]);
}

// Reads *length bytes at `mark` into a new block that the caller owns. A mark or length of 0 means
// no block: the result is null and *length becomes 0. After a successful read the stream's mark is
// where it was.
OdbBlockPtr COdbStream::ReadBlock(uint32_t mark, uint32_t* length, uint32_t tag) {
  if (mark == 0 || *length == 0) {
    *length = 0;
    return OdbBlockPtr(nullptr, OdbBlockFree{0});
  }
  const uint32_t n = *length;
  // Owned before the read starts, so an exception from ReadBytes still frees it.
  OdbBlockPtr block(static_cast<uint8_t*>(OdbCountedAlloc(n)), OdbBlockFree{n});
  const uint32_t saved = GetMark();
  SetMark(mark);
  ReadBytes(block.get(), n, tag);
  SetMark(saved);
  return block;
}

// Any nonzero byte counts as true, not just the kOdbTrueByte that WriteBool stores.
bool COdbStream::ReadBool(uint32_t tag) {
  uint8_t b = 0;
  ReadBytes(&b, 1, tag);
  return b != 0;
}

uint8_t COdbStream::ReadChar(uint32_t tag) {
  uint8_t b = 0;
  ReadBytes(&b, 1, tag);
  return b;
}

double COdbStream::ReadDouble(uint32_t tag) {
  uint8_t b[kOdbDoubleSize];
  ReadBytes(b, sizeof b, tag);
  return OdbGetDouble(b);
}

float COdbStream::ReadFloat(uint32_t tag) {
  uint8_t b[kOdbFloatSize];
  ReadBytes(b, sizeof b, tag);
  return OdbGetFloat(b);
}

std::unique_ptr<COdbSelect> COdbStream::ReadSelect(uint32_t) { return nullptr; }

int32_t COdbStream::ReadLong(uint32_t tag) { return static_cast<int32_t>(ReadULong(tag)); }

double COdbStream::ReadExtended(uint32_t tag) {
  uint8_t b[kOdbExtendedSize];
  ReadBytes(b, sizeof b, tag);
  return OdbGetExtended(b);
}

void COdbStream::ReadPString(char* buffer, size_t width, uint32_t tag) {
  const uint8_t stored = ReadChar(tag);
  // The length is one byte, so 255 is the most that can arrive and the array always holds it.
  char text[256];
  ReadBytes(text, stored, tag);
  // Every stored byte is consumed, so the next field starts where it should.
  const size_t kept = width == 0 ? 0 : std::min<size_t>(stored, width - 1);
  if (width == 0) return;
  memcpy(buffer, text, kept);
  buffer[kept] = '\0';
}

int16_t COdbStream::ReadShort(uint32_t tag) { return static_cast<int16_t>(ReadUShort(tag)); }

// Reads exactly `width` bytes and adds no terminator, so text that fills the field ends without a
// NUL.
void COdbStream::ReadText(char* buffer, size_t width, uint32_t tag) {
  memset(buffer, 0, width);
  ReadBytes(buffer, width, tag);
}

uint32_t COdbStream::ReadULong(uint32_t tag) {
  uint8_t b[kOdbLongSize];
  ReadBytes(b, sizeof b, tag);
  return OdbGetU32(b);
}

uint16_t COdbStream::ReadUShort(uint32_t tag) {
  uint8_t b[kOdbShortSize];
  ReadBytes(b, sizeof b, tag);
  return OdbGetU16(b);
}

uint32_t COdbStream::ReadMark(uint32_t tag) {
  uint8_t b[8];
  // The width on disk follows the format being read, or 4 without one. The value comes from the
  // first four bytes; the rest of a wider mark is consumed and ignored.
  const size_t n = OdbMarkSize(m_readFormat ? m_readFormat->mark_width : 4);
  ReadBytes(b, n, tag);
  return OdbGetU32(b);
}

void COdbStream::WriteBits(const void* buffer, size_t count, uint32_t tag) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  // The caller's data is const, so the bits are reversed in a local copy, 64 bytes at a time: 150
  // bytes go out as 64, 64 and 22. ReadBits can work in place because it owns the result.
  uint8_t chunk[64];
  while (count > 0) {
    const size_t n = std::min(count, sizeof chunk);
    for (size_t i = 0; i < n; ++i) chunk[i] = OdbReverseBits(p[i]);
    WriteBytes(chunk, n, tag);
    p += n;
    count -= n;
  }
}

// A null buffer writes nothing. Unlike ReadBlock, this gives mark 0 no special meaning.
void COdbStream::WriteBlock(const void* buffer, uint32_t mark, uint32_t length, uint32_t tag) {
  if (buffer == nullptr) return;
  const uint32_t saved = GetMark();
  SetMark(mark);
  WriteBytes(buffer, length, tag);
  SetMark(saved);
}

void COdbStream::WriteBool(bool value, uint32_t tag) {
  const uint8_t b = value ? kOdbTrueByte : 0;
  WriteBytes(&b, 1, tag);
}

void COdbStream::WriteChar(uint8_t value, uint32_t tag) { WriteBytes(&value, 1, tag); }

void COdbStream::WriteDouble(double value, uint32_t tag) {
  uint8_t b[kOdbDoubleSize];
  OdbPutDouble(b, value);
  WriteBytes(b, sizeof b, tag);
}

void COdbStream::WriteFloat(float value, uint32_t tag) {
  uint8_t b[kOdbFloatSize];
  OdbPutFloat(b, value);
  WriteBytes(b, sizeof b, tag);
}

void COdbStream::WriteLong(int32_t value, uint32_t tag) {
  WriteULong(static_cast<uint32_t>(value), tag);
}

void COdbStream::WriteExtended(double value, uint32_t tag) {
  uint8_t b[kOdbExtendedSize];
  OdbPutExtended(b, value);
  WriteBytes(b, sizeof b, tag);
}

void COdbStream::WritePString(const char* text, size_t width, uint32_t tag) {
  size_t n = text ? strlen(text) : 0;
  // Capped to match ReadPString at the same width, then to what the length byte can hold: 300
  // characters at width 64 are stored as the byte 63 and 63 characters. Null text is stored as a
  // single 0 byte, and short text is not padded.
  n = std::min(n, width == 0 ? size_t{0} : width - 1);
  n = std::min<size_t>(n, 255);
  WriteChar(static_cast<uint8_t>(n), tag);
  if (n > 0) WriteBytes(text, n, tag);
}

void COdbStream::WriteShort(int16_t value, uint32_t tag) {
  WriteUShort(static_cast<uint16_t>(value), tag);
}

// Takes `width` bytes whatever they contain, so the buffer must be that long even when its text
// ends sooner.
void COdbStream::WriteText(const char* buffer, size_t width, uint32_t tag) {
  WriteBytes(buffer, width, tag);
}

void COdbStream::WriteULong(uint32_t value, uint32_t tag) {
  uint8_t b[kOdbLongSize];
  OdbPutU32(b, value);
  WriteBytes(b, sizeof b, tag);
}

void COdbStream::WriteUShort(uint16_t value, uint32_t tag) {
  uint8_t b[kOdbShortSize];
  OdbPutU16(b, value);
  WriteBytes(b, sizeof b, tag);
}

void COdbStream::WriteMark(uint32_t mark, uint32_t tag) {
  // Zeroed so that the bytes after the 32-bit value are defined when the format's marks are wider
  // than four.
  uint8_t b[8] = {};
  OdbPutU32(b, mark);
  WriteBytes(b, OdbMarkSize(m_writeFormat ? m_writeFormat->mark_width : 4), tag);
}

// ---------------------------------------------------------------------------

void ReverseBytes4(const void* source, void* destination) {
  // Going through a local copy lets source and destination be the same memory, and memcpy asks for
  // no alignment. The 8- and 10-byte versions rely on the same.
  uint8_t b[4];
  memcpy(b, source, 4);
  std::reverse(b, b + 4);
  memcpy(destination, b, 4);
}

void ReverseBytes8(const void* source, void* destination) {
  uint8_t b[8];
  memcpy(b, source, 8);
  std::reverse(b, b + 8);
  memcpy(destination, b, 8);
}

void ReverseBytes10(const void* source, void* destination) {
  uint8_t b[10];
  memcpy(b, source, 10);
  std::reverse(b, b + 10);
  memcpy(destination, b, 10);
}

void SwapBytePairs(const void* source, void* destination, size_t count) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(destination);
  // Stops before an unpaired last byte: with a count of 5, d[4] is neither swapped nor copied.
  for (size_t i = 0; i + 1 < count; i += 2) {
    // Both bytes are read before either is written, so the swap also works in place.
    const uint8_t a = s[i];
    const uint8_t b = s[i + 1];
    d[i] = b;
    d[i + 1] = a;
  }
}

std::unique_ptr<char[]> ConcatBuffers(const void* first, int32_t first_length,
                                      const void* second, int32_t second_length,
                                      int32_t* out_length) {
  // A null pointer or a length of 0 or less makes that part empty, whatever the other argument
  // says.
  const int32_t a = first != nullptr && first_length > 0 ? first_length : 0;
  const int32_t b = second != nullptr && second_length > 0 ? second_length : 0;
  // Added in 64 bits to avoid overflow. A sum of exactly INT32_MAX is refused too, so the length
  // plus its terminator still fits.
  if (static_cast<int64_t>(a) + b >= INT32_MAX) {
    *out_length = 0;
    ThrowMemoryException();
  }
  *out_length = a + b;
  if (*out_length <= 0) return nullptr;
  // The extra byte holds a NUL that *out_length does not count: parts of 2 and 3 bytes give a
  // length of 5 in a block of 6. The nothrow form leaves a failed allocation to ThrowIfNull.
  std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<size_t>(*out_length) + 1]);
  ThrowIfNull(block.get());
  if (a > 0) memcpy(block.get(), first, static_cast<size_t>(a));
  if (b > 0) memcpy(block.get() + a, second, static_cast<size_t>(b));
  block[static_cast<size_t>(*out_length)] = '\0';
  return block;
}
