// Four-character codes of the object store: 32-bit values whose most
// significant byte is the first character ("NPfl" is 0x4E50666C). They name
// object parts, value types, select kinds, stream kinds and the store's own
// error codes. Codes are built with OdbFourCC("....") at compile time; the
// compiler's multi-character literals are never used (their value is
// implementation-defined).
//
// The store's error codes travel in the OS-error field of the file exception
// (objectstore/odb_exception.h) beside the system's errno values, so they are
// listed once here, with names for messages and tests.
#ifndef VT_OBJECTSTORE_FORMAT_ODB_FOUR_CC_H_
#define VT_OBJECTSTORE_FORMAT_ODB_FOUR_CC_H_

#include <cstdint>
#include <string>

// The code of a four-character text, first character in the top byte.
constexpr uint32_t OdbFourCC(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}

static_assert(OdbFourCC("NPfl") == 0x4E50666Cu);

// The four characters of a code ("NPfl"); bytes outside 0x20..0x7E show as
// '.', so any 32-bit value prints safely.
std::string OdbFourCCText(uint32_t code);

// The store's own failure codes, carried as the OS error of the file
// exception. X(constant, value, text).
#define VT_ODB_ERRORS(X)                                                             \
  X(kOdbErrCompat, static_cast<int32_t>(OdbFourCC("~cps")),                          \
    "file has the wrong size or layout for a store, or no value conversion exists")  \
  X(kOdbErrProtocol, static_cast<int32_t>(OdbFourCC("prot")),                        \
    "stored object names an unregistered class")                                    \
  X(kOdbErrUnknown, static_cast<int32_t>(OdbFourCC("unkn")),                         \
    "unknown field, value type or select kind")                                     \
  X(kOdbErrTimeout, static_cast<int32_t>(OdbFourCC("erTO")),                         \
    "lock is held by another thread and the caller may not wait")                   \
  X(kOdbErrNotFound, static_cast<int32_t>(OdbFourCC("notf")), "object not found")    \
  X(kOdbErrNoFormat, -84, "no file format, or the class index is inconsistent")

enum OdbError : int32_t {
#define VT_ODB_ERROR_ENUM(name, value, text) name = value,
  VT_ODB_ERRORS(VT_ODB_ERROR_ENUM)
#undef VT_ODB_ERROR_ENUM
};

static_assert(kOdbErrCompat == 0x7E637073);
static_assert(kOdbErrProtocol == 0x70726F74);
static_assert(kOdbErrUnknown == 0x756E6B6E);
static_assert(kOdbErrTimeout == 0x6572544F);
static_assert(kOdbErrNotFound == 0x6E6F7466);

// "kOdbErrCompat" for a store code, else null.
const char* OdbErrorName(int32_t code);
// The code's text, or null when it is not one of the store's codes.
const char* OdbErrorText(int32_t code);

// Codes shared by several parts of the store.
inline constexpr uint32_t kOdbTagNull = OdbFourCC("null");  // no tag / no type
inline constexpr uint32_t kOdbTagID = OdbFourCC("ID  ");    // the identifier part
inline constexpr uint32_t kOdbTagObj = OdbFourCC("obj ");   // label of an object record
inline constexpr uint32_t kOdbTagList = OdbFourCC("list");  // a freshly opened list frame

#endif  // VT_OBJECTSTORE_FORMAT_ODB_FOUR_CC_H_
