// The free space of a file system: what the settings sheet offers as the
// largest cache. Answers the bytes an unprivileged user may still write on
// the file system that holds a path (statvfs: f_bavail * f_frsize).
//
// Tests replace the answer with ScopedDiskSpaceForTesting, so a page can be
// shown "12 MB free" on any machine. Safe from any thread; the override is
// for single-threaded test set-up only.
#ifndef VT_PLATFORM_DISK_SPACE_H_
#define VT_PLATFORM_DISK_SPACE_H_

#include <cstdint>
#include <functional>

namespace platform {

// Bytes available on the file system holding `path`; -1 (errno set) when
// the path cannot be examined.
int64_t AvailableDiskBytes(const char* path);

// While it lives, AvailableDiskBytes answers `answer(path)`.
class ScopedDiskSpaceForTesting {
 public:
  explicit ScopedDiskSpaceForTesting(std::function<int64_t(const char*)> answer);
  ~ScopedDiskSpaceForTesting();
  ScopedDiskSpaceForTesting(const ScopedDiskSpaceForTesting&) = delete;
  ScopedDiskSpaceForTesting& operator=(const ScopedDiskSpaceForTesting&) = delete;

 private:
  std::function<int64_t(const char*)> m_previous;
};

}  // namespace platform

#endif  // VT_PLATFORM_DISK_SPACE_H_
