// Children are started with posix_spawn: /dev/null on 0, optionally a file on
// 2, then every descriptor from 3 up closed (posix_spawn_file_actions_
// addclosefrom_np), so nothing of ours leaks whatever its close-on-exec flag.
// A timed wait uses a pidfd (poll until the child ends) and falls back to
// polling waitpid where the kernel has none. Background reaping is one small
// detached thread per child, blocked in waitpid: children are few (a
// browser, the setup tool), and the thread touches nothing but the pid.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/environment.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace platform {
namespace {

// An exit code of 3 stays 3; a child ended by SIGKILL (9) gives 128 + 9 = 137. A child that itself
// exits with 137 looks the same.
int ExitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// Spawns with stdin /dev/null, stdout `stdout_fd` when >= 0, stderr
// `stderr_path` (or /dev/null when `stderr_null`), nothing else open.
int Spawn(const std::vector<std::string>& argv, const std::string& stderr_path, bool stderr_null,
          int stdout_fd, pid_t* child) {
  if (argv.empty() || argv[0].empty()) return EINVAL;
  // Holds pointers into argv's strings, not copies, so argv must stay unchanged until posix_spawn
  // returns. The closing null marks the end of the vector.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The child carries out these actions in the order they are added. The copy to descriptor 1 must
  // come before the closing from 3 up, which would otherwise close stdout_fd first. The copy does
  // not inherit close-on-exec, so it survives into the program.
  if (rc == 0 && stdout_fd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  if (rc == 0 && stderr_null) {
    rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else if (rc == 0 && !stderr_path.empty()) {
    rc = posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // posix_spawn returns its error instead of setting errno, so rc holds the first failure of the
  // whole chain, and the actions are freed either way.
  if (rc == 0) rc = posix_spawn(child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Success reaps the child, after which the system may give its pid to another process; the pid
// must not be used again. A second wait normally answers ECHILD.
int WaitBlocking(pid_t pid, int* exit_status) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return errno != 0 ? errno : ECHILD;
  *exit_status = ExitStatusOf(status);
  return 0;
}

// 0 and the status when it has ended, EAGAIN while it runs, else an errno.
int TryWait(pid_t pid, int* exit_status) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return errno != 0 ? errno : ECHILD;
  // With WNOHANG, 0 means that the child exists but has not ended.
  if (done == 0) return EAGAIN;
  *exit_status = ExitStatusOf(status);
  return 0;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The child is looked at before the clock, so a timeout of 0 still reaps one that has already
// ended. After each sleep the loop looks again, which gives a last chance at the deadline before
// ETIMEDOUT.
int WaitTimed(pid_t pid, int32_t timeout_ms, int* exit_status) {
  if (timeout_ms < 0) return WaitBlocking(pid, exit_status);
  const int64_t deadline = NowMs() + timeout_ms;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int rc = TryWait(pid, exit_status);
    if (rc != EAGAIN) {
      if (pidfd >= 0) ::close(pidfd);
      return rc;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      if (pidfd >= 0) ::close(pidfd);
      return ETIMEDOUT;
    }
    if (pidfd >= 0) {
      // The result of poll is not needed: whether it woke, timed out or was interrupted, TryWait
      // decides in the next round.
      pollfd one{pidfd, POLLIN, 0};
      ::poll(&one, 1, static_cast<int>(left));
    } else {
      // Without a pidfd the end is noticed up to about 10 ms late. With 25 ms left the sleeps are
      // 10, 10 and 5.
      std::this_thread::sleep_for(std::chrono::milliseconds(left < 10 ? left : 10));
    }
  }
}

// Keeps no state of its own, so one global object serves all threads.
class SystemLauncher final : public ProcessLauncher {
 public:
  int Start(const std::vector<std::string>& argv, const std::string& stderr_path,
            int64_t* pid) override {
    pid_t child = 0;
    int rc = Spawn(argv, stderr_path, false, -1, &child);
    if (rc != 0) return rc;
    *pid = child;
    return 0;
  }

  int WaitFor(int64_t pid, int32_t timeout_ms, int* exit_status) override {
    return WaitTimed(static_cast<pid_t>(pid), timeout_ms, exit_status);
  }

  void Reap(int64_t pid) override {
    // The pid is captured by value, since the thread outlives this call. The exit status is thrown
    // away.
    std::thread([pid] {
      int status = 0;
      WaitBlocking(static_cast<pid_t>(pid), &status);
    }).detach();
  }

  // Reads the child's output until it ends or time runs out, then waits for the child within the
  // same deadline. On ETIMEDOUT, output keeps what was collected and exit_status is not set.
  int RunForOutput(const std::vector<std::string>& argv, int32_t timeout_ms, size_t max_output,
                   std::string* output, int* exit_status) override {
    output->clear();
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    pid_t child = 0;
    // Our copy of the write end is closed right after this, whether or not the start worked. While
    // we held it, read would never report the end of the output.
    int rc = Spawn(argv, "", true, pipe_fds[1], &child);
    ::close(pipe_fds[1]);
    if (rc != 0) {
      ::close(pipe_fds[0]);
      return rc;
    }
    // A negative timeout counts as 0 here, not as unlimited, and leaves no time at all.
    const int64_t deadline = NowMs() + (timeout_ms < 0 ? 0 : timeout_ms);
    bool timed_out = false;
    for (;;) {
      const int64_t left = deadline - NowMs();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      pollfd one{pipe_fds[0], POLLIN, 0};
      const int ready = ::poll(&one, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;  // the deadline is looked at again
      char buffer[512];
      const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // the child closed its output
      // With max_output 1000 and 900 bytes kept, a read of 512 adds only 100. Reading goes on once
      // the limit is reached, so the child does not block on a full pipe.
      const size_t room = max_output - std::min(max_output, output->size());
      output->append(buffer, std::min(room, static_cast<size_t>(got)));
    }
    ::close(pipe_fds[0]);
    if (!timed_out) {
      // A child may close its output and still run, so the wait gets only what is left of the
      // deadline, or a single look when nothing is.
      const int64_t left = deadline - NowMs();
      rc = WaitTimed(child, static_cast<int32_t>(left > 0 ? left : 0), exit_status);
      if (rc != ETIMEDOUT) return rc;
    }
    ::kill(child, SIGKILL);
    // The child has not been reaped yet, so its pid was still its own when killed. This wait then
    // collects it, so no zombie remains.
    int status = 0;
    WaitBlocking(child, &status);
    return ETIMEDOUT;
  }
};

SystemLauncher g_system_launcher;
// Borrowed, not owned. The release on storing and the acquire on loading let a thread that sees a
// new launcher also see it fully built.
std::atomic<ProcessLauncher*> g_launcher{&g_system_launcher};

ProcessLauncher& Current() { return *g_launcher.load(std::memory_order_acquire); }

}  // namespace

ProcessLauncher& SystemProcessLauncher() { return g_system_launcher; }

int StartProcess(const std::vector<std::string>& argv, const std::string& stderr_path,
                 int64_t* pid) {
  return Current().Start(argv, stderr_path, pid);
}

int WaitProcess(int64_t pid, int* exit_status) { return Current().WaitFor(pid, -1, exit_status); }

int WaitProcessFor(int64_t pid, int32_t timeout_ms, int* exit_status) {
  // Negative values become 0 because the launcher takes them as no limit: -5 gives one look, not
  // an endless wait.
  return Current().WaitFor(pid, timeout_ms < 0 ? 0 : timeout_ms, exit_status);
}

void ReapProcessWhenDone(int64_t pid) { Current().Reap(pid); }

int StartDetachedProcess(const std::vector<std::string>& argv) {
  int64_t pid = 0;
  int rc = StartProcess(argv, "", &pid);
  // Only a child that started has a pid to reap.
  if (rc == 0) ReapProcessWhenDone(pid);
  return rc;
}

int RunProcessForOutput(const std::vector<std::string>& argv, int32_t timeout_ms,
                        size_t max_output, std::string* output, int* exit_status) {
  return Current().RunForOutput(argv, timeout_ms, max_output, output, exit_status);
}

bool FindProgramOnPath(const std::string& name, std::string* path) {
  if (name.empty() || name.find('/') != std::string::npos) return false;
  const std::string search = GetEnvironment("PATH");
  size_t start = 0;
  // For "/usr/bin:/bin" (13 characters) the first folder ends at 8 and the next starts at 9. The
  // second ends at 13, start becomes 14, and the loop stops.
  while (start <= search.size()) {
    size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string folder = search.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;  // never relative to the cwd
    const std::string candidate = folder + "/" + name;
    struct stat st;
    // The check for a regular file is needed because a folder can pass the X_OK test too.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      *path = candidate;
      return true;
    }
  }
  return false;
}

// Keeps the launcher it replaces for the destructor to put back, so nested scopes must end in
// reverse order. The given launcher must outlive the scope.
ScopedProcessLauncherForTesting::ScopedProcessLauncherForTesting(ProcessLauncher* launcher)
    : m_previous(g_launcher.exchange(launcher, std::memory_order_acq_rel)) {}

ScopedProcessLauncherForTesting::~ScopedProcessLauncherForTesting() {
  g_launcher.store(m_previous, std::memory_order_release);
}

}  // namespace platform
