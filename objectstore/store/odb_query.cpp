/*
 * Collects the objects of a class that a select accepts in up to four embedded index parts and
 * hands out ordered cursors over them. Objects come in through Fill, which empties the parts and
 * has the store walk the class, passing each accepted object to AddToParts. They are read through
 * NewCursor, which picks the part that suits a given select. The persistence methods pair the base
 * class's step with the same step on the parts. AddIndex has to come before Fill, since a query
 * without parts collects nothing, and SetSelect empties the parts, so Fill is needed again after
 * it.
 */
#include "objectstore/store/odb_query.h"

#include "objectstore/objects/odb_class_info.h"
#include "objectstore/format/odb_exception.h"
#include "objectstore/format/odb_file_format.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/store/odb_lock_guard.h"
#include "objectstore/streams/odb_memory_stream.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/btree/odb_part_cursor.h"
#include "objectstore/btree/odb_select.h"
#include "objectstore/streams/odb_stream.h"

namespace {

constexpr uint32_t kTagPartCount = OdbFourCC("NNcn");
constexpr uint32_t kTagDeep = OdbFourCC("deep");
constexpr uint32_t kTagSelect = OdbFourCC("NIky");
// Without a select the record ends with "null"; sized as the base select.
constexpr uint32_t kNoSelectLength = kOdbSelectBaseLength;

// A select of its own for a copy: the other's record read back. Selects
// that are never stored have no record; such a copy gets none.
std::unique_ptr<COdbSelect> CloneSelect(const COdbSelect& select, const COdbFileFormat* format) {
  // The select is written to memory and read back in the same format, so both directions agree on
  // the layout. A mark still at 0 after the write means that the select wrote nothing, and the
  // answer is null. The mark goes back to 0 before the read, which would otherwise start behind
  // the record.
  COdbMemoryStream stream;
  stream.SetWriteFormat(format);
  stream.SetReadFormat(format);
  select.WriteObject(stream, kTagSelect);
  if (stream.GetMark() == 0) return nullptr;
  stream.Flush(false);
  stream.SetMark(0);
  return stream.ReadSelect(kTagSelect);
}

// The store's walk calls this for each accepted object, with the query passed as the last number.
// The object goes into every used part, so a query with two parts files it twice, once under each
// key. The answer is 0 in every case, which lets the walk go on to the last object.
intptr_t AddToParts(COdbPersist* object, intptr_t, intptr_t, intptr_t query) {
  if (object == nullptr) return 0;
  auto* self = reinterpret_cast<COdbQuery*>(query);
  for (int i = 0; i < self->GetPartCount(); ++i) self->Part(i).AddObject(object);
  return 0;
}

}  // namespace

// m_select is still null when SetSelect runs, so nothing is refiled or deleted. With a null
// select, SetSelect returns before it stores `owns`, and m_ownsSelect stays false until a select
// is set.
COdbQuery::COdbQuery(int32_t class_id, bool deep, COdbSelect* select, bool owns)
    : m_deep(deep), m_classId(class_id) {
  for (COdbIndexPart& part : m_parts) {
    part.SetOwner(this);
    part.SetMemberClass(class_id);
  }
  SetSelect(select, owns);
}

COdbQuery::~COdbQuery() {
  if (m_ownsSelect) delete m_select;
}

// These values only hold until ReadObject replaces them: deep and the select come from the record,
// the class from part 0 if there is one.
COdbPersist* COdbQuery::Create() { return new COdbQuery(kOdbClassPersist, true, nullptr, true); }

void OdbRegisterQueryClass() {
  if (COdbPersistClassInfo::FromID(kOdbClassQuery) == nullptr) {
    COdbPersistClassInfo::Register(kOdbClassQuery, kOdbClassPersist, "COdbQuery",
                                   &COdbQuery::Create);
  }
}

uint32_t COdbQuery::GetFileLength(const COdbFileFormat* format) const {
  // Space is counted for all four parts even when fewer are in use, so AddIndex does not change
  // the length. Replacing the select can change it.
  uint32_t length = COdbPersistMFC::GetFileLength(format) +
                    kOdbQueryMaxParts * COdbIndexPart::GetFileLength(format) + 5 +
                    (m_select != nullptr ? m_select->GetFileLength(format) : kNoSelectLength);
  if (format != nullptr && format->version >= kOdbVersion501) length += format->id_width;
  return length;
}

void COdbQuery::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbPersistMFC::ReadObject(stream, tag);
  const uint16_t count = stream.ReadUShort(kTagPartCount);
  // Checked before any part is touched, because a larger count would run past the end of m_parts.
  if (count > kOdbQueryMaxParts) ThrowIfOSError(kOdbErrCompat);
  m_deep = stream.ReadBool(kTagDeep);
  const COdbFileFormat* format = stream.GetReadFormat();
  if (format != nullptr && format->version >= kOdbVersion501) {
    m_memberLocationId = stream.ReadID(kOdbTagID);
  }
  // All four are unloaded, not just the first `count`: a query that had three parts and reads a
  // record with one must not keep old trees in the other two.
  for (int i = 0; i < kOdbQueryMaxParts; ++i) m_parts[i].Unload();
  m_partCount = count;
  for (int i = 0; i < count; ++i) m_parts[i].ReadObject(stream);
  // The class has no field of its own in the record and is taken from the first part. Without
  // parts, m_classId keeps its former value.
  if (count > 0) m_classId = m_parts[0].GetMemberClass();
  std::unique_ptr<COdbSelect> select;
  if (stream.PeekTag() == kOdbTagNull) {
    stream.ReadTag(kTagSelect);
  } else {
    select = stream.ReadSelect(kTagSelect);
  }
  // The new select is complete before the old one is deleted, so a read that throws leaves
  // m_select pointing at a live object. A select read from a record belongs to the query.
  if (m_ownsSelect) delete m_select;
  m_select = select.release();
  m_ownsSelect = true;
}

void COdbQuery::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbPersistMFC::WriteObject(stream, tag);
  stream.WriteUShort(m_partCount, kTagPartCount);
  stream.WriteBool(m_deep, kTagDeep);
  const COdbFileFormat* format = stream.GetWriteFormat();
  if (format != nullptr && format->version >= kOdbVersion501) {
    stream.WriteID(m_memberLocationId, kOdbTagID);
  }
  for (int i = 0; i < m_partCount; ++i) m_parts[i].WriteObject(stream);
  if (m_select != nullptr) {
    m_select->WriteObject(stream, kTagSelect);
  } else {
    // ReadObject peeks for this tag to tell a missing select from a stored one.
    stream.WriteTag(kOdbTagNull, kTagSelect);
  }
}

// The parts go first because the query's own record embeds them. Every part is committed even
// after one has answered non-zero; the answer is 1 when any part or the query itself did so.
int COdbQuery::Commit(COdbStream& stream, bool force, bool relocate, bool children) {
  int moved = 0;
  for (int i = 0; i < m_partCount; ++i) {
    if (m_parts[i].Commit(stream, force, relocate) != 0) moved = 1;
  }
  if (COdbPersistMFC::Commit(stream, force, relocate, children) != 0) moved = 1;
  return moved;
}

void COdbQuery::AddToFile() {
  COdbPersistMFC::AddToFile();
  for (int i = 0; i < m_partCount; ++i) m_parts[i].AddToFile();
}

// Reverses the order of AddToFile: the parts leave while the query itself is still in the file.
void COdbQuery::RemoveFromFile() {
  for (int i = 0; i < m_partCount; ++i) m_parts[i].RemoveFromFile();
  COdbPersistMFC::RemoveFromFile();
}

bool COdbQuery::Revert() {
  for (int i = 0; i < m_partCount; ++i) m_parts[i].Unload();
  return COdbPersistMFC::Revert();
}

void COdbQuery::CopyFrom(const COdbPersist& other) {
  COdbPersistMFC::CopyFrom(other);
  auto* source = dynamic_cast<const COdbQuery*>(&other);
  if (source == nullptr) return;
  auto* from = const_cast<COdbQuery*>(source);
  m_deep = from->m_deep;
  m_classId = from->m_classId;
  m_memberLocationId = from->m_memberLocationId;
  // Sharing the other's select would delete it twice.
  std::unique_ptr<COdbSelect> select;
  if (from->m_select != nullptr) {
    COdbStoreBase* store = GetStore();
    select = CloneSelect(*from->m_select, store != nullptr ? store->GetFileFormat() : nullptr);
  }
  // Runs while m_partCount is still the old count, so every part that held objects of the old
  // query is emptied before the copied parts replace them.
  SetSelect(select.release(), true);
  m_partCount = from->m_partCount;
  for (int i = 0; i < m_partCount; ++i) m_parts[i].CopyFrom(from->m_parts[i]);
}

// The first non-zero answer ends the round and is passed on. The base is asked last, and only when
// each part has answered 0.
intptr_t COdbQuery::Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) {
  for (int i = 0; i < m_partCount; ++i) {
    if (intptr_t answer = m_parts[i].Apply(function, a, b, c)) return answer;
  }
  return COdbPersistMFC::Apply(function, a, b, c);
}

int COdbQuery::ReplaceChild(COdbPersist* old_child, COdbPersist* new_child) {
  for (int i = 0; i < m_partCount; ++i) {
    // Without the null test, a null old_child would match a part that has no loaded root.
    if (old_child != nullptr && old_child == m_parts[i].LoadedRoot()) {
      m_parts[i].ReplaceRoot(static_cast<COdbNodeBase*>(old_child),
                             static_cast<COdbNodeBase*>(new_child));
      return 1;
    }
  }
  return COdbPersistMFC::ReplaceChild(old_child, new_child);
}

void COdbQuery::ReleaseChild(COdbPersist* child) {
  for (COdbIndexPart& part : m_parts) part.RootReleased(static_cast<COdbNodeBase*>(child));
  COdbPersistMFC::ReleaseChild(child);
}

uint32_t COdbQuery::Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format) {
  for (int i = 0; i < m_partCount; ++i) m_parts[i].Resize(old_format, new_format);
  return COdbPersistMFC::Resize(old_format, new_format);
}

bool COdbQuery::IsPurgeable(size_t* bytes_needed) {
  bool all = true;
  // The call stands left of &&, so every part is asked to purge even after one has refused. The
  // question therefore has an effect: some parts may have been purged although the answer is
  // false.
  for (int i = 0; i < m_partCount; ++i) all = m_parts[i].Purge(bytes_needed) && all;
  return all && COdbPersistMFC::IsPurgeable(bytes_needed);
}

int COdbQuery::Purge(size_t* bytes_needed) {
  for (int i = 0; i < m_partCount; ++i) {
    // Unlike IsPurgeable, this stops at the first part that refuses, and the query itself then
    // stays as well.
    if (!m_parts[i].Purge(bytes_needed)) return 0;
  }
  return COdbPersistMFC::Purge(bytes_needed);
}

void COdbQuery::AddIndex(int32_t node_class, uint32_t key_tag) {
  if (m_partCount >= kOdbQueryMaxParts) ThrowIfOSError(kOdbErrProtocol);
  COdbIndexPart& part = m_parts[m_partCount];
  part.SetNodeClass(node_class, key_tag);
  part.SetMemberClass(m_classId);
  // Counted last, so a throw while the part is being set up leaves the slot unused. No objects are
  // added here; that is left to Fill.
  ++m_partCount;
  SetDirty(kOdbChanged);
}

void COdbQuery::EmptyParts() {
  for (int i = m_partCount - 1; i >= 0; --i) m_parts[i].RemoveAll();
}

intptr_t COdbQuery::Fill() {
  EmptyParts();
  if (m_partCount == 0) return 0;
  COdbStoreBase* store = GetStore();
  if (store == nullptr) ThrowIfOSError(kOdbErrNoFormat);
  // Keeps the query alive until the walk is over, whatever references are dropped meanwhile.
  COdbRefPtr<COdbPersist> hold(this);
  auto* own = dynamic_cast<COdbObjectStore*>(store);
  if (own == nullptr) {
    return reinterpret_cast<intptr_t>(store->FindBySelect(m_classId, m_select, m_deep,
                                                          &AddToParts,
                                                          reinterpret_cast<intptr_t>(this), -1));
  }
  // The walk holds the store's lock; the parts' adds change the store, so
  // the whole fill holds it exclusively (a shared hold cannot be raised).
  COdbLockGuard lock(own->GetLock(), kOdbLockExclusive);
  // Declared after the lock and so destroyed before it: the former setting returns while the lock
  // is still held, also when the walk throws.
  struct AutoCommit {
    COdbObjectStore* store;
    int16_t saved;
    ~AutoCommit() { store->SetAutoCommit(saved); }
  } auto_commit{own, own->GetAutoCommit()};
  own->SetAutoCommit(1);
  return reinterpret_cast<intptr_t>(own->FindBySelect(m_classId, m_select, m_deep, &AddToParts,
                                                      reinterpret_cast<intptr_t>(this), -1));
}

std::unique_ptr<COdbPartCursor> COdbQuery::NewCursor(COdbSelect* select, int direction) {
  if (m_partCount == 0) return nullptr;
  // Part 0 is the fallback when no part can serve the select. With three parts of which the last
  // two can, the loop stops at i = 1 and part 2 is not asked.
  int chosen = 0;
  if (select != nullptr) {
    for (int i = 0; i < m_partCount; ++i) {
      COdbPersistClassInfo* info = COdbPersistClassInfo::FromID(m_parts[i].GetNodeClass());
      if (info == nullptr || info->GetKeySelectFunction() == nullptr) continue;
      // Node class and key are set for the one call below and restored at the end of each turn, so
      // the next part is not asked under this part's key.
      COdbClassIDScope node_class(m_parts[i].GetNodeClass());
      COdbSaveValue<uint32_t> key(gOdbCurrentKeyTag, m_parts[i].GetKeyTag());
      if (info->GetKeySelectFunction()(kOdbRequestCanServe, select, nullptr) != 0) {
        chosen = i;
        break;
      }
    }
  }
  COdbStoreBase* store = GetStore();
  return std::make_unique<COdbPartCursor>(store, &m_parts[chosen], select, direction, 0, true);
}

void COdbQuery::SetSelect(COdbSelect* select, bool owns) {
  EmptyParts();
  // With the same pointer, going on would delete the very select that is to be kept. The parts are
  // empty by now, and m_ownsSelect stays as it was, whatever `owns` says.
  if (select == m_select) return;
  // The length of the record depends on the select, so a query with a mark is taken out of the
  // store and added again. RemoveObject runs while the old select is still in place, AddObject
  // once the new one is. A change from or to null does not refile.
  const bool refile = GetMark() != 0 && m_select != nullptr && select != nullptr;
  COdbStoreBase* store = refile ? GetStore() : nullptr;
  if (store != nullptr) store->RemoveObject(this, 1);
  if (m_ownsSelect) delete m_select;
  m_select = select;
  m_ownsSelect = owns;
  if (store != nullptr) store->AddObject(this, 1, 0);
}
