/*
 * Joins folder and file names, and runs one platform call per file operation after converting the
 * path separators. The create, exists and delete calls answer 0 or 1001, while the two renames
 * answer 0 or -1, so a caller cannot test them all against the same failure number.
 */
#include "foundation/file_ops.h"

#include "foundation/error_codes.h"
#include "platform/file.h"

std::string MakePath(std::string_view folder, std::string_view name) {
  std::string out;
  MakePath(folder, &out, name);
  return out;
}

void MakePath(std::string_view folder, std::string* out, std::string_view name) {
  // The path is finished in a local string before *out changes, so folder or name may be a view
  // into *out.
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  path.push_back('\\');
  path.append(name);
  *out = std::move(path);
}

int CreateNewFile(std::string_view name) {
  return platform::CreateNewFile(platform::ToNativePath(name)) == 0 ? kOk : kErrFile;
}

int FileExists(std::string_view name) {
  bool is_directory = false;
  // The status call has to succeed before is_directory means anything, so the order of the two
  // tests matters.
  if (platform::GetPathStatus(platform::ToNativePath(name), &is_directory, nullptr) != 0 ||
      is_directory) {
    return kErrFile;
  }
  return kOk;
}

int DeleteDiskFile(std::string_view name) {
  return platform::DeletePath(platform::ToNativePath(name)) == 0 ? kOk : kErrFile;
}

int RenameFile(std::string_view old_name, std::string_view new_name) {
  return platform::RenameNoReplace(platform::ToNativePath(old_name),
                                   platform::ToNativePath(new_name)) == 0
             ? 0
             : -1;
}

int ReplaceFile(std::string_view old_name, std::string_view new_name) {
  return platform::RenameReplace(platform::ToNativePath(old_name),
                                 platform::ToNativePath(new_name)) == 0
             ? 0
             : -1;
}
