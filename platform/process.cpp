#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform {

int StartProcess(const std::vector<std::string>& argv, const std::string& stderr_path,
                 int64_t* pid) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && !stderr_path.empty()) {
    rc = posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t child = 0;
  if (rc == 0) rc = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc;
  *pid = child;
  return 0;
}

int WaitProcess(int64_t pid, int* exit_status) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(pid), &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return errno != 0 ? errno : ECHILD;
  if (WIFEXITED(status)) {
    *exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    *exit_status = 128 + WTERMSIG(status);
  } else {
    *exit_status = 255;
  }
  return 0;
}

}  // namespace platform
