// Test helpers for the cache pieces that run on several store threads at
// once (content writers and readers, the content cache thread): a fixture
// that runs the framework and the engine's store environment for a suite,
// an open cache database per test, bodies run on store threads with the
// database current, and the bytes of a reader read to its end.
// Header-only; tests only.
#ifndef VT_ENGINE_CACHE_STORE_THREADS_TEST_UTIL_H_
#define VT_ENGINE_CACHE_STORE_THREADS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cache/cache_database.h"
#include "engine/cache/engine_classes.h"
#include "engine/cache/engine_store_app.h"
#include "engine/cache/ur_database_content.h"
#include "engine/prefs/preferences.h"
#include "engine/stats/statistics.h"
#include "foundation/buffered_stream.h"
#include "foundation/crc32.h"
#include "foundation/framework.h"
#include "foundation/store_context.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/testing/odb_store_thread_test_util.h"
#include "platform/test_folders.h"

class CacheStoreThreadsTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    s_registry = std::make_unique<platform::ScopedRegistryForTesting>();
    InitFramework();
    s_app = std::make_unique<CEngineStoreApp>();
    RegisterEngineClasses();
    RegisterPageRecordIndexes();
  }
  static void TearDownTestSuite() {
    s_app.reset();
    TermFramework();
    s_registry.reset();
  }

 protected:
  void SetUp() override {
    m_prefs = std::make_unique<CPreferences>(CPreferences::kKeyPath);
    gPreferences = m_prefs.get();
    m_statistics = std::make_unique<CStatistics>(m_folder.path());
    gStatistics = m_statistics.get();
  }
  void TearDown() override {
    CloseDatabase();
    gStatistics = nullptr;
    gPreferences = nullptr;
  }

  // Opens the database of the test's folder as gCacheDatabase.
  void OpenDatabase() {
    RunOnStoreThreads({[this] {
      m_database = std::make_unique<CCacheDatabase>(m_folder.path());
      ASSERT_EQ(0, m_database->Open());
      gCacheDatabase = m_database.get();
    }});
  }
  void CloseDatabase() {
    if (m_database == nullptr) return;
    RunOnStoreThreads({[this] {
      gCacheDatabase = nullptr;
      m_database->CloseStore();
      m_database.reset();
    }});
  }

  // Runs every body on its own store thread, with the database current, and
  // waits until all have ended.
  void RunOnStoreThreads(std::vector<std::function<void()>> bodies) {
    std::vector<std::shared_ptr<OdbThreadRun>> runs;
    for (auto& body : bodies) {
      runs.push_back(StartStoreThreadForTesting([this, body = std::move(body)] {
        gOdbCurrentStore = m_database.get();
        gOdbMemberStore = m_database.get();
        body();
      }));
    }
    for (auto& run : runs) {
      ASSERT_TRUE(JoinStoreThreadForTesting(run));
      EXPECT_TRUE(run->done) << "a body threw a store error " << run->error;
    }
  }

  // A new stored page record for `url`, empty. Store lock held.
  COdbRefPtr<CURDatabaseContent> AddRecord(const char* url) {
    auto record = COdbRefPtr<CURDatabaseContent>::Adopt(new CURDatabaseContent());
    record->SetURL(url);
    record->SetKey(Crc32String(url));
    record->SetValid(true);
    m_database->AddObject(record.get(), 0, 0);
    return record;
  }

  platform::ScopedTempFolder m_folder;
  std::unique_ptr<CPreferences> m_prefs;
  std::unique_ptr<CStatistics> m_statistics;
  std::unique_ptr<CCacheDatabase> m_database;

 private:
  static inline std::unique_ptr<platform::ScopedRegistryForTesting> s_registry;
  static inline std::unique_ptr<CEngineStoreApp> s_app;
};

// What a stream answers up to its end: the bytes and the final error.
struct StreamRead {
  std::string bytes;
  int end = 0;
};

// Reads chains until an error; at most `limit` bytes when given (the rest
// stays unread).
inline StreamRead ReadToEnd(CBufferedStream* stream, size_t limit = SIZE_MAX) {
  StreamRead read;
  while (read.bytes.size() < limit) {
    CBuffer* chain = nullptr;
    read.end = stream->GetChain(&chain);
    if (read.end != 0) break;
    std::string text(ChainLength(chain), '\0');
    CopyChainTo(chain, text.data());
    ReleaseChain(chain);
    read.bytes += text;
  }
  return read;
}

// `length` bytes of a pattern that differs with `seed` and the position.
inline std::string PatternBytes(size_t length, int seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 977 + static_cast<size_t>(seed) * 7) & 0xFF);
  }
  return bytes;
}

#endif  // VT_ENGINE_CACHE_STORE_THREADS_TEST_UTIL_H_
