// Path helpers and whole-file operations with the foundation's numbers.
//
// The program builds names with "\" between folder and file (MakePath); the
// separator becomes "/" at these calls, so a name can go straight to them.
// Paths are std::strings of any length: nothing is cut. Safe from any thread.
#ifndef VT_FOUNDATION_FILE_OPS_H_
#define VT_FOUNDATION_FILE_OPS_H_

#include <string>
#include <string_view>

// folder + "\" + name.
std::string MakePath(std::string_view folder, std::string_view name);
void MakePath(std::string_view folder, std::string* out, std::string_view name);

// Creates a file that must not exist yet and closes it: 0, or 1001 (it
// exists, or cannot be made).
int CreateNewFile(std::string_view name);
// 0 when the name is an existing file (not a folder), else 1001.
int FileExists(std::string_view name);
// 0 when the file was deleted, else 1001.
int DeleteDiskFile(std::string_view name);
// Renames; never replaces an existing target (callers rely on the failure).
// 0 on success, -1 on failure.
int RenameFile(std::string_view old_name, std::string_view new_name);
// Renames over an existing target in one step: a reader sees the old file or
// the new one, never neither. 0 on success, -1 on failure.
int ReplaceFile(std::string_view old_name, std::string_view new_name);

#endif  // VT_FOUNDATION_FILE_OPS_H_
