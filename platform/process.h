// Child processes started from an argument vector, never through a shell, so
// no character of an argument can change what runs.
//
// StartProcess runs argv[0] (a path; no search of $PATH) with the whole
// vector as its arguments and this process's environment. The child gets
// nothing of ours but descriptors 0-2: its standard input is /dev/null, its
// standard error goes to `stderr_path` when that is not empty (created or
// truncated, 0600), else it shares ours, and every other descriptor is
// closed in the child whether or not it is close-on-exec (a browser that
// kept the listener's socket would hold the port after we end).
//
// Every child is reaped once: by WaitProcess, by a WaitProcessFor that saw
// it end, or by ReapProcessWhenDone, which leaves a waiter in the background
// (used for children nobody waits for, and for one that outlived its timed
// wait). StartDetachedProcess is StartProcess plus ReapProcessWhenDone.
//
// Seam: every call goes through the current ProcessLauncher;
// ScopedProcessLauncherForTesting swaps in a fake (set it up before threads
// call). All calls are safe from any thread.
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

// As WaitProcess, but at most `timeout_ms`: ETIMEDOUT when the child still
// runs (it is not reaped then; hand it to ReapProcessWhenDone or wait again).
int WaitProcessFor(int64_t pid, int32_t timeout_ms, int* exit_status);

// Reaps the child in the background once it ends; the caller forgets it.
void ReapProcessWhenDone(int64_t pid);

// Starts the child and reaps it in the background: 0 or StartProcess's error.
int StartDetachedProcess(const std::vector<std::string>& argv);

// Runs the child with its standard output on a pipe and its standard error
// on /dev/null, and collects at most `max_output` bytes of that output
// within `timeout_ms`. 0 with *exit_status once it ended; ETIMEDOUT when it
// ran longer (it is killed and reaped); else StartProcess's error.
int RunProcessForOutput(const std::vector<std::string>& argv, int32_t timeout_ms,
                        size_t max_output, std::string* output, int* exit_status);

// The first "<folder>/<name>" of $PATH that is an executable file, searched
// only in absolute folders: true and *path. For the desktop's own tools
// (xdg-open); a program named by a setting is run by its own path instead.
bool FindProgramOnPath(const std::string& name, std::string* path);

// What the calls above do; the system's form is SystemProcessLauncher().
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual int Start(const std::vector<std::string>& argv, const std::string& stderr_path,
                    int64_t* pid) = 0;
  // timeout_ms < 0 waits without limit.
  virtual int WaitFor(int64_t pid, int32_t timeout_ms, int* exit_status) = 0;
  virtual void Reap(int64_t pid) = 0;
  virtual int RunForOutput(const std::vector<std::string>& argv, int32_t timeout_ms,
                           size_t max_output, std::string* output, int* exit_status) = 0;
};

ProcessLauncher& SystemProcessLauncher();

class ScopedProcessLauncherForTesting {
 public:
  explicit ScopedProcessLauncherForTesting(ProcessLauncher* launcher);
  ~ScopedProcessLauncherForTesting();
  ScopedProcessLauncherForTesting(const ScopedProcessLauncherForTesting&) = delete;
  ScopedProcessLauncherForTesting& operator=(const ScopedProcessLauncherForTesting&) = delete;

 private:
  ProcessLauncher* m_previous;
};

}  // namespace platform

#endif  // VT_PLATFORM_PROCESS_H_
