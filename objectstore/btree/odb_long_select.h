// The numeric key selects: COdbLongSelect (signed 32 bits, kind "long", also
// the class of every ID select), COdbULongSelect (unsigned 32 bits, "ul~g")
// and COdbShortSelect (signed 16 bits, "shor"). Each tests one field of an
// object, or the key of an index entry, against its value:
//   c = 2 when equal (or when the select has no value), 1 when the entry's
//   value is below the select's, 4 when above; then the order mask's rule
//   (OdbApplyOrderMask). The answer is also the position answer.
// An entry or object that does not answer for the field compares as 0.
//
// Plain heap objects owned by their maker; store threads only.
#ifndef VT_OBJECTSTORE_BTREE_ODB_LONG_SELECT_H_
#define VT_OBJECTSTORE_BTREE_ODB_LONG_SELECT_H_

#include <cstdint>

#include "objectstore/btree/odb_select.h"
#include "objectstore/format/odb_value.h"

// The shared body: Value is the C type, kType the value type read, kKind the
// select kind written in the record.
template <class Value, uint32_t kType, uint32_t kKind>
class COdbNumberSelect : public COdbTypeSelect {
 public:
  COdbNumberSelect(uint32_t field_tag, Value value) : COdbTypeSelect(field_tag), m_value(value) {}

  Value GetValue() const { return m_value; }
  void SetValue(Value value) { m_value = value; }

  uint32_t GetFileLength(const COdbFileFormat* format) const override {
    return COdbTypeSelect::GetFileLength(format) + static_cast<uint32_t>(sizeof(Value));
  }
  void ReadObject(COdbStream& stream, uint32_t tag, uint32_t mask, uint32_t label) override;
  void WriteObject(COdbStream& stream, uint32_t label) const override;
  int Match(COdbPersist* object_or_node, int entry_index, int* answer) override;

 protected:
  Value m_value;
};

class COdbLongSelect : public COdbNumberSelect<int32_t, kOdbTypeLong, OdbFourCC("long")> {
 public:
  COdbLongSelect(uint32_t field_tag, int32_t value) : COdbNumberSelect(field_tag, value) {}
};

class COdbULongSelect final
    : public COdbNumberSelect<uint32_t, kOdbTypeULong, OdbFourCC("ul~g")> {
 public:
  COdbULongSelect(uint32_t field_tag, uint32_t value) : COdbNumberSelect(field_tag, value) {}
};

class COdbShortSelect final : public COdbNumberSelect<int16_t, kOdbTypeShort, OdbFourCC("shor")> {
 public:
  COdbShortSelect(uint32_t field_tag, int16_t value) : COdbNumberSelect(field_tag, value) {}
};

// Registered factories: a select on "null" with the value 0, which the
// select reader fills.
COdbSelect* OdbNewLongSelect();
COdbSelect* OdbNewULongSelect();
COdbSelect* OdbNewShortSelect();

extern template class COdbNumberSelect<int32_t, kOdbTypeLong, OdbFourCC("long")>;
extern template class COdbNumberSelect<uint32_t, kOdbTypeULong, OdbFourCC("ul~g")>;
extern template class COdbNumberSelect<int16_t, kOdbTypeShort, OdbFourCC("shor")>;

#endif  // VT_OBJECTSTORE_BTREE_ODB_LONG_SELECT_H_
