// The DNS cache's entries live in the cache database while it is open; the
// attached database pointer and every find, remove and add on the entries
// go under the DNS lock, which is let go before the resolver is asked. The
// store lock is held throughout by the calling store thread, except while
// the resolver waits (CNetwork::Resolve gives it up), so the database may be
// detached meanwhile: the pointer is read again after the look-up.
#include "engine/net/dns_cache.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/net/dns_entry.h"
#include "engine/prefs/preferences.h"
#include "engine/stats/statistics.h"
#include "foundation/case_text.h"
#include "foundation/crc32.h"
#include "foundation/http_date.h"
#include "foundation/lock.h"
#include "foundation/lock_guard.h"
#include "foundation/network.h"
#include "foundation/stream_string.h"
#include "foundation/thread_annotations.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/store/odb_object_store.h"

namespace {

CLock& DNSLock() {
  // Never destroyed, so a look-up on a thread that outlives static
  // destruction still finds it.
  static CLock* lock = new CLock;
  return *lock;
}

COdbObjectStore* gDNSDatabase GUARDED_BY(DNSLock()) = nullptr;
std::atomic<DNSClockFunction> gDNSClock{nullptr};

int32_t Now() {
  const DNSClockFunction clock = gDNSClock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : GmtNow();
}

uint32_t CacheLife() {
  return gPreferences != nullptr ? gPreferences->m_dnsCacheLife.load() : 86400;
}

// "now is later than time + life", summed in 64 bits so that a large
// setting cannot wrap the sum into the past.
bool IsExpired(const CDNSEntry& entry, int64_t now) {
  return now > static_cast<int64_t>(entry.Time()) + static_cast<int64_t>(CacheLife());
}

void CountHit() {
  if (CStatistics* statistics = gStatistics.load(std::memory_order_acquire)) {
    statistics->m_dnsHits.fetch_add(1, std::memory_order_relaxed);
  }
}

void CountMiss() {
  if (CStatistics* statistics = gStatistics.load(std::memory_order_acquire)) {
    statistics->m_dnsMisses.fetch_add(1, std::memory_order_relaxed);
  }
}

// The entry filed under `id`, with a reference for the caller, or null.
COdbRefPtr<CDNSEntry> FindEntry(COdbObjectStore* database, int32_t id) {
  COdbPersist* found =
      COdbPersist::FindByID(database, CDNSEntry::kClassID, id, false, nullptr, 0, -1);
  return COdbRefPtr<CDNSEntry>::Adopt(static_cast<CDNSEntry*>(found));
}

// Removes the entry filed under `id`, if any.
void RemoveEntry(COdbObjectStore* database, int32_t id) REQUIRES(DNSLock()) {
  COdbRefPtr<CDNSEntry> entry = FindEntry(database, id);
  if (entry.get() != nullptr) database->RemoveObject(entry.get(), 0);
}

// atoi's reading of a port: blanks, a sign, then decimal digits; a value
// too large for an int is simply out of range.
int64_t ReadPort(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 0xFFFFFFFFLL) break;
  }
  return negative ? -value : value;
}

}  // namespace

void SetDNSClockForTesting(DNSClockFunction clock) {
  gDNSClock.store(clock, std::memory_order_release);
}

COdbObjectStore* DNSDatabase() {
  CLockGuard guard(DNSLock());
  return gDNSDatabase;
}

void PurgeExpiredDNSEntries(COdbObjectStore* database) {
  CLockGuard guard(DNSLock());
  gDNSDatabase = database;
  if (database == nullptr) return;
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, database);
  const int64_t now = Now();
  std::unique_ptr<COdbObjectCursor> cursor =
      database->NewObjectCursor(CDNSEntry::kClassID, nullptr, false, 0, 1);
  COdbPersist* object = cursor->CurrentObject();
  while (object != nullptr) {
    if (IsExpired(*static_cast<CDNSEntry*>(object), now)) {
      // The cursor then stands on the next entry (or, after the last, on the
      // one before it, which was kept).
      const int32_t removed = object->GetID();
      cursor->RemoveCurrent();
      object = cursor->CurrentObject();
      if (object != nullptr && object->GetID() == removed) break;  // not removed: stop
    } else {
      object = cursor->NextObject();
    }
  }
}

void DetachDNSDatabase() {
  CLockGuard guard(DNSLock());
  gDNSDatabase = nullptr;
}

int LookupHostCached(const char* host, uint32_t* address) {
  const char* name = host != nullptr ? host : "";
  const int32_t id = static_cast<int32_t>(Crc32String(name));
  {
    CLockGuard guard(DNSLock());
    if (COdbObjectStore* database = gDNSDatabase) {
      COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, database);
      COdbRefPtr<CDNSEntry> entry = FindEntry(database, id);
      if (entry.get() != nullptr) {
        if (!IsExpired(*entry, Now()) && StrCaseCmp(entry->Host(), name) == 0) {
          CountHit();
          *address = entry->Address();
          return 0;
        }
        // Expired, or another host with the same key: it goes either way.
        database->RemoveObject(entry.get(), 0);
      }
    }
  }

  CountMiss();
  uint32_t found[1] = {0};
  const int rc = gNetwork->Resolve(name, found, 1);
  if (rc != 0) return rc;

  {
    CLockGuard guard(DNSLock());
    if (COdbObjectStore* database = gDNSDatabase) {
      COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, database);
      RemoveEntry(database, id);
      auto entry = COdbRefPtr<CDNSEntry>::Adopt(new CDNSEntry());
      // The id goes in before the entry is filed: AddObject indexes it
      // under the id it has then.
      entry->Set(name, static_cast<uint32_t>(Now()), found[0], id);
      database->AddObject(entry.get(), 0, 0);
    }
  }
  *address = found[0];
  return 0;
}

void ForgetCachedHost(const char* host) {
  const int32_t id = static_cast<int32_t>(Crc32String(host != nullptr ? host : ""));
  CLockGuard guard(DNSLock());
  if (COdbObjectStore* database = gDNSDatabase) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, database);
    RemoveEntry(database, id);
  }
}

int ResolveHostPort(const char* text, uint32_t* address, uint16_t* port) {
  if (text == nullptr) return 0;
  const char* colon = std::strchr(text, ':');
  const CStreamString host = colon != nullptr
                                 ? CStreamString(text, static_cast<size_t>(colon - text))
                                 : CStreamString(text);
  uint32_t found[1] = {0};
  if (gNetwork->Resolve(host.c_str(), found, 1) != 0) return 0;
  if (colon == nullptr) return 0;
  const int64_t value = ReadPort(colon + 1);
  if (value < 1 || value > 65535) return 0;
  *address = found[0];
  *port = static_cast<uint16_t>(value);
  return 1;
}
