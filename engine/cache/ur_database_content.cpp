/*
 * Keeps one cached page as a persistent record: fixed fields, four text handles and a content tree
 * that are read, written, given file space, freed and purged together. Setters such as SetHits
 * change a field and call Save, which only marks the record dirty; Commit later writes the tree
 * and the texts ahead of the record that points at them. A field that an index is built on has to
 * change through Refile, which takes the record out of the store under its old key and files it
 * again under the new one. GetFileLength, WriteObject and ReadObject describe one byte layout and
 * must be changed together.
 */
#include "engine/cache/ur_database_content.h"

#include <cstring>

#include "engine/cache/cache_database.h"
#include "engine/cache/ur_reference_mgr.h"
#include "engine/http/http_header_table.h"
#include "foundation/char_stream.h"
#include "foundation/http_date.h"
#include "foundation/stream_printf.h"
#include "foundation/thread.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/format/odb_value.h"
#include "objectstore/objects/odb_class_info.h"
#include "objectstore/space/odb_sequence.h"
#include "objectstore/streams/odb_stream.h"
#include "platform/thread.h"

namespace {

// Store sleeps this long between two checks of whether a deferred add has gone through.
constexpr int32_t kStoreWaitMs = 20;
// The budget a record's own purge frees at most.
constexpr size_t kRecordPurgeBytes = 100000;
// The largest signed 32-bit position. Seeking to it stops at the end of the content, so the
// position reached is the content's length.
constexpr int32_t kContentEnd = 0x7FFFFFFF;

}  // namespace

bool PartMayPurge(COdbIndexPart& part) {
  // A root without file space is either brand new (its AddToFile may be
  // purging memory right now, before the node is marked new, so it looks
  // clean) or holds bytes that exist nowhere else: letting it go would free
  // a node in use or lose the content.
  COdbNodeBase* root = part.LoadedRoot();
  return root == nullptr || root->GetMark() != 0;
}

CURDatabaseContent::CURDatabaseContent()
    : m_content(this, kOdbClassSequenceIndex, kOdbTagNull, kOdbClassPersist),
      m_url(this),
      m_title(this),
      m_cookie(this),
      m_agent(this) {}

CURDatabaseContent::~CURDatabaseContent() = default;

COdbPersist* CURDatabaseContent::Create() {
  return new CURDatabaseContent();
}

// ---------------------------------------------------------------------------
// CURContent

void CURDatabaseContent::Save() {
  SetDirty(kOdbChanged);
}

// Blocks until the record has a mark. AddObject may only queue the add, so its return does not
// mean that the record is stored, and the loop polls IsStored instead.
bool CURDatabaseContent::Store() {
  if (IsStored()) return true;
  CCacheDatabase* database = gCacheDatabase;
  if (database == nullptr || !database->IsOpen()) return false;
  database->AddObject(this, 0, 0);
  while (!IsStored()) {
    // Nothing pending means that the deferred add ran and failed (the
    // store's application drops it): polling on would never end.
    if (database->GetPendingAdds() == 0 || gCacheDatabase != database) return false;
    if (CThread* thread = CurrentThread()) {
      thread->Sleep(kStoreWaitMs);  // gives up the store lock meanwhile
    } else {
      platform::SleepMilliseconds(kStoreWaitMs);
    }
  }
  return true;
}

void CURDatabaseContent::PurgeMemory() {
  // Only the texts and the content's nodes go: the record itself stays,
  // since its caller holds it.
  size_t need = kRecordPurgeBytes;
  for (COdbBlobHandle* handle : {&m_url, &m_title, &m_cookie, &m_agent}) handle->Purge(&need);
  // The texts have drawn on the first budget; a fresh one keeps them from cutting short what the
  // content's nodes may free.
  need = kRecordPurgeBytes;
  if (PartMayPurge(m_content)) m_content.Purge(&need);
}

void CURDatabaseContent::Dump(CCharStream& stream) {
  char modified[kHTTPDateSize];
  char expires[kHTTPDateSize];
  FormatHTTPDate(modified, AdjustTimeZone(static_cast<int32_t>(m_lastModified)), 0);
  FormatHTTPDate(expires, AdjustTimeZone(static_cast<int32_t>(GetExpiryTime())), 0);
  StreamPrintf(stream, "Url: %s\n", GetURL());
  StreamPrintf(stream, "Page Title: %s\n", GetTitle());
  StreamPrintf(stream, "Database Object ID: %d\n", static_cast<int>(GetID()));
  StreamPrintf(stream, "Content ID (HASH): %X\n", static_cast<unsigned>(m_key));
  StreamPrintf(stream, "Hits: %d\n", static_cast<int>(m_hits));
  StreamPrintf(stream, "Last hit #: %d\n", static_cast<int>(m_lastHit));
  StreamPrintf(stream, "Content Type: %s\n", ContentTypeName(m_contentType));
  StreamPrintf(stream, "Valid: %s\n", m_valid != 0 ? "true" : "false");
  StreamPrintf(stream, "Database Size: %d\n", static_cast<int>(GetDatabaseSize()));
  StreamPrintf(stream, "Content Hash: %X\n", static_cast<unsigned>(m_contentHash));
  StreamPrintf(stream, "Last-modified: %s\n", modified);
  StreamPrintf(stream, "Cache expires: %s\n", expires);
}

// A plain assignment is enough: no index is kept on the hits, so the record need not be re-filed
// as it is in SetKey.
void CURDatabaseContent::SetHits(int32_t count) {
  m_hits = count;
  Save();
}

// Does nothing for a record that is in no cache database, since Manager then returns null.
void CURDatabaseContent::Touch() {
  if (CURReferenceMgr* manager = Manager()) manager->Touch(*this);
}

void CURDatabaseContent::RemoveContent() {
  m_content.RemoveAll();
  m_size = 0;
  Save();
}

// An unchanged key returns early, which spares the removal and re-adding and leaves the record
// clean.
void CURDatabaseContent::SetKey(uint32_t key) {
  if (key == m_key) return;
  // The assignment runs inside Refile because the removal must still see the old key to find the
  // index entry.
  Refile([this, key] { m_key = key; });
  Save();
}

// Only the re-filing depends on a changed number; the record is marked dirty either way.
void CURDatabaseContent::StampAccess(int32_t number) {
  if (number != m_lastHit) Refile([this, number] { m_lastHit = number; });
  Save();
}

// Removes an unused record from its database for good. The count raised here is not lowered again,
// so a second Discard returns at the first check and the content is not removed twice.
void CURDatabaseContent::Discard() {
  if (m_inUse != 0) return;
  ++m_inUse;  // nobody takes the record meanwhile; it stays raised
  if (!IsStored()) return;
  // RemoveObject can drop the store's reference; this one keeps the object alive until the
  // function is done with it.
  COdbRefPtr<COdbPersist> hold(this);
  RemoveContent();
  if (COdbStoreBase* store = GetStore()) store->RemoveObject(this, 0);
}

void CURDatabaseContent::SetURL(const char* url) {
  SetText(m_url, url);
  if (m_title.GetLength() <= 1 && url != nullptr) {
    const char* slash = std::strrchr(url, '/');
    SetText(m_title, slash != nullptr ? slash + 1 : url);
  }
}

// Returns a pointer into the handle's own bytes, not a copy, so it must not be kept across a new
// SetText or a purge of the record.
const char* CURDatabaseContent::TextOf(COdbBlobHandle& handle) {
  if (handle.GetLength() == 0) return "";
  const uint8_t* bytes = handle.GetData();
  // A stored text always ends with its zero; one that does not (a damaged
  // file) reads as empty rather than past its end.
  if (bytes == nullptr || bytes[handle.GetLength() - 1] != 0) return "";
  return reinterpret_cast<const char*>(bytes);
}

void CURDatabaseContent::SetText(COdbBlobHandle& handle, const char* text) {
  if (text == nullptr) text = "";
  // The length counts the closing zero that TextOf checks for: "UA" is stored as 3 bytes, and a
  // null or empty text as 1 byte, unlike a handle never set, whose length is 0.
  handle.SetData(text, static_cast<int32_t>(std::strlen(text) + 1));
  Save();
}

// The cast also covers an unstored record: a null store casts to null, and so does a store that is
// not a cache database.
CURReferenceMgr* CURDatabaseContent::Manager() {
  auto* database = dynamic_cast<CCacheDatabase*>(GetStore());
  return database != nullptr ? database->GetReferenceMgr() : nullptr;
}

// Changes an indexed field in three steps: remove under the old value, change, add under the new
// one. A record without a mark or a store is in no index, so there the change alone is enough.
template <class Change>
void CURDatabaseContent::Refile(Change change) {
  COdbStoreBase* store = GetStore();
  if (GetMark() == 0 || store == nullptr) {
    change();
    return;
  }
  // Between the removal and the re-adding the store may hold no reference. Declared before the
  // guard below, this one is released after it, so the guard's destructor still has a live record.
  COdbRefPtr<COdbPersist> hold(this);
  // The initializer switches the content to detached and the texts to held, and keeps the values
  // these calls return. The destructor puts exactly those back on every way out, rather than
  // clearing the flags.
  struct Restore {
    CURDatabaseContent* self;
    bool detached;
    bool held[kPageRecordTextHandles];
    ~Restore() {
      self->m_content.SetDetached(detached);
      COdbBlobHandle* handles[] = {&self->m_url, &self->m_title, &self->m_cookie, &self->m_agent};
      for (uint32_t i = 0; i < kPageRecordTextHandles; ++i) handles[i]->SetHoldFlag(held[i]);
      self->m_refiling = false;
    }
  } restore{this,
            m_content.SetDetached(true),
            {m_url.SetHoldFlag(true), m_title.SetHoldFlag(true), m_cookie.SetHoldFlag(true),
             m_agent.SetHoldFlag(true)}};
  // Must be set before RemoveObject, so that code called from the removal can ask IsRefiling and
  // tell this from a real removal.
  m_refiling = true;
  store->RemoveObject(this, 1);
  change();
  store->AddObject(this, 1, 0);
}

uint32_t CURDatabaseContent::GetContentLength() {
  // An empty part has nothing to walk, so no cursor is made for it.
  if (m_content.GetCount() == 0) return 0;
  std::unique_ptr<COdbSequenceCursor> cursor = COdbSequenceCursor::New(&m_content, true);
  cursor->Seek(kContentEnd);
  return static_cast<uint32_t>(cursor->GetPosition());
}

uint32_t CURDatabaseContent::GetDatabaseSize() {
  COdbStoreBase* store = GetStore();
  // This counts only the fixed record, in which a text takes the 8 bytes of its handle; the texts'
  // own bytes, the content and a flat 400 are added below.
  const uint32_t stored = GetFileLength(store != nullptr ? store->GetFileFormat() : nullptr);
  return stored + m_url.GetLength() + m_title.GetLength() + m_cookie.GetLength() +
         m_agent.GetLength() + 400 + GetContentLength();
}

// ---------------------------------------------------------------------------
// COdbPersist

uint32_t CURDatabaseContent::GetFileLength(const COdbFileFormat* format) const {
  // In the layout the test checks, this is 6 + 32 + 36 + 22 + 5 = 101 bytes. A field added to
  // WriteObject has to be counted here too.
  return COdbPersistMFC::GetFileLength(format) +
         kPageRecordTextHandles * COdbBlobHandle::GetFileLength(format) + kPageRecordFieldBytes +
         COdbIndexPart::GetFileLength(format) + kPageRecordTailBytes;
}

// Lists the same tags as GetValue; a tag added to one needs the other, or it falls through to the
// base class here.
uint32_t CURDatabaseContent::GetPartType(uint32_t tag) const {
  switch (tag) {
    case kTagURLKey:
    case kTagLastHit:
    case kTagHits:
    case kTagLastAccess:
    case kTagExpiry:
      return kOdbTypeULong;
    default:
      return COdbPersistMFC::GetPartType(tag);
  }
}

bool CURDatabaseContent::GetValue(uint32_t tag, uint32_t type, void* out, size_t out_size) {
  uint32_t value = 0;
  switch (tag) {
    case kTagURLKey:
      value = m_key;
      break;
    case kTagLastHit:
      // Signed fields travel as unsigned, so -2 becomes 0xFFFFFFFE and compares above every
      // positive count.
      value = static_cast<uint32_t>(m_lastHit);
      break;
    case kTagHits:
      value = static_cast<uint32_t>(m_hits);
      break;
    case kTagLastAccess:
      value = m_lastAccess;
      break;
    case kTagExpiry:
      // The expiry is computed by GetExpiryTime, not read from the stored m_explicitExpiry.
      value = GetExpiryTime();
      break;
    default:
      return COdbPersistMFC::GetValue(tag, type, out, out_size);
  }
  OdbConvertValue(&value, kOdbTypeULong, out, type, out_size);
  return true;
}

// The fields carry no tags, so nothing but the order of the calls tells them apart: it must match
// WriteObject exactly.
void CURDatabaseContent::ReadObject(COdbStream& stream, uint32_t tag) {
  COdbPersistMFC::ReadObject(stream, tag);
  for (COdbBlobHandle* handle : {&m_url, &m_title, &m_cookie, &m_agent}) {
    handle->Read(stream, kOdbTagNull);
  }
  m_lastAccess = stream.ReadULong(kOdbTagNull);
  m_explicitExpiry = stream.ReadULong(kOdbTagNull);
  m_fetchTime = stream.ReadULong(kOdbTagNull);
  m_lastModified = stream.ReadULong(kOdbTagNull);
  m_size = stream.ReadULong(kOdbTagNull);
  m_contentHash = stream.ReadULong(kOdbTagNull);
  m_hits = stream.ReadLong(kOdbTagNull);
  m_lastHit = stream.ReadLong(kOdbTagNull);
  m_key = stream.ReadULong(kOdbTagNull);
  m_content.ReadObject(stream);
  // Any nonzero byte is taken as 1, so the field holds just 0 or 1 after a read.
  m_valid = stream.ReadChar(kOdbTagNull) != 0 ? 1 : 0;
  m_contentType = stream.ReadChar(kOdbTagNull);
}

void CURDatabaseContent::WriteObject(COdbStream& stream, uint32_t tag) {
  COdbPersistMFC::WriteObject(stream, tag);
  for (COdbBlobHandle* handle : {&m_url, &m_title, &m_cookie, &m_agent}) {
    handle->Write(stream, kOdbTagNull);
  }
  stream.WriteULong(m_lastAccess, kOdbTagNull);
  stream.WriteULong(m_explicitExpiry, kOdbTagNull);
  stream.WriteULong(m_fetchTime, kOdbTagNull);
  stream.WriteULong(m_lastModified, kOdbTagNull);
  stream.WriteULong(m_size, kOdbTagNull);
  stream.WriteULong(m_contentHash, kOdbTagNull);
  stream.WriteLong(m_hits, kOdbTagNull);
  stream.WriteLong(m_lastHit, kOdbTagNull);
  stream.WriteULong(m_key, kOdbTagNull);
  m_content.WriteObject(stream);
  stream.WriteChar(m_valid != 0 ? 1 : 0, kOdbTagNull);
  stream.WriteChar(m_contentType, kOdbTagNull);
  const uint8_t reserved[3] = {};
  // These bytes fill the record up to the length GetFileLength promises: with valid at offset 96
  // and the type at 97, they take 98 to 100.
  stream.WriteBytes(reserved, sizeof reserved, kOdbTagNull);
}

// Returns 1 when the record, its content root or a text has moved, and 0 otherwise. A busy record
// is left alone and also gives 0.
int CURDatabaseContent::Commit(COdbStream& stream, bool force, bool relocate, bool children) {
  if (IsBusy()) return 0;
  // The content and the texts first: a moved root or text changes this
  // record, which is then written with the new marks.
  bool moved = m_content.Commit(stream, force, relocate) != 0;
  bool texts_moved = false;
  for (COdbBlobHandle* handle : {&m_url, &m_title, &m_cookie, &m_agent}) {
    if (handle->Update(force, relocate)) texts_moved = true;
  }
  // A moved text has a new mark, and that mark is stored in this record; without the dirty flag
  // the base Commit could skip the record and leave the old mark in the file.
  if (texts_moved) SetDirty(kOdbChanged);
  if (COdbPersistMFC::Commit(stream, force, relocate, children) != 0) moved = true;
  // Comes after the base Commit, so that the handles finish only once the record holding their new
  // marks has had its turn to be written.
  for (COdbBlobHandle* handle : {&m_url, &m_title, &m_cookie, &m_agent}) {
    handle->FinishOwnerWrite();
  }
  return (moved || texts_moved) ? 1 : 0;
}

void CURDatabaseContent::AddToFile() {
  COdbPersistMFC::AddToFile();
  m_content.AddToFile();
  for (COdbBlobHandle* handle : {&m_url, &m_title, &m_cookie, &m_agent}) handle->AddToFile();
}

void CURDatabaseContent::RemoveFromFile() {
  // The reference manager's lists were left before (CCacheDatabase::
  // RemoveObject): here the record's own index entry is half gone, and a
  // list could no longer find the record by its ID.
  for (COdbBlobHandle* handle : {&m_agent, &m_cookie, &m_title, &m_url}) handle->RemoveFromFile();
  m_content.RemoveFromFile();
  COdbPersistMFC::RemoveFromFile();
}

bool CURDatabaseContent::Revert() {
  m_content.Unload();
  bool all = true;
  for (COdbBlobHandle* handle : {&m_url, &m_title, &m_cookie, &m_agent}) {
    // The call stands before "&& all" so that each handle is reverted even after an earlier one
    // failed; swapped, the first failure would skip the rest. The return below follows the same
    // rule.
    all = handle->Revert() && all;
  }
  return COdbPersistMFC::Revert() && all;
}

// Until the record has a mark no index or list knows its ID, so the base class can simply set it.
void CURDatabaseContent::SetID(int32_t id) {
  if (GetMark() == 0) {
    COdbPersistMFC::SetID(id);
    return;
  }
  // The lists name the record by its ID as well: it leaves them first.
  CURReferenceMgr* manager = Manager();
  const int32_t listed = manager != nullptr ? manager->GetListedCount() : 0;
  if (manager != nullptr) manager->Unlink(*this);
  // Unlink does not say whether the record was listed, so the count is compared: a drop, say from
  // 5 to 4, means it was, and only then is it linked again under the new ID.
  const bool relink = manager != nullptr && manager->GetListedCount() < listed;
  Refile([this, id] { SetIDField(id); });
  if (relink) manager->Link(*this);
  Save();
}

// Copies the stored state only: the in-use count, the writer and the re-filing flag stay this
// object's own. A source of another class gives just the base part.
void CURDatabaseContent::CopyFrom(const COdbPersist& other) {
  COdbPersistMFC::CopyFrom(other);
  auto* source = dynamic_cast<CURDatabaseContent*>(const_cast<COdbPersist*>(&other));
  if (source == nullptr) return;
  m_key = source->m_key;
  m_lastAccess = source->m_lastAccess;
  m_explicitExpiry = source->m_explicitExpiry;
  m_fetchTime = source->m_fetchTime;
  m_lastModified = source->m_lastModified;
  m_size = source->m_size;
  m_contentHash = source->m_contentHash;
  m_valid = source->m_valid;
  m_contentType = source->m_contentType;
  m_hits = source->m_hits;
  m_lastHit = source->m_lastHit;
  m_content.CopyFrom(source->m_content);
  m_url.CopyBytes(source->m_url);
  m_title.CopyBytes(source->m_title);
  m_cookie.CopyBytes(source->m_cookie);
  m_agent.CopyBytes(source->m_agent);
  SetDirty(kOdbChanged);
}

uint32_t CURDatabaseContent::Resize(const COdbFileFormat* old_format,
                                    const COdbFileFormat* new_format) {
  m_content.Resize(old_format, new_format);
  return COdbPersistMFC::Resize(old_format, new_format);
}

// Asking already frees memory: the texts and the content's nodes are purged here even when the
// answer turns out to be false.
bool CURDatabaseContent::IsPurgeable(size_t* bytes_needed) {
  for (COdbBlobHandle* handle : {&m_url, &m_title, &m_cookie, &m_agent}) {
    handle->Purge(bytes_needed);
  }
  const bool content = PartMayPurge(m_content) && m_content.Purge(bytes_needed);
  return content && m_writer == nullptr && COdbPersistMFC::IsPurgeable(bytes_needed);
}

int CURDatabaseContent::Purge(size_t* bytes_needed) {
  for (COdbBlobHandle* handle : {&m_url, &m_title, &m_cookie, &m_agent}) {
    handle->Purge(bytes_needed);
  }
  // The record itself may go only when its content is fully let go, no writer points at it and
  // nobody uses it. Otherwise 0 is returned, though the texts may already have been purged.
  if (!PartMayPurge(m_content) || !m_content.Purge(bytes_needed) || m_writer != nullptr ||
      m_inUse != 0)
    return 0;
  return COdbPersistMFC::Purge(bytes_needed);
}

intptr_t CURDatabaseContent::Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) {
  // The content's nodes come first, and the first nonzero answer ends the walk.
  if (intptr_t answer = m_content.Apply(function, a, b, c)) return answer;
  return COdbPersistMFC::Apply(function, a, b, c);
}

int CURDatabaseContent::ReplaceChild(COdbPersist* old_child, COdbPersist* new_child) {
  // Compares with the loaded root only, so asking never reads a node from the file.
  if (old_child != nullptr && old_child == m_content.LoadedRoot()) {
    m_content.ReplaceRoot(static_cast<COdbNodeBase*>(old_child),
                          static_cast<COdbNodeBase*>(new_child));
    return 1;
  }
  return COdbPersistMFC::ReplaceChild(old_child, new_child);
}

void CURDatabaseContent::ReleaseChild(COdbPersist* child) {
  // The part holds the root pointer, so it has to hear of the release as well as the base class.
  m_content.RootReleased(static_cast<COdbNodeBase*>(child));
  COdbPersistMFC::ReleaseChild(child);
}
