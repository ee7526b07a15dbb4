/*
 * Finds texts by 16-bit id with a binary search in a constant table, after a look at the test
 * overrides. The override map is guarded by a mutex, and an atomic flag lets FindString skip that
 * lock while the map is empty. LoadString copies what FindString returns, so overrides reach it
 * too.
 */
#include "platform/string_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace platform {
namespace {

struct StringEntry {
  uint16_t id;
  const char* text;
};

#include "platform/string_table_data.inc"

// The binary search depends on this order; >= rejects a repeated id as well as a descending one.
constexpr bool IsSortedById() {
  for (size_t i = 1; i < sizeof(kStringTable) / sizeof(kStringTable[0]); ++i)
    if (kStringTable[i - 1].id >= kStringTable[i].id) return false;
  return true;
}
static_assert(IsSortedById(), "string resources must be sorted by id, each id once");

std::mutex gOverrideLock;
// Built on first use, so it does not depend on the order in which files initialise their globals.
std::map<uint16_t, std::string>& Overrides() {
  static std::map<uint16_t, std::string> overrides;
  return overrides;
}
std::atomic<bool> gHasOverrides{false};

}  // namespace

const char* FindString(uint32_t id) {
  const uint16_t key = static_cast<uint16_t>(id);
  if (gHasOverrides.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(gOverrideLock);
    auto it = Overrides().find(key);
    if (it != Overrides().end()) return it->second.c_str();
  }
  const StringEntry* end = kStringTable + sizeof(kStringTable) / sizeof(kStringTable[0]);
  const StringEntry* it =
      std::lower_bound(kStringTable, end, key, [](const StringEntry& e, uint16_t k) { return e.id < k; });
  // For an absent id the search stops at the next larger id or at the end, hence both checks.
  return (it != end && it->id == key) ? it->text : nullptr;
}

int LoadString(uint32_t id, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  const char* text = FindString(id);
  if (text == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  // A 22-byte text and size 8 give min(22, 7) = 7 bytes, with the zero at index 7.
  const size_t count = std::min(std::strlen(text), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text, count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

void SetStringForTesting(uint32_t id, const char* text) {
  std::lock_guard<std::mutex> guard(gOverrideLock);
  if (text == nullptr) {
    Overrides().erase(static_cast<uint16_t>(id));
  } else {
    Overrides()[static_cast<uint16_t>(id)] = text;
  }
  // Set under the lock after the change, so removing the last override restores the lock-free
  // path.
  gHasOverrides.store(!Overrides().empty(), std::memory_order_release);
}

}  // namespace platform
