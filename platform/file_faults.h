// FileFaultInjector makes chosen file-system calls fail, for tests.
//
// While one exists it replaces the table of file_system.h; its destructor
// puts the previous table back. Calls it was not told to fail go to the real
// system. Faults are counted per kind of call from the moment they are armed
// ("the 3rd write from now"), optionally only for files whose path contains
// a given text (descriptors are followed from the open that named them).
//
//   platform::FileFaultInjector faults;
//   faults.SetPathFilter("HKCU.reg");
//   faults.ShortWrite(1, 10);            // the next write stops at 10 bytes,
//                                        // the one after fails with ENOSPC
//   faults.Fail(FileFaultInjector::kRename, 1, EIO);
//
// One injector at a time. Its counters are locked, so the code under test
// may call from several threads.
#ifndef VT_PLATFORM_FILE_FAULTS_H_
#define VT_PLATFORM_FILE_FAULTS_H_

#include <cerrno>
#include <cstddef>
#include <string>

namespace platform {

class FileFaultInjector {
 public:
  enum Call { kOpen, kRead, kWrite, kFsync, kRename, kTruncate, kUnlink, kLock, kCallCount };

  FileFaultInjector();
  ~FileFaultInjector();
  FileFaultInjector(const FileFaultInjector&) = delete;
  FileFaultInjector& operator=(const FileFaultInjector&) = delete;

  // Counts only calls on paths that contain `fragment` ("" = every path).
  // Renames count when either name contains it.
  void SetPathFilter(const std::string& fragment);

  // The n-th call of this kind from now (1 = the next) fails with `error`.
  // Writes cover write and pwrite, reads read and pread, renames both kinds.
  void Fail(Call call, int nth, int error);
  // Every call of this kind from now on fails with `error`.
  void FailAll(Call call, int error);
  // The n-th write from now writes at most `bytes` bytes, and the write after
  // it (the writer's retry of the rest) fails with `then_error`: a disk that
  // fills up in the middle of a block.
  void ShortWrite(int nth, size_t bytes, int then_error = ENOSPC);
  // Disarms every fault (the counters of calls made go on).
  void Clear();

  // Calls of this kind that passed the filter since construction.
  int CallCount(Call call) const;
};

}  // namespace platform

#endif  // VT_PLATFORM_FILE_FAULTS_H_
