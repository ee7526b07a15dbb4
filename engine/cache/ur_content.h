// CURContent is the engine's view of a page record: the URL and its key, the
// title, the cookie and user agent it was fetched under, its dates, size,
// content hash, validity and content type, its hit counts and its stored
// content (the response head followed by the body). CURDatabaseContent is
// the persistent implementation in the cache database.
//
// The writing flag, the in-use count and the reader count live in memory
// only: they coordinate the fetches and sends of one record across the
// store lock's releases. A record whose in-use count is not 0 is busy:
// purge and eviction step over it and Discard leaves it alone
// (IsInUse; the store's own busy bit is another thing).
//
// Ownership: records are reference-counted (AddRef/Release); texts answered
// by the getters belong to the record and stay valid until the record is
// next changed or the store next purges memory.
//
// Threads: store threads only, under the store lock.
#ifndef VT_ENGINE_CACHE_UR_CONTENT_H_
#define VT_ENGINE_CACHE_UR_CONTENT_H_

#include <cstdint>

class CCharStream;

class CURContent {
 public:
  CURContent() = default;
  CURContent(const CURContent&) = delete;
  CURContent& operator=(const CURContent&) = delete;

  // Marks the record changed so that the next commit writes it.
  virtual void Save() {}
  // Adds the record to the cache database when it is not stored yet, waiting
  // (with the store lock released) while the add is deferred. False when it
  // could not be stored: the caller relays the page without keeping it.
  // May throw CInterruptThread.
  virtual bool Store() = 0;
  // True when the record has its place in the database file.
  virtual bool IsStored() = 0;
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  // Lets the record's texts and content blocks go from memory.
  virtual void PurgeMemory() {}
  // The record's description for the command pages.
  virtual void Dump(CCharStream& /*stream*/) {}
  virtual void SetHits(int32_t count) = 0;
  // Counts a view with the reference manager.
  virtual void Touch() = 0;
  virtual int32_t GetHits() = 0;
  virtual int32_t GetLastHit() { return 0; }
  // Removes every stored content block; the size becomes 0.
  virtual void RemoveContent() = 0;
  virtual void SetKey(uint32_t key) { m_key = key; }
  virtual uint32_t GetKey() { return m_key; }
  // Removes the record from the database, unless it is in use.
  virtual void Discard() = 0;
  // Texts, zero-terminated; "" when unset. Setters store a copy (null is
  // stored as "").
  virtual const char* GetURL() = 0;
  virtual void SetURL(const char* url) = 0;
  virtual const char* GetTitle() = 0;
  virtual void SetTitle(const char* title) = 0;
  virtual const char* GetCookie() = 0;
  virtual void SetCookie(const char* cookie) = 0;
  virtual const char* GetAgent() = 0;
  virtual void SetAgent(const char* agent) = 0;
  virtual ~CURContent() = default;

  // --- The record's decisions ---
  // Sets the valid flag and saves.
  void SetValid(bool valid);
  // Non-zero raises the in-use count; 0 lowers it (never below 0), and a
  // record that is then unused and not valid is discarded.
  void SetInUse(int flag);
  // True when the URL equals `url` byte for byte.
  bool IsURL(const char* url);
  // Explicit expiry = now + seconds (saturating); saved.
  void SetExpiresIn(int64_t seconds);
  // When the stored copy expires (expiry.h), with the running preferences.
  uint32_t GetExpiryTime();

  // --- Fields ---
  uint32_t GetLastAccess() const { return m_lastAccess; }
  void SetLastAccess(uint32_t time);
  uint32_t GetExplicitExpiry() const { return m_explicitExpiry; }
  void SetExplicitExpiry(uint32_t time);
  uint32_t GetFetchTime() const { return m_fetchTime; }
  void SetFetchTime(uint32_t time);
  uint32_t GetLastModified() const { return m_lastModified; }
  void SetLastModified(uint32_t time);
  uint32_t GetSize() const { return m_size; }
  void SetSize(uint32_t size);
  uint32_t GetContentHash() const { return m_contentHash; }
  void SetContentHash(uint32_t hash);
  bool IsValid() const { return m_valid != 0; }
  uint8_t GetContentType() const { return m_contentType; }
  void SetContentType(uint8_t type);
  bool IsWriting() const { return m_writing != 0; }
  void SetWriting(bool writing);
  uint32_t GetInUseCount() const { return m_inUse; }
  bool IsInUse() const { return m_inUse != 0; }
  uint32_t GetReaderCount() const { return m_readers; }
  void AddReader() { ++m_readers; }
  void RemoveReader() {
    if (m_readers > 0) --m_readers;
  }

 protected:
  uint32_t m_key = 0;
  uint32_t m_lastAccess = 0;
  uint32_t m_explicitExpiry = 0;
  uint32_t m_fetchTime = 0;
  uint32_t m_lastModified = 0;
  uint32_t m_size = 0;
  uint32_t m_contentHash = 0;
  uint32_t m_valid = 0;
  uint8_t m_contentType = 0;
  // Not stored.
  uint32_t m_writing = 0;
  uint32_t m_inUse = 0;
  uint32_t m_readers = 0;
};

#endif  // VT_ENGINE_CACHE_UR_CONTENT_H_
