/*
 * Connects the index classes to the code that plans and runs searches. Each index has a key-select
 * function that either rates how well it can serve a given select or builds the select that
 * locates one object. The public functions only fix a value type or case rule and pass on to
 * shared helpers, which read the key field from the current key tag, so that tag must be set
 * before the call. Registration then stores these functions with the node factories under the
 * class IDs.
 */
#include "objectstore/btree/odb_key_index.h"

#include <cstring>

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/btree/odb_id_index.h"
#include "objectstore/btree/odb_id_list.h"
#include "objectstore/btree/odb_id_select.h"
#include "objectstore/btree/odb_inode.h"
#include "objectstore/btree/odb_long_select.h"
#include "objectstore/btree/odb_string_select.h"

// The key select becomes part 0 and the ID select part 1, matching the index order of key, then
// ID. A score of 2 demands both: if objects 5 and 9 share key 3, the key alone could stop at
// either, and the ID settles which one is meant.
COdbKeyAndSelect::COdbKeyAndSelect(COdbSelect* key_select, COdbSelect* id_select)
    : COdbAndSelect(key_select) {
  Insert(id_select);
  SetWantedScore(2);
  SetFlags(GetFlags() & ~kOdbSelectOrdered);
}

namespace {

// "ncsp" for a select on another field than the key: the AND rule over the
// key tag, then "ID  ".
intptr_t ServeCompound(COdbSelect* select) {
  const uint32_t key = gOdbCurrentKeyTag;
  // The list ends at a null tag. When the key field is the ID itself, the second slot is null too,
  // so the ID is not counted as two parts.
  const uint32_t tags[3] = {key, key != kOdbTagID ? kOdbTagID : kOdbTagNull, kOdbTagNull};
  return COdbNodeBase::MatchAndSelect(kOdbRequestCanServe, select, nullptr, tags);
}

template <class Select, class Value, uint32_t kType>
intptr_t NumberKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object) {
  if (request == kOdbRequestCanServe) {
    // No select at all, or one directly on the key field, counts as one served part; other selects
    // go through the compound rule.
    if (select == nullptr || select->GetTag() == gOdbCurrentKeyTag) return 1;
    return ServeCompound(select);
  }
  // Requests other than these two, and a key request without an object, answer 0.
  if (request != kOdbRequestGetKey || object == nullptr) return 0;
  Value value = 0;
  if (!object->GetValue(gOdbCurrentKeyTag, kType, &value, sizeof value)) return 0;
  // The new select's address travels back as an integer, so the caller must turn it back into a
  // select and takes over its ownership. 0 means that no select could be built.
  return reinterpret_cast<intptr_t>(new COdbKeyAndSelect(
      new Select(gOdbCurrentKeyTag, value), new COdbIDSelect(object->GetID())));
}

// "ncsp" of a text index on a select of its key field: an index ordered by
// one case rule serves a select only with that rule.
template <class Select>
intptr_t ServeText(COdbSelect* select, bool case_sensitive_index) {
  // A select on the key field that is not of this text class has no case rule to compare, so it is
  // accepted as it is.
  auto* text = dynamic_cast<Select*>(select);
  if (text == nullptr) return 1;
  // A select fixed as case-insensitive gets 0 from a case-sensitive index, because the entries are
  // sorted by a rule the search would not follow.
  if (text->IsCaseFixed()) return text->IsCaseSensitive() == case_sensitive_index ? 1 : 0;
  // Asking has a side effect: a select with an open case rule takes on this index's rule, so the
  // search compares as the index sorts.
  text->SetCaseSensitive(case_sensitive_index);
  return 1;
}

intptr_t StringKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object,
                         bool case_sensitive_index) {
  if (request == kOdbRequestCanServe) {
    if (select == nullptr) return 1;
    // Only a select on the key field itself has its case rule checked here; other selects are
    // rated by their parts.
    if (select->GetTag() == gOdbCurrentKeyTag) {
      return ServeText<COdbStringSelect>(select, case_sensitive_index);
    }
    return ServeCompound(select);
  }
  if (request != kOdbRequestGetKey || object == nullptr) return 0;
  const char* text = nullptr;
  if (!object->GetValue(gOdbCurrentKeyTag, kOdbTypeTextPointer, &text, sizeof text)) return 0;
  auto* key = new COdbStringSelect(gOdbCurrentKeyTag, text);
  // The locating select must compare as the index sorts; with the other rule the search could turn
  // the wrong way among keys that differ only in case.
  key->SetCaseSensitive(case_sensitive_index);
  return reinterpret_cast<intptr_t>(new COdbKeyAndSelect(key, new COdbIDSelect(object->GetID())));
}

intptr_t NativeKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object,
                         bool case_sensitive_index) {
  if (request == kOdbRequestCanServe) {
    if (select == nullptr) return 1;
    if (select->GetTag() == gOdbCurrentKeyTag) {
      return ServeText<COdbNativeStringSelect>(select, case_sensitive_index);
    }
    return ServeCompound(select);
  }
  if (request != kOdbRequestGetKey || object == nullptr) return 0;
  // Here the text is copied into a local buffer, whereas the plain text variant receives a pointer
  // from the object.
  char text[kOdbNativeTextSize] = {};
  if (!object->GetValue(gOdbCurrentKeyTag, kOdbTypeNativeText, text, sizeof text)) return 0;
  // The key select finds the entry, which keeps 253 characters.
  text[kOdbNativeKeyMax] = 0;
  auto* key = new COdbNativeStringSelect(gOdbCurrentKeyTag, text);
  key->SetCaseSensitive(case_sensitive_index);
  return reinterpret_cast<intptr_t>(new COdbKeyAndSelect(key, new COdbIDSelect(object->GetID())));
}

template <class Node>
COdbPersist* Make() {
  return new Node();
}

}  // namespace

// This and the following functions share one signature so that the class registry can hold them as
// plain pointers.
intptr_t OdbLongIndexKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object) {
  return NumberKeySelect<COdbLongSelect, int32_t, kOdbTypeLong>(request, select, object);
}
intptr_t OdbULongIndexKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object) {
  return NumberKeySelect<COdbULongSelect, uint32_t, kOdbTypeULong>(request, select, object);
}
intptr_t OdbShortIndexKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object) {
  return NumberKeySelect<COdbShortSelect, int16_t, kOdbTypeShort>(request, select, object);
}
intptr_t OdbStringIndexKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object) {
  return StringKeySelect(request, select, object, true);
}
// The case-insensitive index uses the same entry type as the case-sensitive one; false here
// changes only the comparison rule.
intptr_t OdbCIStringIndexKeySelect(uint32_t request, COdbSelect* select, COdbPersist* object) {
  return StringKeySelect(request, select, object, false);
}
intptr_t OdbNativeStringIndexKeySelect(uint32_t request, COdbSelect* select,
                                       COdbPersist* object) {
  return NativeKeySelect(request, select, object, true);
}
intptr_t OdbCINativeStringIndexKeySelect(uint32_t request, COdbSelect* select,
                                         COdbPersist* object) {
  return NativeKeySelect(request, select, object, false);
}

namespace {

void RegisterNodeClasses() {
  using Info = COdbPersistClassInfo;
  // Interior nodes register without a key-select function, since they are not an index that can be
  // chosen for a search.
  Info::Register(kOdbClassInode, 0, "COdbInode", &COdbInode::Create, nullptr, kOdbTagNull);
  // The ID index and the ID list share one key-select function, and their key type stays null.
  Info::Register(kOdbClassIDIndex, 0, "COdbIDIndex", &COdbIDIndex::Create, &OdbIDKeySelect,
                 kOdbTagNull);
  Info::Register(kOdbClassIDList, 0, "COdbIDList", &COdbIDList::Create, &OdbIDKeySelect,
                 kOdbTagNull);
  Info::Register(kOdbClassShortIndex, 0, "COdbShortIndex", &Make<COdbShortIndex>,
                 &OdbShortIndexKeySelect, kOdbTypeShort);
  Info::Register(kOdbClassNativeStringIndex, 0, "COdbNativeStringIndex",
                 &Make<COdbNativeStringIndex>, &OdbNativeStringIndexKeySelect, kOdbTypeNativeText);
  Info::Register(kOdbClassStringIndex, 0, "COdbStringIndex", &Make<COdbStringIndex>,
                 &OdbStringIndexKeySelect, kOdbTypeText);
  Info::Register(kOdbClassLongIndex, 0, "COdbLongIndex", &Make<COdbLongIndex>,
                 &OdbLongIndexKeySelect, kOdbTypeLong);
  Info::Register(kOdbClassULongIndex, 0, "COdbULongIndex", &Make<COdbULongIndex>,
                 &OdbULongIndexKeySelect, kOdbTypeULong);
  Info::Register(kOdbClassCIStringIndex, 0, "COdbCIStringIndex", &Make<COdbCIStringIndex>,
                 &OdbCIStringIndexKeySelect, kOdbTypeText);
  Info::Register(kOdbClassCINativeStringIndex, 0, "COdbCINativeStringIndex",
                 &Make<COdbCINativeStringIndex>, &OdbCINativeStringIndexKeySelect, kOdbTagNull);
}

void RegisterSelectClasses() {
  using Select = COdbSelectClassInfo;
  // The ID select is registered first below, so finding it is taken as proof that the whole set is
  // present. Keep it in this table if entries are added or moved.
  if (Select::FindByKind(kOdbTagID) != nullptr) return;
  // IDs are signed 32-bit numbers, so an ID select is made by the same factory as a long select.
  Select::Register(kOdbTagID, static_cast<int32_t>(kOdbTypeLong), "COdbIDSelect",
                   &OdbNewLongSelect);
  Select::Register(kOdbTypeLong, kOdbClassLongIndex, "COdbLongSelect", &OdbNewLongSelect);
  Select::Register(kOdbTypeULong, kOdbClassULongIndex, "COdbULongSelect", &OdbNewULongSelect);
  Select::Register(kOdbTypeShort, kOdbClassShortIndex, "COdbShortSelect", &OdbNewShortSelect);
  // Text kinds name the case-sensitive index classes; the case-insensitive ones have no select
  // kind of their own and differ only by the rule set on the select.
  Select::Register(kOdbTypeText, kOdbClassStringIndex, "COdbStringSelect", &OdbNewStringSelect);
  Select::Register(kOdbTypeNativeText, kOdbClassNativeStringIndex, "COdbNativeStringSelect",
                   &OdbNewNativeStringSelect);
}

}  // namespace

void OdbRegisterIndexClasses() {
  // One node class stands for the whole node table, and the select table has its own test, so a
  // repeated call adds nothing and either table can be filled without the other.
  if (COdbPersistClassInfo::FromID(kOdbClassULongIndex) == nullptr) RegisterNodeClasses();
  RegisterSelectClasses();
}
