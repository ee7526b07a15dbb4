// The process's environment and the user's standard folders.
//
// Reads are safe from any thread as long as nothing changes the environment
// meanwhile; SetEnvironment is for start-up and tests, before other threads.
#ifndef VT_PLATFORM_ENVIRONMENT_H_
#define VT_PLATFORM_ENVIRONMENT_H_

#include <string>

namespace platform {

// The value of an environment variable, or "" when unset.
std::string GetEnvironment(const char* name);
// Sets (value non-null) or removes (null) a variable.
void SetEnvironment(const char* name, const char* value);

// $HOME, else the password database's home folder, else "/".
std::string HomeFolder();
// ${XDG_CONFIG_HOME:-$HOME/.config} and ${XDG_DATA_HOME:-$HOME/.local/share}
// (a relative XDG value is ignored, as the XDG rules ask).
std::string UserConfigFolder();
std::string UserDataFolder();

// getcwd. 0 or an errno value.
int GetCurrentFolder(std::string* out);

}  // namespace platform

#endif  // VT_PLATFORM_ENVIRONMENT_H_
