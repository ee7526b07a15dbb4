/*
 * Loads the search history from numbered registry values on construction and writes it back only
 * when Save is called. KeyPath and ValueName serve both directions, so reading and writing agree
 * on the names.
 */
#include "app/find_list.h"

#include <cstdio>

#include "foundation/registry_key.h"
#include "foundation/stream_string.h"
#include "platform/string_table.h"

namespace {

constexpr uint32_t kKeyString = 179;
constexpr uint32_t kSearchKeyString = 180;
constexpr uint32_t kValueNameString = 178;

}  // namespace

std::string CQFFindList::KeyPath() {
  CStreamString path(kKeyString);
  path += CStreamString(kSearchKeyString);
  return path.c_str();
}

std::string CQFFindList::ValueName(int number) {
  const char* format = platform::FindString(kValueNameString);
  char name[32];
  std::snprintf(name, sizeof(name), format != nullptr ? format : "Find%d", number);
  return name;
}

CQFFindList::CQFFindList() {
  CRegistryKey key(KeyPath(), HKEY_CURRENT_USER, 1);
  if (!key.IsOpen()) return;
  // An empty value still counts as an entry; only a failed read ends the loop, so a Find5 behind a
  // missing Find4 is not loaded.
  for (int number = 1;; ++number) {
    std::string text;
    if (!key.GetString(ValueName(number), &text)) break;
    m_texts.push_back(std::move(text));
  }
}

void CQFFindList::Save() const {
  CRegistryKey key(KeyPath(), HKEY_CURRENT_USER, 1);
  if (!key.IsOpen()) return;
  int number = 1;
  for (const std::string& text : m_texts) key.SetString(ValueName(number++), text);
}
