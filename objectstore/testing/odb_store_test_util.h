// Test helpers for the object store: the application's file-format
// call-back (one shared record per version, as the application base makes
// them), a small stored record class, and a checker that walks a closed
// database file from its header. Header-only; tests only. One thread.
#ifndef VT_OBJECTSTORE_TESTING_ODB_STORE_TEST_UTIL_H_
#define VT_OBJECTSTORE_TESTING_ODB_STORE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/streams/odb_file_stream.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/space/odb_free_list.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/objects/odb_persist.h"
#include "objectstore/streams/odb_stream.h"
#include "objectstore/format/odb_value.h"

namespace odb_store_test {

// The version new files are written in (the engine's 0x500).
inline uint32_t gWriteVersion = kOdbVersion500;

inline const COdbFileFormat* FormatFor(uint32_t version) {
  static std::map<uint32_t, std::unique_ptr<COdbFileFormat>> formats;
  struct Row {
    uint32_t version;
    bool key_tags, member_class;
    uint16_t descriptors;
  };
  static const Row rows[] = {{0x200, false, false, 4}, {0x300, false, false, 4},
                             {0x301, false, true, 4},  {0x400, true, true, 6},
                             {0x500, true, true, 6},   {0x501, true, true, 6}};
  for (const Row& row : rows) {
    if (row.version != version) continue;
    auto& slot = formats[version];
    if (!slot) {
      slot = std::make_unique<COdbFileFormat>(10, version, true, true, row.key_tags,
                                              row.member_class, 16, row.descriptors, 4, 4, 4);
    }
    return slot.get();
  }
  return nullptr;
}

inline const COdbFileFormat* Provider(COdbStream*, bool for_writing, uint32_t version, uint32_t) {
  return FormatFor(for_writing ? gWriteVersion : version);
}

inline constexpr int32_t kRecordClass = 40;
// Records with a key index on "valu", and a subclass sharing it.
inline constexpr int32_t kKeyedClass = 41;
inline constexpr int32_t kKeyedSubClass = 42;
inline constexpr uint32_t kValueTag = OdbFourCC("valu");

// A stored record: the persistent header, a number ("valu") and 12 bytes of
// text. The class id is chosen at construction.
class CRecord final : public COdbPersist {
 public:
  explicit CRecord(int32_t class_id = kRecordClass) : m_classId(class_id) {}
  static COdbPersist* Create() { return new CRecord(kRecordClass); }
  static COdbPersist* CreateKeyed() { return new CRecord(kKeyedClass); }
  static COdbPersist* CreateKeyedSub() { return new CRecord(kKeyedSubClass); }
  int32_t GetClassID() const override { return m_classId; }
  uint32_t GetPartType(uint32_t tag) const override {
    return tag == kValueTag ? kOdbTypeLong : COdbPersist::GetPartType(tag);
  }
  bool GetValue(uint32_t tag, uint32_t type, void* out, size_t out_size) override {
    if (tag != kValueTag) return COdbPersist::GetValue(tag, type, out, out_size);
    OdbConvertValue(&value, kOdbTypeLong, out, type, out_size);
    return true;
  }
  uint32_t GetFileLength(const COdbFileFormat* format) const override {
    return COdbPersist::GetFileLength(format) + 4 + sizeof text;
  }
  void ReadObject(COdbStream& stream, uint32_t tag) override {
    COdbPersist::ReadObject(stream, tag);
    value = stream.ReadLong(OdbFourCC("valu"));
    stream.ReadBytes(text, sizeof text, OdbFourCC("text"));
  }
  void WriteObject(COdbStream& stream, uint32_t tag) override {
    COdbPersist::WriteObject(stream, tag);
    stream.WriteLong(value, OdbFourCC("valu"));
    stream.WriteBytes(text, sizeof text, OdbFourCC("text"));
  }
  void CopyFrom(const COdbPersist& other) override {
    COdbPersist::CopyFrom(other);
    if (auto* record = dynamic_cast<const CRecord*>(&other)) {
      value = record->value;
      std::memcpy(text, record->text, sizeof text);
    }
  }
  void Set(int32_t v) {
    value = v;
    std::snprintf(text, sizeof text, "rec%08d", static_cast<int>(v));
  }
  int32_t value = 0;
  char text[12] = {};

 private:
  int32_t m_classId;
};

inline void Setup() {
  OdbSetFileFormatProvider(&Provider);
  gWriteVersion = kOdbVersion500;
  if (COdbPersistClassInfo::FromID(kRecordClass) == nullptr) {
    COdbPersistClassInfo::Register(kRecordClass, 1, "CRecord", &CRecord::Create);
  }
  if (COdbPersistClassInfo::FromID(kKeyedClass) == nullptr) {
    COdbPersistClassInfo* keyed =
        COdbPersistClassInfo::Register(kKeyedClass, 1, "CKeyed", &CRecord::CreateKeyed);
    COdbPersistClassInfo::Register(kKeyedSubClass, kKeyedClass, "CKeyedSub",
                                   &CRecord::CreateKeyedSub);
    keyed->AddIndex(kOdbClassLongIndex, kValueTag, kKeyedClass, true);
  }
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Checks a closed database file: the header is sane, the free list's
// extents are aligned, inside the file and disjoint, and none of them
// overlaps `used` (extents of stored objects the test knows of) or a stored
// object found by walking the class index, whose count of objects matches
// the walk. Opens the file read-only with a store of its own.
inline void CheckFile(const std::string& path, const std::vector<OdbExtent>& used) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  ASSERT_GE(bytes.size(), kOdbHeaderSize);
  EXPECT_EQ(OdbGetU32(&bytes[kOdbHeaderCreator]), 10u);
  COdbObjectStore store;
  store.SetConvertOnOpen(false);
  store.AttachFile(path);
  ASSERT_EQ(store.Open(kOdbAccessRead, false), 0);
  EXPECT_EQ(store.GetLength(), bytes.size()) << "logical length differs from the file";
  std::vector<OdbExtent> free;
  {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    free = COdbFreeList::CollectExtents();
  }
  std::vector<OdbExtent> objects = used;
  {
    // Index coherence: a walk over every class finds as many objects as the
    // class index counts, each stored inside the file.
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &store);
    int32_t walked = 0;
    std::unique_ptr<COdbObjectCursor> cursor =
        store.NewObjectCursor(kOdbClassPersist, nullptr, true, 0, 1);
    for (COdbPersist* o = cursor->CurrentObject(); o != nullptr; o = cursor->NextObject()) {
      ++walked;
      objects.push_back({o->GetMark(), OdbRound8(o->GetFileLength(store.GetFileFormat()))});
    }
    cursor.reset();
    EXPECT_EQ(walked, store.CountObjects(kOdbClassPersist, true));
  }
  uint32_t last_end = kOdbHeaderSize;
  for (const OdbExtent& e : free) {
    EXPECT_EQ(e.mark % kOdbGranule, 0u);
    EXPECT_EQ(e.length % kOdbGranule, 0u);
    EXPECT_GT(e.mark, last_end - (last_end == kOdbHeaderSize ? 1 : 0)) << "free extents touch";
    EXPECT_LT(e.End(), bytes.size()) << "free extent reaches the end";
    last_end = e.End();
  }
  for (const OdbExtent& u : objects) {
    EXPECT_EQ(u.mark % kOdbGranule, 0u);
    EXPECT_LE(u.End(), bytes.size());
    EXPECT_GE(u.mark, kOdbHeaderSize);
    for (const OdbExtent& e : free) {
      EXPECT_TRUE(u.End() <= e.mark || e.End() <= u.mark)
          << "object at " << u.mark << " overlaps free space at " << e.mark;
    }
  }
  store.Close(0);
}

}  // namespace odb_store_test

#endif  // VT_OBJECTSTORE_TESTING_ODB_STORE_TEST_UTIL_H_
