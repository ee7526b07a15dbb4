/*
 * Holds two registries: a table of reference-counted persistent descriptors, indexed by id, and a
 * circular, singly linked ring of select descriptors. FromID, FindIndexClassForKeyType and
 * FindByKind register the kit's classes before they look, so a caller needs no set-up call.
 * Persistent descriptors refer to superclasses and defining classes by id, not by pointer, so
 * replacing one leaves no stale link in the others. ReleaseAll and DeleteAll empty their registry
 * and reset the kit's registration, so the next look-up fills it again.
 */
#include "objectstore/objects/odb_class_info.h"

#include <cassert>
#include <cstring>

#include "objectstore/objects/odb_kit_classes.h"

COdbPersistClassInfo* gOdbClassTable[kOdbClassTableSize];
COdbSelectClassInfo* gOdbSelectClassRing;

namespace {

bool InRange(int32_t id) { return id >= kOdbMinClassID && id <= kOdbMaxClassID; }

// A superclass chain longer than the table has a cycle in it.
constexpr int kMaxDepth = kOdbClassTableSize;

// Climbs with InfoFromID and not GetSuperclassInfo, which could register a placeholder, so that a
// mere question would change the table. For a class registered as its own superclass, the climb
// stops at depth 146 and answers false for any other id.
bool IsSubclassOfDepth(COdbClassInfo* info, int32_t id, int depth) {
  if (info->GetClassID() == id) return true;
  if (depth >= kMaxDepth) return false;
  for (int i = 0; i < info->GetSuperclassCount(); ++i) {
    COdbClassInfo* super = info->InfoFromID(info->GetSuperclassID(i));
    if (super != nullptr && IsSubclassOfDepth(super, id, depth + 1)) return true;
  }
  return false;
}

}  // namespace

COdbClassInfo::COdbClassInfo(int32_t class_id, int32_t superclass_id, const char* name)
    : m_superclassCount(superclass_id != 0 ? 1 : 0),
      m_classId(class_id),
      m_superclassId(superclass_id) {
  // A null name leaves the zero-filled m_name as an empty string.
  if (name != nullptr) {
    const size_t n = strnlen(name, sizeof(m_name) - 1);
    memcpy(m_name, name, n);
    m_name[n] = '\0';
  }
}

bool COdbClassInfo::IsSubclassOf(int32_t id) { return IsSubclassOfDepth(this, id, 0); }

// ---------------------------------------------------------------------------

COdbPersistClassInfo::COdbPersistClassInfo(int32_t class_id, int32_t superclass_id,
                                           const char* name, OdbPersistFactory factory,
                                           OdbKeySelectFunction key_select, uint32_t key_type)
    : COdbClassInfo(class_id, superclass_id, name), m_factory(factory) {
  if (superclass_id != 0 || class_id == kOdbClassPersist) {
    m_descriptors[0] = {kOdbClassIDIndex, class_id, kOdbTagID, 1};
    m_indexCount = 1;
  } else {
    // Slot 0 holds the key type while m_indexCount stays 0: GetKeyTag reads the slot directly, and
    // FindIndex, which stops at the count, does not see it.
    m_descriptors[0].key_tag = key_type;
  }
  m_keySelect = key_select;
  if (m_keySelect == nullptr) {
    // Only superclasses registered already are asked; no placeholder is made.
    int32_t super = superclass_id;
    for (int depth = 0; super != 0 && depth < kMaxDepth && m_keySelect == nullptr; ++depth) {
      COdbPersistClassInfo* info = FromID(super);
      if (info == nullptr) break;
      m_keySelect = info->m_keySelect;
      super = info->GetSuperclassID(0);
    }
  }
}

COdbPersistClassInfo::~COdbPersistClassInfo() {
  // A replaced descriptor can live on through another reference; clearing the slot unchecked would
  // then unregister its successor.
  if (InRange(m_classId) && gOdbClassTable[m_classId - kOdbMinClassID] == this) {
    gOdbClassTable[m_classId - kOdbMinClassID] = nullptr;
  }
}

COdbPersistClassInfo* COdbPersistClassInfo::Register(int32_t class_id, int32_t superclass_id,
                                                     const char* name,
                                                     OdbPersistFactory factory,
                                                     OdbKeySelectFunction key_select,
                                                     uint32_t key_type) {
  // Install indexes the table without a check, so other ids must be stopped here.
  if (!InRange(class_id)) return nullptr;
  auto* info =
      new COdbPersistClassInfo(class_id, superclass_id, name, factory, key_select, key_type);
  info->Install();
  return info;
}

void COdbPersistClassInfo::Install() {
  COdbPersistClassInfo*& slot = gOdbClassTable[m_classId - kOdbMinClassID];
  COdbPersistClassInfo* old = slot;
  // The slot changes before the old descriptor is released: if that deletes it, its destructor
  // finds the slot no longer its own and leaves it alone. The count starts at 0, and AddRef gives
  // the table its one reference.
  slot = this;
  AddRef();
  if (old != nullptr) old->Release();
}

void COdbPersistClassInfo::Release() {
  if (--m_refCount <= 0) delete this;
}

COdbPersistClassInfo* COdbPersistClassInfo::FromID(int32_t class_id) {
  OdbRegisterKitClasses();
  return InRange(class_id) ? gOdbClassTable[class_id - kOdbMinClassID] : nullptr;
}

int32_t COdbPersistClassInfo::FindIndexClassForKeyType(uint32_t value_type) {
  OdbRegisterKitClasses();
  // Ids rise with the slots, so among classes with the same key type the lowest id wins: -28 comes
  // before -6.
  for (int slot = 0; slot < kOdbClassTableSize; ++slot) {
    const COdbPersistClassInfo* info = gOdbClassTable[slot];
    // Index node classes have no superclass; class 1 is not one.
    if (info == nullptr || info->m_superclassCount != 0 ||
        info->m_classId == kOdbClassPersist) {
      continue;
    }
    // Once such a class gets an index, slot 0 describes that index and its key_tag is no longer
    // the key type; the zero count rules this out.
    if (info->m_indexCount == 0 && info->GetKeyTag() == value_type) return info->m_classId;
  }
  return 0;
}

void COdbPersistClassInfo::ReleaseAll() {
  for (COdbPersistClassInfo*& slot : gOdbClassTable) {
    COdbPersistClassInfo* info = slot;
    slot = nullptr;
    if (info != nullptr) info->Release();
  }
  OdbForgetKitPersistClasses();
}

COdbClassInfo* COdbPersistClassInfo::GetSuperclassInfo(int index) {
  if (index >= m_superclassCount) return nullptr;
  COdbPersistClassInfo* info = FromID(m_superclassId);
  if (info == nullptr && InRange(m_superclassId)) {
    // The placeholder has no superclass, so a climb ends there. Registering the real class later
    // releases it, so keeping a pointer to it needs an AddRef.
    info = Register(m_superclassId, 0, "Unknown", nullptr, nullptr, kOdbTagNull);
  }
  return info;
}

uint16_t COdbPersistClassInfo::FindIndex(int32_t index_class, uint32_t key_tag) const {
  for (int i = 0; i < m_indexCount; ++i) {
    if (m_descriptors[i].index_class == index_class && m_descriptors[i].key_tag == key_tag) {
      return static_cast<uint16_t>(i);
    }
  }
  return kOdbNoIndex;
}

std::vector<int32_t> COdbPersistClassInfo::GetIndexClasses() const {
  std::vector<int32_t> out;
  for (int i = 0; i < m_indexCount; ++i) out.push_back(m_descriptors[i].index_class);
  return out;
}

void COdbPersistClassInfo::RemoveDescriptor(int i) {
  for (int j = i; j + 1 < m_indexCount; ++j) m_descriptors[j] = m_descriptors[j + 1];
  --m_indexCount;
  m_descriptors[m_indexCount] = OdbIndexDescriptor{};
}

// An own count may reach 0 without a removal, since AddIndex rewrites the slot straight
// afterwards. For an inherited index a removal can only happen in the defining class, so `i` stays
// valid here.
void COdbPersistClassInfo::DropUse(int i) {
  OdbIndexDescriptor& d = m_descriptors[i];
  if (d.defining_class == 0 || d.defining_class == m_classId) {
    --d.use_count;
  } else {
    AdjustDefiningCount(d.defining_class, d.index_class, d.key_tag, false);
  }
}

bool COdbPersistClassInfo::AddIndex(int32_t index_class, uint32_t key_tag,
                                    int32_t defining_class, bool with_subclasses) {
  uint16_t i = FindIndex(index_class, key_tag);
  if (i == kOdbNoIndex) {
    // Callers add at most two key indexes to a class; a seventh is refused.
    assert(m_indexCount < kOdbMaxIndexDescriptors);
    if (m_indexCount >= kOdbMaxIndexDescriptors) return false;
    i = m_indexCount++;
    m_descriptors[i] = OdbIndexDescriptor{};
  } else {
    DropUse(i);
  }
  OdbIndexDescriptor& d = m_descriptors[i];
  d.index_class = index_class;
  d.key_tag = key_tag;
  // An inheriting class keeps count 0; its use is counted at the definer. The definer must hold
  // the pair already, as AdjustDefiningCount otherwise returns without counting.
  if (defining_class != 0 && defining_class != m_classId) {
    d.defining_class = defining_class;
    d.use_count = 0;
    AdjustDefiningCount(defining_class, index_class, key_tag, true);
  } else {
    d.defining_class = m_classId;
    d.use_count = 1;
  }
  if (with_subclasses) {
    // IsSubclassOf reaches every depth, so the inner call passes false. With defining class 1 the
    // subclasses add their uses to class 1; with 0 each becomes its own definer. Classes
    // registered later do not get the index.
    for (COdbPersistClassInfo* info : gOdbClassTable) {
      if (info != nullptr && info != this && info->IsSubclassOf(m_classId)) {
        info->AddIndex(index_class, key_tag, defining_class, false);
      }
    }
  }
  return true;
}

void COdbPersistClassInfo::AdjustDefiningCount(int32_t defining_class, int32_t index_class,
                                               uint32_t key_tag, bool up) {
  COdbPersistClassInfo* info = FromID(defining_class);
  if (info == nullptr) return;
  const uint16_t i = info->FindIndex(index_class, key_tag);
  if (i == kOdbNoIndex) return;
  OdbIndexDescriptor& d = info->m_descriptors[i];
  if (up) {
    ++d.use_count;
    return;
  }
  --d.use_count;
  if (d.use_count <= 0 && (d.defining_class == 0 || d.defining_class == defining_class)) {
    // `d` refers into the array that RemoveDescriptor shifts, so it must not be read after this
    // call.
    info->RemoveDescriptor(i);
  }
}

void COdbPersistClassInfo::SetKeySelectFunction(OdbKeySelectFunction function) {
  m_keySelect = function;
  COdbClassInfo* info = this;
  for (int depth = 0; m_keySelect == nullptr && depth < kMaxDepth; ++depth) {
    // Unlike the constructor's climb, this one may register a placeholder for a missing
    // superclass.
    info = info->GetSuperclassInfo(0);
    if (info == nullptr) break;
    m_keySelect = static_cast<COdbPersistClassInfo*>(info)->m_keySelect;
  }
}

// ---------------------------------------------------------------------------

COdbSelectClassInfo::COdbSelectClassInfo(uint32_t kind, int32_t base, const char* name,
                                         OdbSelectFactory factory)
    : COdbClassInfo(static_cast<int32_t>(kind), base, name), m_factory(factory) {}

COdbSelectClassInfo* COdbSelectClassInfo::Register(uint32_t kind, int32_t base,
                                                   const char* name, OdbSelectFactory factory) {
  auto* info = new COdbSelectClassInfo(kind, base, name, factory);
  if (gOdbSelectClassRing == nullptr) {
    info->m_next = info;
  } else {
    // The ring pointer names the last descriptor, whose link leads to the first. Adding C after A
    // and B links C to A and B to C, then moves the pointer to C.
    info->m_next = gOdbSelectClassRing->m_next;
    gOdbSelectClassRing->m_next = info;
  }
  gOdbSelectClassRing = info;
  return info;
}

COdbSelectClassInfo::~COdbSelectClassInfo() {
  if (m_next == this) {
    gOdbSelectClassRing = nullptr;
    return;
  }
  COdbSelectClassInfo* before = m_next;
  while (before->m_next != this) before = before->m_next;
  before->m_next = m_next;
  // The ring pointer keeps naming the last registered descriptor.
  if (gOdbSelectClassRing == this) gOdbSelectClassRing = before;
}

COdbSelectClassInfo* COdbSelectClassInfo::FindByKind(uint32_t kind) {
  OdbRegisterKitClasses();
  COdbSelectClassInfo* p = gOdbSelectClassRing;
  if (p == nullptr) return nullptr;
  // The starting point is also the end mark, so the body has to run before the test.
  do {
    if (p->GetKind() == kind) return p;
    p = p->m_next;
  } while (p != gOdbSelectClassRing);
  return nullptr;
}

// Each delete unlinks its descriptor and moves the ring pointer to the one before, or to null for
// the last, which ends the loop.
void COdbSelectClassInfo::DeleteAll() {
  while (gOdbSelectClassRing != nullptr) delete gOdbSelectClassRing;
  OdbForgetKitSelectClasses();
}
