// COdbArchiveStream adapts the store's stream interface to a framework
// archive (CArchive), for objects serialised the framework's way: values in
// the archive's own little-endian encoding, flag words without bit
// reversal, texts as the archive's strings (a read keeps at most the field's
// width), raw bytes as they are. Marks, lists and selects are ignored. Kind
// "sMFC". Made on the stack for one serialisation; owns nothing.
//
// One thread at a time.
#ifndef VT_OBJECTSTORE_ARCHIVE_ODB_ARCHIVE_STREAM_H_
#define VT_OBJECTSTORE_ARCHIVE_ODB_ARCHIVE_STREAM_H_

#include "objectstore/streams/odb_stream.h"

class CArchive;

class COdbArchiveStream final : public COdbStream {
 public:
  explicit COdbArchiveStream(CArchive* archive) : m_archive(archive) {}

  uint32_t GetKind() override { return kOdbKindArchive; }
  bool IsOpen() override { return m_archive != nullptr; }
  void Flush(bool hard) override;

  void ReadBits(void* buffer, size_t count, uint32_t tag) override { ReadBytes(buffer, count, tag); }
  void ReadBytes(void* buffer, size_t count, uint32_t tag) override;
  double ReadDouble(uint32_t tag) override;
  float ReadFloat(uint32_t tag) override;
  double ReadExtended(uint32_t tag) override { return ReadDouble(tag); }
  void ReadPString(char* buffer, size_t width, uint32_t tag) override;
  void ReadText(char* buffer, size_t width, uint32_t tag) override { ReadPString(buffer, width, tag); }
  uint32_t ReadULong(uint32_t tag) override;
  uint16_t ReadUShort(uint32_t tag) override;
  uint32_t ReadMark(uint32_t tag) override { return ReadULong(tag); }

  void WriteBits(const void* buffer, size_t count, uint32_t tag) override {
    WriteBytes(buffer, count, tag);
  }
  void WriteBytes(const void* buffer, size_t count, uint32_t tag) override;
  void WriteDouble(double value, uint32_t tag) override;
  void WriteFloat(float value, uint32_t tag) override;
  void WriteExtended(double value, uint32_t tag) override { WriteDouble(value, tag); }
  void WritePString(const char* text, size_t width, uint32_t tag) override;
  void WriteText(const char* buffer, size_t width, uint32_t tag) override;
  void WriteULong(uint32_t value, uint32_t tag) override;
  void WriteUShort(uint16_t value, uint32_t tag) override;
  void WriteMark(uint32_t mark, uint32_t tag) override { WriteULong(mark, tag); }

 private:
  // The archive; a stream without one raises the store's file error.
  CArchive& Archive();

  CArchive* m_archive;
};

#endif  // VT_OBJECTSTORE_ARCHIVE_ODB_ARCHIVE_STREAM_H_
