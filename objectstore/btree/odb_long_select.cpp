/*
 * Compares a number from an object or an index entry with a select's value, and moves that value
 * to and from a stream. Match reads the number in the template's own C type, ranks it below, equal
 * or above, and lets the order mask turn the rank into the answer. The factories make blank
 * selects for a reader to fill through ReadObject.
 */
#include "objectstore/btree/odb_long_select.h"

#include "objectstore/objects/odb_persist.h"
#include "objectstore/streams/odb_stream.h"

namespace {

constexpr uint32_t kValueLabel = OdbFourCC("obj2");

// The return type alone cannot pick an overload, so reading uses specializations where writing
// uses overloads.
template <class Value>
Value ReadValue(COdbStream& stream);
template <>
int32_t ReadValue<int32_t>(COdbStream& stream) { return stream.ReadLong(kValueLabel); }
template <>
uint32_t ReadValue<uint32_t>(COdbStream& stream) { return stream.ReadULong(kValueLabel); }
template <>
int16_t ReadValue<int16_t>(COdbStream& stream) { return stream.ReadShort(kValueLabel); }

void WriteValue(COdbStream& stream, int32_t v) { stream.WriteLong(v, kValueLabel); }
void WriteValue(COdbStream& stream, uint32_t v) { stream.WriteULong(v, kValueLabel); }
void WriteValue(COdbStream& stream, int16_t v) { stream.WriteShort(v, kValueLabel); }

}  // namespace

template <class Value, uint32_t kType, uint32_t kKind>
void COdbNumberSelect<Value, kType, kKind>::ReadObject(COdbStream& stream, uint32_t tag,
                                                       uint32_t mask, uint32_t label) {
  COdbTypeSelect::ReadObject(stream, tag, mask, label);
  // The base part is read first because it decides whether a value follows. Reading one that is
  // not there would eat into the next record.
  if (!HasNoValue()) m_value = ReadValue<Value>(stream);
}

template <class Value, uint32_t kType, uint32_t kKind>
void COdbNumberSelect<Value, kType, kKind>::WriteObject(COdbStream& stream, uint32_t label) const {
  stream.BeginSelect(kKind, *this, label);
  if (!MatchesAny()) WriteValue(stream, m_value);
  stream.EndObject();
}

template <class Value, uint32_t kType, uint32_t kKind>
int COdbNumberSelect<Value, kType, kKind>::Match(COdbPersist* object_or_node, int entry_index,
                                                 int* answer) {
  int c = kOdbMatchAccepted;
  if (!HasNoValue()) {
    // Stays 0 for a null object, which a select with value 5 then answers as below.
    Value v = 0;
    if (object_or_node != nullptr) {
      if (entry_index >= 0) {
        object_or_node->GetEntryValue(entry_index, m_tag, kType, &v, sizeof v);
      } else {
        object_or_node->GetValue(m_tag, kType, &v, sizeof v);
      }
    }
    c = v == m_value ? kOdbMatchAccepted : v < m_value ? kOdbMatchBelow : kOdbMatchAbove;
  }
  const int result = OdbApplyOrderMask(c, m_mask);
  *answer = result;
  return result;
}

// The header declares these instantiations extern, so a further number type needs a line in both
// places.
template class COdbNumberSelect<int32_t, kOdbTypeLong, OdbFourCC("long")>;
template class COdbNumberSelect<uint32_t, kOdbTypeULong, OdbFourCC("ul~g")>;
template class COdbNumberSelect<int16_t, kOdbTypeShort, OdbFourCC("shor")>;

COdbSelect* OdbNewLongSelect() { return new COdbLongSelect(kOdbTagNull, 0); }
COdbSelect* OdbNewULongSelect() { return new COdbULongSelect(kOdbTagNull, 0); }
COdbSelect* OdbNewShortSelect() { return new COdbShortSelect(kOdbTagNull, 0); }
