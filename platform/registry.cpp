// Each registry call is one transaction on one hive file:
//
//   process mutex -> flock(<hive>.lock, shared or exclusive) -> read and parse
//   the whole hive -> apply the call -> (changed) write <hive>.reg.tmp, fsync,
//   rename over <hive>.reg -> unlock.
//
// A read that finds the HKLM hive missing (it must be seeded) or the hive
// damaged (it must be repaired) turns its lock exclusive and starts over, so
// those repairs happen once, under the same rule as any change. A repair
// writes the repaired copy to <hive>.reg.tmp, keeps the damaged bytes as a
// new <hive>.reg.damaged copy and only then renames the repaired copy over
// the hive: a readable hive exists at every moment. Nothing is
// cached between calls: the hives are small, and reading afresh under the
// lock is what makes two processes safe.
#include "platform/registry.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/environment.h"
#include "platform/file.h"

namespace platform {
namespace {

constexpr uint32_t kFolderMode = 0700;
constexpr uint32_t kHiveMode = 0600;

// What the installer of the program would have written into HKLM.
constexpr const char kAppPathsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Vorn Tallick.exe";
// Its "SystemRoot" names the folder of the Hosts file the program edits: the
// program's own folder, never the system's /etc.
constexpr const char kCurrentVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

std::mutex g_registry_mutex;

std::mutex g_defer_mutex;
int g_defer_depth = 0;               // guarded by g_defer_mutex
std::set<std::string> g_unsynced;    // hive paths changed while deferred

struct HiveInfo {
  const char* file;       // "HKCU"
  const char* root_name;  // "HKEY_CURRENT_USER"
};

HiveInfo Info(RegRoot hive_root) {
  switch (hive_root) {
    case RegRoot::kCurrentUser:
      return {"HKCU", "HKEY_CURRENT_USER"};
    case RegRoot::kUsers:
      return {"HKU", "HKEY_USERS"};
    case RegRoot::kClassesRoot:
    case RegRoot::kLocalMachine:
      break;
  }
  return {"HKLM", "HKEY_LOCAL_MACHINE"};
}

// HKEY_CLASSES_ROOT is a view of HKLM\Software\Classes.
void MapRoot(RegRoot root, std::string_view path, RegRoot* hive_root, std::string* full) {
  if (root == RegRoot::kClassesRoot) {
    *hive_root = RegRoot::kLocalMachine;
    *full = "Software\\Classes";
    if (!path.empty()) {
      full->push_back('\\');
      full->append(path);
    }
    return;
  }
  *hive_root = root;
  full->assign(path);
}

bool Deferring() {
  std::lock_guard<std::mutex> lock(g_defer_mutex);
  return g_defer_depth > 0;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void Seed(RegHive* hive) {
  std::string folder = UserDataFolder() + "/vorn-tallick";
  MakeFolders(folder, kFolderMode);  // the value names it even when this fails
  RegHiveKey* key = hive->CreateKey(kAppPathsKey);
  std::string data = folder;
  data.push_back('\0');
  RegHive::SetValue(key, "Path", kRegSz, data);
  RegHive::SetValue(hive->CreateKey(kCurrentVersionKey), "SystemRoot", kRegSz, std::move(data));
}

// Reads the whole hive file; *missing when it does not exist.
int ReadHiveFile(const std::string& path, std::string* text, bool* missing) {
  text->clear();
  *missing = false;
  PlatFile file;
  int rc = file.Open(path, PlatFile::kRead, PlatFile::Disposition::kOpenExisting);
  if (rc == ENOENT) {
    *missing = true;
    return 0;
  }
  if (rc != 0) return rc;
  char buffer[16384];
  for (;;) {
    size_t done = 0;
    rc = file.Read(buffer, sizeof buffer, &done);
    if (rc != 0) return rc;
    if (done == 0) break;
    text->append(buffer, done);
  }
  return 0;
}

// Writes `text` into a file at `path` opened with `disposition` and, when
// `sync`, fsyncs it. A file this call made or truncated and could not finish
// is removed; a file that a create-new open found (EEXIST) is left alone.
int WriteWholeFile(const std::string& path, PlatFile::Disposition disposition,
                   const std::string& text, bool sync) {
  PlatFile file;
  int rc = file.Open(path, PlatFile::kWrite, disposition, kHiveMode);
  if (rc != 0) return rc;
  rc = file.SetMode(kHiveMode);  // a stale temporary may have had another
  if (rc == 0) {
    size_t done = 0;
    rc = file.Write(text.data(), text.size(), &done);
    if (rc == 0 && done != text.size()) rc = ENOSPC;
  }
  if (rc == 0 && sync) rc = file.Sync();
  int close_rc = file.Close();
  if (rc == 0) rc = close_rc;
  if (rc != 0) DeletePath(path);
  return rc;
}

int WriteHiveFile(const std::string& path, const std::string& text, bool sync) {
  std::string tmp = path + ".tmp";
  int rc = WriteWholeFile(tmp, PlatFile::Disposition::kCreateAlways, text, sync);
  if (rc == 0) {
    rc = RenameReplace(tmp, path);
    if (rc != 0) DeletePath(tmp);
  }
  if (rc != 0) return rc;
  if (sync) {
    SyncFolder(FolderOf(path));
  } else {
    std::lock_guard<std::mutex> lock(g_defer_mutex);
    g_unsynced.insert(path);
  }
  return 0;
}

// Keeps the damaged bytes as a new file <hive>.damaged (then .damaged.1, ...)
// that never replaces an earlier one, written and fsynced.
int KeepDamagedCopy(const std::string& path, const std::string& damaged, std::string* aside) {
  for (int n = 0; n < 1000; ++n) {
    *aside = path + ".damaged";
    if (n > 0) {
      aside->push_back('.');
      aside->append(std::to_string(n));
    }
    int rc = WriteWholeFile(*aside, PlatFile::Disposition::kCreateNew, damaged, true);
    if (rc != EEXIST) return rc;
  }
  return EEXIST;
}

// What a failed repair did not manage, for the message.
struct RepairResult {
  int rc = 0;
  const char* step = "";
};

// Replaces a damaged hive by `repaired` so that a readable hive exists at
// every moment and nothing read from it can be lost: the repaired copy is
// written and fsynced to <hive>.tmp, the damaged bytes are kept aside as a
// copy, and only then does the repaired copy replace the hive. When a step
// fails the hive stays as it was and the temporary and aside files are gone.
// Always fsynced, deferred or not: it happens once per damage.
RepairResult RepairHive(const std::string& path, const std::string& damaged,
                        const std::string& repaired, std::string* aside) {
  std::string tmp = path + ".tmp";
  aside->clear();
  int rc = WriteWholeFile(tmp, PlatFile::Disposition::kCreateAlways, repaired, true);
  if (rc != 0) return {rc, "saving the repaired copy"};
  rc = KeepDamagedCopy(path, damaged, aside);
  if (rc != 0) {
    DeletePath(tmp);
    aside->clear();
    return {rc, "keeping the damaged copy"};
  }
  rc = RenameReplace(tmp, path);
  if (rc != 0) {
    DeletePath(tmp);
    DeletePath(*aside);
    aside->clear();
    return {rc, "putting the repaired copy in place"};
  }
  SyncFolder(FolderOf(path));
  return {};
}

void ReportDamage(const std::string& path, const std::vector<RegHive::Problem>& problems,
                  size_t recovered_values, const std::string& aside, const RepairResult& repair) {
  const RegHive::Problem& first = problems.front();
  std::string where = "line " + std::to_string(first.line) + ": " + first.what;
  if (problems.size() > 1) {
    where += "; " + std::to_string(problems.size()) + " lines could not be read in all";
  }
  if (repair.rc == 0) {
    std::fprintf(stderr,
                 "%s: the registry hive %s is damaged (%s). The damaged file is kept as %s; "
                 "the hive goes on with the %zu values that could be read.\n",
                 program_invocation_short_name, path.c_str(), where.c_str(), aside.c_str(),
                 recovered_values);
  } else {
    std::fprintf(stderr,
                 "%s: the registry hive %s is damaged (%s) and could not be repaired (%s: %s); "
                 "it is left untouched and no change to it is saved.\n",
                 program_invocation_short_name, path.c_str(), where.c_str(), repair.step,
                 std::strerror(repair.rc));
  }
}

// Runs `apply` on the hive of `hive_root` under the rules above. `apply`
// answers a RegStatus and sets *changed when the hive must be saved.
template <typename Apply>
int Transact(RegRoot hive_root, bool write, Apply apply) {
  HiveInfo info = Info(hive_root);
  std::string folder = RegistryFolder();
  std::string hive_path = folder + "/" + info.file + ".reg";
  std::string lock_path = folder + "/" + info.file + ".lock";

  std::lock_guard<std::mutex> process_lock(g_registry_mutex);
  PlatFile lock;
  int rc = lock.Open(lock_path, PlatFile::kRead | PlatFile::kWrite,
                     PlatFile::Disposition::kOpenAlways, kHiveMode);
  if (rc == ENOENT) {
    if (MakeFolders(folder, kFolderMode) != 0) return kRegIoFailed;
    rc = lock.Open(lock_path, PlatFile::kRead | PlatFile::kWrite,
                   PlatFile::Disposition::kOpenAlways, kHiveMode);
  }
  if (rc != 0) return kRegIoFailed;

  bool exclusive = write;
  if (lock.Lock(exclusive ? PlatFile::LockKind::kExclusive : PlatFile::LockKind::kShared,
                true) != 0) {
    return kRegIoFailed;
  }
  for (;;) {
    std::string text;
    bool missing = false;
    if (ReadHiveFile(hive_path, &text, &missing) != 0) return kRegIoFailed;
    RegHive hive(info.root_name);
    std::vector<RegHive::Problem> problems;
    if (!missing) problems = hive.Parse(text);
    bool must_seed = missing && hive_root == RegRoot::kLocalMachine;
    if (!exclusive && (must_seed || !problems.empty())) {
      if (lock.Lock(PlatFile::LockKind::kExclusive, true) != 0) return kRegIoFailed;
      exclusive = true;
      continue;  // another process may have repaired it meanwhile
    }
    size_t recovered_values = hive.ValueCount();
    if (must_seed) Seed(&hive);
    bool changed = false;
    int status = apply(hive, &changed);
    bool save_change = status == kRegOk && changed;
    if (!problems.empty()) {
      // The repair saves the call's change with it; when it fails, a read
      // still answers what could be read and a change is refused, so the
      // damaged hive is never overwritten.
      std::string aside;
      RepairResult repair = RepairHive(hive_path, text, hive.Serialize(), &aside);
      ReportDamage(hive_path, problems, recovered_values, aside, repair);
      if (repair.rc != 0 && save_change) return kRegIoFailed;
      return status;
    }
    if (must_seed || save_change) {
      int save_rc = WriteHiveFile(hive_path, hive.Serialize(), !Deferring());
      if (save_rc != 0 && save_change) return kRegIoFailed;
    }
    return status;
  }
}

}  // namespace

const char* RegStatusName(int status) {
  switch (status) {
#define VT_REG_STATUS_NAME(name, number, text) \
  case number:                                 \
    return #name;
    VT_REGISTRY_STATUSES(VT_REG_STATUS_NAME)
#undef VT_REG_STATUS_NAME
  }
  return nullptr;
}

std::string RegistryFolder() {
  std::string dir = GetEnvironment("VT_REGISTRY_DIR");
  if (!dir.empty()) return dir;
  return UserConfigFolder() + "/vorn-tallick/registry";
}

std::string RegHivePath(RegRoot root) {
  RegRoot hive_root;
  std::string unused;
  MapRoot(root, "", &hive_root, &unused);
  return RegistryFolder() + "/" + Info(hive_root).file + ".reg";
}

int RegOpenKey(RegRoot root, std::string_view path, bool create, RegKeyHandle* out) {
  if (!RegHive::IsValidKeyPath(path)) return kRegInvalidParameter;
  RegRoot hive_root;
  std::string full;
  MapRoot(root, path, &hive_root, &full);
  // Most opens find the key: they share the lock with other readers, and
  // only a missing key to be created takes it exclusively.
  int status = Transact(hive_root, false, [&](RegHive& hive, bool*) {
    const RegHiveKey* key = hive.FindKey(full);
    if (key == nullptr) return kRegNotFound;
    out->root = hive_root;
    out->path = key->path;
    return kRegOk;
  });
  if (status != kRegNotFound || !create) return status;
  return Transact(hive_root, true, [&](RegHive& hive, bool* changed) {
    RegHiveKey* key = hive.FindKey(full);
    if (key == nullptr) {
      key = hive.CreateKey(full);
      *changed = true;
    }
    out->root = hive_root;
    out->path = key->path;
    return kRegOk;
  });
}

int RegQueryValue(const RegKeyHandle& handle, std::string_view name, RegValueData* out) {
  return Transact(handle.root, false, [&](RegHive& hive, bool*) {
    const RegHiveKey* key = hive.FindKey(handle.path);
    if (key == nullptr) return kRegNotFound;
    const RegValue* value = RegHive::FindValue(key, name);
    if (value == nullptr) return kRegNotFound;
    out->type = value->type;
    out->bytes = value->data;
    return kRegOk;
  });
}

int RegSetValue(const RegKeyHandle& handle, std::string_view name, uint32_t type,
                const void* data, size_t size) {
  if (!RegHive::IsValidValueName(name) || (size > 0 && data == nullptr)) {
    return kRegInvalidParameter;
  }
  std::string bytes(static_cast<const char*>(data), size);
  return Transact(handle.root, true, [&](RegHive& hive, bool* changed) {
    RegHiveKey* key = hive.FindKey(handle.path);
    if (key == nullptr) return kRegNotFound;
    const RegValue* old = RegHive::FindValue(key, name);
    if (old != nullptr && old->type == type && old->data == bytes) return kRegOk;
    RegHive::SetValue(key, name, type, std::move(bytes));
    *changed = true;
    return kRegOk;
  });
}

int RegDeleteValue(const RegKeyHandle& handle, std::string_view name) {
  return Transact(handle.root, true, [&](RegHive& hive, bool* changed) {
    RegHiveKey* key = hive.FindKey(handle.path);
    if (key == nullptr || !RegHive::DeleteValue(key, name)) return kRegNotFound;
    *changed = true;
    return kRegOk;
  });
}

int RegDeleteKey(RegRoot root, std::string_view path) {
  if (!RegHive::IsValidKeyPath(path) || path.empty()) return kRegInvalidParameter;
  RegRoot hive_root;
  std::string full;
  MapRoot(root, path, &hive_root, &full);
  return Transact(hive_root, true, [&](RegHive& hive, bool* changed) {
    if (!hive.DeleteKey(full)) return kRegNotFound;
    *changed = true;
    return kRegOk;
  });
}

int RegEnumSubKeys(const RegKeyHandle& handle, std::vector<std::string>* names) {
  return Transact(handle.root, false, [&](RegHive& hive, bool*) {
    if (hive.FindKey(handle.path) == nullptr) return kRegNotFound;
    *names = hive.SubKeyNames(handle.path);
    return kRegOk;
  });
}

int RegEnumValues(const RegKeyHandle& handle, std::vector<std::string>* names) {
  return Transact(handle.root, false, [&](RegHive& hive, bool*) {
    const RegHiveKey* key = hive.FindKey(handle.path);
    if (key == nullptr) return kRegNotFound;
    names->clear();
    for (const auto& entry : key->values) names->push_back(entry.second.name);
    return kRegOk;
  });
}

void RegBeginDeferredSync() {
  std::lock_guard<std::mutex> lock(g_defer_mutex);
  ++g_defer_depth;
}

void RegEndDeferredSync() {
  std::set<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(g_defer_mutex);
    if (g_defer_depth == 0 || --g_defer_depth > 0) return;
    paths.swap(g_unsynced);
  }
  std::lock_guard<std::mutex> process_lock(g_registry_mutex);
  for (const std::string& path : paths) {
    PlatFile file;
    if (file.Open(path, PlatFile::kRead, PlatFile::Disposition::kOpenExisting) == 0) {
      file.Sync();
    }
    SyncFolder(FolderOf(path));
  }
}

int GetVersionPlatformId() { return 2; }

}  // namespace platform
