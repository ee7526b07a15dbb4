/*
 * Appends lines to a file by writing a whole new copy beside it and renaming that over the
 * original. AppendLines resolves the real path, takes a snapshot, writes the copy, then takes a
 * second snapshot; the rename happens only if the two match. Read uses the same first two steps
 * and keeps just the text.
 */
#include "setuptool/prefs_file.h"

#include <cerrno>

#include "platform/file.h"
#include "platform/file_system.h"

namespace {

// "/a/prefs.js" gives "/a", "/prefs.js" gives "/", and a bare "prefs.js" gives ".", so the result
// is never empty.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Two missing files count as the same, which lets an append create the file. The bytes are
// compared last, and catch a rewrite that left size and time alike.
bool CPrefsFile::Snapshot::SameFile(const Snapshot& other) const {
  if (exists != other.exists) return false;
  if (!exists) return true;
  return device == other.device && inode == other.inode && size == other.size &&
         mtime_ns == other.mtime_ns && bytes == other.bytes;
}

int CPrefsFile::ResolveRealPath(std::string* real) const {
  int rc = platform::GetRealPath(m_path, real);
  if (rc != ENOENT) return rc;
  // Not there yet: it is created in its folder, which must exist.
  std::string folder;
  rc = platform::GetRealPath(FolderOf(m_path), &folder);
  if (rc != 0) return rc;
  *real = (folder == "/" ? folder : folder + "/") + NameOf(m_path);
  return 0;
}

// A missing file is a success with exists false and no bytes; callers rely on that to treat it as
// empty.
int CPrefsFile::TakeSnapshot(const std::string& real, Snapshot* out) {
  *out = Snapshot();
  platform::PlatFile file;
  int rc =
      file.Open(real, platform::PlatFile::kRead, platform::PlatFile::Disposition::kOpenExisting);
  if (rc == ENOENT) return 0;
  if (rc != 0) return rc;
  platform::FileStatus status;
  // Cleared first so that an old error is not reported; a failure that sets no errno becomes EIO.
  errno = 0;
  if (platform::FileSystem().fstat(file.fd(), &status) != 0) return errno != 0 ? errno : EIO;
  if (status.is_directory) return EISDIR;
  // The bound is 16777216 bytes: a file of exactly that size is accepted, one byte more is
  // refused.
  if (status.size > kMaxBytes) return EFBIG;
  out->exists = true;
  out->device = status.device;
  out->inode = status.inode;
  out->size = status.size;
  out->mtime_ns = status.mtime_ns;
  out->mode = status.mode;
  // Read to the end, whatever the size said: a file that grows past the
  // bound while being read is refused too.
  std::string bytes;
  char buffer[65536];
  for (;;) {
    size_t done = 0;
    rc = file.Read(buffer, sizeof buffer, &done);
    if (rc != 0) return rc;
    if (done == 0) break;
    bytes.append(buffer, done);
    if (static_cast<int64_t>(bytes.size()) > kMaxBytes) return EFBIG;
  }
  out->bytes = std::move(bytes);
  return 0;
}

int CPrefsFile::WriteTemporary(const std::string& temp, const std::string& text, uint32_t mode) {
  platform::PlatFile file;
  int rc = file.Open(temp, platform::PlatFile::kWrite, platform::PlatFile::Disposition::kCreateNew,
                     mode);
  if (rc == EEXIST) {
    // Left by a tool that died mid-way; only this tool makes that name.
    platform::DeletePath(temp);
    rc = file.Open(temp, platform::PlatFile::kWrite, platform::PlatFile::Disposition::kCreateNew,
                   mode);
  }
  if (rc != 0) return rc;
  size_t done = 0;
  rc = file.Write(text.data(), text.size(), &done);
  // A short write without an error is reported as a full disk, so a truncated copy never replaces
  // the file.
  if (rc == 0 && done != text.size()) rc = ENOSPC;
  if (rc == 0) rc = file.SetMode(mode);  // the creation mode went through the umask
  if (rc == 0) rc = file.Sync();
  // Closed even after a failure, but its error is reported only when no earlier step failed.
  int close_rc = file.Close();
  if (rc == 0) rc = close_rc;
  if (rc != 0) platform::DeletePath(temp);
  return rc;
}

int CPrefsFile::Read() {
  std::string real;
  int rc = ResolveRealPath(&real);
  if (rc != 0) return rc;
  Snapshot snapshot;
  rc = TakeSnapshot(real, &snapshot);
  if (rc != 0) return rc;
  m_contents = std::move(snapshot.bytes);
  return 0;
}

int CPrefsFile::AppendLines(const std::vector<std::string>& lines,
                            const std::function<int(const std::string& contents)>& on_read) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string real;
    int rc = ResolveRealPath(&real);
    if (rc != 0) return rc;
    Snapshot before;
    rc = TakeSnapshot(real, &before);
    if (rc != 0) return rc;
    // Runs before the temporary file exists, so a refusal leaves nothing to delete. It may be
    // called once per attempt, up to three times.
    if (on_read) {
      rc = on_read(before.bytes);
      if (rc != 0) return rc;
    }
    std::string text = before.bytes;
    // Old text "a" and new line "b" give "a\nb\n"; an empty file gets no blank first line.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    for (const std::string& line : lines) {
      text.append(line);
      text.push_back('\n');
    }
    // Built from the resolved path, so it lies in the target's own folder and the rename stays
    // within one file system.
    std::string temp = real + ".lumbra-tmp";
    rc = WriteTemporary(temp, text, before.exists ? before.mode : 0644);
    if (rc != 0) return rc;
    if (m_beforeReplace) m_beforeReplace();

    Snapshot now;
    rc = TakeSnapshot(real, &now);
    if (rc == 0 && now.SameFile(before)) {
      rc = platform::RenameReplace(temp, real);
      if (rc != 0) {
        platform::DeletePath(temp);
        return rc;
      }
      platform::SyncFolder(FolderOf(real));
      m_contents = std::move(text);
      return 0;
    }
    // The copy was built on outdated text, or the file could not be read again; either way it is
    // dropped.
    platform::DeletePath(temp);
    if (rc != 0) return rc;
    // Rewritten meanwhile: start again from what is there now.
  }
  return kKeptChanging;
}
