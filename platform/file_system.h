// The file-system calls of the platform layer, as one overridable table.
//
// Every file operation of the program (PlatFile, the registry hives, and
// through them CDiskFile and the object store) calls the system through the
// table that FileSystem() answers, never directly. A test installs a copy
// with some entries replaced (see FileFaultInjector in file_faults.h) to make
// the n-th write short, fail with ENOSPC, or fail a rename or an fsync, and
// then checks that the caller reports it and that reopening recovers.
//
// The entries keep the POSIX contracts: they return -1 and set errno on
// failure; `flags` are POSIX open flags and `mode` a POSIX mode. The table in
// use may be read from any thread; replacing it is for tests, while no other
// thread is inside a file call.
#ifndef VT_PLATFORM_FILE_SYSTEM_H_
#define VT_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// What stat answers that the program needs.
struct FileStatus {
  int64_t size = 0;
  uint32_t mode = 0;  // permission bits only
  bool is_directory = false;
  // Which file this is and when it last changed: a file replaced or
  // rewritten in place between two looks differs in one of them.
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t mtime_ns = 0;
};

struct FileSystemCalls {
  int (*open)(const char* path, int flags, uint32_t mode);
  int (*close)(int fd);
  int64_t (*read)(int fd, void* buffer, size_t count);
  int64_t (*write)(int fd, const void* buffer, size_t count);
  int64_t (*pread)(int fd, void* buffer, size_t count, int64_t offset);
  int64_t (*pwrite)(int fd, const void* buffer, size_t count, int64_t offset);
  // whence: 0 from the start, 1 from the position, 2 from the end.
  int64_t (*lseek)(int fd, int64_t offset, int whence);
  int (*fstat)(int fd, FileStatus* out);
  int (*stat)(const char* path, FileStatus* out);
  int (*ftruncate)(int fd, int64_t size);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, uint32_t mode);
  // flock operation: 1 shared, 2 exclusive, 8 unlock, | 4 for no waiting.
  int (*flock)(int fd, int operation);
  // Replaces an existing target atomically (POSIX rename).
  int (*rename)(const char* from, const char* to);
  // Fails with EEXIST when the target exists; never replaces it.
  int (*rename_noreplace)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, uint32_t mode);
};

// The table in use (the real system calls unless a test replaced it).
const FileSystemCalls& FileSystem();

// The table of the real system calls, for a test table to fall back on.
const FileSystemCalls& RealFileSystem();

// Installs `calls` (null restores the real table). Answers the table that
// was in use. REQUIRES: `calls` outlives its use; no file call is running.
const FileSystemCalls* SetFileSystemForTesting(const FileSystemCalls* calls);

}  // namespace platform

#endif  // VT_PLATFORM_FILE_SYSTEM_H_
