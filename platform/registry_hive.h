// RegHive is one registry root in memory (HKEY_CURRENT_USER, ...) and its
// text form, the REGEDIT4 export format:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Brimwater\Vorn Tallick\Preferences]
//   @="the default value"
//   "Max Image Size"=dword:000186a0
//   "Listener Address"="127.0.0.1:2400"
//   "Config"=hex:01,00,00,00
//   "Dont Cache"=hex(1):61,ff,62,00
//
// Keys are written in path order, each key's values in name order.
// A REG_SZ is kept as its bytes with the terminating zero. It is written as a
// quoted text when it is printable (ASCII or UTF-8, no control characters)
// and ends in its one zero; otherwise as hex(1): so that every byte, 0xFF
// separators included, survives. Other types are hex(N):.
//
// Key paths are "\"-separated, relative to the root ("" is the root itself).
// Key and value names compare without regard to ASCII case and keep the case
// in which they were first written. Every ancestor of a key is a key too.
//
// Parse never fails: it keeps everything it can read and lists the lines it
// could not, so a damaged hive loses only what is truly unreadable. The class
// is plain data; its user provides any locking.
#ifndef VT_PLATFORM_REGISTRY_HIVE_H_
#define VT_PLATFORM_REGISTRY_HIVE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Windows' registry value types.
enum RegType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

struct RegValue {
  std::string name;   // "" is the key's default value
  uint32_t type = kRegNone;
  std::string data;   // raw bytes
};

// Orders paths component by component, ignoring ASCII case, so a key's
// subkeys follow it directly in the file.
struct RegPathLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

bool RegNamesEqual(std::string_view a, std::string_view b);

struct RegHiveKey {
  std::string path;   // as first written
  // By name, ignoring case; each entry's key is its name as first written.
  std::map<std::string, RegValue, RegPathLess> values;
};

class RegHive {
 public:
  // `root_name` as written in the file: "HKEY_CURRENT_USER".
  explicit RegHive(std::string root_name);

  const std::string& root_name() const { return m_rootName; }

  // True for a valid key path: no empty component, no control character.
  static bool IsValidKeyPath(std::string_view path);
  // True for a valid value name: no control character ("" is valid).
  static bool IsValidValueName(std::string_view name);

  // The key, or null. Pointers stay valid until the key is deleted.
  RegHiveKey* FindKey(std::string_view path);
  const RegHiveKey* FindKey(std::string_view path) const;
  // The key, made with its missing ancestors when absent.
  // REQUIRES: IsValidKeyPath(path).
  RegHiveKey* CreateKey(std::string_view path);
  // Removes the key and its subkeys; false when it did not exist. The root
  // ("") cannot be deleted.
  bool DeleteKey(std::string_view path);
  // The names (last components) of the key's direct subkeys.
  std::vector<std::string> SubKeyNames(std::string_view path) const;

  static RegValue* FindValue(RegHiveKey* key, std::string_view name);
  static const RegValue* FindValue(const RegHiveKey* key, std::string_view name);
  // Adds the value or replaces its type and data (keeping its name's case).
  static void SetValue(RegHiveKey* key, std::string_view name, uint32_t type,
                       std::string data);
  static bool DeleteValue(RegHiveKey* key, std::string_view name);

  size_t KeyCount() const { return m_keys.size(); }
  size_t ValueCount() const;

  // The REGEDIT4 text of the hive.
  std::string Serialize() const;

  // One line that could not be read, 1-based.
  struct Problem {
    int line = 0;
    std::string what;
  };
  // Reads `text` into this hive (adding to what it holds) and answers the
  // lines it had to skip; empty when the text was sound. A missing REGEDIT4
  // header is a problem on line 1. Values under an unreadable key header
  // are skipped with it.
  std::vector<Problem> Parse(std::string_view text);

 private:
  std::string m_rootName;
  std::map<std::string, RegHiveKey, RegPathLess> m_keys;
};

}  // namespace platform

#endif  // VT_PLATFORM_REGISTRY_HIVE_H_
