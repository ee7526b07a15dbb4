// Any text read as a hive: no crash, and what was kept writes out as a hive
// that reads back cleanly and writes out the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry_hive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::RegHive hive("HKEY_CURRENT_USER");
  hive.Parse(text);
  std::string once = hive.Serialize();
  platform::RegHive again("HKEY_CURRENT_USER");
  if (!again.Parse(once).empty()) std::abort();
  if (again.Serialize() != once) std::abort();
  return 0;
}
