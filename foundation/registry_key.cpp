/*
 * Maps registry keys and typed values onto the platform's registry calls. The constructor and Open
 * both go through OpenHandle, which checks the path and translates the root before the platform is
 * asked. Typed reads go through Query and writes through Set; both fail when m_handle is empty, so
 * the typed methods add just their own checks on type and size. KeyExists, CreateSubKey and
 * DeleteSubKey work from m_root and m_path instead and leave the object's handle as it is. The
 * program mode is shared by the whole process and changes what GetDWORD accepts.
 */
#include "foundation/registry_key.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<CRegistryKey::ProgramMode> g_program_mode{CRegistryKey::ProgramMode::kMainProgram};

bool ToPlatformRoot(RegistryRoot root, platform::RegRoot* out) {
  switch (root) {
    case HKEY_CLASSES_ROOT:
      *out = platform::RegRoot::kClassesRoot;
      return true;
    case HKEY_CURRENT_USER:
      *out = platform::RegRoot::kCurrentUser;
      return true;
    case HKEY_LOCAL_MACHINE:
      *out = platform::RegRoot::kLocalMachine;
      return true;
    case HKEY_USERS:
      *out = platform::RegRoot::kUsers;
      return true;
    // HKEY_NONE and the roots that cannot be opened end here with *out unset, so a caller must
    // test the result before using it.
    default:
      return false;
  }
}

// Opens (or creates) the key when the path and root allow it.
bool OpenHandle(RegistryRoot root, std::string_view path, bool create,
                platform::RegKeyHandle* out) {
  platform::RegRoot platform_root;
  if (!CRegistryKey::IsValidPath(path) || !ToPlatformRoot(root, &platform_root)) return false;
  return platform::RegOpenKey(platform_root, path, create, out) == platform::kRegOk;
}

}  // namespace

void CRegistryKey::SetProgramMode(ProgramMode mode) { g_program_mode.store(mode); }

CRegistryKey::ProgramMode CRegistryKey::GetProgramMode() { return g_program_mode.load(); }

bool CRegistryKey::IsValidPath(std::string_view path) {
  // This test must come first, because back() and front() are undefined on an empty view.
  if (path.empty()) return true;
  if (path.back() == '\\' || path.front() == '\\' || path.front() == '.') return false;
  return path.find_first_of("*?") == std::string_view::npos;
}

CRegistryKey::CRegistryKey() = default;

CRegistryKey::CRegistryKey(std::string_view path, RegistryRoot root, int create)
    : m_root(root), m_path(path) {
  platform::RegKeyHandle handle;
  // On failure m_handle stays empty while m_root and m_path keep what was asked for, so KeyExists
  // can still probe that place later.
  if (OpenHandle(root, path, create != 0, &handle)) m_handle = std::move(handle);
}

CRegistryKey::~CRegistryKey() = default;

bool CRegistryKey::Open(RegistryRoot root, std::string_view path, int create) {
  // The old key goes first, so a failed open leaves no key. m_root and m_path change only on
  // success and until then still name the previous key.
  Close();
  platform::RegKeyHandle handle;
  if (!OpenHandle(root, path, create != 0, &handle)) return false;
  m_root = root;
  m_path.assign(path);
  m_handle = std::move(handle);
  return true;
}

bool CRegistryKey::OpenSubKey(std::string_view relative, int create) {
  if (!m_handle || relative.empty()) return false;
  // The joined path is a separate string because Open overwrites m_path. If the open fails, the
  // parent key is closed as well.
  std::string path = Join(relative);
  return Open(m_root, path, create);
}

void CRegistryKey::Close() { m_handle.reset(); }

// Path "A" and name "B" give "A\B". An empty path gives "B" without a leading separator, which
// IsValidPath would refuse, and an empty name gives the path itself.
std::string CRegistryKey::Join(std::string_view name) const {
  std::string path = m_path;
  if (!name.empty()) {
    if (!path.empty()) path.push_back('\\');
    path.append(name);
  }
  return path;
}

bool CRegistryKey::Query(std::string_view name, platform::RegValueData* out) const {
  // The m_handle test guards the dereference, so an object without a key fails here before the
  // platform is called.
  return m_handle && platform::RegQueryValue(*m_handle, name, out) == platform::kRegOk;
}

bool CRegistryKey::Set(std::string_view name, uint32_t type, const void* data, size_t size) {
  return m_handle && platform::RegSetValue(*m_handle, name, type, data, size) == platform::kRegOk;
}

bool CRegistryKey::HasValue(std::string_view name) const {
  platform::RegValueData value;
  return Query(name, &value);
}

int CRegistryKey::GetValueSize(std::string_view name) const {
  platform::RegValueData value;
  if (!Query(name, &value)) return -1;
  // For a string this counts the stored zero too: "abc" written by SetString has size 4.
  return static_cast<int>(value.bytes.size());
}

int CRegistryKey::GetValueType(std::string_view name) const {
  platform::RegValueData value;
  if (!Query(name, &value)) return -1;
  switch (value.type) {
    case platform::kRegSz:
      return kTypeString;
    case platform::kRegBinary:
      return kTypeBinary;
    case platform::kRegDword:
      return kTypeDword;
    default:
      return kTypeOther;
  }
}

bool CRegistryKey::GetString(std::string_view name, std::string* out) const {
  platform::RegValueData value;
  if (!Query(name, &value) || value.type != platform::kRegSz) return false;
  // A stored value may lack its zero (written by hand as hex(1):); the text
  // ends at the first zero or at the end of the bytes.
  size_t end = value.bytes.find('\0');
  out->assign(value.bytes, 0, end == std::string::npos ? value.bytes.size() : end);
  return true;
}

bool CRegistryKey::GetString(std::string_view name, CStreamString* out) const {
  // Reading into a local first keeps *out unchanged when the value is missing or is not a string.
  std::string text;
  if (!GetString(name, &text)) return false;
  *out = CStreamString(std::string_view(text));
  return true;
}

bool CRegistryKey::GetDWORD(std::string_view name, uint32_t* out) const {
  platform::RegValueData value;
  // The size is checked in both modes, since the copy below takes exactly 4 bytes.
  if (!Query(name, &value) || value.bytes.size() != 4) return false;
  if (GetProgramMode() == ProgramMode::kSetupTool && value.type != platform::kRegDword) {
    return false;
  }
  uint32_t n;
  std::memcpy(&n, value.bytes.data(), 4);  // the machine's order, as the registry stores it
  *out = n;
  return true;
}

bool CRegistryKey::GetBinary(std::string_view name, void* buffer, int size) const {
  // This also keeps a negative size from turning into a huge size_t in the comparison below, which
  // would let any block pass.
  if (size <= 0) return false;
  platform::RegValueData value;
  if (!Query(name, &value) || value.type != platform::kRegBinary) return false;
  if (value.bytes.size() > static_cast<size_t>(size)) return false;
  std::memcpy(buffer, value.bytes.data(), value.bytes.size());
  return true;
}

bool CRegistryKey::GetBinary(std::string_view name, std::vector<unsigned char>* out) const {
  platform::RegValueData value;
  if (!Query(name, &value) || value.type != platform::kRegBinary) return false;
  out->assign(value.bytes.begin(), value.bytes.end());
  return true;
}

uint32_t CRegistryKey::GetDWORDDefault(std::string_view name, uint32_t default_value) const {
  // GetDWORD writes only on success, so the default loaded here survives a failed read and its
  // result can be ignored.
  uint32_t n = default_value;
  GetDWORD(name, &n);
  return n;
}

CStreamString CRegistryKey::GetStringDefault(std::string_view name,
                                             const char* default_value) const {
  // Works like GetDWORDDefault: a failed GetString leaves the default in place.
  CStreamString text(default_value);
  GetString(name, &text);
  return text;
}

bool CRegistryKey::SetString(std::string_view name, std::string_view text) {
  std::string bytes(text);
  // The zero becomes part of the stored bytes and of the size passed on. A zero inside the text is
  // stored as well, but GetString will stop there.
  bytes.push_back('\0');
  return Set(name, platform::kRegSz, bytes.data(), bytes.size());
}

bool CRegistryKey::SetDWORD(std::string_view name, uint32_t value) {
  return Set(name, platform::kRegDword, &value, sizeof value);
}

bool CRegistryKey::SetBinary(std::string_view name, const void* data, int size) {
  if (size < 0) return false;
  return Set(name, platform::kRegBinary, data, static_cast<size_t>(size));
}

bool CRegistryKey::DeleteValue(std::string_view name) {
  if (name.empty() || !m_handle) return false;
  return platform::RegDeleteValue(*m_handle, name) == platform::kRegOk;
}

bool CRegistryKey::KeyExists(std::string_view sub_key, RegistryRoot root) const {
  RegistryRoot test_root = root;
  std::string path;
  // Without an explicit root the test is relative to this object's path and does not need the key
  // to be open. With one, sub_key is a full path and m_path plays no part.
  if (root == HKEY_NONE) {
    test_root = m_root;
    path = Join(sub_key);
  } else {
    path.assign(sub_key);
  }
  platform::RegKeyHandle handle;
  // Opened with create false, so that asking about a key does not make it.
  if (!OpenHandle(test_root, path, false, &handle)) return false;
  int platform_id = 0;
  if (GetOSVersion(&platform_id) && platform_id == 2) return true;
  platform::RegValueData value;
  return platform::RegQueryValue(handle, "", &value) == platform::kRegOk;
}

bool CRegistryKey::CreateSubKey(std::string_view name) {
  if (m_root == HKEY_NONE) return false;
  platform::RegKeyHandle handle;
  // The handle is dropped on return; the call creates the subkey but this object stays on its own
  // key. An empty name makes Join return m_path, so the object's own key is created or opened.
  return OpenHandle(m_root, Join(name), true, &handle);
}

bool CRegistryKey::DeleteSubKey(std::string_view name) {
  platform::RegRoot platform_root;
  // An empty name must be refused, because Join would then return this object's own path and the
  // whole key would be deleted.
  if (name.empty() || !ToPlatformRoot(m_root, &platform_root)) return false;
  std::string path = Join(name);
  if (!IsValidPath(path)) return false;
  return platform::RegDeleteKey(platform_root, path) == platform::kRegOk;
}

bool CRegistryKey::EnumSubKeys(std::vector<std::string>* names) const {
  return m_handle && platform::RegEnumSubKeys(*m_handle, names) == platform::kRegOk;
}

bool CRegistryKey::EnumValues(std::vector<std::string>* names) const {
  return m_handle && platform::RegEnumValues(*m_handle, names) == platform::kRegOk;
}

bool GetOSVersion(int* platform_id) {
  *platform_id = platform::GetVersionPlatformId();
  return true;
}
