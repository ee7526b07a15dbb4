// vt_child_probe: a stand-in program for tests of child processes. Put on
// $PATH under another name (xdg-open, xdg-mime, lumbra), it appends to the
// file named by $VT_PROBE_LOG one "arg=<text>" line per argument (argv[0]
// included), then "fds=" and its open descriptors ("0,1,2"), then "end".
// $VT_PROBE_STDOUT is written to standard output first, and $VT_PROBE_SLEEP_MS
// delays the record, so a test can see a slow child.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (const char* out = std::getenv("VT_PROBE_STDOUT")) {
    if (::write(1, out, std::strlen(out)) < 0) return 3;
  }
  if (const char* sleep_ms = std::getenv("VT_PROBE_SLEEP_MS")) ::usleep(std::atoi(sleep_ms) * 1000);
  std::string record;
  for (int i = 0; i < argc; ++i) record += std::string("arg=") + argv[i] + "\n";
  std::string fds;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(folder);
    while (dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      if (std::atoi(entry->d_name) == own) continue;
      fds += (fds.empty() ? "" : ",") + std::string(entry->d_name);
    }
    ::closedir(folder);
  }
  record += "fds=" + fds + "\nend\n";
  const char* log = std::getenv("VT_PROBE_LOG");
  if (log == nullptr) return 2;
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 2;
  const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  ::close(fd);
  return written ? 0 : 2;
}
