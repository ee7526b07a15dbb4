// CDiskFile is a thin file object with the foundation's error numbers: 1001
// for any system failure (the system's own code is not kept), 1008 when not
// open, 1009 at the end of the file, 1011 for a short write. CFileStream
// (file_stream.h) buffers over one.
//
// Names may use "\" as the separator; it becomes "/" here. Open takes an
// existing file and locks it exclusively (an advisory whole-file lock), so a
// second CDiskFile on the same file, in this process or another, is refused
// while the first is open. Sizes and positions are 32-bit; a file too large
// for them fails GetSize with 1001 rather than answering a wrapped size.
//
// A CDiskFile owns its open file and closes it when destroyed. One thread at
// a time may use it.
#ifndef VT_FOUNDATION_DISK_FILE_H_
#define VT_FOUNDATION_DISK_FILE_H_

#include <cstdint>
#include <string_view>

#include "platform/file.h"

class CDiskFile {
 public:
  // Access rights for Open.
  static constexpr unsigned kAccessRead = 1;
  static constexpr unsigned kAccessWrite = 2;
  // Truncate's failure: the system's end-of-file code.
  static constexpr int kTruncateFailed = 38;

  CDiskFile();
  virtual ~CDiskFile();
  CDiskFile(const CDiskFile&) = delete;
  CDiskFile& operator=(const CDiskFile&) = delete;

  // Opens an existing file with `access` (kAccessRead | kAccessWrite), not
  // shared. 0 or 1001 (missing, not permitted, or already open elsewhere).
  int Open(std::string_view name, unsigned access);
  // 1008 when not open; otherwise closes the file (it is closed afterwards in
  // any case) and answers 0 or 1001.
  virtual int Close();
  bool IsOpen() const { return m_file.IsOpen(); }

  // Reads up to *count bytes; *count becomes the number read. 1001 when the
  // read fails, 1009 when it read nothing (the end of the file), else 0.
  int Read(void* buffer, uint32_t* count);
  // 1001 when nothing could be written, 1011 when only part was, else 0.
  int Write(const void* buffer, uint32_t count);
  // Moves to `position` from the start; 1009 when that position was not reached.
  int Seek(uint32_t position);
  int GetSize(uint32_t* size);
  // Seek, then cut the file there; 0 or kTruncateFailed.
  int Truncate(uint32_t position);
  // Always 0, with *position 0: no caller in the program needs a disk file's
  // position, so none is tracked.
  int GetPosition(uint32_t* position);

 private:
  platform::PlatFile m_file;
};

#endif  // VT_FOUNDATION_DISK_FILE_H_
