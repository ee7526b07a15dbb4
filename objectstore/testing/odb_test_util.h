// Pieces every object-store test shares: the code of the file exception an
// action raises, and a small stored record with one unsigned key (plus the
// same number seen as a long and a short, and a name) whose class id is
// chosen at construction. Header-only; tests and benchmarks only. One
// thread.
#ifndef VT_OBJECTSTORE_TESTING_ODB_TEST_UTIL_H_
#define VT_OBJECTSTORE_TESTING_ODB_TEST_UTIL_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_four_cc.h"
#include "objectstore/format/odb_value.h"
#include "objectstore/objects/odb_persist.h"
#include "objectstore/streams/odb_stream.h"

// The store code (or errno) of the file exception that `action` raises; 0
// when it raises none. Other exceptions pass through.
inline int32_t FileErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CFileException& e) {
    return e.m_osError;
  }
  return 0;
}

namespace odb_test {

inline constexpr int32_t kItemClass = 50;
inline constexpr uint32_t kTagULong = OdbFourCC("KEYU");
inline constexpr uint32_t kTagLong = OdbFourCC("KEYL");
inline constexpr uint32_t kTagShort = OdbFourCC("KEYS");
inline constexpr uint32_t kTagName = OdbFourCC("NAME");

// A stored record: the persistent header and one unsigned key ("KEYU");
// the key also answers as a long ("KEYL") and a short ("KEYS"), and the
// record answers a name ("NAME") while `has_name` is set.
class CItem final : public COdbPersist {
 public:
  explicit CItem(int32_t class_id = kItemClass, uint32_t key = 0) : key(key), m_classId(class_id) {}
  int32_t GetClassID() const override { return m_classId; }
  // Makes the record answer another class (tests of unknown classes).
  void ChangeClassForTesting(int32_t class_id) { m_classId = class_id; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override {
    return COdbPersist::GetFileLength(format) + 4;
  }
  void ReadObject(COdbStream& stream, uint32_t tag) override {
    COdbPersist::ReadObject(stream, tag);
    key = stream.ReadULong(kTagULong);
  }
  void WriteObject(COdbStream& stream, uint32_t tag) override {
    COdbPersist::WriteObject(stream, tag);
    stream.WriteULong(key, kTagULong);
  }
  bool GetValue(uint32_t tag, uint32_t type, void* out, size_t size) override {
    if (tag == kTagULong) {
      OdbConvertValue(&key, kOdbTypeULong, out, type, size);
      return true;
    }
    if (tag == kTagLong) {
      const int32_t v = static_cast<int32_t>(key);
      OdbConvertValue(&v, kOdbTypeLong, out, type, size);
      return true;
    }
    if (tag == kTagShort) {
      const int16_t v = static_cast<int16_t>(key);
      OdbConvertValue(&v, kOdbTypeShort, out, type, size);
      return true;
    }
    if (tag == kTagName && has_name) {
      if (type == kOdbTypeTextPointer) {
        const char* p = name.c_str();
        std::memcpy(out, &p, sizeof p);
      } else {
        OdbConvertValue(name.c_str(), kOdbTypeText, out, type, size);
      }
      return true;
    }
    return COdbPersist::GetValue(tag, type, out, size);
  }

  uint32_t key = 0;
  std::string name;
  bool has_name = true;

 private:
  int32_t m_classId;
};

// A factory for the class registry: a new record of class `kClass`.
template <int32_t kClass = kItemClass>
COdbPersist* MakeItem() {
  return new CItem(kClass);
}

}  // namespace odb_test

#endif  // VT_OBJECTSTORE_TESTING_ODB_TEST_UTIL_H_
