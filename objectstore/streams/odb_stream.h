// COdbStream is the abstract stream through which every byte of a database
// file passes: a mark (the current position), a logical length (what the
// store believes the file's size to be; it may run ahead of the disk until
// the next commit), the read and write formats in force, and typed reads and
// writes. The typed operations encode as odb_format.h says: integers
// big-endian, booleans as one byte, flag words bit-reversed, marks in the
// format's mark width, reals in IEEE form, text length-prefixed or in fixed
// fields, selects as framed records. The tag passed last to every typed call
// labels the field for the caller; no stream stores it.
//
// Kinds: COdbContainerStream (buffered, list frames, select records) and its
// file stream COdbWinFileStream; COdbArchiveStream (the framework's archive
// encoding, little-endian). Failures are thrown as the store's exceptions
// (odb_exception.h).
//
// A stream is used by one store thread at a time, under the store lock.
#ifndef VT_OBJECTSTORE_STREAMS_ODB_STREAM_H_
#define VT_OBJECTSTORE_STREAMS_ODB_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "objectstore/format/odb_four_cc.h"

class COdbFileFormat;
class COdbPersist;
class COdbSelect;

// Frees a block from ReadBlock and gives its bytes back to the memory budget.
struct OdbBlockFree {
  uint32_t length = 0;
  void operator()(uint8_t* block) const;
};
using OdbBlockPtr = std::unique_ptr<uint8_t[], OdbBlockFree>;

inline constexpr uint32_t kOdbKindFile = OdbFourCC("file");
inline constexpr uint32_t kOdbKindArchive = OdbFourCC("sMFC");

class COdbStream {
 public:
  virtual ~COdbStream() = default;
  COdbStream(const COdbStream&) = delete;
  COdbStream& operator=(const COdbStream&) = delete;

  virtual uint32_t GetCreator() { return 0; }
  virtual uint32_t GetLength() { return m_length; }
  virtual uint32_t GetMark() { return m_mark; }
  virtual uint32_t GetKind() = 0;
  virtual uint32_t GetFileType() { return 0; }
  // True for streams whose records are read and written in place, by mark.
  virtual bool IsStoreStream() { return false; }
  virtual bool IsOpen() { return true; }
  virtual void SetCreator(uint32_t) {}
  // Sets the logical length; with `physical` a file stream also cuts or
  // extends the file there.
  virtual void SetLength(uint32_t length, bool physical);
  virtual void SetMark(uint32_t mark) { m_mark = mark; }
  virtual void SetFileType(uint32_t) {}
  virtual void Close() {}
  virtual void Create() {}
  // Writes out and gives back the buffers; `hard` also forces the system's
  // buffers to the disk.
  virtual void Flush(bool /*hard*/) {}
  // `access` carries the read (0x80000000) and write (0x40000000) bits and
  // the share bit 1.
  virtual void Open(uint32_t /*access*/) {}

  // List frames (nested records inside a select record).
  virtual void EndObject() { EndList(); }
  virtual void EndList() {}
  virtual void AfterList() {}
  virtual int GetListCount() { return 0; }
  virtual bool HasListItems() { return false; }
  virtual uint32_t GetListTag() { return kOdbTagNull; }
  virtual uint32_t PeekTag() { return kOdbTagNull; }
  virtual bool NextListItem() { return false; }
  // The head of a key select's record (kind, order mask, field tag), a list
  // frame and the matches-any flag.
  virtual void BeginSelect(uint32_t /*kind*/, const COdbSelect& /*select*/, uint32_t /*tag*/) {}
  virtual void BeginList(uint32_t /*tag*/) {}
  // The head of a structural select: kind, order mask 2, kind again.
  virtual void BeginPlainSelect(uint32_t /*kind*/, uint32_t /*tag*/) {}

  // Reads.
  virtual void ReadBits(void* buffer, size_t count, uint32_t tag);
  // A new block of *length bytes read at `mark`, counted in the memory
  // budget; the mark is put back afterwards. Mark or length 0 answers none
  // and sets *length to 0. REQUIRES: the caller frees the block.
  virtual OdbBlockPtr ReadBlock(uint32_t mark, uint32_t* length, uint32_t tag);
  virtual bool ReadBool(uint32_t tag);
  virtual uint8_t ReadChar(uint32_t tag);
  virtual void ReadBytes(void* buffer, size_t count, uint32_t tag) = 0;
  virtual double ReadDouble(uint32_t tag);
  virtual float ReadFloat(uint32_t tag);
  virtual int32_t ReadID(uint32_t tag) { return ReadLong(tag); }
  // A select record: the new select, owned by the caller; null for streams
  // without select records.
  virtual std::unique_ptr<COdbSelect> ReadSelect(uint32_t tag);
  virtual int32_t ReadLong(uint32_t tag);
  virtual double ReadExtended(uint32_t tag);
  // A length byte L, then L characters: all L are consumed, the first
  // width - 1 are kept and a 0 ends them. REQUIRES: width >= 1.
  virtual void ReadPString(char* buffer, size_t width, uint32_t tag);
  virtual int16_t ReadShort(uint32_t tag);
  // Exactly `width` raw bytes.
  virtual void ReadText(char* buffer, size_t width, uint32_t tag);
  virtual uint32_t ReadTag(uint32_t tag) { return ReadULong(tag); }
  virtual uint32_t ReadULong(uint32_t tag);
  virtual uint16_t ReadUShort(uint32_t tag);
  // A file mark in the read format's mark width.
  virtual uint32_t ReadMark(uint32_t tag);
  // Positions the stream at the object's record (a container stream also
  // fills its read buffer there).
  virtual void BeginObjectRead(const COdbPersist& /*object*/) {}

  // Writes.
  virtual void WriteBits(const void* buffer, size_t count, uint32_t tag);
  // Writes `length` bytes at `mark` and puts the mark back; nothing for a
  // null buffer.
  virtual void WriteBlock(const void* buffer, uint32_t mark, uint32_t length, uint32_t tag);
  virtual void WriteBool(bool value, uint32_t tag);
  virtual void WriteChar(uint8_t value, uint32_t tag);
  virtual void WriteBytes(const void* buffer, size_t count, uint32_t tag) = 0;
  virtual void WriteDouble(double value, uint32_t tag);
  virtual void WriteFloat(float value, uint32_t tag);
  virtual void WriteID(int32_t value, uint32_t tag) { WriteLong(value, tag); }
  virtual void WriteLong(int32_t value, uint32_t tag);
  virtual void WriteExtended(double value, uint32_t tag);
  // L = the text's length cut to width - 1, one byte, then L characters.
  // A null text is written as the empty text.
  virtual void WritePString(const char* text, size_t width, uint32_t tag);
  virtual void WriteShort(int16_t value, uint32_t tag);
  virtual void WriteText(const char* buffer, size_t width, uint32_t tag);
  virtual void WriteTag(uint32_t value, uint32_t tag) { WriteULong(value, tag); }
  virtual void WriteULong(uint32_t value, uint32_t tag);
  virtual void WriteUShort(uint16_t value, uint32_t tag);
  virtual void WriteMark(uint32_t mark, uint32_t tag);
  // Moves the mark to the object's record.
  virtual void BeginObjectWrite(const COdbPersist& /*object*/) {}

  const COdbFileFormat* GetReadFormat() const { return m_readFormat; }
  const COdbFileFormat* GetWriteFormat() const { return m_writeFormat; }
  void SetReadFormat(const COdbFileFormat* format) { m_readFormat = format; }
  void SetWriteFormat(const COdbFileFormat* format) { m_writeFormat = format; }

 protected:
  COdbStream() = default;

  uint32_t m_mark = 0;
  uint32_t m_length = 0;
  // Not owned: formats live for the program's life.
  const COdbFileFormat* m_readFormat = nullptr;
  const COdbFileFormat* m_writeFormat = nullptr;
};

// Byte-order and buffer helpers. Source and destination may be the same.
void ReverseBytes4(const void* source, void* destination);
void ReverseBytes8(const void* source, void* destination);
void ReverseBytes10(const void* source, void* destination);
void SwapBytePairs(const void* source, void* destination, size_t count);
// A new block holding the first buffer, then the second, then a 0 byte;
// *out_length is the sum of the positive lengths. None when both are empty.
// An allocation failure raises the memory exception.
std::unique_ptr<char[]> ConcatBuffers(const void* first, int32_t first_length,
                                      const void* second, int32_t second_length,
                                      int32_t* out_length);

#endif  // VT_OBJECTSTORE_STREAMS_ODB_STREAM_H_
