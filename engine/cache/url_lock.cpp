#include "engine/cache/url_lock.h"

#include <mutex>

namespace {

// The table of entries. Its lock is a plain mutex: it is held only for a list
// step, never across a wait, so no thread can block another there long
// enough to matter, and it works from any thread.
struct URLLockTable {
  std::mutex lock;
  CLinkList entries;  // newest first; guarded by lock
};

URLLockTable& Table() {
  static URLLockTable* table = new URLLockTable;  // lives to the very end of the process
  return *table;
}

CURLLock* FindLocked(URLLockTable& table, uint32_t key) {
  for (CLinkNode* node = table.entries.Head(); node != nullptr; node = node->Next()) {
    CURLLock* entry = static_cast<CURLLock*>(node);
    if (entry->GetKey() == key) return entry;
  }
  return nullptr;
}

}  // namespace

CURLLock* AcquireURLLockEntry(uint32_t key) {
  URLLockTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  CURLLock* entry = FindLocked(table, key);
  if (entry != nullptr) {
    entry->AddRef();
    return entry;
  }
  entry = new CURLLock(key);
  table.entries.AddHead(entry);
  return entry;
}

void ReleaseURLLockEntry(CURLLock* entry) {
  if (entry == nullptr) return;
  URLLockTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  entry->Release();  // the last release deletes it, which unlinks it
}

int32_t URLLockTableSizeForTesting() {
  URLLockTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.entries.Count();
}

bool URLLockTableHasKeyForTesting(uint32_t key) {
  URLLockTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return FindLocked(table, key) != nullptr;
}

CURLLockHolder::CURLLockHolder(uint32_t key, WhichLock which) : m_which(which) {
  m_entry = AcquireURLLockEntry(key);
  try {
    (m_entry->*m_which)().Lock();
  } catch (...) {
    ReleaseURLLockEntry(m_entry);
    m_entry = nullptr;
    throw;
  }
  m_held = true;
}

CURLLockHolder::~CURLLockHolder() { Release(); }

void CURLLockHolder::Release() {
  if (!m_held) return;
  m_held = false;
  (m_entry->*m_which)().Unlock();
  ReleaseURLLockEntry(m_entry);
  m_entry = nullptr;
}
