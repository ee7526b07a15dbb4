// CArchive is a small stand-in for the framework's archive, holding only
// what the store's archive stream (COdbArchiveStream) needs: bytes stored
// into, or loaded from, a byte vector, little-endian values and the
// framework's length-prefixed strings (a length byte, or 0xFF and a 16-bit
// length, or 0xFFFF and a 32-bit length). Nothing in the system serialises
// objects this way; it exists so that any stored object can also go through
// an archive.
//
// One thread at a time.
#ifndef VT_OBJECTSTORE_ARCHIVE_ODB_ARCHIVE_H_
#define VT_OBJECTSTORE_ARCHIVE_ODB_ARCHIVE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CArchive {
 public:
  enum Mode { kStore, kLoad };
  // Stores into, or loads from, `bytes` (not owned; it must outlive the
  // archive).
  CArchive(Mode mode, std::vector<uint8_t>* bytes) : m_mode(mode), m_bytes(bytes) {}
  CArchive(const CArchive&) = delete;
  CArchive& operator=(const CArchive&) = delete;

  bool IsStoring() const { return m_mode == kStore; }
  bool IsLoading() const { return m_mode == kLoad; }
  void Write(const void* data, size_t count);
  // Exactly `count` bytes; a load past the end raises CFileException
  // (endOfFile).
  void Read(void* data, size_t count);
  void WriteUInt(uint64_t value, size_t width);
  uint64_t ReadUInt(size_t width);
  void WriteString(const std::string& text);
  std::string ReadString();
  void Flush() {}

 private:
  Mode m_mode;
  std::vector<uint8_t>* m_bytes;
  size_t m_position = 0;
};

#endif  // VT_OBJECTSTORE_ARCHIVE_ODB_ARCHIVE_H_
