/*
 * Edits the Hosts file first and then starts the setup tool, with the tool's process id as the
 * only state kept between calls. Run stores the id, WaitForTool uses it up, and the destructor
 * hands an id nobody waited for to the background reaper. Zero means that no tool is pending.
 */
#include "app/browser_setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/hosts_file.h"
#include "foundation/program_folder.h"
#include "foundation/registry_key.h"
#include "platform/process.h"
#include "platform/string_table.h"

namespace {

constexpr char kToolName[] = "lumbra";

}  // namespace

CBrowserSetup::~CBrowserSetup() {
  if (m_toolPid != 0) platform::ReapProcessWhenDone(m_toolPid);
}

std::string CBrowserSetup::ToolFolder() {
  std::string folder;
  CRegistryKey key;
  const char* key_path = platform::FindString(kAppPathsKeyString);
  if (key_path != nullptr && key.Open(HKEY_LOCAL_MACHINE, key_path)) key.GetString("Path", &folder);
  // A missing key, a missing value and an empty value all leave the folder empty, so one test
  // covers them.
  if (folder.empty() || folder[0] != '/') {
    std::fprintf(stderr, "vorntallick: the program folder (App Paths \"Path\") is %s; the setup "
                         "tool is not started\n",
                 folder.empty() ? "missing" : "not an absolute path");
    return "";
  }
  return folder;
}

void CBrowserSetup::Run(bool install) {
  CHostsFile hosts(CHostsFile::ConfiguredPath());
  const int rc = install ? hosts.AddAOLEntries() : hosts.RemoveAOLEntries();
  // A failed Hosts edit is only reported; the tool is still started.
  if (rc != 0) {
    std::fprintf(stderr, "vorntallick: cannot %s the AOL proxy lines in %s: %s\n",
                 install ? "add" : "remove", hosts.path().c_str(), std::strerror(rc));
  }
  // A tool still running from before is left to finish on its own.
  if (m_toolPid != 0) platform::ReapProcessWhenDone(m_toolPid);
  // Cleared before the early return, so a run that starts nothing cannot leave the old id to be
  // reaped a second time.
  m_toolPid = 0;
  const std::string folder = ToolFolder();
  if (folder.empty()) return;
  std::vector<std::string> argv{kToolName};
  if (!install) argv.push_back("/u");
  int64_t pid = 0;
  // A folder without the tool starts nothing; that is not reported.
  if (platform::StartProgram(folder + "/" + kToolName, argv, &pid) == 0) m_toolPid = pid;
}

void CBrowserSetup::WaitForTool(int32_t timeout_ms) {
  if (m_toolPid == 0) return;
  int status = 0;
  // The tool's exit status is not looked at; only a timeout needs the process handed over.
  if (platform::WaitProcessFor(m_toolPid, timeout_ms, &status) == ETIMEDOUT) {
    std::fprintf(stderr, "vorntallick: the setup tool still runs after %d s; going on without it\n",
                 static_cast<int>(timeout_ms / 1000));
    platform::ReapProcessWhenDone(m_toolPid);
  }
  m_toolPid = 0;
}
