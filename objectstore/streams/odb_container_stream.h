// COdbContainerStream is the buffered store stream: reads and writes go
// through one pool buffer (COdbIOBuffer) at a time, list frames nest the
// records of selects, and select records are written and read here. The
// file underneath is reached only through RawRead and RawWrite, which the
// file stream (COdbWinFileStream) and the in-memory stream implement.
//
// Reading is buffered after a fill: BeginObjectRead fills the buffer at the
// object's mark with up to 4096 bytes ending on a 1024-byte boundary of the
// file, cut at the physical length; a read that finds the buffer empty goes
// straight to the file at the mark. Writing is gathered into 4 KB; a request
// of 4096 bytes or more goes straight to the file. Moving the mark keeps the
// buffer where it can (patching a list count in place), else flushes.
//
// Every count, mark and length taken from the file is checked before use:
// a damaged record raises the store's file error ("~cps", "unkn"), never an
// overrun.
//
// A stream belongs to its store and is used by store threads under the store
// lock; the store thread's context hands the buffers over on a thread switch
// (DetachReadBuffer and friends).
#ifndef VT_OBJECTSTORE_STREAMS_ODB_CONTAINER_STREAM_H_
#define VT_OBJECTSTORE_STREAMS_ODB_CONTAINER_STREAM_H_

#include <cstdint>
#include <string>

#include "objectstore/format/odb_format.h"
#include "objectstore/streams/odb_stream.h"

class COdbStoreBase;
class COdbIOBuffer;

class COdbContainerStream : public COdbStream {
 public:
  // Gives back both pool buffers (without writing them).
  ~COdbContainerStream() override;

  uint32_t GetCreator() override { return m_creator; }
  uint32_t GetFileType() override { return m_fileType; }
  bool IsStoreStream() override { return true; }
  void SetCreator(uint32_t code) override { m_creator = code; }
  void SetLength(uint32_t length, bool physical) override;
  void SetMark(uint32_t mark) override;
  void SetFileType(uint32_t code) override { m_fileType = code; }
  // Writes out and gives back the buffers.
  void Flush(bool hard) override;
  void Close() override;

  // Opening a tenth nested list raises "~cps". Reading, the frame's count
  // is read (a negative count raises "~cps").
  void BeginList(uint32_t tag) override;
  // Writing, patches a non-zero count into the frame's placeholder.
  void EndList() override;
  int GetListCount() override;
  bool HasListItems() override { return GetListCount() > 0; }
  uint32_t GetListTag() override;
  uint32_t PeekTag() override;
  bool NextListItem() override;
  void BeginSelect(uint32_t kind, const COdbSelect& select, uint32_t tag) override;
  void BeginPlainSelect(uint32_t kind, uint32_t tag) override;
  // An unregistered kind, or one without a factory, raises "unkn".
  std::unique_ptr<COdbSelect> ReadSelect(uint32_t tag) override;

  // A block whose mark + length passes the logical length or the file's
  // size raises "~cps" before anything is reserved.
  OdbBlockPtr ReadBlock(uint32_t mark, uint32_t* length, uint32_t tag) override;
  void ReadBytes(void* buffer, size_t count, uint32_t tag) override;
  void WriteBytes(const void* buffer, size_t count, uint32_t tag) override;
  void BeginObjectRead(const COdbPersist& object) override;
  void BeginObjectWrite(const COdbPersist& object) override;

  // The file's size on disk; 256 without a file.
  virtual uint32_t GetFileLength() { return m_physicalLength; }
  virtual bool IsReadOnly() { return m_readOnly; }
  // Fills the read buffer at `mark` with `count` bytes (at most 4096), or
  // with 0 up to the next 1024-byte boundary past mark + 3072; never past
  // the physical length.
  void FillReadBuffer(uint32_t mark, uint32_t count);

  // The file underneath: `count` bytes at the mark (RawWrite: at the write
  // buffer's file mark when `buffer` is that buffer's data), all of them or
  // an exception. RawWrite then gives the write buffer back.
  virtual void RawRead(void* buffer, size_t count) = 0;
  virtual void RawWrite(const void* buffer, size_t count) = 0;

  uint32_t GetPhysicalLength() const { return m_physicalLength; }
  int GetListDepth() const { return m_depth; }
  COdbStoreBase* GetStoreBase() const { return m_store; }

  // The buffers of the stream, for the store thread's context: a thread
  // that gives up the store lock detaches them (they stay in use, owned by
  // the thread) and attaches them again when it takes the lock back.
  // Detach answers the buffer (null when none) and the stream forgets it;
  // Attach puts one back, the read buffer with the mark it was read at.
  COdbIOBuffer* DetachReadBuffer(uint32_t* mark);
  COdbIOBuffer* DetachWriteBuffer();
  void AttachReadBuffer(COdbIOBuffer* buffer, uint32_t mark);
  void AttachWriteBuffer(COdbIOBuffer* buffer);
  // Gives a buffer back to the pool (its bytes are dropped).
  void ReleaseWriteBuffer();
  void ReleaseReadBuffer();
  COdbIOBuffer* ReadBufferForTesting() const { return m_read; }
  COdbIOBuffer* WriteBufferForTesting() const { return m_write; }

 protected:
  // For `store` (which may be null in tests): mark 0, logical and physical
  // length 256, no buffers, no lists open.
  explicit COdbContainerStream(COdbStoreBase* store);

  // The write buffer (null when none) and the read buffer for subclasses.
  COdbIOBuffer* WriteBuffer() const { return m_write; }
  void SetPhysicalLength(uint32_t length) { m_physicalLength = length; }
  void SetReadOnly(bool read_only) { m_readOnly = read_only; }

 private:
  friend class COdbIOBuffer;
  friend class COdbStreamHandover;

  struct ListFrame {
    int16_t count = 0;       // lists opened directly inside this one
    uint32_t count_mark = 0; // where the stored count is
    int16_t index = 0;       // position reached while reading
    uint32_t tag = 0;
    bool writing = false;
  };

  void TakeReadBuffer();
  void TakeWriteBuffer();
  void FlushWriteBuffer();
  // The mark to the end of the read buffer's bytes; its count becomes 0.
  void Advance();

  COdbStoreBase* m_store;
  COdbIOBuffer* m_read = nullptr;
  COdbIOBuffer* m_write = nullptr;
  bool m_readOnly = false;
  uint32_t m_creator = 0;
  uint32_t m_fileType = 0;
  int16_t m_depth = 0;
  uint32_t m_physicalLength = kOdbDefaultLength;
  ListFrame m_frames[kOdbListFrames];
};

#endif  // VT_OBJECTSTORE_STREAMS_ODB_CONTAINER_STREAM_H_
