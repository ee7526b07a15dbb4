// The store's value types and the conversion between them. Objects answer
// questions about their fields (GetValue, SetValue) by part tag and value
// type; selects and index entries read keys the same way. A value is passed
// as a pointer to its storage:
//   "bool"  int32_t (0 false)        "shor" int16_t     "ushr" uint16_t
//   "long"  int32_t                  "ul~g" uint32_t    "sing" float
//   "doub"  double                   "exte" double (the extended real, held in 8 bytes)
//   "ptr "  void*                    "strp" const char* (may be null)
//   "text"  char[] zero-terminated   "TEXT" char[256]: at most 255 characters and a 0
//   "blob"  a COdbBlobValue (the blob handle of a stored block of bytes)
// Every destination carries its size in bytes, so a text is never copied past
// its area: at most size - 1 characters and a terminating 0 ("TEXT" at most
// 255). A blob's bytes become a text by their length, never by a terminator.
//
// Failures raise the store's file exception: "~cps" for a pair of types
// without a rule, "unkn" for a type outside the thirteen.
// Pure functions; any thread.
#ifndef VT_OBJECTSTORE_FORMAT_ODB_VALUE_H_
#define VT_OBJECTSTORE_FORMAT_ODB_VALUE_H_

#include <cstddef>
#include <cstdint>

#include "objectstore/format/odb_four_cc.h"

inline constexpr uint32_t kOdbTypeBool = OdbFourCC("bool");
inline constexpr uint32_t kOdbTypeShort = OdbFourCC("shor");
inline constexpr uint32_t kOdbTypeUShort = OdbFourCC("ushr");
inline constexpr uint32_t kOdbTypeLong = OdbFourCC("long");
inline constexpr uint32_t kOdbTypeULong = OdbFourCC("ul~g");
inline constexpr uint32_t kOdbTypeSingle = OdbFourCC("sing");
inline constexpr uint32_t kOdbTypeDouble = OdbFourCC("doub");
inline constexpr uint32_t kOdbTypeExtended = OdbFourCC("exte");
inline constexpr uint32_t kOdbTypePointer = OdbFourCC("ptr ");
inline constexpr uint32_t kOdbTypeNativeText = OdbFourCC("TEXT");
inline constexpr uint32_t kOdbTypeText = OdbFourCC("text");
inline constexpr uint32_t kOdbTypeTextPointer = OdbFourCC("strp");
inline constexpr uint32_t kOdbTypeBlob = OdbFourCC("blob");
// Accepted by GetValue of the mark part only; no conversion knows it.
inline constexpr uint32_t kOdbTypeMark = OdbFourCC("mark");

// A "TEXT" value's area: 255 characters and the terminating 0.
inline constexpr size_t kOdbNativeTextSize = 256;

// The bytes of a stored block as a value. The blob handle (COdbBlobHandle)
// implements it.
class COdbBlobValue {
 public:
  virtual const uint8_t* GetBytes() const = 0;
  virtual uint32_t GetLength() const = 0;
  // Replaces the bytes with a copy of `length` bytes.
  virtual void SetBytes(const void* bytes, uint32_t length) = 0;

 protected:
  ~COdbBlobValue() = default;
};

// True for the thirteen value types.
bool OdbIsValueType(uint32_t type);
// The storage size of a fixed-size type (0 for "text" and "blob").
size_t OdbValueSize(uint32_t type);

// Converts the value at `source` (of `source_type`) into `destination` (of
// `destination_type`, `destination_size` bytes). A null `source` is the
// null or empty value of text types. REQUIRES: destination_size covers a
// fixed-size destination type.
void OdbConvertValue(const void* source, uint32_t source_type, void* destination,
                     uint32_t destination_type, size_t destination_size);

#endif  // VT_OBJECTSTORE_FORMAT_ODB_VALUE_H_
