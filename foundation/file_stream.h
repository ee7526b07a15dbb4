// CFileStream is a buffered stream over a file: writes collect in a
// 32768-byte buffer and go to the file in blocks; reads take the file in
// 16384-byte heap segments. The file is a CDiskFile that the stream owns
// (File() reaches it for Seek, GetSize and the like).
//
// Closing: CloseFile flushes, closes the file and resets the stream, and
// answers a failed flush rather than hiding it. The stream's own Close (the
// CCharStream one that StreamPrintf calls after each format) does nothing,
// so formatting into a file stream never closes the file. The destructor
// closes the file without flushing: call CloseFile to keep buffered bytes.
//
// One thread at a time (see buffered_stream.h).
#ifndef VT_FOUNDATION_FILE_STREAM_H_
#define VT_FOUNDATION_FILE_STREAM_H_

#include <string_view>

#include "foundation/buffered_stream.h"
#include "foundation/disk_file.h"

class CFileStream : public CBufferedStream {
 public:
  static constexpr uint32_t kWriteBufferSize = 32768;
  static constexpr uint32_t kReadSegmentSize = 16384;

  CFileStream();
  ~CFileStream() override;

  // CDiskFile::Open of an existing file (exclusive). 0 or 1001.
  int OpenFile(std::string_view name, unsigned access) { return m_file.Open(name, access); }
  // Flush, close the file, Reset. Answers the flush's error when it failed
  // (the bytes did not reach the file), else the result of closing the file
  // (1008 when it was not open).
  int CloseFile();
  CDiskFile& File() { return m_file; }

 protected:
  // Writes every segment of `chain` with CDiskFile::Write (null gives 0).
  int RawWriteChain(CBuffer* chain) override;
  // One CDiskFile::Read into a new 16384-byte segment; 1009 at the end.
  int RawReadChain(CBuffer** chain) override;

 private:
  CDiskFile m_file;
};

#endif  // VT_FOUNDATION_FILE_STREAM_H_
