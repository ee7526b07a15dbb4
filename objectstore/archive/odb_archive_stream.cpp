/*
 * Reads and writes become archive calls of a fixed width or a string, with the tag ignored. They
 * reach the archive through Archive(), which raises instead of dereferencing null. Floating-point
 * values travel as their bit patterns, in the same byte order as integers.
 */
#include "objectstore/archive/odb_archive_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "objectstore/archive/odb_archive.h"
#include "objectstore/format/odb_exception.h"

// Without an archive there is nothing to flush, so this returns quietly where a read or write
// would raise.
void COdbArchiveStream::Flush(bool) {
  if (m_archive != nullptr) Archive().Flush();
}

CArchive& COdbArchiveStream::Archive() {
  if (m_archive == nullptr) ThrowOSError(kOdbErrCompat, "No archive!");
  return *m_archive;
}

void COdbArchiveStream::ReadBytes(void* buffer, size_t count, uint32_t) {
  Archive().Read(buffer, count);
}

void COdbArchiveStream::WriteBytes(const void* buffer, size_t count, uint32_t) {
  Archive().Write(buffer, count);
}

uint32_t COdbArchiveStream::ReadULong(uint32_t) {
  return static_cast<uint32_t>(Archive().ReadUInt(4));
}

uint16_t COdbArchiveStream::ReadUShort(uint32_t) {
  return static_cast<uint16_t>(Archive().ReadUInt(2));
}

double COdbArchiveStream::ReadDouble(uint32_t) {
  return std::bit_cast<double>(Archive().ReadUInt(8));
}

float COdbArchiveStream::ReadFloat(uint32_t) {
  return std::bit_cast<float>(static_cast<uint32_t>(Archive().ReadUInt(4)));
}

void COdbArchiveStream::ReadPString(char* buffer, size_t width, uint32_t) {
  // The whole string is consumed before it is cut to fit, even when width is 0, so the next read
  // starts at the next value.
  const std::string text = Archive().ReadString();
  if (width == 0) return;
  const size_t n = std::min(text.size(), width - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void COdbArchiveStream::WriteULong(uint32_t value, uint32_t) {
  Archive().WriteUInt(value, 4);
}

void COdbArchiveStream::WriteUShort(uint16_t value, uint32_t) {
  Archive().WriteUInt(value, 2);
}

void COdbArchiveStream::WriteDouble(double value, uint32_t) {
  Archive().WriteUInt(std::bit_cast<uint64_t>(value), 8);
}

void COdbArchiveStream::WriteFloat(float value, uint32_t) {
  Archive().WriteUInt(std::bit_cast<uint32_t>(value), 4);
}

void COdbArchiveStream::WritePString(const char* text, size_t width, uint32_t) {
  // Null text is stored as an empty string. One byte of the width is kept for the terminator, so
  // width 4 stores at most three characters; the test for 0 keeps width - 1 from wrapping.
  const size_t n = text ? strnlen(text, width == 0 ? 0 : width - 1) : 0;
  Archive().WriteString(std::string(text ? text : "", n));
}

void COdbArchiveStream::WriteText(const char* buffer, size_t width, uint32_t) {
  // Here the text may fill the whole width, and the buffer then needs no terminator.
  Archive().WriteString(std::string(buffer, strnlen(buffer, width)));
}
