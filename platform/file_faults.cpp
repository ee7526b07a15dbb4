/*
 * Puts wrapper functions in front of the real file-system calls so that tests can make chosen ones
 * fail. The constructor resets one process-wide state and installs the wrapper table; the
 * destructor puts the former table back. A wrapper checks the path or descriptor against the
 * filter, counts the call and looks for an armed fault, all under the state's mutex. It then
 * either sets errno and returns -1 or goes on to the real call, which runs without the mutex, so a
 * blocking flock does not hold up other threads.
 */
#include "platform/file_faults.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/file_system.h"

namespace platform {
namespace {

struct Fault {
  int nth = 0;  // 0: not armed; -1: every call
  int error = 0;
};

struct State {
  std::mutex mutex;
  bool installed = false;
  const FileSystemCalls* previous = nullptr;
  std::string filter;
  // Descriptors whose open matched a non-empty filter. Calls on descriptors carry no path, so this
  // set stands in for it.
  std::set<int> tracked_fds;
  Fault faults[FileFaultInjector::kCallCount];
  int counts[FileFaultInjector::kCallCount] = {};
  int short_nth = 0;
  size_t short_bytes = 0;
  int short_then_error = 0;
  bool short_pending_error = false;
};

State& S() {
  static State state;
  return state;
}

bool PathMatches(const State& s, const char* path) {
  // A null path matches only when there is no filter.
  return s.filter.empty() || (path && std::string(path).find(s.filter) != std::string::npos);
}

bool FdMatches(const State& s, int fd) { return s.filter.empty() || s.tracked_fds.count(fd); }

// Counts a call that passed the filter; answers the errno to fail it with, or 0.
int CountAndCheck(State& s, FileFaultInjector::Call call) {
  // Counted before the fault is looked at, so failed calls show in CallCount too.
  ++s.counts[call];
  Fault& f = s.faults[call];
  if (f.nth < 0) return f.error;
  // Fail(kRename, 3, EIO) stores 3; three renames take it to 2, 1 and 0, and the third fails. At 0
  // the fault is disarmed, so the fourth passes.
  if (f.nth > 0 && --f.nth == 0) return f.error;
  return 0;
}

int CheckPath(FileFaultInjector::Call call, const char* path) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!PathMatches(s, path)) return 0;
  return CountAndCheck(s, call);
}

int CheckFd(FileFaultInjector::Call call, int fd) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!FdMatches(s, fd)) return 0;
  return CountAndCheck(s, call);
}

// For a write: the errno to fail with, else the most bytes it may write.
int CheckWrite(int fd, size_t* limit) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!FdMatches(s, fd)) return 0;
  int error = CountAndCheck(s, FileFaultInjector::kWrite);
  // A fault armed with Fail or FailAll wins and leaves the short-write countdown where it was.
  if (error != 0) return error;
  // Tested before the countdown, so the error hits the write after the short one. After
  // ShortWrite(1, 10), a 25-byte write is cut to 10, the next matching write fails with
  // then_error, and the one after is normal.
  if (s.short_pending_error) {
    s.short_pending_error = false;
    return s.short_then_error;
  }
  if (s.short_nth > 0 && --s.short_nth == 0) {
    *limit = std::min(*limit, s.short_bytes);
    // Set even when the write was smaller than short_bytes and went through whole.
    s.short_pending_error = true;
  }
  return 0;
}

// The wrappers must not use FileSystem(), which answers this very table while an injector is
// installed and would make them call themselves without end.
const FileSystemCalls& Real() { return RealFileSystem(); }

int FaultOpen(const char* path, int flags, uint32_t mode) {
  int error = CheckPath(FileFaultInjector::kOpen, path);
  if (error != 0) {
    errno = error;
    return -1;
  }
  int fd = Real().open(path, flags, mode);
  if (fd >= 0) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Without a filter FdMatches accepts any descriptor, so none needs recording.
    if (!s.filter.empty() && PathMatches(s, path)) s.tracked_fds.insert(fd);
  }
  return fd;
}

int FaultClose(int fd) {
  {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Erased before the real close: once closed, the number can be reused by an open in another
    // thread, and a later erase would drop that file instead.
    s.tracked_fds.erase(fd);
  }
  return Real().close(fd);
}

int64_t FaultRead(int fd, void* buffer, size_t count) {
  // CheckFd answers 0 when the call may go on, so the branch is taken for an armed error alone.
  if (int error = CheckFd(FileFaultInjector::kRead, fd)) {
    errno = error;
    return -1;
  }
  return Real().read(fd, buffer, count);
}

int64_t FaultPread(int fd, void* buffer, size_t count, int64_t offset) {
  if (int error = CheckFd(FileFaultInjector::kRead, fd)) {
    errno = error;
    return -1;
  }
  return Real().pread(fd, buffer, count, offset);
}

int64_t FaultWrite(int fd, const void* buffer, size_t count) {
  size_t limit = count;
  if (int error = CheckWrite(fd, &limit)) {
    errno = error;
    return -1;
  }
  // With a short write armed, limit is below count and the caller sees a partial write, just as
  // from a full disk.
  return Real().write(fd, buffer, limit);
}

int64_t FaultPwrite(int fd, const void* buffer, size_t count, int64_t offset) {
  size_t limit = count;
  if (int error = CheckWrite(fd, &limit)) {
    errno = error;
    return -1;
  }
  return Real().pwrite(fd, buffer, limit, offset);
}

int FaultFtruncate(int fd, int64_t size) {
  if (int error = CheckFd(FileFaultInjector::kTruncate, fd)) {
    errno = error;
    return -1;
  }
  return Real().ftruncate(fd, size);
}

int FaultFsync(int fd) {
  if (int error = CheckFd(FileFaultInjector::kFsync, fd)) {
    errno = error;
    return -1;
  }
  return Real().fsync(fd);
}

int FaultFlock(int fd, int operation) {
  if (int error = CheckFd(FileFaultInjector::kLock, fd)) {
    errno = error;
    return -1;
  }
  return Real().flock(fd, operation);
}

int CheckRename(const char* from, const char* to) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Both names are tested together, so a rename that matches twice is still counted once.
  if (!PathMatches(s, from) && !PathMatches(s, to)) return 0;
  return CountAndCheck(s, FileFaultInjector::kRename);
}

int FaultRename(const char* from, const char* to) {
  if (int error = CheckRename(from, to)) {
    errno = error;
    return -1;
  }
  return Real().rename(from, to);
}

int FaultRenameNoReplace(const char* from, const char* to) {
  if (int error = CheckRename(from, to)) {
    errno = error;
    return -1;
  }
  return Real().rename_noreplace(from, to);
}

int FaultUnlink(const char* path) {
  if (int error = CheckPath(FileFaultInjector::kUnlink, path)) {
    errno = error;
    return -1;
  }
  return Real().unlink(path);
}

// The entries are matched by position and must keep the order of the table's fields. The lambdas
// pass seek, status, mode and mkdir calls straight on; these have no kind in Call and are not
// counted.
const FileSystemCalls kFaultCalls = {
    FaultOpen,
    FaultClose,
    FaultRead,
    FaultWrite,
    FaultPread,
    FaultPwrite,
    [](int fd, int64_t offset, int whence) { return Real().lseek(fd, offset, whence); },
    [](int fd, FileStatus* out) { return Real().fstat(fd, out); },
    [](const char* path, FileStatus* out) { return Real().stat(path, out); },
    FaultFtruncate,
    FaultFsync,
    [](int fd, uint32_t mode) { return Real().fchmod(fd, mode); },
    FaultFlock,
    FaultRename,
    FaultRenameNoReplace,
    FaultUnlink,
    [](const char* path, uint32_t mode) { return Real().mkdir(path, mode); },
};

}  // namespace

FileFaultInjector::FileFaultInjector() {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.installed = true;
    s.filter.clear();
    s.tracked_fds.clear();
    std::fill(std::begin(s.counts), std::end(s.counts), 0);
  }
  // Called outside the block above because Clear locks the same mutex, which is not recursive.
  Clear();
  // Installed last, so that no call reaches the wrappers before the state is reset.
  s.previous = SetFileSystemForTesting(&kFaultCalls);
}

FileFaultInjector::~FileFaultInjector() {
  State& s = S();
  SetFileSystemForTesting(s.previous);
  std::lock_guard<std::mutex> lock(s.mutex);
  s.installed = false;
  s.tracked_fds.clear();
}

void FileFaultInjector::SetPathFilter(const std::string& fragment) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.filter = fragment;
  // Descriptors recorded under the old filter no longer count. Files already open are not picked
  // up by the new one, so set the filter before the code under test opens them.
  s.tracked_fds.clear();
}

void FileFaultInjector::Fail(Call call, int nth, int error) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // An nth below 1 is taken as 1, because 0 means disarmed and a negative value means every call.
  // A fault armed earlier for the same kind is replaced.
  s.faults[call] = Fault{nth > 0 ? nth : 1, error};
}

void FileFaultInjector::FailAll(Call call, int error) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.faults[call] = Fault{-1, error};
}

void FileFaultInjector::ShortWrite(int nth, size_t bytes, int then_error) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.short_nth = nth > 0 ? nth : 1;
  s.short_bytes = bytes;
  s.short_then_error = then_error;
  // Drops an error still due from an earlier short write, which would otherwise hit the first
  // write after this call.
  s.short_pending_error = false;
}

void FileFaultInjector::Clear() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (Fault& f : s.faults) f = Fault{};
  s.short_nth = 0;
  s.short_pending_error = false;
}

int FileFaultInjector::CallCount(Call call) const {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.counts[call];
}

}  // namespace platform
