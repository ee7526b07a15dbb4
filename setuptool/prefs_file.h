// CPrefsFile is a Netscape 4 profile's prefs.js, which the setup tool only
// ever appends to (the browser takes a preference's last line). A browser
// rewrites the file while it runs and when it exits, and nothing on this
// platform stops a running browser, so an append is one atomic replacement
// that loses no rewrite made meanwhile:
//
//   read the whole file (its identity: device, inode, size, change time)
//   -> the caller looks at what was read (and records it)
//   -> the old text, an LF when its last line lacks one, and the new lines,
//      each ended by one LF, go to a temporary file in the same folder,
//      fsynced, with the old file's mode
//   -> only when the file is still the one read (same identity and bytes) is
//      the temporary renamed over it and the folder synced; otherwise all of
//      this is done again, at most kAttempts times in all.
//
// The file is replaced through its real path, so a prefs.js that is a
// symbolic link keeps its link and the profile it points to gets the text.
// A missing prefs.js reads as empty and is created by the append. No other
// program's lock files are looked at.
//
// One thread at a time per object. Errors are errno values.
#ifndef VT_SETUPTOOL_PREFS_FILE_H_
#define VT_SETUPTOOL_PREFS_FILE_H_

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CPrefsFile {
 public:
  static constexpr int kAttempts = 3;
  // A larger file is refused (EFBIG) rather than read into memory.
  static constexpr int64_t kMaxBytes = 16 << 20;
  // AppendLines' answer when the file kept changing under every attempt.
  static constexpr int kKeptChanging = EBUSY;

  // `path`: the file's "/"-separated path.
  explicit CPrefsFile(std::string path) : m_path(std::move(path)) {}

  // Reads the whole file into contents(): 0 (a missing file is empty), or an
  // errno value (EFBIG past kMaxBytes).
  int Read();
  const std::string& contents() const { return m_contents; }
  const std::string& path() const { return m_path; }

  // Appends `lines` as above. `on_read`, when given, sees each attempt's
  // text before the replacement is written and can stop it with a non-zero
  // answer, which AppendLines returns. Afterwards contents() holds the text
  // written. 0, kKeptChanging, or an errno value; on any failure the file is
  // as it was and no temporary file is left behind.
  int AppendLines(const std::vector<std::string>& lines,
                  const std::function<int(const std::string& contents)>& on_read);

  // Called after the temporary file is written and before the file is
  // compared and replaced: a test rewrites prefs.js here.
  void SetBeforeReplaceForTesting(std::function<void()> hook) { m_beforeReplace = std::move(hook); }

 private:
  struct Snapshot {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    uint32_t mode = 0644;
    std::string bytes;
    bool SameFile(const Snapshot& other) const;
  };
  int ResolveRealPath(std::string* real) const;
  static int TakeSnapshot(const std::string& real, Snapshot* out);
  static int WriteTemporary(const std::string& temp, const std::string& text, uint32_t mode);

  std::string m_path;
  std::string m_contents;
  std::function<void()> m_beforeReplace;
};

#endif  // VT_SETUPTOOL_PREFS_FILE_H_
