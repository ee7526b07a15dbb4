/*
 * Drives the cache cleaner with a scripted cache and a scratch registry that holds the browser
 * version. The fake hands out its entries in order, enforces the buffer size each one needs, and
 * logs the calls, so the tests can check which entries were deleted as well as that the library is
 * loaded, closed and unloaded in the right order. The version decides whether the cleaner gets as
 * far as loading the library.
 */
#include "app/browser_cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/registry_key.h"
#include "platform/test_folders.h"

namespace {

// A cache of entries, each with the buffer size it needs.
class CFakeUrlCache final : public CUrlCacheLibrary {
 public:
  struct Stored {
    CUrlCacheEntry entry;
    // The buffer size in bytes below which the fake answers kTooSmall. It is independent of the
    // real length of the strings.
    uint32_t needs;
  };
  bool Load(const std::string& name) override {
    m_calls.push_back("load " + name);
    return m_loads;
  }
  void Unload() override { m_calls.push_back("unload"); }
  // One function at a time can be made missing, by its name.
  bool HasFunction(const std::string& name) override { return name != m_missing; }
  // Starts the enumeration over and logs every call, so a retry with a larger buffer would appear
  // as a second "first" in the log.
  Find FindFirst(const std::string& pattern, uint32_t* size, CUrlCacheEntry* entry,
                 uintptr_t* handle) override {
    m_calls.push_back("first " + pattern);
    m_next = 0;
    const Find found = Give(size, entry);
    // Any non-zero number would do; it comes back in the log as "close 5". Without a found entry
    // the handle stays 0 and the cleaner closes nothing.
    if (found == Find::kFound) *handle = 5;
    return found;
  }
  Find FindNext(uintptr_t, uint32_t* size, CUrlCacheEntry* entry) override { return Give(size, entry); }
  // Only records the address. The entry stays in the list, so deleting during the scan does not
  // shift the position.
  bool DeleteEntry(const std::string& url) override {
    m_deleted.push_back(url);
    return true;
  }
  void FindClose(uintptr_t handle) override { m_calls.push_back("close " + std::to_string(handle)); }

  bool m_loads = true;
  std::string m_missing;
  std::vector<Stored> m_entries;
  std::vector<std::string> m_deleted;
  std::vector<std::string> m_calls;

 private:
  // Moves on only when an entry is handed over. After kTooSmall the position stays, so asking
  // again with the reported size gives the same entry.
  Find Give(uint32_t* size, CUrlCacheEntry* entry) {
    if (m_next >= m_entries.size()) return Find::kNone;
    if (m_entries[m_next].needs > *size) {
      *size = m_entries[m_next].needs;
      return Find::kTooSmall;
    }
    *entry = m_entries[m_next++].entry;
    return Find::kFound;
  }
  size_t m_next = 0;
};

using Urls = std::vector<std::string>;

TEST(BrowserCacheTest, EntriesThatCameThroughTheProxyGoAndCookiesStay) {
  const std::string token = "HTTP/1.0 200 OK\r\nProxy-agent: Brimwater-VornTallick/1.1\r\n\r\n";
  // The cookie carries the token and the normal bit and still stays, because the cookie bit is
  // tested first. The token is matched by case, so "other-case" has no match, and its type 0x4 is
  // outside 0x1 and 0x2, which keeps it even with delete_all. The big entry is first offered 4096
  // bytes, then 10240; it is kept, and the scan reaches the one after it.
  const std::vector<CFakeUrlCache::Stored> entries = {
      {{"http://proxied/", token, kCacheEntryNormal}, 300},
      {{"Cookie:u@site/", token, kCacheEntryCookie | kCacheEntryNormal}, 200},
      {{"http://plain/", "HTTP/1.0 200 OK\r\n\r\n", kCacheEntryNormal}, 200},
      {{"http://sticky/", "", kCacheEntryStickyOrSparse}, 200},
      {{"http://other-case/", "Proxy-agent: brimwater-vorntallick/1.1", 0x4}, 200},
      // Regression: an entry over 4096 bytes ended the scan, so the entries
      // after it were never judged.
      {{"http://big/", std::string(10000, 'h'), 0x4}, 10240},
      {{"http://after-big/", token, 0x4}, 200},
  };
  struct Case {
    const char* version;
    bool delete_all;
    Urls deleted;
  } cases[] = {
      {"4.72.3110.0", false, {"http://proxied/", "http://after-big/"}},
      {"4.72.3110.0", true, {"http://proxied/", "http://plain/", "http://sticky/", "http://after-big/"}},
      {"5.0", true, {}},
      {"", true, {}},
  };
  for (const Case& c : cases) {
    platform::ScopedRegistryForTesting registry;
    CRegistryKey key;
    // Has to be the path that the cleaner takes from the string table; under another key it would
    // find no version and do nothing.
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", 1));
    ASSERT_TRUE(key.SetString("Version", c.version));
    CFakeUrlCache cache;
    cache.m_entries = entries;
    EXPECT_EQ(static_cast<int>(c.deleted.size()), CBrowserCacheCleaner(&cache).Clean(c.delete_all));
    EXPECT_EQ(c.deleted, cache.m_deleted) << c.version << " " << c.delete_all;
    // The cases that delete nothing are the ones with another or an empty version. For them not
    // even the library may be loaded.
    if (!c.deleted.empty()) {
      EXPECT_EQ((Urls{"load WinInet.dll", "first *.*", "close 5", "unload"}), cache.m_calls);
    } else {
      EXPECT_TRUE(cache.m_calls.empty());
    }
  }
}

// Each case stops at a later point: the load fails, a function is missing, or the first search
// finds nothing. A library that was loaded is unloaded again, and with no entry found there is no
// handle to close.
TEST(BrowserCacheTest, NoLibraryOrAMissingFunctionTouchesNothing) {
  platform::ScopedRegistryForTesting registry;
  CRegistryKey key;
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", 1));
  ASSERT_TRUE(key.SetString("Version", "4.0"));
  struct Case {
    bool loads;
    const char* missing;
    Urls calls;
  } cases[] = {
      {false, "", {"load WinInet.dll"}},
      {true, "FindCloseUrlCache", {"load WinInet.dll", "unload"}},
      {true, "", {"load WinInet.dll", "first *.*", "unload"}},  // an empty cache
  };
  for (const Case& c : cases) {
    CFakeUrlCache cache;
    cache.m_loads = c.loads;
    cache.m_missing = c.missing;
    EXPECT_EQ(0, CBrowserCacheCleaner(&cache).Clean(true));
    EXPECT_EQ(c.calls, cache.m_calls) << c.missing;
  }
  // The product's library cannot be loaded: nothing happens.
  CNoUrlCacheLibrary none;
  // The version is still "4.0", so the cleaner gets as far as Load, which answers false.
  EXPECT_EQ(0, CBrowserCacheCleaner(&none).Clean(true));
}

TEST(BrowserCacheTest, AnEntryPastTheBoundEndsTheScan) {
  platform::ScopedRegistryForTesting registry;
  CRegistryKey key;
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", 1));
  ASSERT_TRUE(key.SetString("Version", "4.0"));
  CFakeUrlCache cache;
  // The second entry asks for 1048577 bytes, one more than the bound of 1 << 20, so it is not
  // asked for again and the scan ends there. The third carries the token but is never reached.
  // Type 0 shows that the token alone is enough for a deletion.
  cache.m_entries = {{{"http://a/", "Brimwater-VornTallick", 0}, 100},
                     {{"http://huge/", "Brimwater-VornTallick", 0}, CBrowserCacheCleaner::kMaxEntryBytes + 1},
                     {{"http://c/", "Brimwater-VornTallick", 0}, 100}};
  EXPECT_EQ(1, CBrowserCacheCleaner(&cache).Clean(false));
  EXPECT_EQ(Urls{"http://a/"}, cache.m_deleted);
}

}  // namespace
