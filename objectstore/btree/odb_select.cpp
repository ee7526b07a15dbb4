/*
 * Answers, for one object or one index entry at a time, whether a search wants it and otherwise on
 * which side of the range it falls. Reverse and compound selects call Match on the selects they
 * hold and combine two separate results: the returned answer and the out position. Compounds keep
 * raw owning pointers, so Insert, Remove, RemoveAll and the destructor must agree on who deletes a
 * sub-select. Stored compound and reverse selects nest their children's records inside a list
 * frame, and the reader takes the frame's count before it reads any child.
 */
#include "objectstore/btree/odb_select.h"

#include <utility>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/objects/odb_persist.h"
#include "objectstore/streams/odb_stream.h"

namespace {

// The object a select tests: the given object, or the entry's object of a
// node (borrowed, no reference).
COdbPersist* TestedObject(COdbPersist* object_or_node, int entry_index) {
  // A negative index means the first argument is already the object; a null argument is handed
  // back as null, so callers must cope with a null result.
  if (object_or_node == nullptr || entry_index < 0) return object_or_node;
  return object_or_node->GetEntryObject(entry_index);
}

// The ordered bit is left out because it belongs to compounds: an inner OR with flags 10 (init and
// ordered) passes on 2.
constexpr uint32_t kCopiedFlagBits = kOdbSelectNoValue | kOdbSelectInit | kOdbSelectCopied;

}  // namespace

COdbSelect::COdbSelect() = default;
COdbSelect::~COdbSelect() = default;

uint32_t COdbSelect::GetFileLength(const COdbFileFormat*) const { return kOdbSelectBaseLength; }

void COdbSelect::ReadObject(COdbStream&, uint32_t tag, uint32_t mask, uint32_t) {
  m_tag = tag;
  m_mask = mask;
}

void COdbSelect::WriteObject(COdbStream&, uint32_t) const {}

void COdbSelect::SetNoValue(bool no_value) {
  m_flags = no_value ? (m_flags | kOdbSelectNoValue) : (m_flags & ~kOdbSelectNoValue);
}

// ---------------------------------------------------------------------------

COdbReverseSelect::COdbReverseSelect() { m_tag = kOdbKindReverse; }

// Delegates first so that the tag is still the reverse kind when inner is null.
COdbReverseSelect::COdbReverseSelect(std::unique_ptr<COdbSelect> inner) : COdbReverseSelect() {
  SetInner(std::move(inner));
}

void COdbReverseSelect::SetInner(std::unique_ptr<COdbSelect> inner) {
  m_inner = std::move(inner);
  // With a null inner the flags, mask and tag copied from an earlier inner stay as they were.
  if (m_inner == nullptr) return;
  m_flags = (m_flags & ~kCopiedFlagBits) | (m_inner->GetFlags() & kCopiedFlagBits);
  m_mask = m_inner->GetOrderMask();
  // From here GetTag names the inner select's field, which is why WriteObject passes the reverse
  // kind as a constant and not m_tag.
  m_tag = m_inner->GetTag();
}

uint32_t COdbReverseSelect::GetFileLength(const COdbFileFormat* format) const {
  return kOdbReverseSelectOverhead + (m_inner ? m_inner->GetFileLength(format) : 0);
}

void COdbReverseSelect::ReadObject(COdbStream& stream, uint32_t tag, uint32_t mask,
                                   uint32_t label) {
  // The tag and mask from the head last only if the frame is empty; otherwise SetInner replaces
  // them with the inner select's.
  COdbSelect::ReadObject(stream, tag, mask, label);
  // One nested record; none when the select was written without an inner.
  const int items = stream.GetListCount();
  if (items == 0) return;
  if (items != 1) ThrowIfOSError(kOdbErrCompat);
  std::unique_ptr<COdbSelect> inner = stream.ReadSelect(label);
  if (inner == nullptr) ThrowIfOSError(kOdbErrCompat);
  SetInner(std::move(inner));
}

void COdbReverseSelect::WriteObject(COdbStream& stream, uint32_t label) const {
  stream.BeginPlainSelect(kOdbKindReverse, label);
  stream.BeginList(label);
  if (m_inner) m_inner->WriteObject(stream, label);
  stream.EndList();
}

// Both results are swapped separately, since they can differ: an inner OR that returns 4 with
// position 1 comes out as 1 with position 4.
int COdbReverseSelect::Match(COdbPersist* object_or_node, int entry_index, int* answer) {
  if (m_inner == nullptr) {
    *answer = kOdbMatchAccepted;
    return kOdbMatchAccepted;
  }
  auto swap = [](int a) {
    return a == kOdbMatchBelow ? kOdbMatchAbove : a == kOdbMatchAbove ? kOdbMatchBelow : a;
  };
  const int result = m_inner->Match(object_or_node, entry_index, answer);
  *answer = swap(*answer);
  return swap(result);
}

// ---------------------------------------------------------------------------

COdbCompoundSelect::COdbCompoundSelect(uint32_t kind, COdbSelect* first) {
  // The mask keeps its default of 2, under which OdbApplyOrderMask hands 1, 2 and 4 through
  // unchanged, so a compound reports its children's answer as it is.
  m_tag = kind;
  m_flags |= kOdbSelectOrdered;
  if (first != nullptr) Insert(first, -1);
}

COdbCompoundSelect::~COdbCompoundSelect() {
  for (int i = 0; i < m_count; ++i) delete m_subs[i];
}

void COdbCompoundSelect::Insert(COdbSelect* select, int position) {
  if (select == nullptr) return;
  if (m_count >= kOdbMaxSubSelects) {
    // Ownership passed to this method with the call, so the refused select is deleted before the
    // throw.
    delete select;
    ThrowIfOSError(kOdbErrCompat);
  }
  if (position < 0 || position >= m_count) position = m_count;
  // Moves from the end down so that no pointer is overwritten before it is copied: with three
  // entries and position 1, slot 2 goes to 3, then 1 to 2.
  for (int i = m_count; i > position; --i) m_subs[i] = m_subs[i - 1];
  m_subs[position] = select;
  ++m_count;
}

COdbSelect* COdbCompoundSelect::Remove(int position) {
  if (m_count == 0) return nullptr;
  if (position < 0 || position >= m_count) position = m_count - 1;
  COdbSelect* taken = m_subs[position];
  for (int i = position; i + 1 < m_count; ++i) m_subs[i] = m_subs[i + 1];
  // Clears the slot that the shift left as a duplicate; the destructor stops at m_count, so the
  // taken select is not deleted here.
  m_subs[--m_count] = nullptr;
  return taken;
}

void COdbCompoundSelect::RemoveAll() {
  // Dropping the pointers and the count keeps the destructor from deleting selects that someone
  // else owns.
  for (COdbSelect*& sub : m_subs) sub = nullptr;
  m_count = 0;
}

void COdbCompoundSelect::Swap(int i, int j) {
  if (i < 0 || j < 0 || i >= m_count || j >= m_count) return;
  std::swap(m_subs[i], m_subs[j]);
}

COdbSelect* COdbCompoundSelect::GetPrimary() {
  // Follows the first sub-select down through nested compounds; an empty compound answers itself.
  return m_count > 0 ? m_subs[0]->GetPrimary() : this;
}

uint32_t COdbCompoundSelect::GetFileLength(const COdbFileFormat* format) const {
  uint32_t length = kOdbCompoundSelectOverhead;
  for (int i = 0; i < m_count; ++i) length += m_subs[i]->GetFileLength(format);
  return length;
}

void COdbCompoundSelect::ReadObject(COdbStream& stream, uint32_t tag, uint32_t mask,
                                    uint32_t label) {
  COdbSelect::ReadObject(stream, tag, mask, label);
  // Taken before the nested records are read: reading them counts up again.
  const int items = stream.GetListCount();
  // Checked before any child is read, so a bad count is refused without building selects.
  if (items < 0 || items > kOdbMaxSubSelects) ThrowIfOSError(kOdbErrCompat);
  for (int i = 0; i < items; ++i) {
    std::unique_ptr<COdbSelect> sub = stream.ReadSelect(label);
    if (sub == nullptr) ThrowIfOSError(kOdbErrCompat);
    Insert(sub.release(), -1);
  }
  // The flag lies behind the frame, so it can be read only after every child has been consumed.
  const bool ordered = stream.ReadBool(label);
  m_flags = ordered ? (m_flags | kOdbSelectOrdered) : (m_flags & ~kOdbSelectOrdered);
}

void COdbCompoundSelect::WriteObject(COdbStream& stream, uint32_t label) const {
  // The tag doubles as the stored kind, so changing it with SetTag changes what the record claims
  // to be.
  stream.BeginPlainSelect(m_tag, label);
  stream.BeginList(label);
  for (int i = 0; i < m_count; ++i) m_subs[i]->WriteObject(stream, label);
  stream.EndList();
  stream.WriteBool((m_flags & kOdbSelectOrdered) != 0, label);
}

int COdbOrSelect::Match(COdbPersist* object_or_node, int entry_index, int* answer) {
  int last = kOdbMatchNone;
  for (int i = 0; i < m_count; ++i) {
    int position = 0;
    // Keeps the answer of the last sub-select asked, not the nearest one: answers 1 then 4 give 4.
    last = m_subs[i]->Match(object_or_node, entry_index, &position);
    if (i == 0) *answer = position;
    if (last == kOdbMatchAccepted) break;
  }
  return OdbApplyOrderMask(last, m_mask);
}

int COdbAndSelect::Match(COdbPersist* object_or_node, int entry_index, int* answer) {
  const int wanted = m_wanted == 0 ? 1 : m_wanted;
  int last = kOdbMatchAccepted;
  for (int i = 0; i < m_count; ++i) {
    int position = 0;
    last = m_subs[i]->Match(object_or_node, entry_index, &position);
    // With a range 10 to 20, key 25 and a wanted score of 0, the low select leaves position 2
    // while the high select makes the returned answer 4.
    if (i < wanted) *answer = position;
    if (last != kOdbMatchAccepted) break;
  }
  return OdbApplyOrderMask(last, m_mask);
}

COdbRangeSelect::COdbRangeSelect(COdbSelect* low, COdbSelect* high) {
  // Replaces whatever masks the callers set. A null bound is skipped by Insert, which leaves a
  // range open on that side.
  if (low != nullptr) low->SetOrderMask(kOdbOrderEqual | kOdbOrderAbove);
  if (high != nullptr) high->SetOrderMask(kOdbOrderBelow | kOdbOrderEqual);
  Insert(low, -1);
  Insert(high, -1);
}

// ---------------------------------------------------------------------------

COdbObjectSelect::COdbObjectSelect(COdbPersist* object) : m_object(object) {
  m_tag = kOdbKindObject;
}

int COdbObjectSelect::Match(COdbPersist* object_or_node, int entry_index, int* answer) {
  int c = kOdbMatchAccepted;
  if (!HasNoValue()) {
    const COdbPersist* tested = TestedObject(object_or_node, entry_index);
    // Addresses are ordered as integers, which is defined for any pointers.
    const auto a = reinterpret_cast<uintptr_t>(tested);
    const auto b = reinterpret_cast<uintptr_t>(m_object);
    c = a == b ? kOdbMatchAccepted : a < b ? kOdbMatchBelow : kOdbMatchAbove;
  }
  const int result = OdbApplyOrderMask(c, m_mask);
  *answer = result;
  return result;
}

// This touches the object, so it must still be alive here, whereas Match merely compares its
// address.
COdbPersist* COdbObjectSelect::GetObject() const {
  if (m_object != nullptr) m_object->AddRef();
  return m_object;
}

COdbClassSelect::COdbClassSelect(int32_t class_id, bool with_subclasses)
    : m_classId(class_id), m_withSubclasses(with_subclasses) {
  m_tag = kOdbKindClass;
}

int COdbClassSelect::Match(COdbPersist* object_or_node, int entry_index, int* answer) {
  int result = kOdbMatchNone;
  if (HasNoValue()) {
    result = kOdbMatchAccepted;
  } else if (const COdbPersist* tested = TestedObject(object_or_node, entry_index)) {
    const int32_t id = tested->GetClassID();
    // The exact comparison comes first, so a class without a registry entry can still match
    // itself; the subclass test needs the entry and otherwise leaves 0.
    if (id == m_classId) {
      result = kOdbMatchAccepted;
    } else if (m_withSubclasses) {
      COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(id);
      if (info != nullptr && info->IsSubclassOf(m_classId)) result = kOdbMatchAccepted;
    }
  }
  *answer = result;
  return result;
}

// ---------------------------------------------------------------------------

COdbTypeSelect::COdbTypeSelect(uint32_t field_tag) { m_tag = field_tag; }

uint32_t COdbTypeSelect::GetFileLength(const COdbFileFormat*) const {
  return kOdbTypeSelectLength;
}

void COdbTypeSelect::ReadObject(COdbStream& stream, uint32_t tag, uint32_t mask,
                                uint32_t label) {
  COdbSelect::ReadObject(stream, tag, mask, label);
  // Sets or clears the flag to agree with the record, while the mask stays as read from the head.
  SetNoValue(stream.ReadBool(OdbFourCC("mach")));
}

COdbSelect* OdbNewReverseSelect() { return new COdbReverseSelect(); }
COdbSelect* OdbNewOrSelect() { return new COdbOrSelect(); }
COdbSelect* OdbNewAndSelect() { return new COdbAndSelect(); }
// Makes a select for class ID 0 without subclasses; as with the other factories, the caller owns
// the result.
COdbSelect* OdbNewClassSelect() { return new COdbClassSelect(0, false); }
