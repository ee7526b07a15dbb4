// CURDatabaseContent (class 22) is the page record as the cache database
// stores it: a persistent object that is also a CURContent. Its content is
// an index part of sequence nodes (class -27) holding the stored response,
// head then body, as a byte sequence of blocks; its four texts (URL, title,
// cookie, user agent) are blob handles, each text stored with its zero.
//
// Stored record, big-endian, no tags (kPageRecordTail* below): the
// persistent part; the four handles (mark and length, 8 bytes each); last
// access, explicit expiry, fetch time, Last-Modified, size, content hash
// (u32 each); hits, last hit (s32); key (u32); the content's descriptor;
// valid and content type (1 byte each); three reserved bytes, written as 0
// and never read.
//
// Index keys (GetValue, unsigned 32-bit): 'URLH' the key, 'URAT' the last hit
// (the reference manager's view number), 'URHC' the hits, 'URHT' the last
// access, 'UREX' the expiry (expiry.h). The database keeps 'URLH' and 'URAT'
// indexes (engine_classes.h); a change of either key re-files the record.
//
// Every persistence step is applied to the content part and the four
// handles as well: they are committed before the record's own fields (a
// part whose root moves changes the record's descriptor), given file space
// after the record and freed before it. Removing the record from the
// database (CCacheDatabase::RemoveObject) also takes it out of the reference
// manager's lists.
//
// Ownership: reference-counted through the store (COdbPersist); the content
// part holds its tree's root, the handles their bytes.
// Threads: store threads only, under the store lock.
#ifndef VT_ENGINE_CACHE_UR_DATABASE_CONTENT_H_
#define VT_ENGINE_CACHE_UR_DATABASE_CONTENT_H_

#include <cstdint>

#include "engine/cache/ur_content.h"
#include "objectstore/archive/odb_archive_persist.h"
#include "objectstore/btree/odb_index_part.h"
#include "objectstore/format/odb_four_cc.h"
#include "objectstore/space/odb_blob_handle.h"

class CContentWriter;
class CURReferenceMgr;

inline constexpr int32_t kClassPageRecord = 22;
inline constexpr uint32_t kTagURLKey = OdbFourCC("URLH");
inline constexpr uint32_t kTagLastHit = OdbFourCC("URAT");
inline constexpr uint32_t kTagHits = OdbFourCC("URHC");
inline constexpr uint32_t kTagLastAccess = OdbFourCC("URHT");
inline constexpr uint32_t kTagExpiry = OdbFourCC("UREX");

// The record's bytes after the persistent part, besides the content's
// descriptor: four handles, nine 32-bit fields, then valid, type and three
// reserved bytes.
inline constexpr uint32_t kPageRecordTextHandles = 4;
inline constexpr uint32_t kPageRecordFieldBytes = 36;
inline constexpr uint32_t kPageRecordTailBytes = 5;

class CURDatabaseContent final : public COdbPersistMFC, public CURContent {
 public:
  CURDatabaseContent();
  ~CURDatabaseContent() override;
  // The factory: a new, unstored record; the caller owns its reference.
  static COdbPersist* Create();

  // --- CURContent ---
  void Save() override;
  bool Store() override;
  bool IsStored() override { return GetMark() != 0; }
  void AddRef() override { COdbPersist::AddRef(); }
  void Release() override { ReleaseRef(); }
  void PurgeMemory() override;
  void Dump(CCharStream& stream) override;
  void SetHits(int32_t count) override;
  void Touch() override;
  int32_t GetHits() override { return m_hits; }
  int32_t GetLastHit() override { return m_lastHit; }
  void RemoveContent() override;
  void SetKey(uint32_t key) override;
  void Discard() override;
  const char* GetURL() override { return TextOf(m_url); }
  void SetURL(const char* url) override;
  const char* GetTitle() override { return TextOf(m_title); }
  void SetTitle(const char* title) override { SetText(m_title, title); }
  const char* GetCookie() override { return TextOf(m_cookie); }
  void SetCookie(const char* cookie) override { SetText(m_cookie, cookie); }
  const char* GetAgent() override { return TextOf(m_agent); }
  void SetAgent(const char* agent) override { SetText(m_agent, agent); }

  // --- COdbPersist ---
  int32_t GetClassID() const override { return kClassPageRecord; }
  uint32_t GetFileLength(const COdbFileFormat* format) const override;
  uint32_t GetPartType(uint32_t tag) const override;
  bool GetValue(uint32_t tag, uint32_t type, void* out, size_t out_size) override;
  void ReadObject(COdbStream& stream, uint32_t tag) override;
  void WriteObject(COdbStream& stream, uint32_t tag) override;
  int Commit(COdbStream& stream, bool force, bool relocate, bool children) override;
  void AddToFile() override;
  void RemoveFromFile() override;
  bool Revert() override;
  void SetID(int32_t id) override;
  void CopyFrom(const COdbPersist& other) override;
  uint32_t Resize(const COdbFileFormat* old_format, const COdbFileFormat* new_format) override;
  bool IsPurgeable(size_t* bytes_needed) override;
  int Purge(size_t* bytes_needed) override;
  intptr_t Apply(OdbApplyFunction function, intptr_t a, intptr_t b, intptr_t c) override;
  int ReplaceChild(COdbPersist* old_child, COdbPersist* new_child) override;
  void ReleaseChild(COdbPersist* child) override;

  // The reference manager's view stamp: last hit = `number`, re-filed in
  // the 'URAT' index, saved.
  void StampAccess(int32_t number);
  // The hit count only, without saving (the reference manager's moves).
  void SetHitsField(int32_t count) { m_hits = count; }
  // True while the record leaves and rejoins its indexes for a key change.
  bool IsRefiling() const { return m_refiling; }

  // The stored response, head then body (odb_sequence.h walks it).
  COdbIndexPart& Content() { return m_content; }
  // The number of content bytes stored.
  uint32_t GetContentLength();
  // The record's size in the database as the dump shows it.
  uint32_t GetDatabaseSize();

  CContentWriter* GetWriter() const { return m_writer; }
  void SetWriter(CContentWriter* writer) { m_writer = writer; }

 private:
  static const char* TextOf(COdbBlobHandle& handle);
  void SetText(COdbBlobHandle& handle, const char* text);
  // The reference manager of the record's database, or null.
  CURReferenceMgr* Manager();
  // Runs `change` with the record out of its store's indexes, so that a key
  // it changes is filed anew; the content and the texts stay where they are.
  template <class Change>
  void Refile(Change change);

  COdbIndexPart m_content;
  COdbBlobHandle m_url;
  COdbBlobHandle m_title;
  COdbBlobHandle m_cookie;
  COdbBlobHandle m_agent;
  int32_t m_hits = 0;
  int32_t m_lastHit = 0;
  CContentWriter* m_writer = nullptr;  // not owned
  // Set while the record is re-filed: its removal from the indexes is not a
  // removal from the database.
  bool m_refiling = false;
};

#endif  // VT_ENGINE_CACHE_UR_DATABASE_CONTENT_H_
