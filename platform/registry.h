// The registry stand-in: the Windows registry's keys and typed values, kept
// as REGEDIT4 text hives (see registry_hive.h), one file per root, so that
// both programs (the proxy and the setup tool) and a human share them.
//
// Where: $VT_REGISTRY_DIR when set, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/vorn-tallick/registry (made 0700). The
// files are HKCU.reg, HKLM.reg and HKU.reg (0600); HKEY_CLASSES_ROOT is
// HKLM's Software\Classes. HKLM is a hive of the user like the others, and
// when it is first made it gets what an installer would have written: the
// App Paths key of the program with its "Path" value, the program folder
// ${XDG_DATA_HOME:-$HOME/.local/share}/vorn-tallick (made 0700), and the same
// folder as "SystemRoot" of "Software\Microsoft\Windows\CurrentVersion",
// where the program keeps its Hosts file (never /etc).
//
// Sharing: every call takes a whole-file lock on <hive>.lock (shared to
// read, exclusive to change) and reads the hive afresh; a change is written
// to <hive>.reg.tmp and renamed over the hive, so a reader sees the old hive
// or the new one, and two processes writing at once lose nothing. Within a
// process a mutex orders the threads as well. Every call is safe from any
// thread and answers a RegStatus.
//
// Damage: a hive that does not read cleanly is named on standard error, a
// copy of the damaged file is kept beside it as <hive>.reg.damaged (or
// .damaged.N; never overwritten) and the hive goes on with everything that
// could be read. The repaired copy replaces the hive only after both copies
// are on the disk; if that fails the hive is left as it was, reads answer
// what could be read and changes fail with kRegIoFailed.
//
// This library stands alone (the setup tool links it without the rest of the
// program); it depends only on the platform's file layer.
#ifndef VT_PLATFORM_REGISTRY_H_
#define VT_PLATFORM_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_hive.h"

namespace platform {

// X(constant, Windows' number, text)
#define VT_REGISTRY_STATUSES(X)                                    \
  X(kRegOk, 0, "success")                                          \
  X(kRegNotFound, 2, "no such key or value")                       \
  X(kRegInvalidParameter, 87, "invalid key path, name or root")    \
  X(kRegIoFailed, 1016, "the hive could not be read or written")

enum RegStatus : int {
#define VT_REG_STATUS_ENUM(name, number, text) name = number,
  VT_REGISTRY_STATUSES(VT_REG_STATUS_ENUM)
#undef VT_REG_STATUS_ENUM
};

// "kRegNotFound" for a known status, else null.
const char* RegStatusName(int status);

enum class RegRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };

// An open key: the hive's root and the key's path as stored in the hive
// (HKEY_CLASSES_ROOT already mapped). It holds no resources; a key deleted
// by someone else after opening makes later calls answer kRegNotFound.
struct RegKeyHandle {
  RegRoot root = RegRoot::kCurrentUser;
  std::string path;
};

struct RegValueData {
  uint32_t type = kRegNone;
  std::string bytes;
};

// Opens the key (create: with its missing ancestors). An empty path is the
// root itself. kRegInvalidParameter for an empty component, a leading or
// trailing "\" or a control character.
int RegOpenKey(RegRoot root, std::string_view path, bool create, RegKeyHandle* out);
int RegQueryValue(const RegKeyHandle& key, std::string_view name, RegValueData* out);
int RegSetValue(const RegKeyHandle& key, std::string_view name, uint32_t type,
                const void* data, size_t size);
int RegDeleteValue(const RegKeyHandle& key, std::string_view name);
// Deletes the key with all its subkeys (a root cannot be deleted).
int RegDeleteKey(RegRoot root, std::string_view path);
// The names of the key's direct subkeys, or of its values, in the hive's
// order (by name, ignoring case).
int RegEnumSubKeys(const RegKeyHandle& key, std::vector<std::string>* names);
int RegEnumValues(const RegKeyHandle& key, std::vector<std::string>* names);

// While a deferral is open (they nest), changes skip fsync; the outermost
// end syncs every hive changed meanwhile. The changes are atomic and seen by
// every reader either way; only their durability across a power loss waits.
void RegBeginDeferredSync();
void RegEndDeferredSync();

// The folder of the hives (evaluated on each call) and a root's hive file.
std::string RegistryFolder();
std::string RegHivePath(RegRoot root);

// The stand-in's answer to the Windows version query: the NT family (2).
int GetVersionPlatformId();

}  // namespace platform

#endif  // VT_PLATFORM_REGISTRY_H_
