// COdbWinFileStream is the store stream on an operating-system file: the
// buffered big-endian container stream with open, create, close, flush,
// length and positioned raw transfers. Each store owns one as its main
// stream, and a second one while it writes a compaction copy.
//
// The file is named by the stream's location (COdbStreamLocation), which the
// stream makes itself when it is given a path. An exclusive open (the
// store's) takes a whole-file advisory lock on the open file description, so
// a second open of the same database, in this process or another, is refused
// with EAGAIN. Raw transfers are positioned (no shared file pointer), repeat
// partial transfers, and treat an early end of file as the store's file
// error "~cps" and a write that makes no progress as ENOSPC: nothing is lost
// or invented silently. Failures raise CFileException with errno (ENOMEM
// becomes CMemoryException).
//
// A failed write or fsync fails the stream: the write buffer is dropped
// unwritten and nothing more reaches the file (writes, hard flushes and
// physical length changes raise the first error again) until the stream is
// opened again. A failed fsync may have dropped dirty pages that a later
// fsync would report as written, so no retry can be trusted. Reads go on;
// Close then only drops what is buffered and closes the file.
//
// Store threads only, under the store lock.
#ifndef VT_OBJECTSTORE_STREAMS_ODB_FILE_STREAM_H_
#define VT_OBJECTSTORE_STREAMS_ODB_FILE_STREAM_H_

#include <cstdint>
#include <string>

#include "objectstore/streams/odb_container_stream.h"
#include "platform/file.h"

class COdbStreamLocation;

// Open access bits.
inline constexpr uint32_t kOdbAccessRead = 0x80000000u;
inline constexpr uint32_t kOdbAccessWrite = 0x40000000u;
inline constexpr uint32_t kOdbAccessReadWrite = kOdbAccessRead | kOdbAccessWrite;
inline constexpr uint32_t kOdbShareRead = 1;  // others may open the file too

class COdbWinFileStream final : public COdbContainerStream {
 public:
  explicit COdbWinFileStream(COdbStoreBase* store);
  // Close, then the container's destructor.
  ~COdbWinFileStream() override;

  uint32_t GetKind() override { return kOdbKindFile; }
  // The open store's at the location when there is one, else the stream's.
  uint32_t GetCreator() override;
  uint32_t GetFileType() override;
  void SetCreator(uint32_t code) override;
  void SetFileType(uint32_t code) override;
  bool IsOpen() override { return m_file.IsOpen(); }
  // Opens the existing file: read-only unless the write bit is set,
  // exclusive unless the share bit is set. Logical and physical length
  // become the file's size; the mark is left alone.
  void Open(uint32_t access) override;
  // Has the location create the file, empty (replacing any file).
  void Create() override;
  // When open: Flush (not hard), then close.
  void Close() override;
  // With `hard`, also forces the file to the disk (fsync).
  void Flush(bool hard) override;
  // With `physical`, also cuts or extends the file (with zeros) there.
  void SetLength(uint32_t length, bool physical) override;
  // Open: the file's size now (fstat); closed: 256.
  uint32_t GetFileLength() override;

  // The location's native path, "" without a location.
  std::string GetPath();
  std::string GetName();
  std::string GetDisplayName();
  // Makes a location (of GetFileType) when there is none, then sets its path.
  void SetPath(const std::string& path);
  void SetURL(const std::string& text) { SetPath(text); }
  bool FileExists();
  void DeleteFile();
  COdbStreamLocation* GetLocation() const { return m_location; }
  // Holds `location` (a reference is added), releasing the old one.
  void SetLocation(COdbStreamLocation* location);

  void RawRead(void* buffer, size_t count) override;
  void RawWrite(const void* buffer, size_t count) override;

  // The error of the write or fsync that failed the stream, 0 while it has
  // not failed (and after each Open).
  int GetFailure() const { return m_failure; }

 private:
  // Drops the write buffer, remembers the first failure and raises `rc`.
  [[noreturn]] void Fail(int rc, const char* label);
  // Raises the failure again when the stream has failed.
  void ThrowIfFailed(const char* label);

  platform::PlatFile m_file;
  COdbStreamLocation* m_location = nullptr;
  int m_failure = 0;
};

#endif  // VT_OBJECTSTORE_STREAMS_ODB_FILE_STREAM_H_
