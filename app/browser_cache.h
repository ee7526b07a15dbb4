// The start-up cleaning of Internet Explorer's own cache: the entries of
// pages that came through the proxy (their stored headers carry the agent
// token "Brimwater-VornTallick") are deleted, so the browser asks the proxy
// again instead of showing its own copy; with "Delete IE Cache On Startup"
// set, the ordinary page entries (type bit 0x1 or 0x2) go too. Cookies
// (0x100000) always stay. Only for Internet Explorer 4 (HKLM string 181
// "Version" beginning with "4").
//
// CUrlCacheLibrary is the seam for the cache library ("WinInet.dll": loaded
// by name, its four enumeration functions found by name). This desktop has
// none: CNoUrlCacheLibrary cannot be loaded, and the cleaning then stops as
// it does for a missing library. Tests use a fake cache.
//
// Threads: the user-interface thread, at start-up.
#ifndef VT_APP_BROWSER_CACHE_H_
#define VT_APP_BROWSER_CACHE_H_

#include <cstdint>
#include <string>

inline constexpr char kAgentToken[] = "Brimwater-VornTallick";
inline constexpr uint32_t kCacheEntryNormal = 0x1;
inline constexpr uint32_t kCacheEntryStickyOrSparse = 0x2;
inline constexpr uint32_t kCacheEntryCookie = 0x100000;

// One entry as the enumeration gives it.
struct CUrlCacheEntry {
  std::string source_url;
  std::string header_info;  // empty: the entry has no stored headers
  uint32_t type = 0;
};

class CUrlCacheLibrary {
 public:
  enum class Find { kFound, kNone, kTooSmall };

  virtual ~CUrlCacheLibrary() = default;
  // Loads the library by name; false when it cannot be loaded.
  virtual bool Load(const std::string& name) = 0;
  virtual void Unload() = 0;
  // Whether the loaded library has the function.
  virtual bool HasFunction(const std::string& name) = 0;
  // The first entry matching `pattern`, in a buffer of *size bytes. kTooSmall
  // leaves the enumeration where it was and sets *size to the bytes the
  // entry needs. *handle is the enumeration (FindFirst's kTooSmall and
  // kNone make none).
  virtual Find FindFirst(const std::string& pattern, uint32_t* size, CUrlCacheEntry* entry,
                         uintptr_t* handle) = 0;
  virtual Find FindNext(uintptr_t handle, uint32_t* size, CUrlCacheEntry* entry) = 0;
  virtual bool DeleteEntry(const std::string& source_url) = 0;
  virtual void FindClose(uintptr_t handle) = 0;
};

// The desktop's: no cache library.
class CNoUrlCacheLibrary final : public CUrlCacheLibrary {
 public:
  bool Load(const std::string&) override { return false; }
  void Unload() override {}
  bool HasFunction(const std::string&) override { return false; }
  Find FindFirst(const std::string&, uint32_t*, CUrlCacheEntry*, uintptr_t*) override {
    return Find::kNone;
  }
  Find FindNext(uintptr_t, uint32_t*, CUrlCacheEntry*) override { return Find::kNone; }
  bool DeleteEntry(const std::string&) override { return false; }
  void FindClose(uintptr_t) override {}
};

class CBrowserCacheCleaner {
 public:
  static constexpr uint32_t kEntryBufferBytes = 4096;
  // An entry that claims more than this ends the scan (no unbounded buffer).
  static constexpr uint32_t kMaxEntryBytes = 1u << 20;

  explicit CBrowserCacheCleaner(CUrlCacheLibrary* library) : m_library(library) {}

  // Cleans the cache as described above; `delete_all` is the preference
  // "Delete IE Cache On Startup". Answers the entries deleted.
  int Clean(bool delete_all);

 private:
  CUrlCacheLibrary* m_library;
};

#endif  // VT_APP_BROWSER_CACHE_H_
