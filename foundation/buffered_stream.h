// CBufferedStream is the character stream that every byte-moving object of
// the program is built on: TCP connections, files (CFileStream), in-memory
// chains (CChainStream) and the page-content reader and writer. Writes fill
// one write buffer and leave as buffer chains; reads consume a chain of
// received segments through a read window.
//
// A kind supplies two raw operations (the hooks below) and nothing else:
//
//   RawWriteChain(chain)  writes every byte of `chain`, which it only
//                         borrows: it must not keep or release the chain
//                         after returning (copy what it needs to keep).
//                         Answers 0 or an error number. The stream hands it
//                         one segment at a time: the filled part of the
//                         write buffer, or a view on a caller's large block.
//   RawReadChain(&chain)  hands over the next received chain (the stream
//                         owns it from then on) and answers 0; or answers
//                         null and 0 when nothing is there (a kind that never
//                         blocks), 1009 at the end of the data, or another
//                         error number (with null). A blocking kind (TCP)
//                         waits here for data.
//
// A kind may also override Flush (to push after writing, for example) and
// call SetError when something outside the raw calls breaks the stream (a
// connection reset reported by the socket thread). Closing is the kind's
// own business: CCharStream::Close does nothing here, so StreamPrintf into
// a stream never closes it.
//
// Errors are sticky: the first error of a raw operation stops all further
// work and every later call answers it (GetChar answers -1) until Reset. A
// failed stream's read window is empty and its write window full, so an
// inline fast path always falls through to a call that answers the error.
//
// Ownership: the stream owns its read chain and its write buffer. Chains
// that GetChain, TakeUnread and DetachReadChain hand out belong to the
// caller, who may pass them to other threads. A stream belongs to one thread
// at a time and has no lock.
#ifndef VT_FOUNDATION_BUFFERED_STREAM_H_
#define VT_FOUNDATION_BUFFERED_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "foundation/buffer.h"
#include "foundation/char_stream.h"
#include "foundation/ref_counted.h"

class CBufferedStream : public CCharStream {
 public:
  // A write buffer of this size is a pool packet; of 0, no buffer at all
  // (every write goes straight to RawWriteChain); any other size a heap block.
  static constexpr uint32_t kPacketBufferSize = 1460;

  explicit CBufferedStream(uint32_t write_buffer_size);
  // Releases the read chain and the write buffer. Bytes still in the write
  // buffer are dropped: a kind flushes before it is destroyed.
  ~CBufferedStream() override;
  CBufferedStream(const CBufferedStream&) = delete;
  CBufferedStream& operator=(const CBufferedStream&) = delete;

  // CCharStream.
  void Open() override {}
  int PutChar(int c) override;
  int Write(const void* buffer, size_t count) override;
  int Close() override { return 0; }
  void Rewind() override {}
  // The next byte as 0..255, or -1 at the end of the data or after an error.
  int GetChar() override;
  void UngetChar(int c) override { UngetByte(c); }

  // Hands the filled part of the write buffer to WriteChain. Answers the error.
  virtual int Flush();
  // RawWriteChain, then counts the chain's bytes as written (also when the
  // raw write failed). Answers its result. `chain` is borrowed.
  virtual int WriteChain(CBuffer* chain);
  // RawReadChain, then counts the received bytes as read. On an error any
  // chain is released and *chain is null.
  virtual int ReadChain(CBuffer** chain);

  // The sticky error: 0 while the stream is healthy.
  int Error() const { return m_error; }
  uint32_t BytesWritten() const { return m_bytesWritten; }
  uint32_t BytesRead() const { return m_bytesRead; }

  // --- Writing --------------------------------------------------------------
  // Write of each segment in order; the first error (0 for a null chain).
  int PutChain(const CBuffer* chain);
  // Typed writes in the machine's byte order.
  int PutByte(uint8_t value) { return Write(&value, 1); }
  int PutWord(uint16_t value) { return Write(&value, 2); }
  int PutLong(uint32_t value) { return Write(&value, 4); }
  // The characters of a C string, without its zero (null writes nothing).
  int PutCString(const char* text);
  // Makes `segment` the write buffer, empty, taking over the caller's
  // reference (the previous buffer is released). Null leaves no buffer.
  void SetWriteBuffer(CBuffer* segment);
  // The write buffer (no reference for the caller) and the bytes in it.
  void GetWriteBuffer(CBuffer** segment, uint32_t* used) const;

  // --- Reading --------------------------------------------------------------
  // Drops the current read segment and makes the next one (read through
  // ReadChain when none is left) the window. 1009 when no chain arrives.
  int FillReadBuffer();
  // Copies `count` bytes, filling between segments; stops at an error.
  int Read(void* buffer, size_t count);
  // Puts back the byte just read (one after each read); the window never
  // moves before the start of its segment.
  void UngetByte(int b);
  // The next received chain, bypassing the read window (to relay whole
  // blocks). *chain is null on an error. The caller owns the chain.
  int GetChain(CBuffer** chain);
  // Typed reads in the machine's byte order; *out is left alone on an error.
  int GetByte(uint8_t* out);
  int GetWord(uint16_t* out);
  int GetLong(uint32_t* out);
  int GetULong(uint32_t* out) { return GetLong(out); }

  // Bytes left in the read window.
  uint32_t UnreadInWindow() const { return static_cast<uint32_t>(m_readEnd - m_readPtr); }

  // Everything not yet read, as a chain the caller owns (null when nothing
  // is left): the window's bytes copied into packet buffers, followed by the
  // later segments of the read chain. The stream's read chain is empty
  // afterwards.
  CBuffer* TakeUnread();
  // The same for at most `max_bytes` bytes: what lies beyond stays in the
  // stream, to be read as before.
  CBuffer* TakeUnread(uint32_t max_bytes);
  // The read chain (current segment first, bytes already read included) for
  // the caller; the stream forgets it and its window.
  CBuffer* DetachReadChain();
  // Releases the read chain, empties the window, clears the error and
  // empties the write buffer. The counters stay.
  void Reset();

 protected:
  // The kind's hooks; see the top of this file.
  virtual int RawWriteChain(CBuffer* chain) = 0;
  virtual int RawReadChain(CBuffer** chain) = 0;

  // Records `error` as the sticky error unless one is already pending.
  void SetError(int error);

 private:
  // Applies the sticky error to the windows; answers it.
  int Sticky();
  // Releases the current read segment and makes `next` the read chain.
  void DropCurrentSegment();
  void EmptyWriteBuffer();

  int m_error = 0;
  CBuffer* m_readChain = nullptr;  // owned: one reference to each segment
  RefPtr<CBuffer> m_writeBuffer;
  uint32_t m_writeCapacity = 0;
  uint8_t* m_readPtr = nullptr;
  uint8_t* m_readEnd = nullptr;
  uint8_t* m_writePtr = nullptr;
  uint8_t* m_writeEnd = nullptr;
  uint32_t m_bytesWritten = 0;
  uint32_t m_bytesRead = 0;
};

#endif  // VT_FOUNDATION_BUFFERED_STREAM_H_
