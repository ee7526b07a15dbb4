/*
 * Makes an index part storable as an object of its own: COdbPartMgr embeds a COdbIndexPart, and
 * its persistence operations go to both the part and the COdbPersistMFC base. Their order matters
 * and differs: reading, writing and adding to the file start with the base, while commit, removal,
 * revert and purge start with the part. The function at the end registers the creators for two
 * class IDs.
 */
#include "objectstore/btree/odb_part_manager.h"

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/format/odb_value.h"

COdbPartMgr::COdbPartMgr(int32_t node_class, uint32_t key_tag, int32_t member_class,
                         bool duplicates, bool arrival_order)
    : m_part(this, node_class, key_tag, member_class, duplicates, arrival_order) {}

COdbPersist* COdbPartMgr::Create() {
  return new COdbPartMgr(kOdbClassIDList, kOdbTagNull, kOdbClassPersist);
}

// Must equal what WriteObject writes: the base record followed by the part's fields.
uint32_t COdbPartMgr::GetFileLength(const COdbFileFormat* format) const {
  return COdbPersistMFC::GetFileLength(format) + COdbIndexPart::GetFileLength(format);
}

// Reads in the order WriteObject writes, base first; changing one without the other would misread
// stored records.
void COdbPartMgr::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbPersistMFC::ReadObject(stream, tag);
  m_part.ReadObject(stream);
}

void COdbPartMgr::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbPersistMFC::WriteObject(stream, tag);
  m_part.WriteObject(stream);
}

int COdbPartMgr::Commit(COdbStream& stream, bool force, bool relocate, bool children) {
  // The part first: a moved root marks this object changed, and the record
  // written below then carries the new mark.
  const int part_moved = m_part.Commit(stream, force, relocate);
  const int moved = COdbPersistMFC::Commit(stream, force, relocate, children);
  return (part_moved != 0 || moved != 0) ? 1 : 0;
}

void COdbPartMgr::AddToFile() {
  COdbPersistMFC::AddToFile();
  m_part.AddToFile();
}

// Reverses AddToFile, so the tree goes while its owner is still in the file.
void COdbPartMgr::RemoveFromFile() {
  m_part.RemoveFromFile();
  COdbPersistMFC::RemoveFromFile();
}

bool COdbPartMgr::Revert() {
  m_part.Unload();
  return COdbPersistMFC::Revert();
}

void COdbPartMgr::SetID(int32_t id) {
  // Re-filed under the new ID; the tree stays where it is.
  const bool was = m_part.SetDetached(true);
  try {
    COdbPersistMFC::SetID(id);
  } catch (...) {
    // Puts back the earlier value, not false, so a part that was already detached stays so, on
    // failure as on success.
    m_part.SetDetached(was);
    throw;
  }
  m_part.SetDetached(was);
}

void COdbPartMgr::CopyFrom(const COdbPersist& other) {
  COdbPersistMFC::CopyFrom(other);
  // A source of another class has no part to copy, so only the base fields are taken over.
  if (auto* source = dynamic_cast<const COdbPartMgr*>(&other)) {
    m_part.CopyFrom(const_cast<COdbPartMgr*>(source)->m_part);
  }
}

uint32_t COdbPartMgr::Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format) {
  m_part.Resize(old_format, new_format);
  return COdbPersistMFC::Resize(old_format, new_format);
}

int COdbPartMgr::Purge(size_t* bytes_needed) {
  // The part lives inside this object, so a part that cannot be purged keeps the object too.
  if (!m_part.Purge(bytes_needed)) return 0;
  return COdbPersistMFC::Purge(bytes_needed);
}

bool COdbPartMgr::GetValue(uint32_t tag, uint32_t type, void* out, size_t out_size) {
  // The pointer leads into this object and is valid only while the object lives. A buffer too
  // small for a pointer falls through to the base.
  if (tag == kOdbTagPart && type == kOdbTypePointer && out_size >= sizeof(void*)) {
    *static_cast<void**>(out) = &m_part;
    return true;
  }
  return COdbPersistMFC::GetValue(tag, type, out, out_size);
}

intptr_t COdbPartMgr::Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) {
  // A nonzero answer from the part ends the walk before the base is visited.
  if (intptr_t answer = m_part.Apply(function, a, b, c)) return answer;
  return COdbPersistMFC::Apply(function, a, b, c);
}

int COdbPartMgr::ReplaceChild(COdbPersist* old_child, COdbPersist* new_child) {
  // Null is refused first, as it would otherwise match a root that is not loaded.
  if (old_child == nullptr || old_child != m_part.LoadedRoot()) return 0;
  m_part.ReplaceRoot(static_cast<COdbNodeBase*>(old_child), static_cast<COdbNodeBase*>(new_child));
  return 1;
}

void COdbPartMgr::ReleaseChild(COdbPersist* child) {
  m_part.RootReleased(static_cast<COdbNodeBase*>(child));
  COdbPersistMFC::ReleaseChild(child);
}

void OdbRegisterPartManagerClasses() {
  // The lookups make repeated calls harmless. The part manager is registered first because the
  // sequence class names it as its base; both share one creator.
  if (COdbPersistClassInfo::FromID(kOdbClassPartMgr) == nullptr) {
    COdbPersistClassInfo::Register(kOdbClassPartMgr, kOdbClassPersist, "COdbPartMgr",
                                   &COdbPartMgr::Create);
  }
  if (COdbPersistClassInfo::FromID(kOdbClassSequence) == nullptr) {
    COdbPersistClassInfo::Register(kOdbClassSequence, kOdbClassPartMgr, "COdbSequence",
                                   &COdbPartMgr::Create);
  }
}
