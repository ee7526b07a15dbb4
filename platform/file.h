// PlatFile is an open file over a POSIX descriptor, with the operations the
// program's file classes need: positioned or plain reads and writes, size,
// truncate, fsync and a whole-file advisory lock. The free functions below
// are the path operations: create-new, a rename that never replaces its
// target and one that replaces it atomically, delete, make folders.
//
// Results are 0 or an errno value; callers turn them into their own error
// numbers. Every call goes through the overridable table of file_system.h.
// Paths are used as given ("/"-separated); the program's "\"-separated names
// go through ToNativePath first, at the file layer's boundary.
//
// A PlatFile owns its descriptor and closes it when destroyed. One thread at
// a time may use a PlatFile; different PlatFiles are independent.
#ifndef VT_PLATFORM_FILE_H_
#define VT_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class PlatFile {
 public:
  enum Access : unsigned { kRead = 1, kWrite = 2 };
  enum class Disposition {
    kOpenExisting,    // fails with ENOENT when missing
    kCreateNew,       // fails with EEXIST when present
    kOpenAlways,      // opens or creates
    kCreateAlways,    // creates or truncates
  };
  enum class LockKind { kShared, kExclusive };

  PlatFile() = default;
  ~PlatFile();
  PlatFile(PlatFile&& other) noexcept;
  PlatFile& operator=(PlatFile&& other) noexcept;
  PlatFile(const PlatFile&) = delete;
  PlatFile& operator=(const PlatFile&) = delete;

  // Opens `path` (symbolic links are not followed for the last name when
  // creating). `mode` applies to a created file. An open file is closed first.
  // With access 0 the file is opened for reading (POSIX has no "no access").
  int Open(const std::string& path, unsigned access, Disposition disposition,
           uint32_t mode = 0644);
  bool IsOpen() const { return m_fd >= 0; }
  // EBADF when not open; the descriptor is gone afterwards in any case.
  int Close();

  // Reads at the file position until `count` bytes or the end of the file;
  // *done is what was read (0 at the end). EINTR is retried.
  int Read(void* buffer, size_t count, size_t* done);
  // Writes at the file position until `count` bytes are written, a call
  // writes nothing (*done < count, result 0) or a call fails (*done holds
  // what was written before, result the errno).
  int Write(const void* buffer, size_t count, size_t* done);
  // The same at `offset`, leaving the file position alone.
  int ReadAt(int64_t offset, void* buffer, size_t count, size_t* done);
  int WriteAt(int64_t offset, const void* buffer, size_t count, size_t* done);

  // Moves the file position to `position` from the start.
  int Seek(int64_t position, int64_t* result);
  int GetSize(int64_t* size);
  int Truncate(int64_t size);
  int Sync();
  int SetMode(uint32_t mode);

  // A whole-file advisory lock (flock). It belongs to this open of the file,
  // so a second PlatFile on the same file, in this process or another, is
  // refused (EWOULDBLOCK without waiting) or waits. Closing releases it.
  int Lock(LockKind kind, bool wait);
  int Unlock();

  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

// "\" becomes "/"; nothing else changes.
std::string ToNativePath(std::string_view path);

// 0, or ENOENT (or another errno) when the path does not exist.
int GetPathStatus(const std::string& path, bool* is_directory, int64_t* size);
// Creates the file and closes it; EEXIST when it exists.
int CreateNewFile(const std::string& path, uint32_t mode = 0644);
// EEXIST when `to` exists: the target is never replaced.
int RenameNoReplace(const std::string& from, const std::string& to);
// Replaces `to` atomically: a reader sees the old file or the new one.
int RenameReplace(const std::string& from, const std::string& to);
int DeletePath(const std::string& path);
// Creates the folder and any missing parents with `mode`; an existing
// folder is no error (and keeps its mode).
int MakeFolders(const std::string& path, uint32_t mode);
// The absolute path with every symbolic link and "."/".." resolved
// (realpath); 0 or an errno value (ENOENT when a part does not exist).
int GetRealPath(const std::string& path, std::string* out);
// Flushes a folder's entries (after a rename in it) to the disk.
int SyncFolder(const std::string& path);
}  // namespace platform

#endif  // VT_PLATFORM_FILE_H_
