// Scoped folders for tests: a fresh temporary folder that is removed with
// everything in it, and a fresh registry (and data folder) for a test that
// touches the registry, so tests never see the user's own settings or each
// other's.
//
//   platform::ScopedRegistryForTesting registry;   // VT_REGISTRY_DIR and
//   ... CRegistryKey, CRegistrySettings ...         // XDG_DATA_HOME point
//                                                   // inside a temp folder
// Not thread-safe: make them in a test's body or fixture, before threads.
#ifndef VT_PLATFORM_TEST_FOLDERS_H_
#define VT_PLATFORM_TEST_FOLDERS_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace platform {

class ScopedTempFolder {
 public:
  ScopedTempFolder();   // under $TMPDIR or /tmp; path() is empty on failure
  ~ScopedTempFolder();  // removes the folder and all it holds
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  const std::string& path() const { return m_path; }
  // path() + "/" + name.
  std::string Join(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

class ScopedRegistryForTesting {
 public:
  // The registry lives in folder().Join("registry"), the user's data folder
  // (and so the program folder seeded into HKLM) under folder().Join("data").
  ScopedRegistryForTesting();
  // Puts the previous variables back.
  ~ScopedRegistryForTesting();
  ScopedRegistryForTesting(const ScopedRegistryForTesting&) = delete;
  ScopedRegistryForTesting& operator=(const ScopedRegistryForTesting&) = delete;

  const ScopedTempFolder& folder() const { return m_folder; }
  std::string registry_folder() const { return m_folder.Join("registry"); }
  std::string data_folder() const { return m_folder.Join("data"); }

 private:
  ScopedTempFolder m_folder;
  std::optional<std::string> m_oldRegistry;
  std::optional<std::string> m_oldData;
};

// The whole file's bytes, or `missing` when it cannot be opened.
std::string ReadFileForTesting(const std::string& path, const char* missing = "");
// Replaces the file's contents with `bytes` (creating it).
void WriteFileForTesting(const std::string& path, std::string_view bytes);
// Makes `link` a symbolic link to `target`: 0 or an errno value.
int CreateSymbolicLinkForTesting(const std::string& target, const std::string& link);

// Sets environment variable `name` to `value` for a scope and then puts the
// earlier value back (an empty one unsets it, as GetEnvironment cannot tell
// empty from unset). For single-threaded test set-up, as SetEnvironment.
class ScopedEnvironmentForTesting {
 public:
  ScopedEnvironmentForTesting(const char* name, const std::string& value)
      : m_name(name), m_old(GetEnvironment(name)) {
    SetEnvironment(name, value.c_str());
  }
  ~ScopedEnvironmentForTesting() { SetEnvironment(m_name, m_old.empty() ? nullptr : m_old.c_str()); }
  ScopedEnvironmentForTesting(const ScopedEnvironmentForTesting&) = delete;
  ScopedEnvironmentForTesting& operator=(const ScopedEnvironmentForTesting&) = delete;

 private:
  const char* m_name;
  std::string m_old;
};

}  // namespace platform

#endif  // VT_PLATFORM_TEST_FOLDERS_H_
