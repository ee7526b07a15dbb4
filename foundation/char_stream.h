// CCharStream is the byte-stream interface shared by the stream string and the
// buffered streams (TCP connections, files, in-memory chains), so that one
// formatter (StreamPrintf) and one set of parsers serve them all.
//
// A stream has no data of its own. Writing: Open, then PutChar/Write, then
// Close. Reading: Rewind, then GetChar, with UngetChar to put back the byte
// just read. A stream belongs to one thread at a time.
#ifndef VT_FOUNDATION_CHAR_STREAM_H_
#define VT_FOUNDATION_CHAR_STREAM_H_

#include <cstddef>

class CCharStream {
 public:
  // GetChar's answer at the end of the stream (or after a read error). Every
  // byte, 0xFF included, reads as 0..255, so the end is never ambiguous.
  static constexpr int kEnd = -1;

  virtual ~CCharStream() = default;

  // Prepares the stream for a run of writes.
  virtual void Open() {}
  // Writes the low byte of `c`. Returns 0 or an error number.
  virtual int PutChar(int c) = 0;
  // Writes `count` bytes (zeros included). Returns 0 or an error number.
  // REQUIRES: buffer is valid for count bytes (may be null when count is 0).
  virtual int Write(const void* buffer, size_t count) = 0;
  // Ends a run of writes. Returns 0 or an error number.
  virtual int Close() { return 0; }
  // Moves reading back to the start, where the kind supports it.
  virtual void Rewind() {}
  // The next byte as 0..255, or kEnd.
  virtual int GetChar() = 0;
  // Puts `c` back before the read position, so the next GetChar returns it.
  // Only the byte just read may be put back.
  virtual void UngetChar(int c) = 0;

 protected:
  CCharStream() = default;
  CCharStream(const CCharStream&) = default;
  CCharStream& operator=(const CCharStream&) = default;
};

#endif  // VT_FOUNDATION_CHAR_STREAM_H_
