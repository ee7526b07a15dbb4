/*
 * Gives a test its own temporary folder and points the registry and data variables into it,
 * undoing both at the end of the scope. ScopedRegistryForTesting relies on member order: its
 * folder is made before the variables are set and removed after its destructor has restored them.
 */
#include "platform/test_folders.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/environment.h"

namespace platform {
namespace {

// Copies the value, since a later change to the environment may invalidate getenv's pointer. Unset
// stays distinct from empty.
std::optional<std::string> Saved(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void Restore(const char* name, const std::optional<std::string>& value) {
  SetEnvironment(name, value ? value->c_str() : nullptr);
}

}  // namespace

ScopedTempFolder::ScopedTempFolder() {
  std::string base = GetEnvironment("TMPDIR");
  // A relative path would change meaning with the working directory.
  if (base.empty() || base[0] != '/') base = "/tmp";
  std::string pattern = base + "/vt-test-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, zero-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) != nullptr) m_path = buffer.data();
}

ScopedTempFolder::~ScopedTempFolder() {
  if (m_path.empty()) return;
  // With an error code, file-system failures do not throw out of the destructor, which would end
  // the process.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

ScopedRegistryForTesting::ScopedRegistryForTesting()
    : m_oldRegistry(Saved("VT_REGISTRY_DIR")), m_oldData(Saved("XDG_DATA_HOME")) {
  SetEnvironment("VT_REGISTRY_DIR", registry_folder().c_str());
  SetEnvironment("XDG_DATA_HOME", data_folder().c_str());
}

ScopedRegistryForTesting::~ScopedRegistryForTesting() {
  Restore("VT_REGISTRY_DIR", m_oldRegistry);
  Restore("XDG_DATA_HOME", m_oldData);
}

std::string ReadFileForTesting(const std::string& path, const char* missing) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return missing;
  std::stringstream bytes;
  // An empty file sets the stream's fail bit, but str() still gives "".
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileForTesting(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int CreateSymbolicLinkForTesting(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : errno;
}

}  // namespace platform
