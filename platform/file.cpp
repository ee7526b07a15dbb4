/*
 * Wraps POSIX file calls so that they answer 0 or an errno value. A PlatFile gets its descriptor
 * from Open, hands it to the calls of the FileSystem() table and gives it up on Close, when moved
 * from or when destroyed; without one, its operations other than Open and the moves answer EBADF.
 * Reads and writes share one loop that carries on after partial transfers. The path functions need
 * no open PlatFile. GetRealPath goes straight to the C library, so a replaced table does not see
 * it.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_system.h"

namespace platform {
namespace {

// A failed call must not be reported as 0, so an errno left at 0 becomes EIO. Callers clear errno
// before the call, which keeps an older value from passing as its error.
int Errno() { return errno != 0 ? errno : EIO; }

// Repeats `call(at, left, offset)` (a read or write of `left` bytes at
// `at`, `offset` bytes into the transfer) until `count` bytes are moved, a
// call moves nothing (the end of the file, or a full disk that gave no
// error) or a call fails; EINTR is retried. *done is what was moved.
template <typename Byte, typename Call>
int TransferAll(Byte* bytes, size_t count, size_t* done, Call call) {
  while (*done < count) {
    errno = 0;
    // With count 10 and a first call that moves 4 bytes, the second call gets bytes + 4, 6 bytes
    // left and offset 4.
    int64_t n = call(bytes + *done, count - *done, static_cast<int64_t>(*done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes moved by earlier rounds stay counted in *done, so an error can come with a partial
      // transfer.
      return Errno();
    }
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return 0;
}

// Bits of the table's flock operation; file_system.cpp asserts that they equal the system's LOCK_
// values.
constexpr int kFlockShared = 1, kFlockExclusive = 2, kFlockNoWait = 4, kFlockUnlock = 8;

}  // namespace

PlatFile::~PlatFile() {
  // An error from this close is lost; a caller that needs it must call Close itself.
  if (m_fd >= 0) FileSystem().close(m_fd);
}

PlatFile::PlatFile(PlatFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

PlatFile& PlatFile::operator=(PlatFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then drop it.
  if (this != &other) {
    if (m_fd >= 0) FileSystem().close(m_fd);
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

int PlatFile::Open(const std::string& path, unsigned access, Disposition disposition,
                   uint32_t mode) {
  // The old file is closed before the new one is tried, so a failed Open leaves the object closed.
  // The result of this close is not reported.
  if (m_fd >= 0) Close();
  int flags = O_CLOEXEC;
  if ((access & kRead) && (access & kWrite)) {
    flags |= O_RDWR;
  } else if (access & kWrite) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  switch (disposition) {
    case Disposition::kOpenExisting:
      break;
    case Disposition::kCreateNew:
      // O_EXCL also refuses a symbolic link as the last name, so O_NOFOLLOW is not needed here.
      flags |= O_CREAT | O_EXCL;
      break;
    case Disposition::kOpenAlways:
      // With O_NOFOLLOW a symbolic link as the last name makes the open fail instead of reaching
      // the link's target.
      flags |= O_CREAT | O_NOFOLLOW;
      break;
    case Disposition::kCreateAlways:
      flags |= O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
  }
  errno = 0;
  int fd = FileSystem().open(path.c_str(), flags, mode);
  if (fd < 0) return Errno();
  m_fd = fd;
  return 0;
}

int PlatFile::Close() {
  if (m_fd < 0) return EBADF;
  int fd = m_fd;
  // Forgotten before the close, so that even after a failed one neither the destructor nor a
  // second Close touches a number the system may have given to another file.
  m_fd = -1;
  errno = 0;
  return FileSystem().close(fd) == 0 ? 0 : Errno();
}

int PlatFile::Read(void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (m_fd < 0) return EBADF;
  // The offset is ignored because the system moves the file position along with the bytes read.
  return TransferAll(static_cast<char*>(buffer), count, done,
                     [&](auto* at, size_t left, int64_t) { return FileSystem().read(m_fd, at, left); });
}

int PlatFile::Write(const void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (m_fd < 0) return EBADF;
  return TransferAll(static_cast<const char*>(buffer), count, done,
                     [&](auto* at, size_t left, int64_t) { return FileSystem().write(m_fd, at, left); });
}

int PlatFile::ReadAt(int64_t offset, void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (m_fd < 0) return EBADF;
  return TransferAll(static_cast<char*>(buffer), count, done,
                     [&](auto* at, size_t left, int64_t moved) {
                       // The position does not move here, so the bytes already moved are added: a
                       // read at 100 that got 4 bytes goes on at 104.
                       return FileSystem().pread(m_fd, at, left, offset + moved);
                     });
}

int PlatFile::WriteAt(int64_t offset, const void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (m_fd < 0) return EBADF;
  return TransferAll(static_cast<const char*>(buffer), count, done,
                     [&](auto* at, size_t left, int64_t moved) {
                       return FileSystem().pwrite(m_fd, at, left, offset + moved);
                     });
}

int PlatFile::Seek(int64_t position, int64_t* result) {
  if (m_fd < 0) return EBADF;
  errno = 0;
  // The last argument 0 counts from the start of the file.
  int64_t at = FileSystem().lseek(m_fd, position, 0);
  if (at < 0) return Errno();
  if (result) *result = at;
  return 0;
}

int PlatFile::GetSize(int64_t* size) {
  if (m_fd < 0) return EBADF;
  FileStatus status;
  errno = 0;
  if (FileSystem().fstat(m_fd, &status) != 0) return Errno();
  *size = status.size;
  return 0;
}

int PlatFile::Truncate(int64_t size) {
  if (m_fd < 0) return EBADF;
  errno = 0;
  return FileSystem().ftruncate(m_fd, size) == 0 ? 0 : Errno();
}

int PlatFile::Sync() {
  if (m_fd < 0) return EBADF;
  errno = 0;
  return FileSystem().fsync(m_fd) == 0 ? 0 : Errno();
}

int PlatFile::SetMode(uint32_t mode) {
  if (m_fd < 0) return EBADF;
  errno = 0;
  return FileSystem().fchmod(m_fd, mode) == 0 ? 0 : Errno();
}

int PlatFile::Lock(LockKind kind, bool wait) {
  if (m_fd < 0) return EBADF;
  int op = kind == LockKind::kShared ? kFlockShared : kFlockExclusive;
  // Exclusive without waiting is 2 | 4 = 6; a lock held elsewhere then fails at once instead of
  // blocking.
  if (!wait) op |= kFlockNoWait;
  errno = 0;
  return FileSystem().flock(m_fd, op) == 0 ? 0 : Errno();
}

int PlatFile::Unlock() {
  if (m_fd < 0) return EBADF;
  errno = 0;
  return FileSystem().flock(m_fd, kFlockUnlock) == 0 ? 0 : Errno();
}

std::string ToNativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

int GetPathStatus(const std::string& path, bool* is_directory, int64_t* size) {
  FileStatus status;
  errno = 0;
  if (FileSystem().stat(path.c_str(), &status) != 0) return Errno();
  if (is_directory) *is_directory = status.is_directory;
  if (size) *size = status.size;
  return 0;
}

int CreateNewFile(const std::string& path, uint32_t mode) {
  PlatFile file;
  int rc = file.Open(path, PlatFile::kWrite, PlatFile::Disposition::kCreateNew, mode);
  if (rc != 0) return rc;
  // An error here is reported although the new file already exists and stays.
  return file.Close();
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  errno = 0;
  return FileSystem().rename_noreplace(from.c_str(), to.c_str()) == 0 ? 0 : Errno();
}

int RenameReplace(const std::string& from, const std::string& to) {
  errno = 0;
  return FileSystem().rename(from.c_str(), to.c_str()) == 0 ? 0 : Errno();
}

int DeletePath(const std::string& path) {
  errno = 0;
  return FileSystem().unlink(path.c_str()) == 0 ? 0 : Errno();
}

int MakeFolders(const std::string& path, uint32_t mode) {
  if (path.empty()) return ENOENT;
  // Each prefix that ends before a "/" (and the whole path), shortest first.
  for (size_t end = 1; end <= path.size(); ++end) {
    // For "/a/b" this tries "/a" and then "/a/b". Starting at 1 skips the empty prefix before a
    // leading "/".
    if (end != path.size() && path[end] != '/') continue;
    std::string prefix = path.substr(0, end);
    bool is_directory = false;
    // Failures other than ENOENT also go on to mkdir, whose errno is then the one reported.
    if (GetPathStatus(prefix, &is_directory, nullptr) == 0) {
      if (!is_directory) return ENOTDIR;
      continue;
    }
    errno = 0;
    // EEXIST is accepted because another thread or process may have made the folder since the
    // check above.
    if (FileSystem().mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return Errno();
  }
  return 0;
}

int SyncFolder(const std::string& path) {
  errno = 0;
  int fd = FileSystem().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return Errno();
  // The result is taken before the close, which could change errno.
  int rc = FileSystem().fsync(fd) == 0 ? 0 : Errno();
  FileSystem().close(fd);
  return rc;
}

int GetRealPath(const std::string& path, std::string* out) {
  errno = 0;
  // Given a null buffer, realpath allocates the result with malloc, so it is copied and then freed
  // here.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Errno();
  out->assign(resolved);
  ::free(resolved);
  return 0;
}

}  // namespace platform
