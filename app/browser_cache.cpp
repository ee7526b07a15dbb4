#include "app/browser_cache.h"

#include "foundation/registry_key.h"
#include "platform/string_table.h"

namespace {

constexpr uint32_t kInternetExplorerKeyString = 181;
constexpr const char* kFunctions[] = {"FindFirstUrlCacheEntryA", "FindNextUrlCacheEntryA",
                                      "DeleteUrlCacheEntry", "FindCloseUrlCache"};

bool IsInternetExplorer4() {
  const char* key_path = platform::FindString(kInternetExplorerKeyString);
  CRegistryKey key;
  std::string version;
  return key_path != nullptr && key.Open(HKEY_LOCAL_MACHINE, key_path) &&
         key.GetString("Version", &version) && !version.empty() && version[0] == '4';
}

bool ShouldDelete(const CUrlCacheEntry& entry, bool delete_all) {
  if ((entry.type & kCacheEntryCookie) != 0) return false;
  if (!entry.header_info.empty() && entry.header_info.find(kAgentToken) != std::string::npos) {
    return true;
  }
  return delete_all && (entry.type & (kCacheEntryNormal | kCacheEntryStickyOrSparse)) != 0;
}

}  // namespace

int CBrowserCacheCleaner::Clean(bool delete_all) {
  if (!IsInternetExplorer4()) return 0;
  if (!m_library->Load("WinInet.dll")) return 0;
  for (const char* name : kFunctions) {
    if (!m_library->HasFunction(name)) {
      m_library->Unload();
      return 0;
    }
  }
  int deleted = 0;
  CUrlCacheEntry entry;
  uintptr_t handle = 0;
  // An entry larger than the buffer: the buffer grows to the size the cache
  // asks for and the same entry is asked for again, so later entries are
  // still judged. A size that does not grow, or passes the bound, ends it.
  auto ask = [](auto&& call) {
    uint32_t offered = kEntryBufferBytes;
    uint32_t size = offered;
    CUrlCacheLibrary::Find found = call(&size);
    while (found == CUrlCacheLibrary::Find::kTooSmall && size > offered && size <= kMaxEntryBytes) {
      offered = size;
      found = call(&size);
    }
    return found;
  };
  CUrlCacheLibrary::Find found =
      ask([&](uint32_t* size) { return m_library->FindFirst("*.*", size, &entry, &handle); });
  while (found == CUrlCacheLibrary::Find::kFound) {
    if (ShouldDelete(entry, delete_all) && m_library->DeleteEntry(entry.source_url)) ++deleted;
    found = ask([&](uint32_t* size) { return m_library->FindNext(handle, size, &entry); });
  }
  if (handle != 0) m_library->FindClose(handle);
  m_library->Unload();
  return deleted;
}
