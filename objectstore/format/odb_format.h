// The database file's byte layout, in one place: how every value is encoded
// (integers most significant byte first, booleans, bit-reversed flag words,
// file marks of the format's width, IEEE reals, the 80-bit extended real),
// and the sizes and offsets of the records that the store writes (the object
// header, the file header, the format record, select records) and of the
// stream's buffers. Streams, objects and the store use these helpers and
// constants; nothing else in the store shifts bytes of its own.
//
// All functions are pure and may be used from any thread. Byte order is
// always made with shifts, never taken from the host.
#ifndef VT_OBJECTSTORE_FORMAT_ODB_FORMAT_H_
#define VT_OBJECTSTORE_FORMAT_ODB_FORMAT_H_

#include <bit>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Value encodings.

inline constexpr size_t kOdbBoolSize = 1;
inline constexpr size_t kOdbShortSize = 2;
inline constexpr size_t kOdbLongSize = 4;  // also ids, class ids and tags
inline constexpr size_t kOdbFloatSize = 4;
inline constexpr size_t kOdbDoubleSize = 8;
inline constexpr size_t kOdbExtendedSize = 10;
inline constexpr size_t kOdbFlagWordSize = 2;
inline constexpr uint8_t kOdbTrueByte = 0xFF;  // any non-zero byte reads as true

inline void OdbPutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline uint16_t OdbGetU16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void OdbPutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint32_t OdbGetU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void OdbPutU64(uint8_t* p, uint64_t v) {
  OdbPutU32(p, static_cast<uint32_t>(v >> 32));
  OdbPutU32(p + 4, static_cast<uint32_t>(v));
}
inline uint64_t OdbGetU64(const uint8_t* p) {
  return (static_cast<uint64_t>(OdbGetU32(p)) << 32) | OdbGetU32(p + 4);
}

inline void OdbPutFloat(uint8_t* p, float v) { OdbPutU32(p, std::bit_cast<uint32_t>(v)); }
inline float OdbGetFloat(const uint8_t* p) { return std::bit_cast<float>(OdbGetU32(p)); }
inline void OdbPutDouble(uint8_t* p, double v) { OdbPutU64(p, std::bit_cast<uint64_t>(v)); }
inline double OdbGetDouble(const uint8_t* p) { return std::bit_cast<double>(OdbGetU64(p)); }

// The byte with its bit order reversed (bit 0 becomes bit 7).
constexpr uint8_t OdbReverseBits(uint8_t b) {
  b = static_cast<uint8_t>(((b & 0xF0) >> 4) | ((b & 0x0F) << 4));
  b = static_cast<uint8_t>(((b & 0xCC) >> 2) | ((b & 0x33) << 2));
  b = static_cast<uint8_t>(((b & 0xAA) >> 1) | ((b & 0x55) << 1));
  return b;
}
static_assert(OdbReverseBits(0x01) == 0x80 && OdbReverseBits(0xC4) == 0x23);

// The 16-bit flag word of a stored object: low byte first, each byte
// bit-reversed (0x0001 is stored as 80 00, 0x0100 as 00 80).
inline void OdbPutFlagWord(uint8_t* p, uint16_t flags) {
  p[0] = OdbReverseBits(static_cast<uint8_t>(flags));
  p[1] = OdbReverseBits(static_cast<uint8_t>(flags >> 8));
}
inline uint16_t OdbGetFlagWord(const uint8_t* p) {
  return static_cast<uint16_t>(OdbReverseBits(p[0]) | (OdbReverseBits(p[1]) << 8));
}

// The 80-bit extended real (sign, 15-bit exponent biased 16383, 64-bit
// mantissa with an explicit integer bit), big-endian. Zero, subnormals,
// infinities and NaN keep their meaning in both directions; a finite value
// beyond the double's range reads as an infinity, one below it as zero.
void OdbPutExtended(uint8_t* p, double v);
double OdbGetExtended(const uint8_t* p);

// A file mark takes 4 bytes, plus 4 zero bytes when the format's mark width
// is above 4 (the reader skips them).
constexpr size_t OdbMarkSize(uint32_t mark_width) { return mark_width > 4 ? 8 : 4; }

// File space is taken in granules of 8 bytes.
inline constexpr uint32_t kOdbGranule = 8;
constexpr uint32_t OdbRound8(uint32_t length) { return (length + 7u) & ~7u; }
static_assert(OdbRound8(13) == 16 && OdbRound8(16) == 16 && OdbRound8(0) == 0);

// ---------------------------------------------------------------------------
// The object header that begins every stored object's record: the flag
// word, then the 32-bit version when the format keeps versions.
inline constexpr uint32_t kOdbPersistRecordWithVersion = 6;
inline constexpr uint32_t kOdbPersistRecordNoVersion = 2;
constexpr uint32_t OdbPersistRecordLength(bool keeps_versions) {
  return keeps_versions ? kOdbPersistRecordWithVersion : kOdbPersistRecordNoVersion;
}

// ---------------------------------------------------------------------------
// The database file header (256 bytes reserved at offset 0).
inline constexpr uint32_t kOdbHeaderSize = 256;
inline constexpr uint32_t kOdbHeaderCreator = 0;
inline constexpr uint32_t kOdbHeaderFreeListMark = 4;
inline constexpr uint32_t kOdbHeaderClassIndexMark = 8;
inline constexpr uint32_t kOdbHeaderClassCount = 12;
inline constexpr uint32_t kOdbHeaderNextObjectID = 16;
inline constexpr uint32_t kOdbHeaderVersion = 20;
// From version 0x500:
inline constexpr uint32_t kOdbHeaderMarkWidth = 24;  // 16 bits
// With mark width 4; with a wider mark 8 zero bytes follow the mark width
// and the three offsets below move up by kOdbHeaderWideMarkShift.
inline constexpr uint32_t kOdbHeaderDatabaseID = 26;
inline constexpr uint32_t kOdbHeaderFormatRecord = 30;
inline constexpr uint32_t kOdbHeaderReserved = 50;
inline constexpr uint32_t kOdbHeaderWideMarkShift = 8;
// A stored version whose upper 16 bits are 0x0301 reads as 0x0301.
inline constexpr uint32_t kOdbVersion200 = 0x200;
inline constexpr uint32_t kOdbVersion300 = 0x300;
inline constexpr uint32_t kOdbVersion301 = 0x301;
inline constexpr uint32_t kOdbVersion400 = 0x400;
inline constexpr uint32_t kOdbVersion500 = 0x500;
inline constexpr uint32_t kOdbVersion501 = 0x501;

// ---------------------------------------------------------------------------
// The 20-byte format record (COdbFileFormat), stored in the header from
// version 0x500.
inline constexpr uint32_t kOdbFormatRecordSize = 20;
inline constexpr uint32_t kOdbFormatHeaderSize = 0;          // 16 bits
inline constexpr uint32_t kOdbFormatKeepsVersions = 2;       // bool
inline constexpr uint32_t kOdbFormatDescriptorsPerEntry = 3; // 16 bits
inline constexpr uint32_t kOdbFormatIDWidth = 5;             // 16 bits
inline constexpr uint32_t kOdbFormatTagWidth = 7;            // 16 bits
inline constexpr uint32_t kOdbFormatEntriesPerNode = 9;      // 16 bits
inline constexpr uint32_t kOdbFormatIndexClassIDs = 11;      // 32 bits, 1 or 0
inline constexpr uint32_t kOdbFormatKeyTags = 15;            // bool
inline constexpr uint32_t kOdbFormatMemberClass = 16;        // 32 bits, 1 or 0
static_assert(kOdbFormatMemberClass + 4 == kOdbFormatRecordSize);

// ---------------------------------------------------------------------------
// Select records: a head of three 32-bit values (kind, order mask, field
// tag), a list frame's 16-bit count, then the body; a typed key select's body
// starts with its 1-byte matches-any flag, OR and AND end with their 1-byte
// ordered flag after the frame.
inline constexpr uint32_t kOdbSelectHeadSize = 12;
inline constexpr uint32_t kOdbListCountSize = 2;
// The file lengths that selects report: never less than the record written.
// A query sizes its own record with them, so these figures are part of the
// file format and must not change.
inline constexpr uint32_t kOdbSelectBaseLength = 9;  // selects that are never stored
inline constexpr uint32_t kOdbTypeSelectLength =
    kOdbSelectHeadSize + kOdbListCountSize + kOdbBoolSize;  // 15, plus the value
inline constexpr uint32_t kOdbReverseSelectOverhead = kOdbSelectBaseLength + 6;   // + inner
inline constexpr uint32_t kOdbCompoundSelectOverhead = kOdbSelectBaseLength + 6;  // + subs
static_assert(kOdbCompoundSelectOverhead ==
              kOdbSelectHeadSize + kOdbListCountSize + kOdbBoolSize);
// A compound select holds at most this many sub-selects.
inline constexpr int kOdbMaxSubSelects = 4;

// ---------------------------------------------------------------------------
// Stream buffers and list frames.
inline constexpr uint32_t kOdbIOBufferSize = 4096;
inline constexpr int kOdbIOBufferCount = 30;
inline constexpr uint32_t kOdbFillBoundary = 1024;  // a fill ends on this boundary
inline constexpr uint32_t kOdbYieldMs = 5;          // wait step for a pool buffer
// Frame 0 is the implicit outermost frame, so at most 9 lists nest.
inline constexpr int kOdbListFrames = 10;

// The default length of a store without a file: its header.
inline constexpr uint32_t kOdbDefaultLength = kOdbHeaderSize;

#endif  // VT_OBJECTSTORE_FORMAT_ODB_FORMAT_H_
