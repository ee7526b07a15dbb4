/*
 * Reads and changes environment variables and derives the user's home, configuration and data
 * folders from them, falling back to the password database and fixed defaults.
 */
#include "platform/environment.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

std::string GetEnvironment(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::string(value) : std::string();
}

void SetEnvironment(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

std::string HomeFolder() {
  std::string home = GetEnvironment("HOME");
  // GetEnvironment gives "" for both an unset and an empty HOME, so both go on to the password
  // database.
  if (!home.empty()) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A user without an entry gives result 0 with `found` still null, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0]) {
    return found->pw_dir;
  }
  return "/";
}

namespace {

std::string XdgFolder(const char* variable, const char* fallback) {
  std::string value = GetEnvironment(variable);
  if (!value.empty() && value[0] == '/') return value;
  std::string home = HomeFolder();
  // A home of "/" would otherwise give "//.config" instead of "/.config".
  if (!home.empty() && home.back() == '/') home.pop_back();
  return home + fallback;
}

}  // namespace

std::string UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string UserDataFolder() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

int GetCurrentFolder(std::string* out) {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the path did not fit, so the buffer grows from 4096 to 8192 and so on.
    if (errno != ERANGE) return errno;
    buffer.resize(buffer.size() * 2);
  }
  *out = buffer.data();
  return 0;
}

}  // namespace platform
