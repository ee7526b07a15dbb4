/*
 * Supplies the table of file-system functions that the platform code calls through, filled with
 * the real system calls unless a test swaps it. FileSystem() loads the current table from an
 * atomic pointer on each use, so a swap takes effect from the next lookup. The functions keep the
 * POSIX form: -1 with errno set on failure. Open and flock retry EINTR here, while reads and
 * writes leave it to the caller.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

// RealFlock passes its operation on unchanged, so the plain numbers used by callers must equal
// these.
static_assert(LOCK_SH == 1 && LOCK_EX == 2 && LOCK_NB == 4 && LOCK_UN == 8,
              "the table's flock operations are Linux's");

void FillStatus(const struct stat& st, FileStatus* out) {
  out->size = st.st_size;
  // Keeps the permission, set-id and sticky bits and drops the file type.
  out->mode = st.st_mode & 07777;
  out->is_directory = S_ISDIR(st.st_mode);
  out->device = st.st_dev;
  out->inode = st.st_ino;
  // Widened before multiplying; 2 s and 5 ns give 2000000005.
  out->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

int RealOpen(const char* path, int flags, uint32_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// close is not retried on EINTR: on Linux the descriptor is gone either way.
int RealClose(int fd) { return ::close(fd); }

int64_t RealRead(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }

int64_t RealWrite(int fd, const void* buffer, size_t count) {
  return ::write(fd, buffer, count);
}

int64_t RealPread(int fd, void* buffer, size_t count, int64_t offset) {
  return ::pread(fd, buffer, count, static_cast<off_t>(offset));
}

int64_t RealPwrite(int fd, const void* buffer, size_t count, int64_t offset) {
  return ::pwrite(fd, buffer, count, static_cast<off_t>(offset));
}

int64_t RealLseek(int fd, int64_t offset, int whence) {
  // 0 is the start, 1 the current position and any other value the end.
  int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  return ::lseek(fd, static_cast<off_t>(offset), how);
}

int RealFstat(int fd, FileStatus* out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  FillStatus(st, out);
  return 0;
}

int RealStat(const char* path, FileStatus* out) {
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  FillStatus(st, out);
  return 0;
}

int RealFtruncate(int fd, int64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }

int RealFsync(int fd) { return ::fsync(fd); }

int RealFchmod(int fd, uint32_t mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }

int RealFlock(int fd, int operation) {
  int rc;
  // A signal can interrupt the wait for a lock; the loop then waits again.
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int RealRename(const char* from, const char* to) { return ::rename(from, to); }

// renameat2 where the file system has it; otherwise a hard link (which fails
// on an existing target) and the removal of the old name.
int RealRenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // These errors mean that the flag is not supported. Others, such as EEXIST, are the real answer
  // and must not lead to the fallback.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // Until the unlink below, both names lead to the file. Folders cannot be hard-linked, so for
  // them this fails.
  if (::link(from, to) != 0) return -1;
  if (::unlink(from) != 0) {
    // Removing the new name again can change errno, and the caller needs the reason the old name
    // stayed.
    int saved = errno;
    ::unlink(to);
    errno = saved;
    return -1;
  }
  return 0;
}

int RealUnlink(const char* path) { return ::unlink(path); }

int RealMkdir(const char* path, uint32_t mode) { return ::mkdir(path, static_cast<mode_t>(mode)); }

// Matched by position, so the order must be that of the table's fields.
const FileSystemCalls kRealCalls = {
    RealOpen,  RealClose,     RealRead,  RealWrite,  RealPread,  RealPwrite,
    RealLseek, RealFstat,     RealStat,  RealFtruncate, RealFsync, RealFchmod,
    RealFlock, RealRename,    RealRenameNoReplace, RealUnlink, RealMkdir,
};

std::atomic<const FileSystemCalls*> g_calls{&kRealCalls};

}  // namespace

const FileSystemCalls& FileSystem() { return *g_calls.load(std::memory_order_acquire); }

const FileSystemCalls& RealFileSystem() { return kRealCalls; }

const FileSystemCalls* SetFileSystemForTesting(const FileSystemCalls* calls) {
  // Null brings the real table back. Only the pointer is kept, so the given table must live as
  // long as it is installed.
  return g_calls.exchange(calls ? calls : &kRealCalls, std::memory_order_acq_rel);
}

}  // namespace platform
