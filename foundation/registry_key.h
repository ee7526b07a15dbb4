// CRegistryKey opens one registry key and reads and writes its typed values;
// both programs (the proxy and the setup tool) use it for every registry
// access. Failure is a false result (or -1), never an exception: a key that
// did not open leaves the object without a key, and every later call on it
// fails.
//
// Paths are "\"-separated below one of the four roots, compared without
// regard to case. Values: REG_SZ strings stored with their terminating zero
// (GetString's text does not include it), REG_DWORD numbers, REG_BINARY
// blocks. The empty name is the key's default value. The registry itself is
// the stand-in of platform/registry.h.
//
// A CRegistryKey belongs to one thread. It holds no system resource: the
// open key is its root and path, so a key deleted by another program after
// the open makes later calls fail.
#ifndef VT_FOUNDATION_REGISTRY_KEY_H_
#define VT_FOUNDATION_REGISTRY_KEY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/stream_string.h"
#include "platform/registry.h"

// The predefined roots, with Windows' numbers. Only the first four open; the
// others exist so that callers can name them (and fail).
enum RegistryRoot : uint32_t {
  HKEY_NONE = 0,
  HKEY_CLASSES_ROOT = 0x80000000u,
  HKEY_CURRENT_USER = 0x80000001u,
  HKEY_LOCAL_MACHINE = 0x80000002u,
  HKEY_USERS = 0x80000003u,
  HKEY_PERFORMANCE_DATA = 0x80000004u,
  HKEY_CURRENT_CONFIG = 0x80000005u,
  HKEY_DYN_DATA = 0x80000006u,
};

class CRegistryKey {
 public:
  // GetValueType's answers.
  static constexpr int kTypeBinary = 1;
  static constexpr int kTypeString = 2;
  static constexpr int kTypeDword = 3;
  static constexpr int kTypeOther = 4;

  // The main program reads any 4-byte value as a number; the setup tool
  // demands REG_DWORD (its browser settings rely on telling them apart).
  // Set once, at the start of main, before any key is used.
  enum class ProgramMode { kMainProgram, kSetupTool };
  static void SetProgramMode(ProgramMode mode);
  static ProgramMode GetProgramMode();

  // A path is valid unless it ends with "\", contains "*" or "?", or begins
  // with "\" or "."; "" (the root itself) is valid.
  static bool IsValidPath(std::string_view path);

  // No key.
  CRegistryKey();
  // Opens `path` below `root` (create != 0: opens or creates it, with its
  // missing parents) when the path is valid and the root one of the four.
  CRegistryKey(std::string_view path, RegistryRoot root, int create);
  ~CRegistryKey();
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  // Closes the key and opens another; true when it opened (the object then
  // keeps it; otherwise it has no key).
  bool Open(RegistryRoot root, std::string_view path, int create = 0);
  // Opens path + "\" + relative below the same root in place of this key.
  bool OpenSubKey(std::string_view relative, int create = 0);
  void Close();
  bool IsOpen() const { return m_handle.has_value(); }

  bool HasValue(std::string_view name) const;
  // Size in bytes, -1 without a key or value.
  int GetValueSize(std::string_view name) const;
  // kTypeString, kTypeBinary, kTypeDword, kTypeOther, or -1.
  int GetValueType(std::string_view name) const;

  // True for a REG_SZ value; `out` receives its text up to the first zero.
  // `out` is left alone on failure.
  bool GetString(std::string_view name, CStreamString* out) const;
  bool GetString(std::string_view name, std::string* out) const;
  // True when the value has exactly 4 bytes (and, in the setup tool's mode,
  // the type REG_DWORD); `out` is left alone on failure.
  bool GetDWORD(std::string_view name, uint32_t* out) const;
  // True when size > 0 and the value is REG_BINARY and fits in `size` bytes;
  // copies it to `buffer`. REQUIRES: buffer is valid for size bytes.
  bool GetBinary(std::string_view name, void* buffer, int size) const;
  // The whole REG_BINARY value, however long.
  bool GetBinary(std::string_view name, std::vector<unsigned char>* out) const;
  uint32_t GetDWORDDefault(std::string_view name, uint32_t default_value) const;
  CStreamString GetStringDefault(std::string_view name, const char* default_value) const;

  // REG_SZ of the text and its terminating zero.
  bool SetString(std::string_view name, std::string_view text);
  bool SetDWORD(std::string_view name, uint32_t value);
  // REQUIRES: data is valid for size bytes; size >= 0.
  bool SetBinary(std::string_view name, const void* data, int size);
  // False for the empty name (the default value is never deleted this way)
  // or without a key; else true when the value was there and is gone.
  bool DeleteValue(std::string_view name);

  // The open key, or null.
  const platform::RegKeyHandle* GetHandle() const {
    return m_handle ? &*m_handle : nullptr;
  }
  RegistryRoot GetRoot() const { return m_root; }
  const std::string& GetPath() const { return m_path; }

  // With root == HKEY_NONE: whether this object's path (+ "\" + sub_key when
  // sub_key is not empty) opens below its root; otherwise whether sub_key
  // opens below `root`. On the NT platform an open key exists; elsewhere its
  // default value must also be readable.
  bool KeyExists(std::string_view sub_key, RegistryRoot root = HKEY_NONE) const;
  // Creates (or opens) path + "\" + name below this object's root.
  bool CreateSubKey(std::string_view name);
  // Deletes path + "\" + name and everything below it.
  bool DeleteSubKey(std::string_view name);

  // The names of the direct subkeys, or of the values, of the open key.
  bool EnumSubKeys(std::vector<std::string>* names) const;
  bool EnumValues(std::vector<std::string>* names) const;

 private:
  bool Query(std::string_view name, platform::RegValueData* out) const;
  bool Set(std::string_view name, uint32_t type, const void* data, size_t size);
  std::string Join(std::string_view name) const;

  RegistryRoot m_root = HKEY_NONE;
  std::optional<platform::RegKeyHandle> m_handle;
  std::string m_path;
};

// The platform id of the running system: 2 (the NT family) here. False when
// it cannot be told.
bool GetOSVersion(int* platform_id);

#endif  // VT_FOUNDATION_REGISTRY_KEY_H_
