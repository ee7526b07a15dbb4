// COdbMemoryStream is a container stream whose "file" is a byte vector in
// memory: the same buffering, list frames and select records as the file
// stream, for tests of records and trees and for the fuzz targets. Reading
// past the end of the bytes is the store's file error ("~cps"), as a short
// read of a real file is.
//
// One thread at a time (the store lock's holder).
#ifndef VT_OBJECTSTORE_STREAMS_ODB_MEMORY_STREAM_H_
#define VT_OBJECTSTORE_STREAMS_ODB_MEMORY_STREAM_H_

#include <cstdint>
#include <vector>

#include "objectstore/streams/odb_container_stream.h"

class COdbMemoryStream final : public COdbContainerStream {
 public:
  // Starts with `bytes` as the file; logical and physical length its size.
  explicit COdbMemoryStream(std::vector<uint8_t> bytes = {}, COdbStoreBase* store = nullptr);
  ~COdbMemoryStream() override;

  uint32_t GetKind() override { return OdbFourCC("memo"); }
  void SetLength(uint32_t length, bool physical) override;
  uint32_t GetFileLength() override { return static_cast<uint32_t>(m_bytes.size()); }
  void RawRead(void* buffer, size_t count) override;
  void RawWrite(const void* buffer, size_t count) override;

  // The file's bytes (after a Flush, everything written).
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  // RawRead and RawWrite calls so far.
  int RawReadsForTesting() const { return m_rawReads; }
  int RawWritesForTesting() const { return m_rawWrites; }

 private:
  std::vector<uint8_t> m_bytes;
  int m_rawReads = 0;
  int m_rawWrites = 0;
};

#endif  // VT_OBJECTSTORE_STREAMS_ODB_MEMORY_STREAM_H_
