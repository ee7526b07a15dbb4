/*
 * Joins a folder read from the registry to a file name from the string table. A lookup that fails
 * leaves its part empty, so the result still holds the joining "/".
 */
#include "app/help_file.h"

#include "foundation/program_folder.h"
#include "foundation/registry_key.h"
#include "platform/string_table.h"

namespace {

constexpr uint32_t kHelpFileString = 208;

}  // namespace

std::string HelpFilePath() {
  std::string folder;
  CRegistryKey key;
  const char* key_path = platform::FindString(kAppPathsKeyString);
  if (key_path != nullptr && key.Open(HKEY_LOCAL_MACHINE, key_path)) key.GetString("Path", &folder);
  const char* name = platform::FindString(kHelpFileString);
  std::string file = name != nullptr ? name : "";
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  return folder + "/" + file;
}
