// Child processes started from an argument vector, never through a shell, so
// no character of an argument can change what runs.
//
// StartProcess runs argv[0] (a path; no search of $PATH) with the whole
// vector as its arguments and this process's environment. Its standard input
// is /dev/null; its standard error goes to `stderr_path` when that is not
// empty (created or truncated, 0600), else it shares ours. WaitProcess waits
// for it to end. Both are safe from any thread; each child is waited for
// once.
#ifndef VT_PLATFORM_PROCESS_H_
#define VT_PLATFORM_PROCESS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// 0 and *pid, or an errno value (ENOENT when argv[0] cannot be run;
// EINVAL for an empty vector).
int StartProcess(const std::vector<std::string>& argv, const std::string& stderr_path,
                 int64_t* pid);

// Waits for the child to end: 0 and *exit_status its exit code, or 128 + the
// signal that ended it; else an errno value.
int WaitProcess(int64_t pid, int* exit_status);

}  // namespace platform

#endif  // VT_PLATFORM_PROCESS_H_
