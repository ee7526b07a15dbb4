// Test helpers for the cache database: the environment every test needs (the
// engine's store application, a preferences record, the engine's classes and
// indexes, a fresh program folder, recorders for the database's seams), and
// page records described by a plain struct, written into a database and read
// back. Header-only; tests only. One thread.
#ifndef VT_ENGINE_CACHE_CACHE_TEST_UTIL_H_
#define VT_ENGINE_CACHE_CACHE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cache/cache_database.h"
#include "engine/cache/cache_seams.h"
#include "engine/cache/engine_classes.h"
#include "engine/cache/engine_store_app.h"
#include "engine/cache/ur_database_content.h"
#include "engine/cache/ur_reference_mgr.h"
#include "engine/prefs/preferences.h"
#include "foundation/crc32.h"
#include "foundation/store_context.h"
#include "objectstore/btree/odb_node.h"
#include "objectstore/classindex/odb_object_cursor.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/space/odb_sequence.h"
#include "platform/test_folders.h"

namespace cache_test {

// Events posted through the seam, in order.
inline std::vector<int> gEvents;
inline void RecordEvent(int event) {
  gEvents.push_back(event);
}
inline int gDNSAttaches = 0;
inline int gDNSDetaches = 0;
inline void RecordAttach(COdbObjectStore&) {
  ++gDNSAttaches;
}
inline void RecordDetach() {
  ++gDNSDetaches;
}

// A page record's stored fields. The key is the URL's CRC-32 unless set.
struct Page {
  std::string url;
  std::string title;
  const char* cookie = nullptr;  // null: never set
  std::string agent = "TestAgent/1.0";
  uint32_t last_access = 0;
  uint32_t expiry = 0;
  uint32_t fetch_time = 0;
  uint32_t last_modified = 0;
  uint32_t hash = 0;
  int32_t hits = 0;
  uint32_t key = 0;
  bool valid = true;
  uint8_t type = 2;
  std::string content;  // head then body

  uint32_t Key() const { return key != 0 ? key : Crc32String(url.c_str()); }
};

// Bytes of a body: a pattern that differs with `seed` and the position.
inline std::string Body(size_t length, int seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7) & 0xFF);
  return bytes;
}

inline Page MakePage(int n, size_t body_length) {
  Page page;
  page.url = "http://host" + std::to_string(n) + ".example/page" + std::to_string(n) + ".html";
  page.title = "Page " + std::to_string(n);
  page.fetch_time = 900000000u + static_cast<uint32_t>(n);
  page.last_modified = 800000000u + static_cast<uint32_t>(n);
  page.hash = 0xA5A50000u + static_cast<uint32_t>(n);
  page.hits = n;
  page.content = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_length) + "\r\n\r\n" +
                 Body(body_length, n);
  return page;
}

// Appends the content in blocks of at most 1460 bytes, as a fetch does.
inline void WriteContent(CURDatabaseContent& record, const std::string& content) {
  std::unique_ptr<COdbSequenceCursor> cursor = COdbSequenceCursor::New(&record.Content(), true);
  cursor->Seek(0x7FFFFFFF);
  for (size_t at = 0; at < content.size(); at += 1460) {
    const size_t n = std::min<size_t>(1460, content.size() - at);
    cursor->Append(static_cast<int32_t>(n), content.data() + at);
  }
}

inline std::string ReadContent(CURDatabaseContent& record) {
  if (record.Content().GetCount() == 0) return "";
  std::unique_ptr<COdbSequenceCursor> cursor = COdbSequenceCursor::New(&record.Content(), true);
  std::string bytes;
  char buffer[4096];
  for (int32_t n; (n = cursor->ReadData(sizeof buffer, buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

// Stores a new record with the page's fields and content; answers it.
inline COdbRefPtr<CURDatabaseContent> AddPage(CCacheDatabase& database, const Page& page) {
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &database);
  auto record = COdbRefPtr<CURDatabaseContent>::Adopt(new CURDatabaseContent());
  record->SetURL(page.url.c_str());
  record->SetTitle(page.title.c_str());
  if (page.cookie != nullptr) record->SetCookie(page.cookie);
  record->SetAgent(page.agent.c_str());
  record->SetKey(page.Key());
  record->SetLastAccess(page.last_access);
  record->SetExplicitExpiry(page.expiry);
  record->SetFetchTime(page.fetch_time);
  record->SetLastModified(page.last_modified);
  record->SetContentHash(page.hash);
  record->SetHits(page.hits);
  record->SetValid(page.valid);
  record->SetContentType(page.type);
  // In use while it is filled, as a fetch holds it: an eviction that the
  // growth sets off steps over it.
  record->SetInUse(1);
  database.AddObject(record.get(), 0, 0);
  WriteContent(*record, page.content);
  record->SetSize(static_cast<uint32_t>(page.content.size()));
  if (page.valid) record->SetInUse(0);  // an invalid one stays held
  return record;
}

// Every stored field of the record equals the page's.
inline void ExpectPage(CURDatabaseContent& record, const Page& page) {
  SCOPED_TRACE(page.url);
  EXPECT_STREQ(record.GetURL(), page.url.c_str());
  EXPECT_STREQ(record.GetTitle(), page.title.c_str());
  EXPECT_STREQ(record.GetCookie(), page.cookie != nullptr ? page.cookie : "");
  EXPECT_STREQ(record.GetAgent(), page.agent.c_str());
  EXPECT_EQ(record.GetKey(), page.Key());
  EXPECT_EQ(record.GetLastAccess(), page.last_access);
  EXPECT_EQ(record.GetExplicitExpiry(), page.expiry);
  EXPECT_EQ(record.GetFetchTime(), page.fetch_time);
  EXPECT_EQ(record.GetLastModified(), page.last_modified);
  EXPECT_EQ(record.GetContentHash(), page.hash);
  EXPECT_EQ(record.GetHits(), page.hits);
  EXPECT_EQ(record.IsValid(), page.valid);
  EXPECT_EQ(record.GetContentType(), page.type);
  EXPECT_EQ(record.GetSize(), page.content.size());
  EXPECT_TRUE(ReadContent(record) == page.content) << "content differs";
}

// Every page record of the database, by URL: the URL, title, cookie and
// content, and the numbers, as one comparable text each.
inline std::map<std::string, std::string> Snapshot(CCacheDatabase& database) {
  std::map<std::string, std::string> pages;
  COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, &database);
  std::unique_ptr<COdbObjectCursor> cursor =
      database.NewObjectCursor(kClassPageRecord, nullptr, false, 0, 1);
  for (COdbPersist* o = cursor->CurrentObject(); o != nullptr; o = cursor->NextObject()) {
    auto* record = static_cast<CURDatabaseContent*>(o);
    std::string text = std::string(record->GetTitle()) + "|" + record->GetCookie() + "|" +
                       std::to_string(record->GetKey()) + "|" + std::to_string(record->GetHits()) +
                       "|" + std::to_string(record->GetLastHit()) + "|" + ReadContent(*record);
    pages[record->GetURL()] = text;
  }
  return pages;
}

// The IDs of a list's members, from its head.
inline std::vector<int32_t> Members(COdbIndexPart& list) {
  std::vector<int32_t> ids;
  list.ForEach(
      [](COdbNodeBase* node, int index, intptr_t, intptr_t out) -> intptr_t {
        COdbPersist* object = node->GetEntryObject(index);
        reinterpret_cast<std::vector<int32_t>*>(out)->push_back(object != nullptr ? object->GetID()
                                                                                  : -1);
        return 0;
      },
      reinterpret_cast<intptr_t>(&ids));
  return ids;
}

// The environment of one test: set up in the constructor, undone in the
// destructor.
class CCacheEnvironment {
 public:
  CCacheEnvironment() {
    gPreferences = &m_preferences;
    RegisterEngineClasses();
    RegisterPageRecordIndexes();
    gEvents.clear();
    gDNSAttaches = gDNSDetaches = 0;
    gCacheEventPoster = &RecordEvent;
    gCacheDNSAttacher = &RecordAttach;
    gCacheDNSDetacher = &RecordDetach;
  }
  ~CCacheEnvironment() {
    gCacheEventPoster = nullptr;
    gCacheDNSAttacher = kCacheDNSAttacherDefault;
    gCacheDNSDetacher = kCacheDNSDetacherDefault;
    CURReferenceMgr::SetEvictForTesting(nullptr);
    gPreferences = nullptr;
  }
  CCacheEnvironment(const CCacheEnvironment&) = delete;
  CCacheEnvironment& operator=(const CCacheEnvironment&) = delete;

  CPreferences& Preferences() { return m_preferences; }
  const std::string& Folder() const { return m_folder.path(); }
  std::string File(const char* name) const { return m_folder.Join(name); }

  // A new database object on the folder, opened.
  std::unique_ptr<CCacheDatabase> OpenDatabase() {
    auto database = std::make_unique<CCacheDatabase>(Folder());
    EXPECT_EQ(database->Open(), 0);
    return database;
  }

 private:
  CEngineStoreApp m_app;
  CPreferences m_preferences{"Software\\Brimwater\\Vorn Tallick Test\\Preferences"};
  platform::ScopedTempFolder m_folder;
};

}  // namespace cache_test

#endif  // VT_ENGINE_CACHE_CACHE_TEST_UTIL_H_
