/*
 * Edits the Hosts file as one text: both changes load it with ReadWhole, alter the string and hand
 * it to Replace, which swaps it in through a temporary file. The mode found on reading travels
 * with the text so that the new file can get it. An empty m_path ends either change at once with
 * 0.
 */
#include "app/hosts_file.h"

#include <cerrno>

#include "foundation/registry_key.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace {

constexpr char kCurrentVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
// Applies just when there is no file yet: ReadWhole overwrites it with the mode of a file it could
// open.
constexpr uint32_t kNewFileMode = 0644;

// "/a/Hosts" gives "/a", "/Hosts" gives "/" and a bare "Hosts" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The whole file: 0, ENOENT when it is missing, or another errno value.
int ReadWhole(const std::string& path, std::string* text, uint32_t* mode) {
  // Cleared first, so after ENOENT the caller holds an empty text it can append to.
  text->clear();
  platform::PlatFile file;
  int rc = file.Open(path, platform::PlatFile::kRead, platform::PlatFile::Disposition::kOpenExisting);
  if (rc != 0) return rc;
  platform::FileStatus status;
  if (platform::FileSystem().fstat(file.fd(), &status) != 0) return errno;
  *mode = status.mode;
  char buffer[8192];
  for (;;) {
    size_t done = 0;
    rc = file.Read(buffer, sizeof buffer, &done);
    if (rc != 0) return rc;
    if (done == 0) return 0;
    text->append(buffer, done);
  }
}

void AppendLine(std::string* text, const char* host) {
  *text += "127.0.0.1\t";
  *text += host;
  *text += "\r\n";
}

}  // namespace

std::string CHostsFile::ConfiguredPath() {
  CRegistryKey key;
  std::string root;
  if (!key.Open(HKEY_LOCAL_MACHINE, kCurrentVersionKey) || !key.GetString("SystemRoot", &root)) {
    return "";
  }
  // A drive path such as "C:\WINDOWS" is turned away here too, as it does not begin with "/".
  if (root.empty() || root[0] != '/') return "";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return (root == "/" ? "" : root) + "/Hosts";
}

int CHostsFile::AddAOLEntries() {
  if (m_path.empty()) return 0;
  std::string text;
  uint32_t mode = kNewFileMode;
  int rc = ReadWhole(m_path, &text, &mode);
  // ENOENT goes on with an empty text and the default mode, and Replace then creates the file.
  if (rc != 0 && rc != ENOENT) return rc;
  // The user's unended last line must not be glued to ours (and deleted
  // with it at the exit).
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  AppendLine(&text, kAOLProxyHost);
  AppendLine(&text, kAOLProxyCacheHost);
  return Replace(text, mode);
}

int CHostsFile::RemoveAOLEntries() {
  if (m_path.empty()) return 0;
  std::string text;
  uint32_t mode = kNewFileMode;
  int rc = ReadWhole(m_path, &text, &mode);
  if (rc == ENOENT) return 0;  // nothing to remove, nothing made
  if (rc != 0) return rc;
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    // For "a\r\n" `end` is 2, `stop` drops to 1 and the line is "a". A CR at the very end of the
    // text, with no LF after it, stays part of its line.
    size_t stop = end;
    if (ended && stop > start && text[stop - 1] == '\r') --stop;
    const std::string_view line(text.data() + start, stop - start);
    start = ended ? end + 1 : end;
    // A match anywhere in the line counts, so a user's own entry or remark naming a host is
    // dropped as well.
    if (line.empty() || line.find(kAOLProxyHost) != std::string_view::npos ||
        line.find(kAOLProxyCacheHost) != std::string_view::npos) {
      continue;
    }
    kept.append(line);
    kept += "\r\n";
  }
  return Replace(kept, mode);
}

int CHostsFile::Replace(const std::string& text, uint32_t mode) {
  const std::string temp = m_path + ".new";
  platform::PlatFile file;
  // Each step runs only while rc is 0, so the rename is reached only with the text fully written,
  // synced and closed, and the first error is the one returned.
  int rc = file.Open(temp, platform::PlatFile::kWrite, platform::PlatFile::Disposition::kCreateAlways,
                     mode);
  if (rc == 0) rc = file.SetMode(mode);  // whatever the umask took away
  size_t done = 0;
  if (rc == 0) rc = file.Write(text.data(), text.size(), &done);
  // A short write without an error must not pass, or a cut-off text would replace the file.
  if (rc == 0 && done != text.size()) rc = ENOSPC;
  if (rc == 0) rc = file.Sync();
  if (file.IsOpen()) {
    const int closed = file.Close();
    if (rc == 0) rc = closed;
  }
  if (rc == 0) rc = platform::RenameReplace(temp, m_path);
  if (rc != 0) {
    platform::DeletePath(temp);
    return rc;
  }
  // The result is not used: the new file is already in place, and this only helps the rename last
  // through a crash.
  platform::SyncFolder(FolderOf(m_path));
  return 0;
}
