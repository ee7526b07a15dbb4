// COdbIOBuffer is one 4096-byte buffer of the process-wide pool of 30 that
// container streams read and write through (about 121 KB for all streams).
// A stream holds at most one buffer, for reading or for writing. A buffer
// belongs to the store-thread context that took it: only that thread may
// take it back (read buffers only), and the thread's context keeps the
// current store's stream buffers aside while the thread waits. When none of
// the 30 can be taken, the caller sleeps 5 ms through its thread's sleep,
// which lets the other store threads run and give buffers back.
//
// The pool is touched only by store threads under the store lock (or by one
// thread outside the framework, in tests).
#ifndef VT_OBJECTSTORE_STREAMS_ODB_IO_BUFFER_H_
#define VT_OBJECTSTORE_STREAMS_ODB_IO_BUFFER_H_

#include <cstdint>

#include "objectstore/format/odb_format.h"

class COdbContainerStream;

// The store-thread context (COdbThreadContext) that owns a buffer; null off
// the store threads.
using OdbBufferOwner = const void*;
OdbBufferOwner OdbCurrentBufferOwner();

class COdbIOBuffer {
 public:
  // A buffer for `stream`, owned by the calling thread. For reading it
  // starts empty (position 4096) at file mark `mark`; for writing it starts
  // at position 0 with file mark `mark`. Waits while none can be taken.
  static COdbIOBuffer* Get(COdbContainerStream* stream, bool for_reading, uint32_t mark);
  // Frees the pool (at the kit's end). REQUIRES: no buffer is in use.
  static void FreePool();
  // Gives back every buffer still naming `stream` (the stream ends), also
  // those a waiting thread keeps aside.
  static void ForgetStream(const COdbContainerStream* stream);
  // Installs the hand-over through which store threads keep their buffers
  // aside while they wait (done at the first Get; the kit's start may call
  // it earlier).
  static void InstallHandover();
  // Buffers now in use, for tests.
  static int InUseCountForTesting();

  // Gives the buffer back to the pool: no stream, not in use.
  void Release();
  // The first valid byte of a read buffer.
  uint32_t ValidStart() const { return valid_start < 0 ? 0 : static_cast<uint32_t>(valid_start); }
  bool IsReadBuffer() const { return valid_start != 0; }

  int32_t in_use = 0;
  OdbBufferOwner owner = nullptr;
  // Read buffer: 4096 when taken, 4096 - filled after a fill (0 stored as
  // -1, so a read buffer is never taken for a write buffer); 0: a write
  // buffer or a never-used element.
  int32_t valid_start = 0;
  COdbContainerStream* stream = nullptr;
  uint32_t position = 0;   // offset of the next byte to read or write
  uint32_t high_water = 0; // write buffer: furthest offset written before moving back
  uint32_t count = 0;      // bytes of the last fill
  uint32_t file_mark = 0;  // file position of offset 0 (write) or of the first filled byte (read)
  uint8_t data[kOdbIOBufferSize];
};

#endif  // VT_OBJECTSTORE_STREAMS_ODB_IO_BUFFER_H_
