/*
 * Expands the preference rows into one constant array and looks rows up by id or by registry name.
 * Checks at compile time keep each row's index equal to its id, which GetPreferenceInfo relies on.
 */
#include "engine/prefs/preference_table.h"

#include <cstring>
#include <type_traits>

namespace {

template <class T>
constexpr uint32_t NumberDefault(T value) {
  // if constexpr discards the branch that does not fit T; a plain if would not compile for text,
  // since static_cast cannot turn a pointer into uint32_t.
  if constexpr (std::is_integral_v<T>) {
    return static_cast<uint32_t>(value);
  } else {
    return 0;
  }
}

template <class T>
constexpr const char* TextDefault(T value) {
  if constexpr (std::is_integral_v<T>) {
    return nullptr;
  } else {
    return value;
  }
}

constexpr bool IsTextType(PreferenceType type) {
  return type == PreferenceType::kText || type == PreferenceType::kShared;
}

#define VT_PREFERENCE_INFO(id, field, type, name, value, old)                                   \
  {PreferenceId::k##id, name, PreferenceType::k##type, NumberDefault(value), TextDefault(value), \
   old},
constexpr PreferenceInfo kPreferenceInfo[] = {VT_PREFERENCES(VT_PREFERENCE_INFO)};
#undef VT_PREFERENCE_INFO

// Each row's default has the kind of its type.
#define VT_PREFERENCE_CHECK(row, field, type, name, value, old)                                    \
  static_assert(IsTextType(PreferenceType::k##type) == !std::is_integral_v<decltype(value)>, name); \
  static_assert(kPreferenceInfo[static_cast<int>(PreferenceId::k##row)].id == PreferenceId::k##row);
VT_PREFERENCES(VT_PREFERENCE_CHECK)
#undef VT_PREFERENCE_CHECK

}  // namespace

const PreferenceInfo& GetPreferenceInfo(PreferenceId id) {
  const int index = static_cast<int>(id);
  // An id out of range gets row 0, "Prefs Version", so the reference is valid for any argument.
  return kPreferenceInfo[(index >= 0 && index < kPreferenceCount) ? index : 0];
}

const PreferenceInfo* FindPreference(const char* name) {
  if (name == nullptr) return nullptr;
  for (const PreferenceInfo& info : kPreferenceInfo) {
    if (std::strcmp(info.name, name) == 0) return &info;
  }
  return nullptr;
}
