/*
 * Finds the program folder, from the registry if possible, and publishes it in two globals.
 */
#include "foundation/program_folder.h"

#include "foundation/error_codes.h"
#include "foundation/registry_key.h"
#include "foundation/stream_string.h"
#include "platform/environment.h"
#include "platform/file.h"

std::string gProgramDirectory;
std::string gProgramDirectoryCopy;

int ProgramDirectoryInit() {
  CStreamString key_path(kAppPathsKeyString);
  std::string folder;
  bool found = false;
  {
    CRegistryKey key(key_path.View(), HKEY_LOCAL_MACHINE, 0);
    found = key.GetString("Path", &folder);
  }
  int rc = kOk;
  if (!found && platform::GetCurrentFolder(&folder) != 0) {
    folder.clear();
    rc = kErrFile;
  }
  // A folder written with a closing separator, either kind.
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  // Set after a failure too, so no folder from an earlier call remains. A lone "/" has become
  // empty by now.
  gProgramDirectory = folder;
  gProgramDirectoryCopy = folder;
  return rc;
}
