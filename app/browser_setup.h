// CBrowserSetup is the program's part of the browser setup at start and at
// exit: the Hosts lines (hosts_file.h) and the setup tool lumbra, which
// points the browsers at the proxy (no argument) and puts their settings
// back ("/u").
//
// The tool is "<Path>/lumbra", Path being the App Paths value of string 212
// under HKLM (the program folder), run by that absolute path with argv
// ["lumbra"] or ["lumbra", "/u"]: no shell, no PATH search, stdin
// /dev/null, descriptors 0-2 only. A missing, empty or relative Path starts
// no tool (one line on standard error says so); a Path without lumbra in it
// starts nothing, silently. WaitForTool bounds the wait for the tool started
// last (the tool writes the preferences that the program loads next, and a
// "/u" must not interleave with the next start's tool); one that runs
// longer is left to finish and reaped in the background.
//
// Threads: the user-interface thread only.
#ifndef VT_APP_BROWSER_SETUP_H_
#define VT_APP_BROWSER_SETUP_H_

#include <cstdint>
#include <string>

class CBrowserSetup {
 public:
  static constexpr int32_t kToolWaitMs = 10000;

  CBrowserSetup() = default;
  ~CBrowserSetup();
  CBrowserSetup(const CBrowserSetup&) = delete;
  CBrowserSetup& operator=(const CBrowserSetup&) = delete;

  // Install: adds the Hosts lines and starts "lumbra"; uninstall: removes
  // them and starts "lumbra /u". Does not wait.
  void Run(bool install);
  // Waits at most `timeout_ms` for the tool that Run started.
  void WaitForTool(int32_t timeout_ms);

  // The App Paths folder, when it is an absolute path; else "" (and why,
  // on standard error).
  static std::string ToolFolder();

 private:
  int64_t m_toolPid = 0;
};

#endif  // VT_APP_BROWSER_SETUP_H_
