#include "engine/net/dns_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/net/dns_entry.h"
#include "engine/net/net_test_util.h"
#include "engine/stats/statistics.h"
#include "foundation/crc32.h"
#include "foundation/framework_test_util.h"
#include "foundation/test_util.h"
#include "objectstore/format/odb_format.h"
#include "objectstore/objects/odb_ref_ptr.h"
#include "objectstore/objects/odb_save_value.h"
#include "objectstore/store/odb_object_store.h"
#include "objectstore/testing/odb_store_test_util.h"
#include "platform/resolver.h"
#include "platform/test_folders.h"

namespace {

using net_test::gResolverCalls;

constexpr int32_t kStart = 1000000000;
int32_t gNow = kStart;
int32_t TestClock() {
  return gNow;
}

class CDNSCacheTest : public FrameworkSuiteForTesting {
 protected:
  void SetUp() override {
    odb_store_test::Setup();
    RegisterDNSEntryClass();
    SetDNSClockForTesting(&TestClock);
    gNow = kStart;
    gResolverCalls = 0;
    m_path = m_folder.Join("VT.database");
    m_statistics = std::make_unique<CStatistics>(m_folder.path());
    gStatistics = m_statistics.get();
  }
  void TearDown() override {
    DetachDNSDatabase();
    CloseStore();
    gStatistics = nullptr;
    SetDNSClockForTesting(nullptr);
  }

  // Creates (or opens again) the store and attaches the cache to it, which
  // purges the expired entries.
  void OpenStore(bool create) {
    m_store = std::make_unique<COdbObjectStore>();
    m_store->AttachFile(m_path);
    if (create) m_store->CreateFile();
    ASSERT_EQ(0, m_store->Open(kOdbAccessReadWrite, true));
    PurgeExpiredDNSEntries(m_store.get());
  }
  void CloseStore() {
    if (!m_store) return;
    DetachDNSDatabase();
    {
      COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, m_store.get());
      m_store->Commit(0, 1, nullptr);
    }
    m_store->Close(0);
    m_store.reset();
  }
  // The entry filed under the host's key, or null.
  COdbRefPtr<CDNSEntry> EntryOf(const char* host) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, m_store.get());
    return COdbRefPtr<CDNSEntry>::Adopt(static_cast<CDNSEntry*>(
        COdbPersist::FindByID(m_store.get(), CDNSEntry::kClassID,
                              static_cast<int32_t>(Crc32String(host)), false, nullptr, 0, -1)));
  }
  // Files an entry for `host` under `key_host`'s key, as a colliding name
  // would be.
  void AddEntry(const char* key_host, const char* host, uint32_t address) {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, m_store.get());
    auto entry = COdbRefPtr<CDNSEntry>::Adopt(new CDNSEntry());
    entry->Set(host, static_cast<uint32_t>(gNow), address,
               static_cast<int32_t>(Crc32String(key_host)));
    m_store->AddObject(entry.get(), 0, 0);
  }
  int32_t EntryCount() {
    COdbSaveValue<COdbObjectStore*> current(gOdbCurrentStore, m_store.get());
    return m_store->CountObjects(CDNSEntry::kClassID, false);
  }
  static uint32_t Lookup(const char* host) {
    uint32_t address = 0;
    EXPECT_VT_OK(LookupHostCached(host, &address));
    return address;
  }

  platform::ScopedResolverForTesting m_resolver{&net_test::FakeLookUp};
  net_test::ScopedPreferences m_preferences;
  platform::ScopedTempFolder m_folder;
  std::string m_path;
  std::unique_ptr<CStatistics> m_statistics;
  std::unique_ptr<COdbObjectStore> m_store;
};

// Also the filing: an entry added before its id was set stayed filed under
// the store's next id, so every later look-up missed.
TEST_F(CDNSCacheTest, AnswerIsUsedUpToItsLifeAndResolvedAgainAfter) {
  OpenStore(true);
  m_preferences->m_dnsCacheLife = 86400;
  EXPECT_EQ(net_test::kLoopback, Lookup("www.a.org"));
  EXPECT_EQ(1, gResolverCalls.load());

  gNow = kStart + 86400;
  EXPECT_EQ(net_test::kLoopback, Lookup("www.a.org"));
  EXPECT_EQ(1, gResolverCalls.load()) << "a hit asks no resolver";

  gNow = kStart + 86401;
  EXPECT_EQ(net_test::kLoopback, Lookup("www.a.org"));
  EXPECT_EQ(2, gResolverCalls.load());
  EXPECT_EQ(static_cast<uint32_t>(kStart + 86401), EntryOf("www.a.org")->Time());
  EXPECT_EQ(1, EntryCount());
  EXPECT_EQ(1u, m_statistics->m_dnsHits.load());
  EXPECT_EQ(2u, m_statistics->m_dnsMisses.load());
}

// The expiry sum was 32 bits: a huge "DNS Cache Life" wrapped it into the
// past, so every look-up went to the resolver.
TEST_F(CDNSCacheTest, HugeCacheLifeDoesNotWrap) {
  OpenStore(true);
  m_preferences->m_dnsCacheLife = 0xFFFFFFF0u;
  Lookup("www.a.org");
  gNow = kStart + 1000;
  Lookup("www.a.org");
  EXPECT_EQ(1, gResolverCalls.load());
}

TEST_F(CDNSCacheTest, KeyCollisionsAreToldApartIgnoringCase) {
  OpenStore(true);
  // Another name under the key: replaced by a fresh answer.
  AddEntry("www.b.org", "www.other.org", 0x0A000001);
  EXPECT_EQ(net_test::kLoopback, Lookup("www.b.org"));
  EXPECT_EQ(1, gResolverCalls.load());
  EXPECT_STREQ("www.b.org", EntryOf("www.b.org")->Host());

  // The same name in other capitals under the key: a hit.
  AddEntry("www.c.org", "WWW.C.ORG", 0x0A000002);
  EXPECT_EQ(0x0A000002u, Lookup("www.c.org"));
  EXPECT_EQ(1, gResolverCalls.load());
}

TEST_F(CDNSCacheTest, ForgottenHostAndFailuresGoToTheResolver) {
  OpenStore(true);
  Lookup("www.d.org");
  ForgetCachedHost("www.d.org");
  EXPECT_EQ(nullptr, EntryOf("www.d.org").get());
  Lookup("www.d.org");
  EXPECT_EQ(2, gResolverCalls.load());

  uint32_t address = 0;
  EXPECT_VT_ERROR(kErrHostNotFound, LookupHostCached("www.d.com", &address));
  EXPECT_EQ(nullptr, EntryOf("www.d.com").get()) << "a failure stores nothing";
  EXPECT_EQ(1, EntryCount());
}

TEST_F(CDNSCacheTest, DetachedCacheIsAPlainResolver) {
  Lookup("www.e.org");
  Lookup("www.e.org");
  EXPECT_EQ(2, gResolverCalls.load());
  EXPECT_EQ(2u, m_statistics->m_dnsMisses.load());
}

// A host whose key is above 0x7FFFFFFF has a negative id: it must be found
// again after the database was closed and opened.
TEST_F(CDNSCacheTest, EntriesSurviveAReopenAndExpiredOnesArePurged) {
  std::string high;
  for (int i = 0; high.empty(); ++i) {
    const std::string name = "h" + std::to_string(i) + ".org";
    if (Crc32String(name.c_str()) > 0x7FFFFFFFu) high = name;
  }
  OpenStore(true);
  Lookup("old.org");
  gNow = kStart + 86400;
  Lookup(high.c_str());
  CloseStore();

  gNow = kStart + 86401;  // "old.org" has expired, the other not
  OpenStore(false);
  EXPECT_EQ(1, EntryCount());
  EXPECT_EQ(nullptr, EntryOf("old.org").get());
  const int calls = gResolverCalls.load();
  EXPECT_EQ(net_test::kLoopback, Lookup(high.c_str()));
  EXPECT_EQ(calls, gResolverCalls.load()) << high << " was not found again";
}

TEST_F(CDNSCacheTest, StoredRecordLayout) {
  OpenStore(true);
  Lookup("www.f.org");
  COdbRefPtr<CDNSEntry> entry = EntryOf("www.f.org");
  ASSERT_NE(nullptr, entry.get());
  const uint32_t mark = entry->GetMark();
  entry.Release();
  CloseStore();

  const std::vector<uint8_t> bytes = odb_store_test::ReadFileBytes(m_path);
  // After the persistent part (6 bytes with versions): the blob's mark and
  // length, the time and the address, big-endian.
  const uint8_t* record = &bytes[mark + 6];
  const uint32_t text_mark = OdbGetU32(record);
  EXPECT_EQ(10u, OdbGetU32(record + 4));
  EXPECT_EQ(static_cast<uint32_t>(kStart), OdbGetU32(record + 8));
  EXPECT_EQ(net_test::kLoopback, OdbGetU32(record + 12));
  ASSERT_LE(text_mark + 10, bytes.size());
  EXPECT_EQ(std::string("www.f.org", 10),
            std::string(reinterpret_cast<const char*>(&bytes[text_mark]), 10));
}

TEST_F(CDNSCacheTest, ResolveHostPortTable) {
  struct Case {
    const char* text;
    int answer;
    uint32_t address;
    uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.1:2400", 1, net_test::kLoopback, 2400},
      {"www.g.org:8080", 1, net_test::kLoopback, 8080},
      {"127.0.0.1:80x", 1, net_test::kLoopback, 80},
      {"127.0.0.1", 0, 0, 0},
      {"127.0.0.1:99999", 0, 0, 0},
      {"127.0.0.1:0", 0, 0, 0},
      {"127.0.0.1:-80", 0, 0, 0},
      {"127.0.0.1:", 0, 0, 0},
      {"www.g.com:80", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_EQ(c.answer, ResolveHostPort(c.text, &address, &port));
    EXPECT_EQ(c.address, address);
    EXPECT_EQ(c.port, port);
  }
}

}  // namespace
